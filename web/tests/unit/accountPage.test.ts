// The Account page on its own markup: the name and avatar, the plan card's
// states (loading, error with Retry, signed out, plan with and without a
// catalogue), server text kept as text, and the portal links.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import type { PlanSummaryResult } from "../../src/main/account/accountData";
import { ACCOUNT_TEXTS, AccountPage, avatarLetter, type AccountPageData } from "../../src/main/account/accountPage";
import type { PlanOffer, PlanSummary } from "../../src/main/account/planView";
import { accountDom, FakeBackend, type Report } from "./support/accountFixture";
import { settle } from "./support/fakeClock";

const OFFERS: PlanOffer[] = [
  { id: "free", name: "Free", description: null, priceCents: 0, billInterval: null, features: [], allowances: {} },
  {
    id: "pro",
    name: "Pro",
    description: "<b>For daily use</b>",
    priceCents: 1500,
    billInterval: null,
    features: [],
    allowances: { dictation: { amount: -1 } },
  },
];

const SUMMARY: PlanSummary = {
  planId: "pro",
  planName: "Pro",
  status: "past_due",
  meters: [
    { meter: "dictation", allowance: 100, period: "month", used: 150 },
    { meter: "token", allowance: null, period: null, used: 0 },
  ],
  walletBalance: 1200,
};

class FakeData implements AccountPageData {
  name: string | null = null;
  saveError: string | null = null;
  readonly savedNames: string[] = [];
  summaries: PlanSummaryResult[] = [];
  summary: PlanSummary = SUMMARY;
  catalogue: PlanOffer[] = OFFERS;
  private releases: (() => void)[] = [];
  /** While set, plan reads wait for `release()`. */
  hold = false;

  readDisplayName = () => Promise.resolve(this.name);
  saveDisplayName = (name: string) => {
    this.savedNames.push(name);
    if (this.saveError === null) this.name = name === "" ? null : name;
    return Promise.resolve(this.saveError);
  };
  readPlanSummary = async (): Promise<PlanSummaryResult> => {
    if (this.hold) await new Promise<void>((r) => this.releases.push(r));
    return this.summaries.shift() ?? { state: "ok", summary: this.summary };
  };
  readPlanCatalogue = () => Promise.resolve(this.catalogue);
  release(): void {
    for (const r of this.releases.splice(0)) r();
  }
}

function setup(signedInEmail: string | null = "ada@example.org") {
  const { document } = accountDom();
  const data = new FakeData();
  const backend = new FakeBackend();
  const reports: Report[] = [];
  const greetings: string[] = [];
  const order: string[] = [];
  const page = new AccountPage({
    document,
    data,
    invoke: backend.invoke,
    reportFault: (error, source, metadata) => reports.push({ error, source, metadata }),
    portalOrigin: "https://portal.test",
    signedInEmail: () => signedInEmail,
    showGreeting: (email) => {
      greetings.push(email);
      return Promise.resolve();
    },
    signOutDevice: () => {
      order.push("signOutDevice");
      return Promise.resolve();
    },
    resetSignInForSwitch: () => order.push("resetSignInForSwitch"),
    locale: "en-US",
  });
  page.wire();
  const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;
  const body = () => $("accPlanBody");
  const typeName = (text: string) => {
    const field = $<HTMLInputElement>("accName");
    field.value = text;
    field.dispatchEvent(new (document.defaultView as Window & typeof globalThis).Event("input"));
  };
  return { page, data, backend, reports, greetings, order, $, body, typeName, document };
}

describe("the profile card", () => {
  test("avatar letters: the name's first character upper-cased, else the e-mail's, else a question mark", () => {
    const cases: [string, string, string][] = [
      ["  ada", "x@y.z", "A"],
      ["", "bob@example.org", "B"],
      ["   ", "", "?"],
      ["\u05D9\u05E2\u05E7\u05D1", "y@y.z", "\u05D9"],
      ["\u{1D400}x", "", "\u{1D400}"],
      ["istanbul", "", "I"],
    ];
    for (const [name, email, want] of cases) assert.equal(avatarLetter(name, email), want, name);
    assert.equal(avatarLetter("istanbul", "", "tr"), "\u0130");
  });

  test("no stored name: empty field, Save off, the e-mail's letter; typing and deleting a name turns Save on and off", async () => {
    const s = setup();
    await s.page.loadAccountProfile("ada@example.org");
    assert.equal(s.$<HTMLInputElement>("accName").value, "");
    assert.equal(s.$<HTMLButtonElement>("accSave").disabled, true);
    assert.equal(s.$("accAvatar").textContent, "A");
    s.typeName("Zelda ");
    assert.equal(s.$<HTMLButtonElement>("accSave").disabled, false);
    s.typeName(" ");
    assert.equal(s.$<HTMLButtonElement>("accSave").disabled, true);
  });

  test("saving trims the name, updates avatar and greeting; an empty name is saved as none; a failure says why", async () => {
    const s = setup();
    s.data.name = "Zelda";
    await s.page.loadAccountProfile("ada@example.org");
    assert.equal(s.$("accAvatar").textContent, "Z");

    s.typeName("  ");
    const saving = s.page.saveName();
    assert.equal(s.$("accMsg").textContent, ACCOUNT_TEXTS.saving);
    await saving;
    assert.deepEqual(s.data.savedNames, [""]);
    assert.equal(s.data.name, null);
    assert.equal(s.$("accMsg").textContent, ACCOUNT_TEXTS.saved);
    assert.equal(s.$("accAvatar").textContent, "A");
    assert.equal(s.$<HTMLButtonElement>("accSave").disabled, true);
    assert.deepEqual(s.greetings, ["ada@example.org"]);

    s.data.saveError = "permission denied";
    s.typeName("Bob");
    await s.page.saveName();
    assert.equal(s.$("accMsg").textContent, "Could not save: permission denied");
    assert.equal(s.$("accAvatar").textContent, "A", "nothing else changes");
    assert.equal(s.$<HTMLButtonElement>("accSave").disabled, false);
  });

  test("signed out, nothing of the last account is left, and its late answer is dropped for the next one", async () => {
    const s = setup();
    s.data.name = "Alice Old";
    await s.page.loadAccountProfile("alice@example.org");
    s.$("userEmail").textContent = "alice@example.org";
    s.data.hold = true; // the plan of Bob's sign-in waits
    let answerName: (name: string) => void = () => undefined;
    s.data.readDisplayName = () => new Promise((r) => (answerName = r));
    const bobLoad = s.page.loadAccountProfile("bob@example.org");
    s.page.showSignedOut();
    assert.deepEqual(
      [s.$<HTMLInputElement>("accName").value, s.$("accAvatar").textContent, s.$("userEmail").textContent, s.$("accMsg").textContent],
      ["", "", "", ""],
    );
    assert.equal(s.body().textContent, ACCOUNT_TEXTS.signedOut);
    answerName("Bob Late");
    await bobLoad;
    assert.equal(s.$<HTMLInputElement>("accName").value, "", "an answer for a signed-out account is not shown");
    assert.equal(s.body().textContent, ACCOUNT_TEXTS.signedOut);
  });

  test("the buttons: change password opens the portal (failure reported), sign out, and switch then reset the sign-in form", async () => {
    const s = setup();
    s.backend.failing.add("open_url");
    s.$("accChangePw").click();
    s.$("logoutBtn").click();
    s.$("switchAcctBtn").click();
    await settle();
    assert.deepEqual(s.backend.named("open_url"), [{ url: "https://portal.test/forgot-password" }]);
    assert.deepEqual(s.reports.map((r) => r.source), ["desktop.openChangePassword"]);
    assert.deepEqual(s.order, ["signOutDevice", "signOutDevice", "resetSignInForSwitch"]);
  });
});

describe("the plan card", () => {
  test("loading shows three hidden placeholder bars and a status, then the plan in order", async () => {
    const s = setup();
    assert.equal(s.$("accPlanCard").style.display, "none");
    s.data.hold = true;
    const rendering = s.page.renderAccountPlan();
    assert.equal(s.$("accPlanCard").style.display, "");
    assert.equal(s.body().querySelectorAll(".plan-skel[aria-hidden=true] > .plan-skel-bar").length, 3);
    assert.equal(s.body().querySelector("[role=status]")?.textContent, ACCOUNT_TEXTS.loading);
    s.data.release();
    await rendering;

    const row = s.body().querySelector(".arow");
    assert.equal(row?.querySelector(".alabel")?.textContent, "Pro plan \u00b7 past_due");
    assert.equal(row?.querySelector(".plan-status")?.textContent, " \u00b7 past_due");
    assert.equal(row?.querySelector(".avalue")?.textContent, "1,200 tokens");
    const bars = [...s.body().querySelectorAll(".usebar")].map((bar) => ({
      head: bar.querySelector(".usebar-head span")?.textContent,
      value: bar.querySelector(".usebar-val")?.className + "=" + bar.querySelector(".usebar-val")?.textContent,
      fill: bar.querySelector<HTMLElement>(".usebar-fill")?.style.width ?? null,
      over: bar.querySelector(".usebar-fill")?.classList.contains("over") ?? null,
    }));
    assert.deepEqual(bars, [
      { head: "Tokens", value: "usebar-val=1,200 left", fill: null, over: null },
      { head: "Dictations this month", value: "usebar-val over=150 / 100", fill: "100%", over: true },
    ]);
    const cards = [...s.body().querySelectorAll(".plan-grid > .plan-card")];
    assert.deepEqual(
      cards.map((c) => [c.className, c.querySelector(".plan-card-name")?.textContent, c.querySelector(".plan-card-price")?.textContent]),
      [
        ["plan-card", "Free", "Free"],
        ["plan-card plan-card--current", "Pro \u00b7 current", "$15.00/mo"],
      ],
    );
    // Server text stays text.
    assert.equal(cards[1]?.querySelector("b"), null);
    assert.equal(cards[1]?.textContent?.includes("<b>For daily use</b>"), true);
    assert.deepEqual([...(cards[1]?.querySelectorAll(".plan-card-list li") ?? [])].map((li) => li.textContent), ["Dictations: unlimited"]);
    assert.equal(s.body().querySelector(".plan-title")?.textContent, ACCOUNT_TEXTS.plans);

    const manage = [...s.body().querySelectorAll("button")].find((b) => b.textContent === ACCOUNT_TEXTS.managePlan);
    s.backend.failing.add("open_url");
    manage?.click();
    await settle();
    assert.deepEqual(s.backend.named("open_url"), [{ url: "https://portal.test/plan" }]);
    assert.deepEqual(s.reports.map((r) => r.source), ["desktop.openManagePlan"]);
  });

  test("an empty catalogue leaves the Plans title out; a normal status shows no suffix", async () => {
    const s = setup();
    s.data.catalogue = [];
    s.data.summary = { ...SUMMARY, status: "trialing", meters: [{ meter: "token", allowance: null, period: null, used: 0 }] };
    await s.page.renderAccountPlan();
    assert.equal(s.body().querySelector(".plan-title"), null);
    assert.equal(s.body().querySelector(".plan-grid"), null);
    assert.equal(s.body().querySelector(".alabel")?.textContent, "Pro plan");
    assert.equal(s.body().querySelectorAll(".usebar").length, 1);
    assert.equal(s.body().querySelector(".usebar-track"), null);
  });

  test("an error offers Retry, which shows the loading state again before the result; signed out says so", async () => {
    const s = setup();
    s.data.summaries = [{ state: "error" }, { state: "signed_out" }];
    await s.page.renderAccountPlan();
    // The line's words as written, with the plain apostrophe.
    assert.equal(s.body().querySelector(".plan-state-row .plan-state")?.textContent, "We couldn't load your plan and usage.");
    const retry = s.body().querySelector(".plan-state-row button") as HTMLButtonElement;
    assert.equal(retry.textContent, ACCOUNT_TEXTS.retry);
    s.data.hold = true;
    retry.click();
    assert.equal(s.body().querySelectorAll(".plan-skel-bar").length, 3);
    s.data.release();
    await settle();
    await settle();
    assert.equal(s.body().textContent, ACCOUNT_TEXTS.signedOut);
    assert.equal(s.body().querySelector(".plan-state")?.getAttribute("role"), "status");

    s.page.showSignedOut();
    assert.equal(s.body().textContent, ACCOUNT_TEXTS.signedOut);
  });
});
