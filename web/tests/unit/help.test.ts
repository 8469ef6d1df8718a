// The Help page: the status strip, the how-to card from the real bindings
// (escaped), the topic search, the one markup routine, and the written report,
// kept on this computer until it went out.

import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { FaultReporter, type ErrorReport } from "../../src/main/shared/errors";
import { Help } from "../../src/main/help/help";
import { helpStatusLines, helpTexts, howToDictate, reportMetadata, type HelpSettings } from "../../src/main/help/helpRules";
import { appendMarkup, appendText, markupText } from "../../src/main/help/helpMarkup";
import type { HelpPageKey } from "../../src/main/help/helpTopics";
import { reportOutboxKey } from "../../src/main/help/reportOutbox";
import { settle } from "./support/fakeClock";
import { listPage, typeInto } from "./support/listFixture";

const base: HelpSettings = {
  app_disabled: false,
  hold_enabled: true,
  hotkey: "Ctrl+Alt",
  tap_enabled: true,
  hotkey_toggle: "Ctrl+Win",
  hotkey_paste_last: "",
};

describe("the status strip", () => {
  const cases: [string, Partial<HelpSettings>, boolean | null, boolean, [boolean, string, string?][]][] = [
    [
      "all fine",
      {},
      true,
      true,
      [
        [true, "Signed in."],
        [true, "Connected to the engine."],
        [true, "Your dictation keys are on."],
      ],
    ],
    [
      "turned off, signed out, offline, no keys",
      { app_disabled: true, hold_enabled: false, tap_enabled: false },
      false,
      false,
      [
        [false, "Mirevo is turned off. Turn it back on in Settings to dictate.", "settings"],
        [false, "You are not signed in. Dictation needs your account.", "account"],
        [false, "The engine is not connected. It usually reconnects on its own.", "reconnect"],
        [false, "No dictation key is turned on.", "settings"],
      ],
    ],
    [
      "sign-in unknown; a hold key with a blank binding is on, with its default",
      { hotkey: " ", tap_enabled: false },
      null,
      true,
      [
        [false, "Couldn't check your sign-in just now.", "account"],
        [true, "Connected to the engine."],
        [true, "Your dictation keys are on."],
      ],
    ],
  ];
  for (const [name, settings, signedIn, engine, lines] of cases) {
    it(name, () => {
      const got = helpStatusLines({ ...base, ...settings }, signedIn, engine).map((l) => (l.action ? [l.ok, l.text, l.action] : [l.ok, l.text]));
      assert.deepEqual(got, lines);
    });
  }
});

describe("how to dictate", () => {
  const esc = "Press <b>Esc</b> while speaking to throw it away. A press shorter than a third of a second is treated as an accident and nothing happens.";
  const cases: [string, Partial<HelpSettings>, string[], string | null][] = [
    [
      "hold, tap and paste-last",
      { hotkey_paste_last: "Ctrl+Shift+V" },
      [
        "Hold <b>Ctrl+Alt</b> in any app, speak, then let go. The words land where your cursor is.",
        "For hands-free, press <b>Ctrl+Win</b> once to start and once to stop.",
        esc,
        "Press <b>Ctrl+Shift+V</b> to drop your last dictation at the cursor again.",
      ],
      null,
    ],
    ["hold off, tap on with no binding", { hold_enabled: false, hotkey_toggle: "" }, ["For hands-free, press <b>Ctrl+Win</b> once to start and once to stop.", esc], null],
    [
      "blank bindings are the defaults",
      { hotkey: " ", hotkey_toggle: "\t" },
      [
        "Hold <b>Ctrl+Alt</b> in any app, speak, then let go. The words land where your cursor is.",
        "For hands-free, press <b>Ctrl+Win</b> once to start and once to stop.",
        esc,
      ],
      null,
    ],
    ["both off", { hold_enabled: false, tap_enabled: false, hotkey_paste_last: "F9" }, [], "No dictation key is turned on. Open Settings and turn on hold or tap dictation."],
    [
      "turned off wins the warning",
      { app_disabled: true, tap_enabled: false },
      ["Hold <b>Ctrl+Alt</b> in any app, speak, then let go. The words land where your cursor is.", esc],
      "Mirevo is turned off right now. Turn it back on at the top of Settings, then your keys work again.",
    ],
    ["a binding holding < is escaped", { hotkey: "Ctrl+<&>", tap_enabled: false }, ["Hold <b>Ctrl+&lt;&amp;&gt;</b> in any app, speak, then let go. The words land where your cursor is.", esc], null],
  ];
  for (const [name, settings, lines, warning] of cases) {
    it(name, () => assert.deepEqual(howToDictate({ ...base, ...settings }), { lines, warning }));
  }

  it("renders bold only; other tags, entities and server text stay text", () => {
    const page = listPage("<p id=a></p><p id=b></p>");
    appendMarkup(page.byId("a"), "Hold <b>Ctrl+&lt;</b> <i>x</i> <script>y</script> &amp;&nbsp;</b><b>z");
    assert.equal(page.byId("a").innerHTML, "Hold <b>Ctrl+&lt;</b> &lt;i&gt;x&lt;/i&gt; &lt;script&gt;y&lt;/script&gt; &amp;&amp;nbsp;&lt;/b&gt;<b>z</b>");
    appendText(page.byId("b"), "<b>not bold</b> &amp;");
    assert.deepEqual([page.byId("b").textContent, page.byId("b").querySelector("b")], ["<b>not bold</b> &amp;", null]);
    assert.equal(markupText("Privacy &amp; <b>security</b>"), "Privacy &  security ");
  });

  it("words the report's metadata from the settings", () => {
    assert.deepEqual(reportMetadata({ ...base, hotkey: "", hotkey_toggle: "" }, "1.5.0", true), {
      app_version: "1.5.0",
      engine: "connected",
      keys: "hold Ctrl+Alt + tap Ctrl+Win",
      app_disabled: "no",
    });
    assert.deepEqual(reportMetadata({ ...base, hold_enabled: false, tap_enabled: false, app_disabled: true }, "", false), {
      app_version: "unknown",
      engine: "not connected",
      keys: "none on",
      app_disabled: "yes",
    });
  });
});

function helpPage(options: { storage?: Map<string, string>; reporter?: FaultReporter } = {}) {
  const page = listPage("<div id=helpBody></div>");
  const storage = options.storage ?? new Map<string, string>();
  const reporter = options.reporter ?? new FaultReporter();
  const world = {
    settings: { ...base },
    engine: true,
    email: "ada@example.org" as string | null,
    visible: true,
    opened: [] as HelpPageKey[],
    calls: [] as string[],
  };
  const help = new Help({
    ...page,
    settings: () => world.settings,
    engineConnected: () => world.engine,
    appVersion: () => Promise.resolve("1.5.0"),
    currentUserEmail: () => (world.email === "fail" ? Promise.reject(new Error("offline")) : Promise.resolve(world.email)),
    openPage: (key) => world.opened.push(key),
    runCheckup: () => world.calls.push("checkup"),
    reconnectEngine: () => world.calls.push("reconnect"),
    requestMicrophone: () => world.calls.push("microphone"),
    isVisible: () => world.visible,
    sendUserReport: (text, metadata) => reporter.sendUserReport(text, metadata),
    onReportDelivered: (listener) => reporter.onDelivered(listener),
    storage: { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => void storage.set(k, v) },
  });
  help.renderHelpPage();
  const strip = () => [...page.document.querySelectorAll(".help-status-text")].map((n) => n.textContent);
  const topics = () => [...page.document.querySelectorAll<HTMLDetailsElement>("details")];
  const shown = () => topics().filter((d) => !d.hidden).map((d) => [d.dataset["topic"], d.open]);
  return { page, world, help, strip, topics, shown, storage, reporter };
}

describe("the Help page", () => {
  it("builds the cards in order and keeps the strip fresh every 2 s while shown", async () => {
    const { page, world, strip } = helpPage();
    await settle();
    assert.deepEqual(
      [...page.byId("helpBody").children].map((c) => c.querySelector(".cardtitle")?.textContent ?? null),
      ["Right now", null, "How to dictate", "Fix a problem", "Learn the app", "Report a problem"],
    );
    assert.deepEqual(strip(), ["Signed in.", "Connected to the engine.", "Your dictation keys are on."]);
    world.engine = false;
    world.email = "fail";
    world.visible = false;
    await page.clock.advance(2_000);
    assert.equal(strip()[1], "Connected to the engine.", "not redrawn while hidden");
    world.visible = true;
    await page.clock.advance(2_000);
    assert.deepEqual(strip(), [
      "Couldn't check your sign-in just now.",
      "The engine is not connected. It usually reconnects on its own.",
      "Your dictation keys are on.",
    ]);

    world.engine = true;
    page.click(page.byId("helpBody"), "Reconnect");
    assert.deepEqual(world.calls, ["reconnect"]);
    world.visible = false;
    await page.clock.advance(1_200);
    assert.equal(strip()[1], "Connected to the engine.", "the strip is drawn again 1.2 s after Reconnect");
  });

  it("searches every word, opens the matches, hides an empty card and says when nothing matches", () => {
    const { page, shown, topics } = helpPage();
    const note = [...page.document.querySelectorAll("p")].find((p) => p.textContent === helpTexts.nothingMatches);
    const cards = [...page.byId("helpBody").querySelectorAll<HTMLElement>(".help-topics")];
    typeInto(page, "helpSearch", "  Dictionary   SPELLING ");
    assert.deepEqual(shown(), [["wrong-words", true], ["dictionary", true]]);
    typeInto(page, "helpSearch", "privacy & security");
    assert.deepEqual([shown(), cards.map((c) => c.hidden)], [[["mic", true]], [false, true]]);
    typeInto(page, "helpSearch", "teleport");
    assert.deepEqual([shown(), note?.hidden, cards.map((c) => c.hidden)], [[], false, [true, true]]);
    typeInto(page, "helpSearch", " ");
    assert.deepEqual([shown().length, topics().some((d) => d.open), note?.hidden, cards.map((c) => c.hidden)], [18, false, true, [false, false]]);
  });

  it("fills a topic's live line when it is opened, and its buttons open pages", () => {
    const { page, world, topics } = helpPage();
    const [noText, engine] = topics();
    assert.ok(noText && engine);
    world.settings = { ...base, hold_enabled: false, tap_enabled: false };
    noText.open = true;
    noText.dispatchEvent(new page.window.Event("toggle"));
    assert.equal(noText.querySelector(".help-live")?.textContent, "No dictation key is turned on. Open Settings and turn on hold or tap dictation.");
    world.engine = false;
    engine.open = true;
    engine.dispatchEvent(new page.window.Event("toggle"));
    assert.equal(engine.querySelector(".help-live")?.textContent, "Right now: the engine is not connected.");
    page.click(engine, "Open Account");
    page.click(noText, "Run the full check-up");
    assert.deepEqual([world.opened, world.calls], [["account"], ["checkup"]]);
  });

  it("the how-to card follows the settings on refresh, with the warning and its button", () => {
    const { page, world, help } = helpPage();
    const lines = () => [...page.document.querySelectorAll(".help-howto")].map((p) => p.innerHTML);
    assert.equal(lines()[0], "Hold <b>Ctrl+Alt</b> in any app, speak, then let go. The words land where your cursor is.");
    world.settings = { ...base, hold_enabled: false, tap_enabled: false };
    help.refreshHelp();
    assert.deepEqual(lines(), []);
    page.click(page.document.querySelector<HTMLElement>(".help-warning") ?? page.byId("helpBody"), "Open Settings");
    assert.deepEqual(world.opened, ["settings"]);
  });

  it("sends a written report, or saves it until the engine takes it, across a restart too", async () => {
    const storage = new Map<string, string>();
    const reporter = new FaultReporter();
    const first = helpPage({ storage, reporter });
    await settle();
    const msg = () => first.page.byId("reportMsg").textContent;
    first.page.byId("reportSend").click();
    assert.equal(msg(), helpTexts.writeFirst);

    typeInto(first.page, "reportText", "  It stopped typing.  ");
    first.world.engine = false;
    first.page.byId("reportSend").click();
    assert.deepEqual([msg(), first.page.byId<HTMLTextAreaElement>("reportText").value], [helpTexts.saved, ""]);
    assert.deepEqual(JSON.parse(storage.get(reportOutboxKey) ?? "[]"), [
      { message: "It stopped typing.", metadata: { app_version: "1.5.0", engine: "not connected", keys: "hold Ctrl+Alt + tap Ctrl+Win", app_disabled: "no" } },
    ]);

    // The page restarts before the engine came back: the report is still on the computer.
    const sent: ErrorReport[] = [];
    const restarted = helpPage({ storage, reporter: new FaultReporter() });
    restarted.reporter.setErrorSender((report) => {
      sent.push(report);
      return true;
    });
    assert.deepEqual(sent.map((r) => [r.source, r.message]), [["desktop.userReport", "It stopped typing."]]);
    assert.deepEqual(JSON.parse(storage.get(reportOutboxKey) ?? ""), [], "forgotten once it went out");

    typeInto(restarted.page, "reportText", "Second one");
    restarted.page.byId("reportSend").click();
    assert.deepEqual([restarted.page.byId("reportMsg").textContent, JSON.parse(storage.get(reportOutboxKey) ?? "")], [helpTexts.sent, []]);
  });
});
