// Get started over the main window's markup in jsdom: the apply sequence with
// other dictation programs off and on, the pin offered only when available,
// once per page life, the silent form, and the device sweep mark.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { JSDOM } from "jsdom";
import { normalizeSettings, type AppSettings } from "../../src/main/shared/definitions";
import { GET_STARTED_TEXTS, GetStarted, type GetStartedDeps } from "../../src/main/settings/getStarted";
import { builtinRoster } from "../../src/main/settings/modeRoster";
import type { PageInvoke } from "../../src/main/settings/settingsPage";
import { FakeClock, settle } from "./support/fakeClock";
import { MAIN_HTML } from "./support/mainDocument";

const deviceSweepKey = "lm-device-sweep-done";

interface RigOptions {
  stored?: Partial<AppSettings>;
  apps?: { id: string; name: string }[];
  pinStatus?: string;
  /** The backend's answer to the pin status, when it comes later than the window. */
  pinAnswer?: Promise<string>;
  markup?: string;
  failing?: Record<string, string>;
  micError?: { name: string };
  permission?: string;
}

function rig(options: RigOptions = {}) {
  const dom = new JSDOM(options.markup ?? MAIN_HTML);
  const win = dom.window;
  const doc = win.document;
  const settings = normalizeSettings(options.stored ?? {});
  const calls: [string, unknown][] = [];
  const faults: { source: string; metadata: unknown }[] = [];
  const events: string[] = [];
  const logs: string[] = [];
  const storage = new Map<string, string>();
  const apps = (options.apps ?? []).map((a) => ({ running: true, builtin: false, disabled: false, ...a }));
  const answers: Record<string, unknown> = {
    list_dictation_apps: apps,
    taskbar_pin_status: options.pinAnswer ?? options.pinStatus ?? "available",
    request_taskbar_pin: true,
  };
  const invoke = ((name: string, args?: unknown) => {
    calls.push([name, args ?? {}]);
    const failure = options.failing?.[name];
    if (failure !== undefined) return Promise.reject(new Error(failure));
    return Promise.resolve(answers[name] ?? null);
  }) as unknown as PageInvoke;
  let granted = false;
  const deps: GetStartedDeps = {
    document: doc,
    window: win,
    settings,
    capture: { capturingKeys: false },
    invoke,
    timers: new FakeClock(),
    deviceSetupDone: () => storage.get(deviceSweepKey) === "1",
    markDeviceSetupDone: () => void storage.set(deviceSweepKey, "1"),
    reportFault: (_e, source, metadata) => faults.push({ source, metadata }),
    log: (line) => logs.push(line),
    roster: () => builtinRoster,
    micAccess: { granted: () => granted, grant: () => void (granted = true) },
    openMicrophone: () =>
      options.micError ? Promise.reject(Object.assign(new Error("no microphone"), options.micError)) : Promise.resolve({ getTracks: () => [{ stop: () => events.push("stop") }] }),
    microphonePermission: () => Promise.resolve(options.permission ?? "prompt"),
    micGranted: () => events.push("micGranted"),
    noteMicGranted: () => events.push("noteMicGranted"),
    prewarmMic: () => events.push("prewarm"),
    defaultModeApplied: (mode) => events.push(`mode:${mode}`),
    refreshHelp: () => events.push("help"),
    refreshDraft: () => events.push("draft"),
    storeSettings: () => {
      events.push("store");
      return Promise.resolve();
    },
    refreshSettingsControls: () => events.push("controls"),
    announcePillMode: () => events.push("announce"),
    pushTrayMenu: () => {
      events.push("tray");
      return Promise.resolve();
    },
  };
  const gs = new GetStarted(deps);
  const byId = <T extends HTMLElement = HTMLElement>(id: string) => doc.getElementById(id) as T;
  const toggle = (id: string, on: boolean) => {
    byId<HTMLInputElement>(id).checked = on;
    byId(id).dispatchEvent(new win.Event("change"));
  };
  const backend = () => calls.filter(([name]) => !["list_dictation_apps", "taskbar_pin_status"].includes(name));
  return { win, doc, settings, calls, faults, events, logs, storage, gs, byId, toggle, backend, deps };
}

const running = [
  { id: "windows-voice-typing", name: "Windows voice typing" },
  { id: "wispr", name: "Wispr Flow" },
  { id: "dragon", name: "Dragon" },
];

describe("Get started", () => {
  test("other dictation apps off: exclusive on and every listed program disabled, then marked set up", async () => {
    const r = rig({ apps: running, stored: { disabled_dictation_apps: ["dragon", "old"] } });
    await r.gs.maybeShowGetStarted();
    assert.equal(r.byId("getStarted").style.display, "flex");
    assert.equal(r.byId("gsAction").textContent, GET_STARTED_TEXTS.skip);
    assert.equal(r.byId("gsOtherNote").textContent, "Windows voice typing, Wispr Flow, Dragon. Off keeps Mirevo your only dictation");
    assert.equal(r.byId<HTMLInputElement>("gsOther").checked, false, "exclusive dictation is the default");
    r.byId("gsAction").click();
    assert.equal(r.byId("getStarted").style.display, "none", "closes at the click");
    await settle();
    assert.deepEqual(r.backend(), [
      ["set_dictation_keys", { hold: "Ctrl+Alt", toggle: "Ctrl+Win" }],
      ["set_exclusive_dictation", { on: true }],
      ["set_dictation_app_disabled", { id: "wispr", disabled: true }],
      ["set_dictation_app_disabled", { id: "dragon", disabled: true }],
      ["set_autostart", { on: true }],
      ["set_pill_hidden", { hidden: false }],
      ["request_taskbar_pin", {}],
    ]);
    assert.deepEqual(r.settings.disabled_dictation_apps, ["dragon", "old", "wispr"]);
    assert.equal(r.storage.get(deviceSweepKey), "1");
    assert.deepEqual(r.events.slice(-5), ["draft", "store", "controls", "announce", "tray"]);
    assert.deepEqual(r.logs, ["set up complete"]);
  });

  test("other dictation apps on: exclusive off and nothing disabled; the choices of the window are applied", async () => {
    const r = rig({ apps: running, pinStatus: "needs_manual" });
    await r.gs.maybeShowGetStarted();
    await settle();
    r.toggle("gsOther", true);
    assert.equal(r.byId("gsAction").textContent, GET_STARTED_TEXTS.continue);
    r.toggle("gsBubble", false);
    r.byId("gsHoldBtn").click();
    r.win.dispatchEvent(new r.win.KeyboardEvent("keydown", { code: "F9", key: "F9" }));
    r.byId("gsModeBtn").click();
    (r.byId("gsModeList").children[2] as HTMLElement).click();
    r.byId("gsAction").click();
    await settle();
    assert.deepEqual(r.backend(), [
      ["set_dictation_keys", { hold: "F9", toggle: "Ctrl+Win" }],
      ["set_exclusive_dictation", { on: false }],
      ["set_autostart", { on: true }],
      ["set_pill_hidden", { hidden: true }],
    ]);
    assert.equal(r.settings.default_mode, builtinRoster[2]?.id);
    assert.equal(r.settings.exclusive_dictation, false);
    assert.deepEqual(r.settings.disabled_dictation_apps, []);
  });

  test("the pin row for each taskbar answer", async () => {
    const cases: [string, { rowHidden: boolean; switchHidden: boolean; checked: boolean; disabled: boolean; note: string }][] = [
      ["available", { rowHidden: false, switchHidden: false, checked: true, disabled: false, note: "Keep Mirevo one click away on your taskbar" }],
      ["already_pinned", { rowHidden: false, switchHidden: false, checked: true, disabled: true, note: GET_STARTED_TEXTS.alreadyPinned }],
      ["needs_manual", { rowHidden: false, switchHidden: true, checked: false, disabled: false, note: GET_STARTED_TEXTS.pinByHandNote }],
      ["blocked", { rowHidden: true, switchHidden: false, checked: false, disabled: false, note: "Keep Mirevo one click away on your taskbar" }],
    ];
    for (const [status, want] of cases) {
      const r = rig({ pinStatus: status });
      await r.gs.maybeShowGetStarted();
      await settle();
      const toggle = r.byId<HTMLInputElement>("gsTaskbar");
      assert.deepEqual(
        {
          rowHidden: r.byId("gsTaskbarRow").hidden,
          switchHidden: toggle.hidden,
          checked: toggle.checked,
          disabled: toggle.disabled,
          note: r.byId("gsTaskbarNote").textContent,
        },
        want,
        status,
      );
      assert.equal(r.byId("gsTaskbarMsg").hidden, status !== "needs_manual", status);
      // A switch checked by hand where pinning is not offered never asks for a pin.
      toggle.checked = true;
      r.byId("gsAction").click();
      await settle();
      assert.equal(r.backend().some(([n]) => n === "request_taskbar_pin"), status === "available", status);
    }
  });

  test("set up while Mirevo is paused: the choices are kept, the other dictation programs are left alone", async () => {
    const r = rig({ apps: running, stored: { app_disabled: true } });
    await r.gs.maybeShowGetStarted();
    r.byId("gsAction").click();
    await settle();
    assert.ok(!r.backend().some(([n]) => n === "set_exclusive_dictation" || n === "set_dictation_app_disabled"), JSON.stringify(r.backend()));
    assert.equal(r.settings.exclusive_dictation, true);
    assert.deepEqual(r.settings.disabled_dictation_apps, ["wispr", "dragon"]);
    assert.equal(r.storage.get(deviceSweepKey), "1");
  });

  test("a click before the taskbar's answer waits for it: the pin is asked for, unless the switch was turned off", async () => {
    for (const [name, turnOff, pinned] of [
      ["untouched", false, true],
      ["switch turned off first", true, false],
    ] as const) {
      let answer: (status: string) => void = () => undefined;
      const r = rig({ pinAnswer: new Promise<string>((resolve) => (answer = resolve)) });
      await r.gs.maybeShowGetStarted();
      if (turnOff) r.toggle("gsTaskbar", false);
      r.byId("gsAction").click();
      await settle();
      assert.equal(r.storage.get(deviceSweepKey), undefined, `${name}: the setup waits for the answer`);
      answer("available");
      await settle();
      assert.equal(r.backend().some(([n]) => n === "request_taskbar_pin"), pinned, name);
      assert.equal(r.storage.get(deviceSweepKey), "1", name);
    }
  });

  test("shown once per page life; a device already set up sees nothing", async () => {
    const r = rig();
    await r.gs.maybeShowGetStarted();
    r.byId("getStarted").style.display = "none";
    await r.gs.maybeShowGetStarted();
    assert.equal(r.byId("getStarted").style.display, "none");
    const done = rig();
    done.storage.set(deviceSweepKey, "1");
    await done.gs.maybeShowGetStarted();
    assert.equal(done.byId("getStarted").style.display, "none");
    assert.deepEqual(done.calls, []);
  });

  test("without the window's markup the setup is applied silently from the settings, with nothing disabled", async () => {
    const r = rig({ markup: "<div></div>", apps: running, stored: { exclusive_dictation: false, hide_bubble: true } });
    await r.gs.maybeShowGetStarted();
    assert.deepEqual(r.backend(), [
      ["set_dictation_keys", { hold: "Ctrl+Alt", toggle: "Ctrl+Win" }],
      ["set_exclusive_dictation", { on: false }],
      ["set_autostart", { on: true }],
      ["set_pill_hidden", { hidden: true }],
    ]);
    assert.equal(r.storage.get(deviceSweepKey), "1");
  });

  test("failing commands are reported and skipped, and the device still counts as set up", async () => {
    const r = rig({ apps: running, failing: { set_dictation_app_disabled: "access denied", set_autostart: "locked" } });
    await r.gs.maybeShowGetStarted();
    await settle();
    r.byId("gsAction").click();
    await settle();
    assert.deepEqual(
      r.faults.map((f) => [f.source, f.metadata]),
      [
        ["desktop.firstRunDisableApp", { id: "wispr" }],
        ["desktop.firstRunDisableApp", { id: "dragon" }],
        ["desktop.applyAutostart", { on: true }],
      ],
    );
    assert.equal(r.storage.get(deviceSweepKey), "1");
  });

  test("more than three programs are named with \u201cand more\u201d", async () => {
    const r = rig({ apps: [...running, { id: "talon", name: "Talon" }] });
    await r.gs.maybeShowGetStarted();
    assert.equal(
      r.byId("gsOtherNote").textContent,
      "Windows voice typing, Wispr Flow, Dragon, and more. Off keeps Mirevo your only dictation",
    );
  });

  test("the microphone row: hidden when already granted, Enabled after a grant, the error text on a refusal", async () => {
    const already = rig({ permission: "granted" });
    await already.gs.maybeShowGetStarted();
    assert.equal(already.byId("gsMicRow").hidden, true);

    const grant = rig();
    await grant.gs.maybeShowGetStarted();
    assert.equal(grant.byId("gsMicRow").hidden, false);
    grant.byId("gsMicBtn").click();
    await settle();
    assert.equal(grant.byId("gsMicRow").hidden, false, "stays, showing Enabled");
    assert.equal(grant.byId("gsMicBtn").textContent, "Enabled");
    assert.equal(grant.byId("gsMicNote").textContent, GET_STARTED_TEXTS.micReady);
    assert.deepEqual(grant.events, ["stop", "micGranted", "noteMicGranted", "prewarm"]);

    for (const [name, reported] of [
      ["NotAllowedError", false],
      ["NotFoundError", true],
    ] as const) {
      const refused = rig({ micError: { name } });
      await refused.gs.maybeShowGetStarted();
      refused.byId("gsMicBtn").click();
      await settle();
      assert.notEqual(refused.byId("gsMicNote").textContent, GET_STARTED_TEXTS.micAsk, name);
      assert.equal(refused.faults.some((f) => f.source === "desktop.getStartedMic"), reported, name);
    }
  });
});
