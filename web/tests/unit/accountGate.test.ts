// The sign-in gate on its own markup: the e-mail forms' messages, the browser
// sign-in and its hand-back with the state rules, and the exact sequence of
// a sign-out, over a fake account service and a recording backend.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  OAUTH_STATE_KEY,
  desktopAuthUrl,
  isOAuthStateValid,
  newOAuthState,
  parseAuthDeepLink,
  siteOrigin,
} from "../../src/main/account/accountClient";
import { GATE_TEXTS, SignInGate, type SignOutHooks } from "../../src/main/account/accountGate";
import { accountDom, fakeAccountService, FakeBackend, MemoryStorage, type Report } from "./support/accountFixture";
import { settle } from "./support/fakeClock";

const T0 = 1_800_000_000_000;
const STATE = "ab".repeat(32);

function setup(random: (bytes: Uint8Array) => Uint8Array = (bytes) => bytes.fill(0xab), configured = true) {
  const { document } = accountDom();
  const account = fakeAccountService();
  account.configured = () => configured;
  const backend = new FakeBackend();
  const storage = new MemoryStorage();
  const reports: Report[] = [];
  const logs: string[] = [];
  const signedIn: string[] = [];
  const resets: string[] = [];
  const clock = { t: T0 };
  const hooks: SignOutHooks = {
    dropEngine: () => resets.push("dropEngine"),
    setSettingsOwner: (owner) => resets.push(`owner ${owner}`),
    forgetPasteLast: () => resets.push("forgetPasteLast"),
    forgetAccount: () => resets.push("forgetAccount"),
    disabledDictationApps: () => ["wispr", "dragon"],
    showSignedIn: (email) => resets.push(`showSignedIn ${email}`),
    consentNoteOff: () => resets.push("consentNoteOff"),
    clearOutOfTokens: () => resets.push("clearOutOfTokens"),
    renderEngineBanner: () => resets.push("renderEngineBanner"),
  };
  const gate = new SignInGate({
    document,
    account,
    invoke: backend.invoke,
    storage,
    now: () => clock.t,
    random,
    reportFault: (error, source, metadata) => reports.push({ error, source, metadata }),
    log: (line) => logs.push(line),
    portalOrigin: "https://portal.test",
    siteOrigin: "https://mirevo.test",
    onSignedIn: (email) => {
      signedIn.push(email);
      return Promise.resolve();
    },
    signOut: hooks,
  });
  gate.wire(Promise.resolve("0.1.2122"));
  const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;
  const fill = (email: string, password: string) => {
    $<HTMLInputElement>("gateEmail").value = email;
    $<HTMLInputElement>("gatePassword").value = password;
  };
  const msg = () => $("gateMsg").textContent;
  const saveState = (state: string, createdAt: number) =>
    storage.setItem(OAUTH_STATE_KEY, JSON.stringify({ state, createdAt }));
  return { document, gate, account, backend, storage, reports, logs, signedIn, resets, clock, $, fill, msg, saveState };
}

describe("the pure pieces of the browser sign-in", () => {
  test("hand-back links: scheme without case, host or path 'auth', both values present", () => {
    const cases: [string, { code: string; state: string } | null][] = [
      ["mirevo://auth?code=c1&state=s1", { code: "c1", state: "s1" }],
      ["MIREVO://auth?code=c1&state=s1", { code: "c1", state: "s1" }],
      ["mirevo:auth?code=c1&state=s1", { code: "c1", state: "s1" }],
      ["mirevo:///auth?code=c%2F1&state=s1", { code: "c/1", state: "s1" }],
      ["mirevo://other?code=c1&state=s1", null],
      ["mirevo://auth?code=&state=s1", null],
      ["mirevo://auth?state=s1", null],
      ["mirevo://auth?code=c1", null],
      ["https://auth?code=c1&state=s1", null],
      ["not a url", null],
    ];
    for (const [url, want] of cases) assert.deepEqual(parseAuthDeepLink(url), want, url);
  });

  test("a state is good for 300 s after it was made, and only for its own value", () => {
    const saved = { state: STATE, createdAt: T0 };
    const cases: [typeof saved | null, string, number, boolean][] = [
      [saved, STATE, T0, true],
      [saved, STATE, T0 + 300_000, true],
      [saved, STATE, T0 + 300_001, false],
      [saved, STATE.toUpperCase(), T0, false],
      [null, STATE, T0, false],
    ];
    for (const [s, returned, now, want] of cases) assert.equal(isOAuthStateValid(s, returned, now), want, `${returned} at +${now - T0}`);
  });

  test("a new state is 64 hex digits of 32 random bytes, and the portal page carries it and the authorize URL", () => {
    const state = newOAuthState((b) => b.map((_, i) => i * 8));
    assert.match(state, /^[0-9a-f]{64}$/);
    assert.equal(state.slice(0, 6), "000810");
    assert.notEqual(newOAuthState(), newOAuthState());
    assert.equal(
      desktopAuthUrl("https://portal.test//", "https://acc.test/authorize?a=1&b=2", "s t"),
      "https://portal.test/auth/desktop?state=s%20t&go=https%3A%2F%2Facc.test%2Fauthorize%3Fa%3D1%26b%3D2",
    );
    assert.equal(siteOrigin("https://mirevo.test/downloads/latest.json"), "https://mirevo.test");
    assert.equal(siteOrigin(""), "");
  });
});

describe("e-mail sign-in and sign-up", () => {
  test("each form refuses what it must before any request, with its own message", async () => {
    const cases: { mode: "signin" | "signup"; email: string; password: string; terms?: boolean; want: string; request?: string }[] = [
      { mode: "signin", email: "  ", password: "secret", want: GATE_TEXTS.missingFields },
      { mode: "signin", email: "a@b.c", password: "", want: GATE_TEXTS.missingFields },
      { mode: "signup", email: "a@b.c", password: "1234567", terms: true, want: GATE_TEXTS.shortPassword },
      { mode: "signup", email: "a@b.c", password: "12345678", terms: false, want: GATE_TEXTS.needTerms },
      { mode: "signup", email: " a@b.c ", password: "12345678", terms: true, want: "", request: "signUp a@b.c" },
      { mode: "signin", email: " a@b.c ", password: "x", want: "", request: "signIn a@b.c" },
      // The e-mail field strips only ASCII blanks; a pasted address often
      // carries no-break spaces, which the gate trims as well.
      { mode: "signin", email: "\u00A0a@b.c\u00A0", password: "x", want: "", request: "signIn a@b.c" },
      { mode: "signup", email: "\u00A0a@b.c\u2003", password: "12345678", terms: true, want: "", request: "signUp a@b.c" },
      { mode: "signin", email: "\u00A0\u00A0", password: "secret", want: GATE_TEXTS.missingFields },
    ];
    for (const c of cases) {
      const s = setup();
      s.gate.setMode(c.mode);
      s.fill(c.email, c.password);
      s.$<HTMLInputElement>("gateTermsChk").checked = c.terms ?? false;
      await s.gate.submit();
      assert.equal(s.msg(), c.want, JSON.stringify(c));
      assert.deepEqual(s.account.calls, c.request ? [c.request] : [], JSON.stringify(c));
      assert.deepEqual(s.signedIn, c.request ? ["a@b.c"] : []);
    }
  });

  test("the two modes' texts; switching clears the message, and back to sign-in clears the terms box", () => {
    const s = setup();
    const texts = () =>
      ["gateTitle", "gateSubmit", "gateToggleText", "gateToggle"].map((id) => s.$(id).textContent).concat(
        s.$("gateTerms").style.display,
        s.$("gateForgotRow").style.display,
      );
    assert.deepEqual(texts(), ["Sign in", "Sign in", "New here?", "Create an account", "none", ""]);
    assert.equal(s.$("gateVersion").textContent, "");
    s.$("gateToggle").click();
    assert.deepEqual(texts(), ["Create your account", "Create account", "Already have an account?", "Sign in", "flex", "none"]);
    s.$<HTMLInputElement>("gateTermsChk").checked = true;
    s.$("gateMsg").textContent = "old";
    s.$("gateToggle").click();
    assert.equal(s.msg(), "");
    assert.equal(s.$<HTMLInputElement>("gateTermsChk").checked, false);
  });

  test("a build without the account service says so on the gate", () => {
    assert.equal(setup(undefined, false).msg(), GATE_TEXTS.notConfigured);
    assert.equal(setup().msg(), "");
  });

  test("the service's message shows on failure; a confirmation sign-up goes back to sign-in; the button is off while it runs", async () => {
    const s = setup();
    s.account.fail.set("signIn a@b.c", new Error("Invalid login credentials"));
    s.fill("a@b.c", "wrong");
    const running = s.gate.submit();
    assert.equal(s.msg(), GATE_TEXTS.signingIn);
    assert.equal(s.$<HTMLButtonElement>("gateSubmit").disabled, true);
    await s.gate.submit(); // a second press while it runs sends nothing more
    await running;
    assert.equal(s.msg(), "Invalid login credentials");
    assert.equal(s.$<HTMLButtonElement>("gateSubmit").disabled, false);
    assert.deepEqual(s.account.calls, ["signIn a@b.c"]);
    assert.deepEqual(s.reports, [], "a wrong password is not a fault");

    s.account.needsConfirmation = true;
    s.gate.setMode("signup");
    s.$<HTMLInputElement>("gateTermsChk").checked = true;
    s.fill("new@b.c", "12345678");
    const creating = s.gate.submit();
    assert.equal(s.msg(), GATE_TEXTS.creating);
    await creating;
    assert.equal(s.gate.currentMode(), "signin");
    assert.equal(s.msg(), GATE_TEXTS.confirmEmail);
    assert.deepEqual(s.signedIn, []);
  });

  test("the forgot-password and terms links open their pages; a failure is reported with the address", async () => {
    const s = setup();
    s.backend.failing.add("open_url");
    s.$("gateForgot").click();
    s.$("gateTermsLink").click();
    await settle();
    assert.deepEqual(s.backend.named("open_url"), [{ url: "https://portal.test/forgot-password" }, { url: "https://mirevo.test/terms" }]);
    assert.deepEqual(
      s.reports.map((r) => [r.source, r.metadata]),
      [
        ["desktop.openForgotPassword", { url: "https://portal.test/forgot-password" }],
        ["desktop.openTerms", { url: "https://mirevo.test/terms" }],
      ],
    );
    assert.equal(s.$("gateVersion").textContent, "Mirevo v0.1.2122");
  });
});

describe("the browser sign-in and its hand-back", () => {
  test("starting stores a fresh state and opens the portal page with it", async () => {
    const s = setup();
    await s.gate.beginGoogleSignIn();
    assert.deepEqual(JSON.parse(s.storage.getItem(OAUTH_STATE_KEY) ?? ""), { state: STATE, createdAt: T0 });
    assert.deepEqual(s.account.calls, ["google https://portal.test/auth/callback"]);
    assert.deepEqual(s.backend.named("open_url"), [
      { url: desktopAuthUrl("https://portal.test", "https://accounts.test/authorize?x=1", STATE) },
    ]);
    assert.equal(s.msg(), GATE_TEXTS.googleWaiting);
  });

  test("a failed start says so and is reported; sign-up mode asks for the terms first", async () => {
    for (const failing of ["service", "open_url"] as const) {
      const s = setup();
      if (failing === "service") s.account.fail.set("google https://portal.test/auth/callback", new Error("down"));
      else s.backend.failing.add("open_url");
      await s.gate.beginGoogleSignIn();
      assert.equal(s.msg(), GATE_TEXTS.googleStartFailed, failing);
      assert.deepEqual(s.reports.map((r) => r.source), ["desktop.googleStart"], failing);
    }
    const s = setup();
    s.gate.setMode("signup");
    await s.gate.beginGoogleSignIn();
    assert.equal(s.msg(), GATE_TEXTS.needTerms);
    assert.deepEqual(s.account.calls, []);
  });

  // Each row: the state saved before (null: none), the link, the time of the
  // hand-back, then whether the code is exchanged, the message, and whether
  // the saved state is still there afterwards.
  const link = (state: string, code = "c1") => `mirevo://auth?code=${code}&state=${state}`;
  const handBacks: {
    name: string;
    saved: string | null;
    url: string;
    at: number;
    exchange: boolean;
    msg: string;
    keeps: boolean;
  }[] = [
    { name: "matching state", saved: STATE, url: link(STATE), at: T0 + 1000, exchange: true, msg: "", keeps: false },
    { name: "capital scheme", saved: STATE, url: `MIREVO://auth?code=c1&state=${STATE}`, at: T0, exchange: true, msg: "", keeps: false },
    { name: "at exactly 300 s", saved: STATE, url: link(STATE), at: T0 + 300_000, exchange: true, msg: "", keeps: false },
    { name: "301 s late", saved: STATE, url: link(STATE), at: T0 + 301_000, exchange: false, msg: GATE_TEXTS.handBackMismatch, keeps: false },
    { name: "forged state", saved: STATE, url: link("f".repeat(64)), at: T0 + 5, exchange: false, msg: GATE_TEXTS.handBackMismatch, keeps: true },
    { name: "forged after expiry", saved: STATE, url: link("f".repeat(64)), at: T0 + 400_000, exchange: false, msg: GATE_TEXTS.handBackMismatch, keeps: false },
    { name: "nothing started", saved: null, url: link(STATE), at: T0, exchange: false, msg: GATE_TEXTS.handBackMismatch, keeps: false },
    { name: "another host", saved: STATE, url: `mirevo://login?code=c1&state=${STATE}`, at: T0, exchange: false, msg: "before", keeps: true },
    { name: "empty code", saved: STATE, url: link(STATE, ""), at: T0, exchange: false, msg: "before", keeps: true },
  ];
  for (const c of handBacks) {
    test(`hand-back: ${c.name}`, async () => {
      const s = setup();
      if (c.saved !== null) s.saveState(c.saved, T0);
      s.$("gateMsg").textContent = "before";
      s.clock.t = c.at;
      await s.gate.handleAuthDeepLink(c.url);
      assert.deepEqual(s.account.calls, c.exchange ? ["exchange c1"] : []);
      assert.deepEqual(s.signedIn, c.exchange ? ["ada@example.org"] : []);
      assert.equal(s.msg(), c.msg);
      assert.equal(s.storage.getItem(OAUTH_STATE_KEY) !== null, c.keeps);
      assert.deepEqual(s.reports, [], "a state mismatch is expected, not a fault");
    });
  }

  test("a forged link leaves the real sign-in able to finish; a repeated link is handled once", async () => {
    const s = setup();
    await s.gate.beginGoogleSignIn();
    await s.gate.handleAuthDeepLink(link("0".repeat(64), "evil"));
    assert.equal(s.msg(), GATE_TEXTS.handBackMismatch);
    const real = link(STATE, "real");
    await s.gate.handleAuthDeepLink(real);
    await s.gate.handleAuthDeepLink(real); // the same URL again
    assert.deepEqual(s.account.calls.filter((c) => c.startsWith("exchange")), ["exchange real"]);
    assert.deepEqual(s.signedIn, ["ada@example.org"]);
    assert.equal(s.msg(), "", "the repeat of a link that signed the user in is no mismatch");
  });

  test("a hand-back given its own continuation hands the account to it instead of the signed-in flow", async () => {
    const s = setup();
    s.saveState(STATE, T0);
    const taken: string[] = [];
    await s.gate.handleAuthDeepLink(link(STATE), (email) => {
      taken.push(email);
      return Promise.resolve();
    });
    assert.deepEqual(taken, ["ada@example.org"]);
    assert.deepEqual(s.signedIn, []);
    assert.equal(s.msg(), "");
  });

  test("two starts: the first tab's state no longer matches, the second one's does", async () => {
    let n = 0;
    const s = setup((b) => b.fill(n++ === 0 ? 0x11 : 0x22));
    const gate = s.gate;
    const states = ["11".repeat(32), "22".repeat(32)];
    await gate.beginGoogleSignIn();
    await gate.beginGoogleSignIn();
    await gate.handleAuthDeepLink(link(states[0] ?? ""));
    assert.equal(s.msg(), GATE_TEXTS.handBackMismatch);
    await gate.handleAuthDeepLink(link(states[1] ?? "", "c2"));
    assert.deepEqual(s.signedIn, ["ada@example.org"]);
  });

  test("an exchange that fails, or that gives no e-mail, says so; only the failure is reported, by the error's name", async () => {
    const s = setup();
    s.saveState(STATE, T0);
    const failure = new TypeError("boom");
    s.account.fail.set("exchange c1", failure);
    await s.gate.handleAuthDeepLink(link(STATE));
    assert.equal(s.msg(), GATE_TEXTS.handBackFailed);
    assert.deepEqual(s.reports.map((r) => [r.source, (r.error as Error).message]), [["desktop.googleExchange", "oauth exchange failed: TypeError"]]);

    const t = setup();
    t.saveState(STATE, T0);
    t.account.exchanged = null;
    t.account.email = null;
    await t.gate.handleAuthDeepLink(link(STATE));
    assert.equal(t.msg(), GATE_TEXTS.handBackNoEmail);
    assert.deepEqual(t.account.calls, ["exchange c1", "currentUserEmail"]);
    assert.deepEqual(t.signedIn, []);
  });

  test("a broken storage makes the hand-back not match", async () => {
    const s = setup();
    s.storage.broken = true;
    await s.gate.beginGoogleSignIn();
    assert.equal(s.msg(), GATE_TEXTS.googleWaiting);
    await s.gate.handleAuthDeepLink(link(STATE));
    assert.equal(s.msg(), GATE_TEXTS.handBackMismatch);
    assert.deepEqual(s.reports, []);
  });
});

describe("signing this device out", () => {
  test("ends the session, resets the page and sends exactly these commands, in this order", async () => {
    const s = setup();
    await s.gate.signOutDevice();
    assert.deepEqual(s.account.calls, ["signOut"]);
    assert.deepEqual(s.backend.calls, [
      ["set_pill_hidden", { hidden: true }],
      ["set_exclusive_dictation", { on: false }],
      ["set_clipboard_hotkey", { on: false }],
      ["set_dictation_app_disabled", { id: "wispr", disabled: false }],
      ["set_dictation_app_disabled", { id: "dragon", disabled: false }],
    ]);
    assert.deepEqual(s.resets, [
      "dropEngine",
      "owner null",
      "forgetPasteLast",
      "showSignedIn null",
      "forgetAccount",
      "consentNoteOff",
      "clearOutOfTokens",
      "renderEngineBanner",
    ]);
    assert.deepEqual(s.logs, ["signed out"]);
  });

  test("every failure is reported under its own source with its arguments, and the sequence goes on", async () => {
    const s = setup();
    s.account.fail.set("signOut", new Error("network down hard"));
    for (const name of ["set_pill_hidden", "set_exclusive_dictation", "set_clipboard_hotkey", "set_dictation_app_disabled"]) {
      s.backend.failing.add(name);
    }
    await s.gate.signOutDevice();
    await settle();
    assert.deepEqual(
      s.reports.map((r) => [r.source, r.metadata]),
      [
        ["desktop.signOut", undefined],
        ["desktop.applyHideBubble", { hidden: true }],
        ["desktop.applyExclusive", { on: false }],
        ["desktop.applyClipboardHotkey", { on: false }],
        ["desktop.applyDisabledApp", { id: "wispr", disabled: false }],
        ["desktop.applyDisabledApp", { id: "dragon", disabled: false }],
      ],
    );
    assert.equal(s.resets.at(-1), "renderEngineBanner");
  });

  test("switching account empties both fields in sign-in mode with the focus in the e-mail", () => {
    const s = setup();
    s.gate.setMode("signup");
    s.fill("old@b.c", "pw");
    s.gate.resetForSwitch();
    assert.equal(s.gate.currentMode(), "signin");
    assert.equal(s.$<HTMLInputElement>("gateEmail").value, "");
    assert.equal(s.$<HTMLInputElement>("gatePassword").value, "");
    assert.equal(s.document.activeElement?.id, "gateEmail");
  });
});
