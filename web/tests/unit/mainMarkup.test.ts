// The main window's markup (index.html) against what the page modules and
// the boot rely on: the element ids, the navigation, which layers start shown
// or hidden and how, and the fixed texts.

import { strict as assert } from "node:assert";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, test } from "node:test";
import { MAIN_HTML, mainDom } from "./support/mainDocument";

const doc = mainDom().window.document;
const byId = (id: string) => doc.getElementById(id);
const text = (id: string) => byId(id)?.textContent?.replace(/\s+/g, " ").trim();

/** Every id the page's modules look up, by the area of the window it belongs to. */
const IDS: Record<string, string[]> = {
  layers: ["bootShield", "updateChip", "completeGate", "authGate", "getStarted", "unsavedModal", "disableModal", "settingsSave"],
  sidebar: ["newsBadge", "sideVersion"],
  home: [
    "greeting", "state", "engineBanner", "offBanner", "offEnableBtn", "micRow", "micBtn", "micMsg",
    "tryBox", "tryPill", "tryMic", "tryGear", "meta", "statCount", "statWords", "statWpm",
    "consentNote", "historySearch", "historyRefresh", "historyList",
  ],
  insights: ["insWords", "insWpm", "insStreak", "insDictations", "insightsNote", "usageCard", "usageLine"],
  archive: [
    "archiveSearch", "archiveRefresh", "archiveEmpty", "archiveList", "saveHistoryChk", "saveRecordingsRow",
    "saveRecordingsChk", "retentionRow", "retentionSelect", "retentionMsg", "retentionNote",
  ],
  scratchpad: ["scratchArm", "scratchState", "scratchPad", "scratchCopy", "scratchClear"],
  dictionary: ["dictTerm", "dictReplacement", "dictNote", "dictAdd", "dictStatus", "dictSearch", "dictCount", "dictList"],
  settings: [
    "defaultModePicker", "pinSettingBtn", "pinSettingMsg",
    "holdEnabled", "hotkeyLabel", "hotkeyBtn", "hotkeyMsg", "tapEnabled", "toggleLabel", "toggleBtn", "toggleMsg",
    "pasteLastEnabled", "pasteLastLabel", "pasteLastMsg",
    "micPicker", "micPickerBtn", "micPickerValue", "micPickerList", "micDeviceRefresh", "micDeviceMsg", "warmMic", "warmMicMsg",
    "autoUpdate", "autoUpdateMsg", "autocorrectOn", "autocorrectLevels",
    "stylePicker", "stylesNew", "stylesManage", "stylesManager", "modesList", "modeName", "modeInstruction", "modeAdd", "modeCancelEdit", "modeMsg",
    "autostartChk", "dictAppsList", "pillHideBtn", "pillResetBtn", "trainingConsentChk", "trainingConsentNote",
    "engineCard", "liveChk", "liveUrl", "liveStatus", "appPowerCard", "appPowerBtn",
  ],
  account: [
    "userRow", "accName", "userEmail", "accAvatar", "accChangePw", "switchAcctBtn", "logoutBtn", "accMsg", "accSave",
    "accPlanCard", "accPlanBody",
  ],
  triggers: ["trigPhrase", "trigBlock", "trigAdd", "trigStatus", "trigList"],
  news: ["newsList", "newsEmpty"],
  mounts: ["helpBody", "transcribeBody"],
  diagnostics: [
    "diagRun", "diagSummary", "diagChecks", "diagSayBtn", "diagSayMsg", "diagSayResult",
    "diagReportText", "diagReportSend", "diagReportMsg", "testBtn", "log",
  ],
  dialogs: ["unsavedTitle", "unsavedSave", "unsavedDiscard", "unsavedCancel", "disableTitle", "disableConfirm", "disableBack"],
  signIn: [
    "gateTitle", "gateEmail", "gatePassword", "gatePasswordReveal", "gateForgotRow", "gateForgot", "gateSubmit", "gateGoogle",
    "gateTerms", "gateTermsChk", "gateTermsLink", "gateMsg", "gateToggleText", "gateToggle", "gateVersion",
  ],
  profile: ["cpFirst", "cpLast", "cpCc", "cpPhone", "cpSubmit", "cpMsg"],
  getStarted: [
    "gsHead", "gsMicRow", "gsMicNote", "gsMicBtn", "gsModePicker", "gsModeBtn", "gsModeValue", "gsModeList",
    "gsHoldLabel", "gsHoldBtn", "gsHoldMsg", "gsTapLabel", "gsTapBtn", "gsTapMsg", "gsOther", "gsOtherNote",
    "gsAutostart", "gsTaskbarRow", "gsTaskbarNote", "gsTaskbar", "gsTaskbarMsg", "gsBubble", "gsAutoUpdate", "gsAction",
  ],
  update: ["updateChipMsg", "updateChipInstall", "updateChipLater"],
};

/** Cards a module draws only when the markup has them; the window has none. */
const ABSENT_BY_DESIGN = new Set(["onboardCard", "onboardTitle", "onboardBody", "onboardControls", "onboardNext", "onboardDismiss"]);

const NAV = [
  ["home", "Home"], ["archive", "Archive"], ["transcriptions", "Transcriptions"], ["translations", "Translations"],
  ["insights", "Insights"], ["scratch", "Scratchpad"], ["dictionary", "Dictionary"], ["triggers", "Triggers"],
  ["settings", "Settings"], ["account", "Account"], ["news", "What's new"], ["help", "Help"], ["diag", "Diagnostics"],
];
const SECTIONS = [
  "home", "insights", "archive", "scratch", "dictionary", "settings", "account", "triggers", "news", "help",
  "transcriptions", "translations", "diag",
];

const LOOKUPS = [
  /\b(?:byId|setText|setChecked)\(\s*[\w.]+,\s*"([A-Za-z][\w-]*)"/g,
  /\bgetElementById(?:<[^>()]*>)?\(\s*"([A-Za-z][\w-]*)"\s*\)/g,
  /querySelector(?:All)?(?:<[^>()]*>)?\(\s*"#([A-Za-z][\w-]*)"/g,
];
const ASSIGNMENTS = [/\.id\s*=\s*"([A-Za-z][\w-]*)"/g, /\bid:\s*"([A-Za-z][\w-]*)"/g, /setAttribute\(\s*"id",\s*"([A-Za-z][\w-]*)"/g, /\bid=\\?"([A-Za-z][\w-]*)\\?"/g];

/**
 * The string ids the page's own modules look up (`byId(doc, "…")` and the
 * shared setters of src/main/shared/dom.ts, getElementById,
 * querySelector("#…")), less those a module gives to elements it draws.
 */
function idsLookedUpByModules(): Map<string, string> {
  const dir = join(process.cwd(), "src", "main");
  const found = new Map<string, string>();
  const drawn = new Set<string>();
  const ids = (source: string, patterns: RegExp[]) => patterns.flatMap((p) => [...source.matchAll(p)].map((m) => m[1] ?? ""));
  const modules = readdirSync(dir, { recursive: true, encoding: "utf8" }).filter((n) => n.endsWith(".ts"));
  for (const name of modules) {
    const source = readFileSync(join(dir, name), "utf8");
    for (const id of ids(source, LOOKUPS)) found.set(id, name);
    for (const id of ids(source, ASSIGNMENTS)) drawn.add(id);
  }
  for (const id of drawn) found.delete(id);
  return found;
}

describe("the main window's markup", () => {
  test("every id the window's parts rely on is there, and no id is given twice", () => {
    for (const [area, ids] of Object.entries(IDS)) {
      const missing = ids.filter((id) => !byId(id));
      assert.deepEqual(missing, [], `${area}: missing ids`);
    }
    const all = [...doc.querySelectorAll("[id]")].map((e) => e.id);
    const repeated = all.filter((id, i) => all.indexOf(id) !== i);
    assert.deepEqual(repeated, [], "ids given twice");
  });

  test("every id a page module looks up by name is in the markup", () => {
    const lookedUp = idsLookedUpByModules();
    assert.ok(lookedUp.size > 20, "the scan finds the modules' lookups");
    const missing = [...lookedUp].filter(([id]) => !byId(id) && !ABSENT_BY_DESIGN.has(id)).map(([id, file]) => `${id} (${file})`);
    assert.deepEqual(missing, []);
    for (const id of ABSENT_BY_DESIGN) assert.equal(byId(id), null, id);
  });

  test("the head: language, title, the early script before the style and the page module", () => {
    assert.equal(doc.documentElement.lang, "en");
    assert.equal(doc.title, "Mirevo");
    assert.equal(doc.characterSet, "UTF-8");
    const scripts = [...doc.head.querySelectorAll("script")].map((s) => [s.getAttribute("src"), s.type]);
    assert.deepEqual(scripts, [
      ["/src/pages/early.ts", ""],
      ["/src/pages/main.ts", "module"],
    ]);
    assert.equal(doc.querySelectorAll("script:not([src])").length, 0, "no inline script: the page's policy refuses them");
  });

  test("the sidebar: the wordmark, thirteen buttons in order with their labels and icons, Home current, the version line", () => {
    const mark = doc.querySelector(".side > .wordmark");
    assert.equal(mark?.getAttribute("role"), "img");
    assert.equal(mark?.getAttribute("aria-label"), "Mirevo, מירעוואָ");
    const buttons = [...doc.querySelectorAll<HTMLElement>(".side [data-nav]")];
    assert.deepEqual(
      buttons.map((b) => [b.dataset["nav"], b.querySelector(".nav-label")?.textContent]),
      NAV,
    );
    for (const b of buttons) assert.ok(b.querySelector("svg use"), `${b.dataset["nav"]} has its icon`);
    assert.deepEqual(
      [...doc.querySelectorAll("[aria-current]")].map((b) => [b.getAttribute("data-nav"), b.getAttribute("aria-current")]),
      [["home", "page"]],
    );
    assert.equal(byId("newsBadge")?.closest("[data-nav]")?.getAttribute("data-nav"), "news");
    assert.equal(text("sideVersion"), "Mirevo");
  });

  test("the sections: one per button, in their order, all but Home hidden", () => {
    const sections = [...doc.querySelectorAll<HTMLElement>("main section[data-sec]")];
    assert.deepEqual(sections.map((s) => s.dataset["sec"]), SECTIONS);
    assert.deepEqual(sections.filter((s) => !s.hidden).map((s) => s.dataset["sec"]), ["home"]);
    assert.deepEqual([...NAV.map(([n]) => n)].sort(), [...SECTIONS].sort());
    const headings: Record<string, string> = Object.fromEntries(
      sections.map((s): [string, string] => [s.dataset["sec"] ?? "", s.querySelector("h1")?.textContent ?? ""]),
    );
    assert.deepEqual(headings, {
      home: "", insights: "Insights", archive: "Archive", scratch: "Scratchpad", dictionary: "Dictionary",
      settings: "Settings", account: "Account", triggers: "Voice Triggers", news: "What's new", help: "Help",
      transcriptions: "Transcriptions", translations: "Translations", diag: "Diagnostics",
    });
    assert.equal(byId("greeting")?.closest("section")?.dataset["sec"], "home");
    assert.equal(byId("getStarted")?.closest("section")?.dataset["sec"], "home", "Get started is declared inside Home");
  });

  test("how each layer starts: gates and Get started by inline display, dialogs and the rest by the hidden attribute", () => {
    const display: [id: string, want: string][] = [
      ["authGate", "flex"], ["completeGate", "none"], ["getStarted", "none"], ["micRow", "none"],
      ["userRow", "none"], ["accPlanCard", "none"], ["gateTerms", "none"],
    ];
    for (const [id, want] of display) {
      const el = byId(id) as HTMLElement;
      assert.equal(el.style.display, want, id);
      assert.equal(el.hidden, false, `${id} is shown and hidden by its display, never by hidden`);
    }
    const hidden = [
      "unsavedModal", "disableModal", "settingsSave", "updateChip", "offBanner", "newsBadge", "archiveEmpty",
      "newsEmpty", "usageCard", "engineCard", "stylesManager", "modeCancelEdit", "gsTaskbarMsg",
    ];
    for (const id of hidden) {
      const el = byId(id) as HTMLElement;
      assert.equal(el.hidden, true, id);
      assert.equal(el.style.display, "", `${id} has no inline display to override hidden`);
    }
    assert.equal((byId("settingsSave") as HTMLButtonElement).disabled, true);
    assert.equal(byId("bootShield")?.hidden, false, "the shield covers the window from the first paint");
  });

  test("the Settings cards in their order", () => {
    const titles = [...doc.querySelectorAll('section[data-sec="settings"] > .card')].map(
      (c) => c.querySelector(".cardtitle")?.textContent ?? c.id,
    );
    assert.deepEqual(titles, [
      "Default dictation", "Taskbar", "Dictation keys", "Microphone", "Updates", "Autocorrect", "Named styles",
      "Behavior", "Privacy", "Engine (dev)", "appPowerCard",
    ]);
  });

  test("fixed texts, labels and placeholders as the user sees them", () => {
    const texts: [id: string, want: string][] = [
      ["state", "idle"], ["engineBanner", "Connecting to the Yiddish engine."], ["offEnableBtn", "Turn Mirevo on"],
      ["micBtn", "Enable microphone"], ["historyRefresh", "Refresh"], ["archiveRefresh", "Refresh"], ["archiveEmpty", "Empty archive"],
      ["newsEmpty", "You're on the latest version. New features and fixes will show up here."],
      ["statCount", "0"], ["statWords", "0"], ["statWpm", "-"],
      ["insWords", "-"], ["insWpm", "-"], ["insStreak", "-"], ["insDictations", "-"],
      ["scratchCopy", "Copy all"], ["scratchClear", "Clear"], ["dictAdd", "Add"], ["trigAdd", "Save trigger"],
      ["pinSettingBtn", "Pin Mirevo"], ["hotkeyLabel", "Ctrl+Alt"], ["hotkeyBtn", "Change"], ["toggleLabel", "Ctrl+Win"], ["toggleBtn", "Change"],
      ["micDeviceRefresh", "Refresh"], ["stylesNew", "New style"], ["stylesManage", "Manage styles"], ["modeAdd", "Add style"],
      ["modeCancelEdit", "Cancel"], ["pillHideBtn", "Hide bubble"], ["pillResetBtn", "Reset listening bubble position"],
      ["appPowerBtn", "Disable"], ["switchAcctBtn", "Switch account"], ["logoutBtn", "Sign out"], ["accSave", "Save"],
      ["diagRun", "Check my setup"], ["diagSayBtn", "Say a word"], ["diagReportSend", "Send report"], ["testBtn", "Test paste"],
      ["unsavedTitle", "Save your settings?"], ["unsavedSave", "Save"], ["unsavedDiscard", "Don’t save"], ["unsavedCancel", "Cancel"],
      ["disableTitle", "Are you sure you want to disable?"], ["disableConfirm", "Disable"], ["disableBack", "Back"],
      ["gateTitle", "Sign in"], ["gateForgot", "Forgot password?"], ["gateSubmit", "Sign in"], ["gateGoogle", "Continue with Google"],
      ["gateTermsLink", "Terms & Conditions"], ["gateToggleText", "New here?"], ["gateToggle", "Create an account"],
      ["cpSubmit", "Continue"], ["gsHead", "Get started"], ["gsMicBtn", "Enable"], ["gsMicNote", "One-time permission, so Mirevo can hear you"],
      ["gsHoldBtn", "Change"], ["gsTapBtn", "Change"], ["gsOtherNote", "Windows voice typing, Wispr, and any other on this computer"],
      ["gsTaskbarNote", "Keep Mirevo one click away on your taskbar"], ["gsAction", "Skip and install defaults"],
      ["updateChipMsg", "A newer version of Mirevo is ready to install."], ["updateChipInstall", "Install now"], ["updateChipLater", "Later"],
    ];
    for (const [id, want] of texts) assert.equal(text(id), want, id);

    const placeholders: [id: string, want: string][] = [
      ["tryBox", "Click the bubble below, or put your cursor here and hold your keys. Speak, let go, and the words land right in this box. Type and edit freely, it is a normal text box."],
      ["historySearch", "Search your dictations"], ["archiveSearch", "Search your archive"], ["dictSearch", "Search your words"],
      ["dictTerm", "word as spoken"], ["dictReplacement", "spell it this way"], ["dictNote", "note (optional)"],
      ["scratchPad", "Dictate or type here. Nothing leaves this pad until you copy it."],
      ["modeName", "Name, e.g. Casual WhatsApp"], ["modeInstruction", "How should it write? e.g. Keep it short and warm, the way I text my family."],
      ["diagReportText", "What happened, and what did you expect?"],
      ["gateEmail", "Email"], ["gatePassword", "Password"], ["cpFirst", "First name"], ["cpLast", "Last name"], ["cpPhone", "Phone number"],
    ];
    for (const [id, want] of placeholders) assert.equal(byId(id)?.getAttribute("placeholder"), want, id);

    const labels: [id: string, want: string][] = [
      ["tryMic", "Start dictation"], ["tryGear", "Settings"], ["gatePasswordReveal", "Show password"], ["appPowerBtn", "Disable Mirevo"],
      ["autocorrectLevels", "How much to change"],
    ];
    for (const [id, want] of labels) assert.equal(byId(id)?.getAttribute("aria-label"), want, id);
    assert.equal(byId("modeName")?.getAttribute("maxlength"), "60");
    assert.equal(byId("modeInstruction")?.getAttribute("maxlength"), "500");
    assert.equal(byId("gatePasswordReveal")?.getAttribute("aria-pressed"), "false");
  });

  test("the texts with their own typography: curly apostrophes where the window has them, bold marks on the Account page", () => {
    const account = doc.querySelector('section[data-sec="account"]')?.textContent?.replace(/\s+/g, " ") ?? "";
    assert.ok(account.includes("Closing this window doesn't quit Mirevo, it keeps listening for your keys from the corner of the taskbar, next to the clock. If the א icon isn't there, click the ^ button and drag it out so it's always visible. Click the icon anytime to open this window again."));
    assert.deepEqual([...doc.querySelectorAll('section[data-sec="account"] b')].map((b) => b.textContent), ["א", "^"]);
    const settings = doc.querySelector('section[data-sec="settings"]')?.textContent?.replace(/\s+/g, " ") ?? "";
    for (const line of [
      "On (the default): Mirevo updates itself quietly when it’s idle, never during a dictation. Off: it shows a small “Update ready” prompt and waits for you to click Install.",
      'with no "Initializing" wait.',
      "like “Torah-Yiddish formal” or “short WhatsApp reply”.",
    ]) assert.ok(settings.includes(line), line);
    assert.ok(doc.getElementById("unsavedModal")?.textContent?.includes("You changed some settings but haven’t saved them yet."));
    assert.ok(doc.querySelector(".boot-shield")?.textContent?.includes("Starting Mirevo…"));
  });

  test("the dialogs, Get started and the profile gate's country codes", () => {
    for (const [id, title] of [["unsavedModal", "unsavedTitle"], ["disableModal", "disableTitle"], ["getStarted", "gsHead"]] as const) {
      const dialog = byId(id)?.querySelector("[role=dialog]");
      assert.equal(dialog?.getAttribute("aria-modal"), "true", id);
      assert.equal(dialog?.getAttribute("aria-labelledby"), title, id);
    }
    const gsRows = [...doc.querySelectorAll("#getStarted .gs-row .gs-label b")].map((b) => b.textContent);
    assert.deepEqual(gsRows, [
      "Microphone", "Default dictation", "Hold to talk", "Tap to start and stop", "Other dictation apps",
      "Start with Windows", "Pin to the taskbar", "Show the floating bubble", "Install updates automatically",
    ]);
    for (const id of ["gsOther", "gsAutostart", "gsTaskbar", "gsBubble", "gsAutoUpdate"]) {
      assert.equal(byId(id)?.getAttribute("type"), "checkbox", id);
    }
    const cc = byId("cpCc") as HTMLSelectElement;
    assert.deepEqual(
      [...cc.options].map((o) => [o.value, o.textContent]),
      [["+1", "US / Canada (+1)"], ["+44", "UK (+44)"], ["+972", "Israel (+972)"], ["+32", "Belgium (+32)"], ["+61", "Australia (+61)"], ["+33", "France (+33)"]],
    );
    assert.equal(cc.value, "+1");
  });

  test("Yiddish fields find their own direction", () => {
    for (const id of ["tryBox", "scratchPad", "dictTerm", "dictReplacement", "trigPhrase", "trigBlock", "accName", "greeting", "historySearch"]) {
      const dir = byId(id)?.getAttribute("dir");
      assert.ok(dir === "auto" || dir === "rtl", `${id} dir=${String(dir)}`);
    }
  });

  test("the markup is plain: no inline event handlers and no external addresses", () => {
    assert.doesNotMatch(MAIN_HTML, /\son[a-z]+=/i);
    assert.doesNotMatch(MAIN_HTML, /(?:src|href)="(?:https?:)?\/\//i);
  });
});
