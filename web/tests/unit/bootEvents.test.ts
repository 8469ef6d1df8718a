// The backend's events after a boot, over recorders: what each does, and the
// cases where the main window drops or refuses one (a key turned off, a new
// combination being recorded, the app off, a dictation in progress, an id it
// does not know). Then the close guard, the Home page's microphone button,
// the try pill's mirror and the stall watchdog.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { TryPillMirror, tryBarHeight } from "../../src/main/boot/bootHome";
import { startStallWatchdog } from "../../src/main/boot/bootWatch";
import { BootRig, type RigOptions } from "./support/bootRig";
import { FakeClock, settle } from "./support/fakeClock";
import { mainDom } from "./support/mainDocument";

const HOLD_OFF = 'emit pill-notice {"text":"The hold key is turned off. Turn it back on in Settings.","linkLabel":"Open Settings","action":"settings"}';
const TAP_OFF = 'emit pill-notice {"text":"The tap key is turned off. Turn it back on in Settings.","linkLabel":"Open Settings","action":"settings"}';

interface RouteCase {
  name: string;
  options?: RigOptions;
  before?: (rig: BootRig) => void;
  event: string;
  payload?: unknown;
  steps: string[];
  logs?: string[];
  reports?: string[];
}

const cases: RouteCase[] = [
  { name: "a hold press", event: "hotkey-down", payload: "hold", steps: ["touchActivity", "onDown hold"], logs: ["hotkey-down received (hold)"] },
  {
    name: "a hold press with the hold key off: the pill's notice",
    options: { settings: { hold_enabled: false } },
    event: "hotkey-down",
    payload: "hold",
    steps: [HOLD_OFF],
    logs: ["hold press ignored: hold key disabled in Settings"],
  },
  { name: "a hold press while a combination is recorded", before: (r) => (r.capturing = true), event: "hotkey-down", payload: "hold", steps: [] },
  { name: "a hold release, also while a combination is recorded", before: (r) => (r.capturing = true), event: "hotkey-up", steps: ["touchActivity", "onUp hold"] },
  { name: "a tap press", event: "toggle-pressed", steps: ["touchActivity", "onTogglePress"], logs: ["toggle pressed"] },
  {
    name: "a tap press with the tap key off: the pill's notice",
    options: { settings: { tap_enabled: false } },
    event: "toggle-pressed",
    steps: [TAP_OFF],
    logs: ["tap press ignored: tap key disabled in Settings"],
  },
  { name: "a tap press while a combination is recorded", before: (r) => (r.capturing = true), event: "toggle-pressed", steps: [] },
  { name: "a hold press while the app is off still reaches the controller", options: { settings: { app_disabled: true } }, event: "hotkey-down", payload: "hold", steps: ["touchActivity", "onDown hold"], logs: ["hotkey-down received (hold)"] },
  { name: "a cancel", event: "hotkey-cancel", steps: ["onCancel"] },
  { name: "Escape", event: "escape-pressed", steps: ["onCancel"] },
  { name: "paste last", event: "paste-last", steps: ["pasteLastText"], logs: ["pasted last dictation"] },
  { name: "paste last with nothing kept", before: (r) => (r.controller.pasteAnswer = false), event: "paste-last", steps: ["pasteLastText"], logs: ["paste last: nothing dictated yet"] },
  {
    name: "paste last that fails",
    before: (r) => (r.controller.pasteAnswer = new Error("keys still down")),
    event: "paste-last",
    steps: ["pasteLastText"],
    logs: ["paste last failed"],
    reports: ["desktop.paste"],
  },
  { name: "paste last while the app is off", options: { settings: { app_disabled: true } }, event: "paste-last", steps: [], logs: ["paste last: Mirevo is off"] },
  { name: "paste last during a dictation", before: (r) => (r.controller.busyNow = true), event: "paste-last", steps: [], logs: ["paste last: a dictation is in progress"] },
  { name: "the clipboard key", event: "hotkey-clipboard", steps: ["toggle_clipboard_panel"] },
  { name: "the clipboard key failing", options: { failing: ["toggle_clipboard_panel"] }, event: "hotkey-clipboard", steps: ["toggle_clipboard_panel"], reports: ["desktop.hotkeyClipboard"] },
  { name: "the tray's test paste waits its default", event: "test-paste", steps: ["testPaste default"] },
  {
    name: "a tray mode of the roster becomes the momentary mode",
    event: "menu-mode",
    payload: "english",
    steps: [
      "setup_menu english",
      'emit pill-mode {"mode":"english","short":"EN","label":"English"}',
      'emit pill-mode-roster {"currentMode":"english","modes":[{"id":"yiddish","label":"Yiddish → Yiddish","short":"YI"},' +
        '{"id":"yiddish_mixed","label":"Yiddish + English","short":"Y+E"},{"id":"yiddish_to_english","label":"Yiddish → English","short":"Y>E"},' +
        '{"id":"english","label":"English","short":"EN"}],"hotkey":"Ctrl+Alt","toggle":"Ctrl+Win","pasteLast":"","holdEnabled":true,"tapEnabled":true,"pasteLastEnabled":false}',
    ],
    logs: ["output -> English"],
  },
  { name: "a tray mode the roster does not hold", event: "menu-mode", payload: "custom_gone", steps: [] },
  {
    name: "a Yiddish speech model from the tray",
    event: "menu-model",
    payload: "Vuvizuv-Avir-1.0-er2",
    steps: ["storeSettings Vuvizuv-Avir-1.0-er2", "setup_menu yiddish_mixed"],
    logs: ["model \u2192 Yiddish Full"],
  },
  { name: "a speech model that is not Yiddish", event: "menu-model", payload: "yi-whisper-large-v3", steps: [] },
  { name: "a backend failure", event: "device-error", payload: { source: "desktop.inject.keysStillDown", detail: "x" }, steps: ['reportDeviceError {"source":"desktop.inject.keysStillDown","detail":"x"}'] },
  { name: "a backend failure without a payload", event: "device-error", payload: null, steps: ["reportDeviceError null"] },
  {
    name: "a sign-in handed back",
    options: { linkAccount: null },
    event: "oauth-deep-link",
    payload: "mirevo://auth?code=c",
    steps: ["handleAuthDeepLink mirevo://auth?code=c", "exchange mirevo://auth?code=c"],
  },
];

describe("backend events after the boot", () => {
  for (const c of cases) {
    test(c.name, async () => {
      const rig = new BootRig(c.options);
      await rig.run();
      c.before?.(rig);
      const [steps, logs, reports] = [rig.steps.length, rig.logs.length, rig.reports.length];
      rig.fire(c.event, c.payload ?? null);
      await settle();
      assert.deepEqual(rig.steps.slice(steps), c.steps);
      assert.deepEqual(rig.logs.slice(logs), c.logs ?? []);
      assert.deepEqual(
        rig.reports.slice(reports).map((r) => r.source),
        c.reports ?? [],
      );
    });
  }

  test("start with Windows switched from the tray reaches the settings, the draft, the switch and the file, and leaves the page clean", async () => {
    const rig = new BootRig();
    await rig.run();
    const mark = rig.steps.length;
    rig.fire("autostart-toggled", false);
    await settle();
    const state = rig.boot.state;
    assert.equal(state.settings.start_with_windows, false);
    assert.equal(state.settingsDraft.start_with_windows, false);
    assert.equal((rig.document.getElementById("autostartChk") as HTMLInputElement).checked, false);
    assert.equal(state.dirty, false);
    assert.deepEqual(rig.steps.slice(mark), ["storeSettings Daruzar-Oradave-1.0-di2"]);
  });

  test("gaining the focus stamps the activity and refreshes; losing it only records it", async () => {
    const rig = new BootRig();
    await rig.run();
    const mark = rig.steps.length;
    rig.focus(false);
    rig.focus(true);
    await settle();
    assert.deepEqual(rig.steps.slice(mark), [
      "focused false",
      "focused true",
      "touchActivity",
      "refreshSavedRecordings",
      "loadHistory",
      "checkEntitlement true",
    ]);
  });
});

describe("the roster refresh", () => {
  test("a changed roster reaches the tray, the pill and the log; the same one again changes nothing", async () => {
    let modes: unknown[] = [{ id: "custom_letters", label: "Letters" }];
    const rig = new BootRig({ modes: () => modes });
    await rig.run();
    const pushed = rig.steps.indexOf("setup_menu yiddish_mixed");
    const announced = rig.steps.findIndex((s) => s.startsWith("emit pill-mode-roster") && s.includes('{"id":"custom_letters","label":"Letters"'));
    assert.ok(pushed >= 0 && announced > pushed && rig.steps.lastIndexOf("definePickers") > announced, rig.steps.join("\n"));
    assert.ok(rig.logs.includes("dictation modes updated (5)"));
    assert.equal(rig.boot.state.modeRoster.at(-1)?.id, "custom_letters");

    const mark = rig.steps.length;
    await rig.clock.advance(30_000);
    assert.deepEqual(rig.steps.slice(mark), [], "the same list: no push, no pill event");
    modes = [];
    await rig.clock.advance(30_000);
    assert.deepEqual(rig.steps.slice(mark).filter((s) => s.startsWith("setup_menu")), ["setup_menu yiddish_mixed"]);
    assert.equal(rig.boot.state.modeRoster.length, 4);
  });
});

describe("the close guard", () => {
  test("a close request shows the unsaved-changes dialog only while the draft differs, and the guard follows the draft", async () => {
    const rig = new BootRig();
    await rig.run();
    const ctx = rig.boot.ctx;
    rig.fire("close-requested");
    assert.ok(!rig.steps.includes("showUnsavedDialog"));
    ctx.state.settingsDraft.hotkey = "Ctrl+Shift";
    ctx.settingsPage?.updateDirtyState();
    rig.fire("close-requested");
    assert.equal(rig.steps.filter((s) => s === "showUnsavedDialog").length, 1);
    ctx.state.settingsDraft.hotkey = ctx.state.settings.hotkey;
    ctx.settingsPage?.updateDirtyState();
    rig.fire("close-requested");
    assert.equal(rig.steps.filter((s) => s === "showUnsavedDialog").length, 1);
    assert.deepEqual(
      rig.steps.filter((s) => s.startsWith("set_close_guard")),
      ['set_close_guard {"on":true}', 'set_close_guard {"on":false}'],
    );
  });
});

describe("the Home page's microphone button", () => {
  test("a granted microphone is logged with the hold and tap bindings in force", async () => {
    for (const [settings, line] of [
      [{}, "mic granted, hold Ctrl+Alt anywhere to dictate (Ctrl+Win = hands-free)"],
      [{ hotkey: "Ctrl+Shift", hotkey_toggle: "Ctrl+Alt+Space" }, "mic granted, hold Ctrl+Shift anywhere to dictate (Ctrl+Alt+Space = hands-free)"],
    ] as const) {
      const rig = new BootRig({ settings });
      await rig.run();
      const logs = rig.logs.length;
      rig.document.getElementById("micBtn")!.click();
      await settle();
      assert.deepEqual(
        rig.logs.slice(logs).filter((l) => l.startsWith("mic granted")),
        [line],
      );
    }
  });
});

describe("the try pill's mirror", () => {
  test("its state, its bars and their heights follow the pill's events", () => {
    const doc = mainDom().window.document;
    const pill = doc.getElementById("tryPill")!;
    const mirror = new TryPillMirror(pill);
    const heights = () => [...pill.querySelectorAll<HTMLElement>(".try-wave i")].map((b) => b.style.height);
    mirror.onLevel(0.5);
    assert.equal(pill.dataset["state"], "idle", "a level before listening changes nothing");
    mirror.onState("listening");
    assert.equal(heights().length, 7);
    for (const level of [0.25, 2, -1, Number.NaN]) mirror.onLevel(level);
    assert.deepEqual(heights(), ["3px", "3px", "3px", `${tryBarHeight(0.25)}px`, "11px", "3px", "3px"]);
    mirror.onState("starting");
    assert.equal(pill.dataset["state"], "idle", "any other phase is idle");
    assert.deepEqual(heights(), ["3px", "3px", "3px"]);
    mirror.onState("finishing");
    assert.equal(pill.dataset["state"], "finishing");
    mirror.onLevel(1);
    assert.deepEqual(heights(), ["3px", "3px", "3px"], "levels count only while listening");
  });
});

describe("the stall watchdog", () => {
  test("logs a tick that came more than half a second late, with its lateness", async () => {
    const clock = new FakeClock();
    const logs: string[] = [];
    let tick: () => void = () => undefined;
    startStallWatchdog({ now: clock.now, setInterval: (run) => (tick = run) }, (line) => logs.push(line));
    for (const gap of [1_000, 1_500, 1_501, 4_200.4]) {
      await clock.advance(gap);
      tick();
    }
    assert.deepEqual(logs, ["webview thread stalled ~501ms", "webview thread stalled ~3200ms"]);
  });
});
