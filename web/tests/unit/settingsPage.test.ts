// The Settings page in jsdom: what a Save sends and in which order, a refused
// key binding, the close guard's three paths, the power switch, the
// dictation-program switches and the microphone messages.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import type { AppSettings } from "../../src/main/shared/definitions";
import { micErrorText } from "../../src/main/shared/definitions";
import { CARD_TEXTS } from "../../src/main/settings/settingsCards";
import { SAVE_HOLD_MS } from "../../src/main/settings/settingsPage";
import { MIC_TEXTS, micChoice } from "../../src/main/settings/settingsPickers";
import { settingsRig } from "./support/settingsRig";

type Edit = (r: ReturnType<typeof settingsRig>) => void;

describe("Save", () => {
  // Each edit through the page's own controls, and the commands a Save sends.
  const cases: { name: string; stored?: Partial<AppSettings>; edit: Edit; want: [string, unknown][] }[] = [
    {
      name: "a draft equal to the committed settings sends nothing",
      edit: (r) => {
        r.toggle("warmMic", false);
        r.toggle("warmMic", true);
      },
      want: [],
    },
    {
      name: "start with Windows alone",
      edit: (r) => r.toggle("autostartChk", false),
      want: [["set_autostart", { on: false }]],
    },
    {
      name: "a new hold binding sends both keys, an empty tap as Ctrl+Win",
      stored: { hotkey_toggle: "" },
      edit: (r) => {
        r.click("hotkeyBtn");
        r.key("keydown", "F9");
      },
      want: [["set_dictation_keys", { hold: "F9", toggle: "Ctrl+Win" }]],
    },
    {
      name: "the key bindings go first, then the rest in their fixed order",
      stored: { disabled_dictation_apps: ["dragon"] },
      edit: (r) => {
        r.click("pillHideBtn");
        r.toggle("dictapp-dragon", true);
        r.toggle("dictapp-wispr", false);
        r.toggle("dictapp-windows-voice-typing", true);
        r.toggle("autostartChk", false);
        r.toggle("pasteLastEnabled", true);
        r.click("toggleBtn");
        r.key("keydown", "KeyQ", { altKey: true });
      },
      want: [
        ["set_dictation_keys", { hold: "Ctrl+Alt", toggle: "Alt+Q" }],
        ["set_paste_last", { binding: "Ctrl+Win+V" }],
        ["set_autostart", { on: false }],
        ["set_exclusive_dictation", { on: false }],
        ["set_pill_hidden", { hidden: true }],
        ["set_dictation_app_disabled", { id: "wispr", disabled: true }],
        ["set_dictation_app_disabled", { id: "dragon", disabled: false }],
      ],
    },
    {
      name: "draft-only keys (microphone, autocorrect, default output) send no command",
      edit: (r) => {
        r.toggle("autocorrectOn", false);
        r.byId("defaultModePickerBtn").click();
        (r.byId("defaultModePickerList").children[0] as HTMLElement).click();
      },
      want: [],
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const r = await settingsRig({
        stored: c.stored ?? {},
        apps: [
          { id: "windows-voice-typing", name: "Windows voice typing" },
          { id: "wispr", name: "Wispr Flow" },
          { id: "dragon", name: "Dragon" },
        ],
      }).wired();
      c.edit(r);
      assert.equal(await r.page.saveSettingsDraft(), true);
      assert.deepEqual(
        r.sent().map((s) => [s.name, s.args]),
        c.want,
      );
      assert.deepEqual(r.settings, r.draft, "the draft is committed");
      assert.equal(r.stored.length, 1);
      assert.equal(r.page.dirty, false);
      assert.ok(r.logs.includes("settings saved"));
    });
  }

  test("a refused binding applies nothing else, keeps the draft dirty and is logged without a report", async () => {
    const r = await settingsRig().wired();
    r.toggle("autostartChk", false);
    r.click("hotkeyBtn");
    r.key("keydown", "KeyK", { ctrlKey: true });
    r.refuse.set("set_dictation_keys", "the hold and tap combos must be different keys");
    assert.equal(await r.page.saveSettingsDraft(), false);
    assert.deepEqual(r.sent().map((c) => c.name), ["set_dictation_keys"]);
    assert.equal(r.settings.hotkey, "Ctrl+Alt");
    assert.equal(r.settings.start_with_windows, true);
    assert.equal(r.draft.hotkey, "Ctrl+K");
    assert.equal(r.page.dirty, true);
    assert.deepEqual(r.stored, []);
    assert.deepEqual(r.faults, []);
    assert.ok(r.logs.includes("\u2717 save settings: the hold and tap combos must be different keys"));
    assert.ok(!r.events.includes("help"), "Help keeps the binding in force");
  });

  test("a refused paste-last binding puts the committed dictation keys back", async () => {
    const r = await settingsRig().wired();
    r.click("hotkeyBtn");
    r.key("keydown", "F7");
    r.toggle("pasteLastEnabled", true);
    r.refuse.set("set_paste_last", "that combo is already a dictation key, pick a different one");
    assert.equal(await r.page.saveSettingsDraft(), false);
    assert.deepEqual(
      r.sent().map((c) => [c.name, c.args]),
      [
        ["set_dictation_keys", { hold: "F7", toggle: "Ctrl+Win" }],
        ["set_paste_last", { binding: "Ctrl+Win+V" }],
        ["set_dictation_keys", { hold: "Ctrl+Alt", toggle: "Ctrl+Win" }],
      ],
    );
    assert.deepEqual(r.faults, []);
  });

  test("any other failure is reported, and the next Save sends again what the failed one had sent", async () => {
    const r = await settingsRig().wired();
    r.toggle("autostartChk", false);
    r.click("pillHideBtn");
    r.refuse.set("set_pill_hidden", "window gone");
    assert.equal(await r.page.saveSettingsDraft(), false);
    assert.deepEqual(r.faults.map((f) => f.source), ["desktop.saveSettings"]);
    r.refuse.clear();
    r.calls.length = 0;
    r.toggle("autostartChk", true);
    assert.equal(await r.page.saveSettingsDraft(), true);
    assert.deepEqual(
      r.sent().map((c) => [c.name, c.args]),
      [
        ["set_autostart", { on: true }],
        ["set_pill_hidden", { hidden: true }],
      ],
    );
  });

  test("a saved hold binding refreshes Help; a changed default output follows; consent is saved last", async () => {
    const r = await settingsRig().wired();
    await r.page.cards.loadTrainingConsent();
    r.click("hotkeyBtn");
    r.key("keydown", "F2");
    r.byId("defaultModePickerBtn").click();
    (r.byId("defaultModePickerList").children[3] as HTMLElement).click();
    r.toggle("trainingConsentChk", false);
    assert.equal(await r.page.saveSettingsDraft(), true);
    assert.deepEqual(r.events, ["default:" + r.settings.default_mode, "help", "prewarm", "consent:false", "announce", "tray"]);
    assert.equal(r.page.committedConsent, false);
  });

  test("the button holds for 2 s and locks the section, and mirrors the unsaved state", async () => {
    const r = await settingsRig().wired();
    const button = r.byId<HTMLButtonElement>("settingsSave");
    assert.equal(button.disabled, true);
    assert.equal(button.textContent, "All changes saved");
    r.toggle("warmMic", false);
    assert.equal(button.textContent, "Save changes");
    assert.ok(button.classList.contains("is-dirty"));
    assert.deepEqual(r.guards(), [true]);
    button.click();
    await r.clock.advance(SAVE_HOLD_MS - 1);
    const section = r.doc.querySelector('section[data-sec="settings"]') as HTMLElement;
    assert.ok(section.classList.contains("is-saving-lock"));
    assert.equal(button.textContent, "Saving\u2026");
    button.click();
    await r.clock.advance(1);
    assert.ok(!section.classList.contains("is-saving-lock"));
    assert.equal(button.textContent, "All changes saved");
    assert.equal(r.stored.length, 1, "a click during the hold does nothing");
    assert.deepEqual(r.guards(), [true, false]);
  });
});

describe("closing with unsaved changes", () => {
  async function dirtyRig() {
    const r = await settingsRig().wired();
    r.requestClose();
    assert.equal(r.byId("unsavedModal").hidden, true, "nothing to ask while saved");
    r.click("hotkeyBtn");
    r.key("keydown", "F4");
    r.toggle("tapEnabled", false);
    r.requestClose();
    assert.equal(r.byId("unsavedModal").hidden, false);
    return r;
  }

  test("Save applies, then turns the guard off and hides the window", async () => {
    const r = await dirtyRig();
    r.click("unsavedSave");
    await r.clock.advance(0);
    assert.equal(r.settings.hotkey, "F4");
    assert.equal(r.byId("unsavedModal").hidden, true);
    assert.deepEqual(r.guards().slice(-1), [false]);
    assert.equal(r.events.at(-1), "hide");
  });

  test("Save that fails keeps the dialog and the window", async () => {
    const r = await dirtyRig();
    r.refuse.set("set_dictation_keys", "pick a hold combo like Ctrl+Alt, Alt+Z, or an F-key");
    r.click("unsavedSave");
    await r.clock.advance(0);
    assert.equal(r.byId("unsavedModal").hidden, false);
    assert.ok(!r.events.includes("hide"));
  });

  test("Don't save shows the committed values, sends back what a failed save applied, and hides", async () => {
    const r = await dirtyRig();
    r.toggle("autostartChk", false);
    r.refuse.set("set_autostart", "registry locked");
    await r.page.saveSettingsDraft();
    r.refuse.clear();
    r.calls.length = 0;
    r.click("unsavedDiscard");
    await r.clock.advance(0);
    assert.deepEqual(r.draft, r.settings);
    assert.equal(r.byId("hotkeyLabel").textContent, "Ctrl+Alt");
    assert.equal(r.byId<HTMLInputElement>("tapEnabled").checked, true);
    assert.deepEqual(
      r.sent().map((c) => [c.name, c.args]),
      [["set_dictation_keys", { hold: "Ctrl+Alt", toggle: "Ctrl+Win" }]],
      "the keys the failed save had applied go back; autostart was never applied",
    );
    assert.equal(r.page.dirty, false);
    assert.deepEqual(r.guards().slice(-1), [false]);
    assert.equal(r.events.at(-1), "hide");
  });

  test("Cancel closes the dialog and keeps the draft", async () => {
    const r = await dirtyRig();
    r.click("unsavedCancel");
    await r.clock.advance(0);
    assert.equal(r.byId("unsavedModal").hidden, true);
    assert.equal(r.draft.hotkey, "F4");
    assert.equal(r.page.dirty, true);
    assert.ok(!r.events.includes("hide"));
  });
});

describe("switches", () => {
  test("one of hold and tap stays on", async () => {
    const r = await settingsRig({ stored: { tap_enabled: false } }).wired();
    r.toggle("holdEnabled", false);
    assert.equal(r.byId<HTMLInputElement>("holdEnabled").checked, true);
    assert.equal(r.byId("hotkeyMsg").textContent, "one of hold or tap must stay on");
    assert.equal(r.draft.hold_enabled, true);
    assert.equal(r.page.dirty, false);
    r.toggle("tapEnabled", true);
    r.toggle("holdEnabled", false);
    assert.deepEqual([r.draft.hold_enabled, r.draft.tap_enabled], [false, true]);
    assert.equal(r.byId("hotkeyMsg").textContent, "off");
  });

  test("dictation-program switches: voice typing is exclusive dictation, the others the disabled list", async () => {
    const r = await settingsRig({
      stored: { exclusive_dictation: true, disabled_dictation_apps: ["gone", "dragon"] },
      apps: [
        { id: "windows-voice-typing", name: "Windows voice typing" },
        { id: "dragon", name: "Dragon" },
        { id: "wispr", name: "Wispr Flow" },
      ],
    }).wired();
    const shown = () =>
      Array.from(r.byId("dictAppsList").querySelectorAll<HTMLInputElement>("input")).map((i) => [i.id, i.checked]);
    assert.deepEqual(shown(), [
      ["dictapp-windows-voice-typing", false],
      ["dictapp-dragon", false],
      ["dictapp-wispr", true],
    ]);
    r.toggle("dictapp-wispr", false);
    r.toggle("dictapp-dragon", true);
    r.toggle("dictapp-windows-voice-typing", true);
    assert.equal(r.draft.exclusive_dictation, false);
    assert.deepEqual(r.draft.disabled_dictation_apps, ["gone", "wispr"], "an unlisted program keeps its id");
  });

  test("power: Disable asks first, Enable acts at once; both commit and store without Save", async () => {
    const r = await settingsRig().wired();
    r.click("appPowerBtn");
    assert.equal(r.byId("disableModal").hidden, false);
    r.click("disableBack");
    assert.equal(r.byId("disableModal").hidden, true);
    r.click("appPowerBtn");
    r.byId("disableModal").dispatchEvent(new r.win.MouseEvent("click", { bubbles: true }));
    assert.equal(r.byId("disableModal").hidden, true, "a click on the backdrop closes");
    assert.deepEqual(r.events, []);
    r.click("appPowerBtn");
    r.click("disableConfirm");
    await r.settle();
    assert.deepEqual(r.events, ["power:false"]);
    assert.equal(r.settings.app_disabled, true);
    assert.equal(r.draft.app_disabled, true);
    assert.equal(r.byId("appPowerBtn").textContent, "Enable");
    assert.equal(r.byId("offBanner").hidden, false);
    assert.equal(r.page.dirty, false);
    r.click("offEnableBtn");
    await r.settle();
    assert.deepEqual(r.events, ["power:false", "power:true"]);
    assert.equal(r.byId("appPowerBtn").getAttribute("aria-label"), "Disable Mirevo");
    assert.deepEqual(r.stored.map((s) => s.app_disabled), [true, false]);
    assert.ok(r.logs.includes("Mirevo turned off") && r.logs.includes("Mirevo turned on"));
  });
});

describe("taskbar card", () => {
  // The note under the card speaks of the button's pin: it goes with the button.
  const cases: [string, boolean, string, string][] = [
    ["already_pinned", false, "Pinned", ""],
    ["needs_manual", true, "Pin Mirevo", CARD_TEXTS.pinByHand],
    ["blocked", true, "Pin Mirevo", CARD_TEXTS.noTaskbar],
  ];
  for (const [status, hidden, word, message] of cases) {
    test(status, async () => {
      const r = settingsRig({ pinStatus: status });
      await r.page.cards.wireTaskbarCard();
      assert.equal(r.byId("pinSettingBtn").hidden, hidden);
      assert.equal(r.byId("pinSettingBtn").textContent, word);
      assert.equal(r.byId("pinSettingMsg").textContent, message);
      assert.equal(r.byId("pinSettingNote").hidden, hidden, "the note about Windows confirming the pin");
    });
  }

  test("available: a refused pin says so, a granted one shows Pinned", async () => {
    const r = settingsRig({ pinStatus: "available" });
    await r.page.cards.wireTaskbarCard();
    r.refuse.set("request_taskbar_pin", "timed out");
    r.click("pinSettingBtn");
    await r.settle();
    assert.equal(r.byId("pinSettingMsg").textContent, CARD_TEXTS.notPinned);
    assert.deepEqual(r.faults.map((f) => f.source), ["desktop.taskbarPin.request"]);
    r.refuse.clear();
    r.click("pinSettingBtn");
    await r.settle();
    assert.equal(r.byId("pinSettingBtn").textContent, "Pinned");
    assert.equal(r.byId<HTMLButtonElement>("pinSettingBtn").disabled, true);
  });
});

describe("microphone picker", () => {
  const mic = (deviceId: string, label: string) => ({ deviceId, label });
  const cases: [string, { deviceId: string; label: string }[], string, string, boolean, string][] = [
    ["a listed choice", [mic("a", "Headset"), mic("b", "Desk")], "b", MIC_TEXTS.inUse, false, "b"],
    ["a chosen microphone unplugged", [mic("a", "Headset")], "gone", MIC_TEXTS.notConnected, false, ""],
    ["names hidden until access", [mic("a", ""), mic("b", "")], "", MIC_TEXTS.namesHidden, false, ""],
    ["only a loopback input", [mic("s", "Stereo Mix (Realtek Audio)")], "", micErrorText("loopback_only"), true, ""],
    ["a loopback beside a real microphone", [mic("s", "Stereo Mix"), mic("a", "Headset")], "", MIC_TEXTS.inUse, false, ""],
    ["no microphone at all", [], "", MIC_TEXTS.inUse, false, ""],
  ];
  for (const [name, inputs, chosen, message, warn, shown] of cases) {
    test(name, () => {
      const choice = micChoice(inputs, chosen);
      assert.equal(choice.message, message);
      assert.equal(choice.warn, warn);
      assert.equal(choice.shownId, shown);
      assert.equal(choice.options[0]?.label, MIC_TEXTS.defaultOption);
    });
  }

  test("unnamed devices are numbered; choosing writes the draft; a failed list keeps the old options", async () => {
    const r = settingsRig({
      devices: [
        { kind: "audioinput", deviceId: "x", label: "" },
        { kind: "audiooutput", deviceId: "o", label: "Speakers" },
        { kind: "audioinput", deviceId: "", label: "Ghost" },
      ],
    });
    await r.wired();
    const options = () => Array.from(r.byId("micPickerList").children).map((o) => o.textContent);
    assert.deepEqual(options(), [MIC_TEXTS.defaultOption, "Microphone 1"]);
    (r.byId("micPickerList").children[1] as HTMLElement).click();
    assert.equal(r.draft.input_device_id, "x");
    assert.equal(r.page.dirty, true);
    r.deps.media = {
      enumerateDevices: () => Promise.reject(new Error("denied")),
      addEventListener: () => undefined,
    };
    await r.page.refreshMicPicker();
    assert.deepEqual(options(), [MIC_TEXTS.defaultOption, "Microphone 1"]);
    assert.equal(r.byId("micDeviceMsg").textContent, MIC_TEXTS.listFailed);
    assert.deepEqual(r.faults.map((f) => f.source), ["desktop.micDeviceList"]);
  });
});

describe("the one repaint", () => {
  test("after a reload (the account's copy merged in), every control shows the settings in force, Your data included", async () => {
    const r = await settingsRig().wired();
    r.page.cards.wireYourData();
    const server: Partial<AppSettings> = {
      save_history: false,
      save_recordings: false,
      retention_days: 30,
      app_disabled: true,
      hide_bubble: true,
      start_with_windows: false,
      hotkey: "F8",
      warm_mic: false,
    };
    // As the sign-in's reload writes them: into the live object, then the draft from it.
    Object.assign(r.settings, server);
    Object.assign(r.draft, JSON.parse(JSON.stringify(r.settings)) as AppSettings);
    r.page.refreshSettingsControls();
    const shown = {
      saveHistoryChk: r.byId<HTMLInputElement>("saveHistoryChk").checked,
      saveRecordingsChk: r.byId<HTMLInputElement>("saveRecordingsChk").checked,
      retentionSelect: r.byId<HTMLSelectElement>("retentionSelect").value,
      recordingsDisabled: r.byId<HTMLInputElement>("saveRecordingsChk").disabled,
      retentionNote: r.byId("retentionNote").textContent,
      appPowerBtn: r.byId("appPowerBtn").textContent,
      offBanner: !r.byId("offBanner").hidden,
      pillHideBtn: r.byId("pillHideBtn").textContent,
      autostartChk: r.byId<HTMLInputElement>("autostartChk").checked,
      warmMic: r.byId<HTMLInputElement>("warmMic").checked,
      hotkeyLabel: r.byId("hotkeyLabel").textContent,
    };
    assert.deepEqual(shown, {
      saveHistoryChk: false,
      saveRecordingsChk: false,
      retentionSelect: "30",
      recordingsDisabled: true,
      retentionNote: CARD_TEXTS.keptDays(30),
      appPowerBtn: CARD_TEXTS.enable,
      offBanner: true,
      pillHideBtn: "Show bubble",
      autostartChk: false,
      warmMic: false,
      hotkeyLabel: "F8",
    });
    assert.equal(r.page.dirty, false);
  });
});

describe("privacy and Your data", () => {
  test("an unreadable consent disables the switch, so a Save never writes it", async () => {
    const r = await settingsRig({ consent: null }).wired();
    await r.page.cards.loadTrainingConsent();
    assert.equal(r.byId<HTMLInputElement>("trainingConsentChk").disabled, true);
    assert.equal(r.byId("trainingConsentNote").textContent, CARD_TEXTS.consentUnread);
    assert.equal(r.byId("consentNote").textContent, CARD_TEXTS.consentLineOff);
    assert.equal(r.page.dirty, false);
  });

  test("Your data is committed and stored at once, and survives a later Save of other settings", async () => {
    const r = await settingsRig().wired();
    r.page.cards.wireYourData();
    r.toggle("saveHistoryChk", false);
    assert.equal(r.byId<HTMLSelectElement>("retentionSelect").disabled, true);
    assert.deepEqual(
      ["saveRecordingsRow", "retentionRow"].map((id) => r.byId(id).classList.contains("is-off")),
      [true, true],
      "both rows dimmed while history is off",
    );
    const select = r.byId<HTMLSelectElement>("retentionSelect");
    select.value = "30";
    select.dispatchEvent(new r.win.Event("change"));
    await r.settle();
    assert.equal(r.byId("retentionNote").textContent, CARD_TEXTS.keptDays(30));
    assert.equal(r.byId("retentionMsg").textContent, CARD_TEXTS.retentionSaved);
    await r.clock.advance(1_500);
    assert.equal(r.byId("retentionMsg").textContent, "");
    assert.equal(r.page.dirty, false);
    r.toggle("warmMic", false);
    await r.page.saveSettingsDraft();
    assert.deepEqual([r.settings.save_history, r.settings.retention_days], [false, 30]);
  });
});

describe("autocorrect and named styles", () => {
  test("autocorrect off and on again comes back to the level that was on", async () => {
    const r = await settingsRig({ stored: { autocorrect: "rewrite" } }).wired();
    const checked = () => r.doc.querySelector<HTMLInputElement>('input[name="autocorrectLevel"]:checked')?.value ?? null;
    assert.equal(checked(), "rewrite");
    r.toggle("autocorrectOn", false);
    assert.equal(r.draft.autocorrect, "off");
    assert.equal(r.byId("autocorrectLevels").style.display, "none");
    r.toggle("autocorrectOn", true);
    assert.equal(r.draft.autocorrect, "rewrite");
    assert.equal(checked(), "rewrite");
    const fresh = await settingsRig({ stored: { autocorrect: "off" } }).wired();
    fresh.toggle("autocorrectOn", true);
    assert.equal(fresh.draft.autocorrect, "format", "with none remembered");
  });

  test("a style is added, edited, and deleted with two clicks; the picker shows None for a deleted active style", async () => {
    const r = await settingsRig().wired();
    r.click("stylesNew");
    assert.equal(r.byId("stylesManager").hidden, false);
    const form = (name: string, instruction: string) => {
      r.byId<HTMLInputElement>("modeName").value = name;
      r.byId<HTMLTextAreaElement>("modeInstruction").value = instruction;
      r.click("modeAdd");
    };
    form("  ", "x");
    assert.equal(r.byId("modeMsg").textContent, "Give the style a name and say how it should write.");
    form("\u05E7\u05D5\u05E8\u05E5", "Keep it short.");
    const added = r.draft.ai_modes.at(-1);
    assert.deepEqual(added, { id: "custom-12345678", name: "\u05E7\u05D5\u05E8\u05E5", instruction: "Keep it short." });
    r.byId("stylePickerBtn").click();
    (r.byId("stylePickerList").lastElementChild as HTMLElement).click();
    assert.equal(r.draft.active_ai_mode_id, "custom-12345678");
    assert.equal(r.byId("stylePickerValue").textContent, "\u05E7\u05D5\u05E8\u05E5");

    const row = () => r.byId("modesList").lastElementChild as HTMLElement;
    const button = (word: string) => Array.from(row().querySelectorAll("button")).find((b) => b.textContent === word)!;
    button("Edit").click();
    assert.equal(r.byId("modeAdd").textContent, "Save changes");
    form("\u05E7\u05D5\u05E8\u05E5", "Shorter still.");
    assert.equal(r.draft.ai_modes.at(-1)?.instruction, "Shorter still.");
    assert.equal(r.byId("modeAdd").textContent, "Add style");

    button("Delete").click();
    await r.clock.advance(4_000);
    assert.equal(button("Delete").textContent, "Delete", "the confirmation ran out");
    button("Delete").click();
    button("Really delete?").click();
    assert.equal(r.draft.ai_modes.length, 4);
    assert.equal(r.byId("stylePickerValue").textContent, "None");
    assert.equal(r.draft.active_ai_mode_id, "custom-12345678");
  });
});

describe("developer engine card", () => {
  test("shown only in developer mode; the switch and the address are stored and reconnect at once", () => {
    const r = settingsRig();
    const calls: string[] = [];
    let config = { enabled: true, url: "wss://engine.example/ws" };
    const engine = (shown: boolean) => ({
      shown: () => shown,
      config: () => config,
      save: (next: typeof config) => {
        config = next;
        calls.push(`save ${next.enabled} ${next.url}`);
      },
      dropClient: () => calls.push("drop"),
      connect: () => {
        calls.push("connect");
        return Promise.resolve();
      },
    });
    r.page.cards.wireDevEngineCard(engine(false));
    assert.equal(r.byId("engineCard").hidden, true);
    const fresh = settingsRig();
    fresh.page.cards.wireDevEngineCard(engine(true));
    assert.equal(fresh.byId("engineCard").hidden, false);
    assert.equal(fresh.byId<HTMLInputElement>("liveUrl").value, "wss://engine.example/ws");
    fresh.toggle("liveChk", false);
    const field = fresh.byId<HTMLInputElement>("liveUrl");
    field.value = "  ";
    field.dispatchEvent(new fresh.win.Event("change"));
    assert.equal(field.value, "wss://engine.example/ws", "an empty address keeps the old one");
    field.value = " ws://127.0.0.1:5209 ";
    field.dispatchEvent(new fresh.win.Event("change"));
    assert.deepEqual(calls, [
      "save false wss://engine.example/ws",
      "connect",
      "save false wss://engine.example/ws",
      "drop",
      "connect",
      "save false ws://127.0.0.1:5209",
      "drop",
      "connect",
    ]);
  });
});
