// The signed-in flow on the window's own markup: the switch between the two
// states, the profile gate and its checks, the wait for the boot, and the
// device state pushed to a recording backend.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { settingsDefaults, type AppSettings } from "../../src/main/shared/definitions";
import type { ProfileDetails, ProfileDetailsInput } from "../../src/main/account/accountData";
import { PROFILE_TEXTS, SignedInFlow, type SignedInDeps } from "../../src/main/account/signedInFlow";
import { accountDom, FakeBackend, type Report } from "./support/accountFixture";
import { settle } from "./support/fakeClock";

const COMPLETE: ProfileDetails = {
  first_name: "Ada",
  last_name: "Lovelace",
  phone_country_code: "+44",
  phone_number: "2071234567",
  complete: true,
};

function setup(opts: { settings?: Partial<AppSettings>; profile?: ProfileDetails | null; setupDone?: boolean } = {}) {
  const { document } = accountDom();
  const backend = new FakeBackend();
  const steps: string[] = [];
  const reports: Report[] = [];
  const saved: ProfileDetailsInput[] = [];
  let releaseBoot = () => undefined as void;
  const bootReady = new Promise<void>((resolve) => (releaseBoot = resolve));
  const settings: AppSettings = { ...structuredClone(settingsDefaults), ...opts.settings };
  const state = { signedIn: false, sessionExpired: true };
  let saveAnswer: string | null = null;
  const step = (name: string) => () => {
    steps.push(name);
    return Promise.resolve();
  };
  backend.answers.set("list_dictation_apps", [
    { id: "windows-voice-typing", name: "Windows voice typing", running: true, builtin: true, disabled: true },
    { id: "system-dictation", name: "System dictation", running: true, builtin: true, disabled: true },
    { id: "wispr", name: "Wispr", running: true, builtin: false, disabled: false },
    { id: "dragon", name: "Dragon", running: false, builtin: false, disabled: true },
    { id: "talon", name: "Talon", running: true, builtin: false, disabled: false },
  ]);
  const deps: SignedInDeps = {
    document,
    state,
    bootReady,
    settings,
    invoke: backend.invoke,
    reportFault: (error, source, metadata) => reports.push({ error, source, metadata }),
    log: (line) => steps.push(`log ${line}`),
    loadAccountProfile: (email) => step(`loadAccountProfile ${email}`)(),
    showSignedOut: () => steps.push("planSignedOut"),
    readProfileDetails: () => Promise.resolve(opts.profile === undefined ? COMPLETE : opts.profile),
    saveProfileDetails: (details) => {
      saved.push(details);
      return Promise.resolve(saveAnswer);
    },
    setSettingsOwner: (owner) => steps.push(`owner ${owner}`),
    reloadSettingsInto: step("reloadSettingsInto"),
    refreshAfterSettingsReload: () => steps.push("refreshAfterSettingsReload"),
    pushTrayMenu: step("pushTrayMenu"),
    pushKeyBindings: step("pushKeyBindings"),
    deviceSetupDone: () => opts.setupDone ?? true,
    maybeShowGetStarted: step("maybeShowGetStarted"),
    applyPowerState: (on) => step(`applyPowerState ${on}`)(),
    refreshHelp: () => steps.push("refreshHelp"),
    refreshSettingsControls: () => steps.push("refreshSettingsControls"),
    loadTrainingConsent: step("loadTrainingConsent"),
    showGreeting: (email) => step(`showGreeting ${email}`)(),
    loadHistory: step("loadHistory"),
    loadDictionary: step("loadDictionary"),
    loadNewsFeed: step("loadNewsFeed"),
    connectEngine: step("connectEngine"),
  };
  const flow = new SignedInFlow(deps);
  const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;
  return {
    flow,
    backend,
    steps,
    reports,
    saved,
    state,
    settings,
    $,
    releaseBoot,
    answerSave: (answer: string | null) => (saveAnswer = answer),
  };
}

describe("the window's two states", () => {
  test("signed in hides the gate, shows the profile card and fills it; signed out does the opposite", async () => {
    const s = setup();
    s.flow.showSignedIn("ada@example.org");
    assert.equal(s.$("authGate").style.display, "none");
    assert.equal(s.$("userRow").style.display, "");
    assert.equal(s.$("userEmail").textContent, "ada@example.org");
    assert.deepEqual(s.state, { signedIn: true, sessionExpired: false });
    await settle();
    assert.deepEqual(s.steps, ["loadAccountProfile ada@example.org"]);

    s.flow.showSignedIn(null);
    assert.equal(s.$("authGate").style.display, "flex");
    assert.equal(s.$("userRow").style.display, "none");
    assert.equal(s.state.signedIn, false);
    assert.deepEqual(s.steps.slice(1), ["planSignedOut"]);
  });
});

describe("the profile gate", () => {
  test("a complete profile, or one that cannot be read, lets the account in without the gate", async () => {
    for (const profile of [COMPLETE, null]) {
      const s = setup({ profile });
      await s.flow.requireCompleteProfile();
      assert.equal(s.$("completeGate").style.display, "none");
    }
  });

  test("fills what is known and refuses blank names and a phone without digits, then saves what was typed", async () => {
    const s = setup({
      profile: { first_name: "Ada", last_name: null, phone_country_code: "+972", phone_number: null, complete: false },
    });
    let done = false;
    const waiting = s.flow.requireCompleteProfile().then(() => (done = true));
    await settle();
    assert.equal(s.$("completeGate").style.display, "flex");
    assert.deepEqual(
      ["cpFirst", "cpLast", "cpCc", "cpPhone"].map((id) => s.$<HTMLInputElement>(id).value),
      ["Ada", "", "+972", ""],
    );
    const attempts: [string, string, string, string][] = [
      ["Ada", "  ", "555", PROFILE_TEXTS.needName],
      [" ", "Lovelace", "555", PROFILE_TEXTS.needName],
      ["Ada", "Lovelace", "", PROFILE_TEXTS.needPhone],
      ["Ada", "Lovelace", " (-) ", PROFILE_TEXTS.needPhone],
    ];
    for (const [first, last, phone, want] of attempts) {
      s.$<HTMLInputElement>("cpFirst").value = first;
      s.$<HTMLInputElement>("cpLast").value = last;
      s.$<HTMLInputElement>("cpPhone").value = phone;
      s.$("cpSubmit").click();
      await settle();
      assert.equal(s.$("cpMsg").textContent, want, `${first}|${last}|${phone}`);
    }
    assert.deepEqual(s.saved, []);

    s.answerSave("duplicate phone");
    s.$<HTMLInputElement>("cpPhone").value = "+1 (212) 555-0101";
    const phone = s.$("cpPhone");
    const view = phone.ownerDocument.defaultView as Window & typeof globalThis;
    phone.dispatchEvent(new view.KeyboardEvent("keydown", { key: "Enter" }));
    await settle();
    assert.equal(s.$("cpMsg").textContent, "Could not save: duplicate phone");
    assert.equal(s.$<HTMLButtonElement>("cpSubmit").disabled, false);
    assert.equal(done, false, "the gate has no way out but completing it");

    s.answerSave(null);
    s.flow.showSignedIn("ada@example.org");
    s.$("cpSubmit").click();
    await waiting;
    assert.equal(s.$("completeGate").style.display, "none");
    await settle();
    assert.deepEqual(
      s.steps.filter((step) => step.startsWith("loadAccountProfile")),
      ["loadAccountProfile ada@example.org", "loadAccountProfile ada@example.org"],
      "the Account page reads the name the save gave the account",
    );
    assert.deepEqual(s.saved.at(-1), {
      first_name: "Ada",
      last_name: "Lovelace",
      phone_country_code: "+972",
      phone_number: "+1 (212) 555-0101",
    });
  });
});

describe("the signed-in flow", () => {
  const incomplete: ProfileDetails = { first_name: null, last_name: null, phone_country_code: null, phone_number: null, complete: false };
  const completeGate = (s: ReturnType<typeof setup>) => {
    s.$<HTMLInputElement>("cpFirst").value = "Ada";
    s.$<HTMLInputElement>("cpLast").value = "Lovelace";
    s.$<HTMLInputElement>("cpPhone").value = "555 0101";
    s.$("cpSubmit").click();
  };

  test("an incomplete profile holds the account's settings back until the gate is done", async () => {
    const s = setup({ profile: incomplete });
    s.releaseBoot();
    const running = s.flow.onSignedIn("ada@example.org");
    await settle();
    assert.equal(s.$("completeGate").style.display, "flex");
    assert.ok(!s.steps.includes("reloadSettingsInto"), s.steps.join("\n"));
    assert.deepEqual(s.backend.calls, []);
    completeGate(s);
    await running;
    assert.equal(s.$("completeGate").style.display, "none");
    const at = (name: string) => s.steps.indexOf(name);
    assert.ok(at("reloadSettingsInto") > -1 && at("reloadSettingsInto") < at("pushKeyBindings"));
  });

  test("a completed gate opens again for the next incomplete profile", async () => {
    const s = setup({ profile: incomplete });
    const first = s.flow.requireCompleteProfile();
    await settle();
    completeGate(s);
    await first;
    assert.equal(s.$("completeGate").style.display, "none");

    let done = false;
    const second = s.flow.requireCompleteProfile().then(() => (done = true));
    await settle();
    assert.equal(s.$("completeGate").style.display, "flex");
    assert.equal(done, false);
    completeGate(s);
    await second;
    assert.equal(s.saved.length, 2);
  });

  test("the gate goes at once; everything else waits for the end of the boot, then runs in order", async () => {
    const s = setup();
    const running = s.flow.onSignedIn("ada@example.org");
    assert.equal(s.$("authGate").style.display, "none");
    await settle();
    assert.deepEqual(s.steps, ["loadAccountProfile ada@example.org", "log signed in as ada@example.org"]);
    assert.deepEqual(s.backend.calls, []);
    s.releaseBoot();
    await running;
    assert.deepEqual(s.steps.slice(2), [
      "owner ada@example.org",
      "reloadSettingsInto",
      "refreshAfterSettingsReload",
      "pushTrayMenu",
      "pushKeyBindings",
      "refreshHelp",
      "refreshSettingsControls",
      "loadTrainingConsent",
      "showGreeting ada@example.org",
      "loadHistory",
      "loadDictionary",
      "loadNewsFeed",
      "connectEngine",
    ]);
  });

  test("the backend gets the settings' device state; the reconcile leaves every built-in entry to its own switch", async () => {
    const s = setup({
      settings: { start_with_windows: false, hide_bubble: true, exclusive_dictation: false, disabled_dictation_apps: ["wispr", "absent"] },
    });
    s.releaseBoot();
    await s.flow.onSignedIn("ada@example.org");
    assert.deepEqual(s.backend.calls, [
      ["set_autostart", { on: false }],
      ["set_pill_hidden", { hidden: true }],
      ["set_exclusive_dictation", { on: false }],
      ["list_dictation_apps", {}],
      ["set_dictation_app_disabled", { id: "wispr", disabled: true }],
      ["set_dictation_app_disabled", { id: "dragon", disabled: false }],
    ]);
  });

  // Paused in the server copy: the settings are applied and Mirevo turned off
  // again, and the other dictation programs are left alone, as the boot does.
  for (const setupDone of [false, true]) {
    test(`an app switched off in the server copy, on a device ${setupDone ? "set up" : "never set up (Get started opens)"}`, async () => {
      const s = setup({ settings: { app_disabled: true, disabled_dictation_apps: ["wispr"] }, setupDone });
      s.releaseBoot();
      await s.flow.onSignedIn("ada@example.org");
      assert.deepEqual(s.backend.calls, [
        ["set_autostart", { on: true }],
        ["set_app_disabled", { disabled: true }],
        ["set_pill_hidden", { hidden: false }],
      ]);
      const at = (name: string) => s.steps.indexOf(name);
      assert.equal(at("maybeShowGetStarted") >= 0, !setupDone);
      assert.ok(at("applyPowerState false") > at("pushKeyBindings"));
      assert.ok(at("applyPowerState false") > at("maybeShowGetStarted"));
      assert.ok(at("applyPowerState false") < at("refreshHelp"));
    });
  }

  test("a failing command is reported under its source and the flow goes on to the engine", async () => {
    const s = setup();
    for (const name of ["set_autostart", "set_pill_hidden", "set_exclusive_dictation", "list_dictation_apps"]) {
      s.backend.failing.add(name);
    }
    s.releaseBoot();
    await s.flow.onSignedIn("ada@example.org");
    assert.deepEqual(
      s.reports.map((r) => [r.source, r.metadata]),
      [
        ["desktop.applyAutostart", { on: true }],
        ["desktop.applyHideBubble", { hidden: false }],
        ["desktop.applyExclusive", { on: true }],
        ["desktop.applyDisabledApps", undefined],
      ],
    );
    assert.equal(s.steps.at(-1), "connectEngine");
  });
});
