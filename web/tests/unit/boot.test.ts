// The main window's boot over recorders: the backend commands it sends in
// each start situation, in order; where the page becomes interactive; the
// failures it reports and rides over; the first run; the failure handler.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { BOOT_TIMERS, runBoot } from "../../src/main/boot/boot";
import { IDLE, KEY_APPLIES, PAUSED_FROM_APPLIES, SWEEP, SWITCHED_OFF } from "./support/bootCommands";
import { BootRig, type RigOptions } from "./support/bootRig";
import { settle } from "./support/fakeClock";

const APPS = { disabled_dictation_apps: SWITCHED_OFF };
const START = ["take_launch_url", "setup_menu yiddish_mixed", ...KEY_APPLIES];
// The device state from this computer's copy is pushed before the saved
// session is read, so every start begins signed out: the pill hidden, nothing
// of the other programs, the pill and the tray idle. A restored session then
// shows the pill and, the device set up, closes the other programs.
const DEVICE = [...START, 'set_pill_hidden {"hidden":true}', ...IDLE];

const cases: { name: string; options: RigOptions; commands: string[] }[] = [
  {
    name: "signed out: the pill hidden, no sweep",
    options: { settings: APPS },
    commands: DEVICE,
  },
  {
    name: "restored and swept: the sweep once the session is read and again after the profile",
    options: { settings: APPS, email: "ada@example.org", swept: true },
    commands: [...DEVICE, 'set_pill_hidden {"hidden":false}', ...SWEEP, ...SWEEP],
  },
  {
    name: "restored, not swept: nothing of the other programs before Get started",
    options: { settings: APPS, email: "ada@example.org" },
    commands: [...DEVICE, 'set_pill_hidden {"hidden":false}'],
  },
  {
    name: "paused: turned off at the end, the other programs never closed",
    options: { settings: { ...APPS, app_disabled: true }, email: "ada@example.org", swept: true },
    commands: [...START, ...PAUSED_FROM_APPLIES],
  },
  {
    name: "first run: the window shown by the page",
    options: { settings: { hide_bubble: true }, firstRun: true },
    commands: DEVICE,
  },
];

describe("boot order", () => {
  for (const c of cases) {
    test(c.name, async () => {
      const rig = new BootRig(c.options);
      await rig.run();
      assert.deepEqual(rig.commands(), c.commands);
      assert.deepEqual(rig.reports, []);
      assert.match(rig.logs.at(-1) ?? "", /^ready · page boot [0-9a-z]{5} · settings \d+ms · interactive \d+ms · applies \d+ms · ready \d+ms$/);
    });
  }

  test("the keys and the device state come from this computer's copy before the session is read; the page is interactive after the session and the gate", async () => {
    const rig = new BootRig({ email: "ada@example.org", swept: true });
    await rig.run();
    const at = (step: string) => {
      const i = rig.steps.findIndex((s) => s.startsWith(step));
      assert.ok(i >= 0, `no ${step}`);
      return i;
    };
    assert.ok(at("wireNavigation") < at("readDeviceSettings"));
    assert.ok(at("readDeviceSettings") < at("set_dictation_keys"));
    assert.ok(at("set_tray_state") < at("setSettingsOwner ada@example.org"));
    assert.ok(at("setSettingsOwner") < at("showSignedIn ada@example.org"));
    assert.ok(at("requireCompleteProfile") < at("loadSettings"), "the profile gate before the account's copy");
    assert.ok(at("listen oauth-deep-link") < at("take_launch_url"));
    assert.ok(at("take_launch_url") < at("showSignedIn ada@example.org"));
    assert.ok(at("listen escape-pressed") < at("set_dictation_keys"));
    assert.ok(at("set_pill_hidden") < at("listen menu-mode"));
    assert.ok(at("listen menu-model") < at("requireCompleteProfile"));
    assert.ok(at("requireCompleteProfile") < at("showGreeting ada@example.org"));
    // The engine connects for the account the session names, so after it.
    assert.ok(at("probeMic") < at("connectEngine"));
    assert.ok(at("setSettingsOwner") < at("connectEngine"));
    assert.ok(at("emit pill-state") < at("set_tray_state"));
    assert.equal(rig.document.getElementById("bootShield"), null, "the shield is gone");
    assert.equal(rig.document.getElementById("sideVersion")?.textContent, "Mirevo 0.1.2122");
  });

  test("a failing command is reported with its source and the boot goes on", async () => {
    const rig = new BootRig({
      settings: { ...APPS, hotkey_paste_last: "Ctrl+Win+V" },
      email: "ada@example.org",
      swept: true,
      failing: ["set_dictation_keys", "set_paste_last", "set_autostart", "set_pill_hidden", "set_dictation_app_disabled", "take_launch_url", "setup_menu", "set_tray_state"],
    });
    await rig.run();
    const sources = rig.reports.map((r) => `${r.source} ${JSON.stringify(r.metadata ?? {})}`);
    assert.deepEqual(sources, [
      "desktop.launchUrl {}",
      "desktop.bootMenu {}",
      'desktop.applyDictationKeys {"hold":"Ctrl+Alt","toggle":"Ctrl+Win"}',
      'desktop.applyPasteLast {"binding":"Ctrl+Win+V"}',
      'desktop.applyAutostart {"on":true}',
      'desktop.applyHideBubble {"hidden":false}',
      'desktop.trayState {"state":"idle"}',
      'desktop.applyHideBubble {"hidden":false}',
      'desktop.applyDisabledApp {"id":"dragon"}',
      'desktop.applyDisabledApp {"id":"talon"}',
      'desktop.applyDisabledApp {"id":"dragon"}',
      'desktop.applyDisabledApp {"id":"talon"}',
    ]);
    assert.match(rig.logs.at(-1) ?? "", /^ready /);
  });

  test("a first run shows the window, latches the settings and checks the setup a minute later", async () => {
    const rig = new BootRig({ firstRun: true });
    await rig.run();
    const shown = rig.steps.indexOf("window.show");
    assert.ok(shown > 0 && shown < rig.steps.indexOf("storeSettings Daruzar-Oradave-1.0-di2"));
    assert.ok(!rig.steps.includes("probeMic"), "no microphone probe on a first run");
    assert.ok(rig.logs.includes("first run, enable the microphone, then hold Ctrl+Alt in any app"));
    assert.ok(!rig.steps.some((s) => s.startsWith("runSelfCheck")));
    await rig.clock.advance(60_000);
    const check = rig.steps.find((s) => s.startsWith("runSelfCheck"));
    assert.equal(
      check,
      'runSelfCheck {"registeredKeys":{"hold":"Ctrl+Alt","toggle":"Ctrl+Win"},"wantedKeys":{"hotkey":"Ctrl+Alt","hotkey_toggle":"Ctrl+Win"},' +
        '"serverOrigin":"https://engine.example/ws","micDeviceCount":1,"autostartEnabled":true,"autostartWanted":true}',
    );
    assert.ok(rig.logs.includes("first-run self-check: all good"));
  });

  test("a later start shows the window only when the microphone probe fails; a refusal is no fault", async () => {
    for (const [probe, shown, reported] of [
      ["granted", false, []],
      ["refused", true, []],
      ["broken", true, ["desktop.micProbe"]],
    ] as const) {
      const rig = new BootRig({ micProbe: probe });
      await rig.run();
      assert.equal(rig.steps.includes("window.show"), shown, probe);
      assert.equal(rig.document.getElementById("micRow")?.style.display === "", shown, probe);
      assert.equal(rig.boot.state.micAccessGranted, probe === "granted", probe);
      assert.deepEqual(
        rig.reports.map((r) => r.source),
        reported,
        probe,
      );
    }
  });

  test("the draft is a copy of the settings and stays one object when it is refreshed", async () => {
    const rig = new BootRig({ settings: { hotkey: "Ctrl+Shift" } });
    await rig.run();
    const { state } = rig.boot;
    const draft = state.settingsDraft;
    assert.notEqual(draft, state.settings);
    assert.deepEqual(draft, state.settings);
    draft.hotkey = "F9";
    state.settings.disabled_dictation_apps.push("dragon");
    rig.boot.ctx.refreshDraft();
    assert.equal(state.settingsDraft, draft);
    assert.deepEqual(draft, state.settings);
    assert.notEqual(draft.disabled_dictation_apps, state.settings.disabled_dictation_apps, "no list is shared");
  });

});

describe("the account's copy of the settings, read while the keys already work", () => {
  const ACCOUNT = { hotkey: "Ctrl+Shift", hide_bubble: true, disabled_dictation_apps: SWITCHED_OFF };
  const HELD = [...DEVICE, 'set_pill_hidden {"hidden":false}', 'set_exclusive_dictation {"on":true}'];

  test("held: the device state is pushed and a key press dictates; once it lands only what changed is pushed again", async () => {
    const rig = new BootRig({ email: "ada@example.org", swept: true, accountSettings: ACCOUNT, heldAccountRead: true });
    const running = rig.boot.boot();
    await settle();
    assert.deepEqual(rig.commands(), HELD, "pushed from this computer's copy, the account's read still held");
    rig.fire("hotkey-down", "hold");
    assert.ok(rig.steps.includes("onDown hold"), "a key press during the read starts a dictation");
    rig.endAccountRead();
    await running;
    assert.deepEqual(rig.commands().slice(HELD.length), [
      'set_dictation_keys {"hold":"Ctrl+Shift","toggle":"Ctrl+Win"}',
      'set_paste_last {"binding":""}',
      'set_pill_hidden {"hidden":true}',
      ...SWEEP,
    ]);
    assert.equal(rig.boot.state.settings.hotkey, "Ctrl+Shift");
    assert.equal(rig.boot.state.settingsDraft.hotkey, "Ctrl+Shift");
    assert.equal(rig.document.getElementById("hotkeyLabel")?.textContent, "Ctrl+Shift");
    assert.deepEqual(rig.reports, []);
  });

  test("a save while it is read stays in force: the account's copy is written before it and not put over it", async () => {
    const rig = new BootRig({ email: "ada@example.org", swept: true, accountSettings: ACCOUNT, heldAccountRead: true });
    const running = rig.boot.boot();
    await settle();
    rig.boot.state.settings.hotkey = "F9";
    await rig.boot.ctx.settingsStore.storeSettings(rig.boot.state.settings);
    rig.endAccountRead();
    await running;
    assert.equal(rig.boot.state.settings.hotkey, "F9");
    assert.ok(!rig.commands().some((c) => c.includes("Ctrl+Shift")));
  });
});

describe("a sign-in link given at launch", () => {
  const LINK = "mirevo://auth?code=1&state=2";
  // The account's copy names the programs to close, the device's none: a
  // sweep shows that the pushes came after the account's settings.
  const SIGNED_OUT = [...START, 'set_pill_hidden {"hidden":true}', ...IDLE];
  const SIGN_IN_PUSHES = ["setup_menu yiddish_mixed", ...KEY_APPLIES, 'set_pill_hidden {"hidden":false}', ...SWEEP];
  // `hold`: how long the code exchange runs on while the boot goes on; none ends it at once.
  const when: { name: string; linkAccount?: null; hold?: (rig: BootRig) => Promise<void>; commands: string[] }[] = [
    { name: "its exchange ends at once: the boot's run, then the sign-in's once the boot is ready", commands: [...SIGNED_OUT, ...SIGN_IN_PUSHES] },
    {
      name: "its exchange is held past the boot's timers: the boot ends and its keys work meanwhile; the sign-in lands after",
      hold: (rig) => rig.clock.advance(BOOT_TIMERS.rosterMs * 2),
      commands: [...SIGNED_OUT, ...SIGN_IN_PUSHES],
    },
    { name: "it signs nobody in: one signed-out run", linkAccount: null, commands: SIGNED_OUT },
  ];
  for (const c of when) {
    test(c.name, async () => {
      const rig = new BootRig({ swept: true, launchUrl: LINK, accountSettings: APPS, heldExchange: c.hold !== undefined, ...(c.linkAccount === null ? { linkAccount: null } : {}) });
      await rig.run();
      if (c.hold) {
        await c.hold(rig);
        assert.deepEqual(rig.commands(), SIGNED_OUT, "the boot pushed its own state without waiting for the exchange");
        assert.match(rig.logs.at(-1) ?? "", /^ready /);
        rig.fire("hotkey-down", "hold");
        assert.ok(rig.steps.includes("onDown hold"), "a key press during the exchange starts a dictation");
        rig.endExchange();
        await settle();
      }
      assert.deepEqual(rig.commands(), c.commands);
      assert.deepEqual(rig.reports, []);
      const signedIn = c.linkAccount !== null;
      assert.equal(rig.boot.state.signedIn, signedIn);
      assert.deepEqual(
        rig.logs.filter((line) => line.startsWith("signed in as")),
        signedIn ? ["signed in as ada@example.org"] : [],
      );
      assert.equal(rig.steps.filter((s) => s.startsWith("showGreeting")).length, signedIn ? 1 : 0);
    });
  }

  test("a hand-back that arrives while the boot pushes: the boot's pushes stay signed out, the sign-in pushes once after", async () => {
    const rig = new BootRig({ swept: true, accountSettings: APPS });
    rig.onCommand = (name) => {
      if (name === "setup_menu" && !rig.handlers.has("menu-mode")) rig.fire("oauth-deep-link", LINK);
    };
    await rig.run();
    assert.deepEqual(rig.commands(), [...SIGNED_OUT, "setup_menu yiddish_mixed", ...KEY_APPLIES, 'set_pill_hidden {"hidden":false}', ...SWEEP]);
    assert.deepEqual(rig.reports, []);
  });
});

describe("boot failure", () => {
  test("an error that escapes the boot removes the shield, releases the waiters and is reported", async () => {
    const rig = new BootRig({ markup: `<!doctype html><html><body><div id="bootShield"></div></body></html>` });
    let released = false;
    void rig.boot.state.bootReady.then(() => (released = true));
    await runBoot(rig.boot, rig.deps);
    await new Promise((resolve) => setImmediate(resolve));
    assert.equal(rig.document.getElementById("bootShield"), null);
    assert.ok(released);
    assert.deepEqual(
      rig.reports.map((r) => r.source),
      ["desktop.boot"],
    );
    assert.equal(rig.logs.at(-1), "\u2717 startup failed: the main window has no #micBtn");
    assert.equal(rig.document.body.dataset["boot"], "failed");
  });
});
