import { strict as assert } from "node:assert";
import { describe, it } from "node:test";
import { dayLabel, groupByDay, matchesFilter } from "../../src/main/history/listPages";
import { meterBar, planCards, planView, type MeterUsage, type PlanOffer } from "../../src/main/account/planView";

const en = "en-US";

describe("meter bars", () => {
  // meter, wallet balance → value, fillPct, over, period
  const rows: [MeterUsage, number | null, string, number | null, boolean, string][] = [
    [{ meter: "dictation", allowance: 100, period: "week", used: 150 }, null, "150 / 100", 100, true, "this week"],
    [{ meter: "dictation", allowance: 100, period: null, used: 33 }, null, "33 / 100", 33, false, "this month"],
    [{ meter: "dictation", allowance: 3, period: null, used: 2 }, null, "2 / 3", 67, false, "this month"],
    [{ meter: "dictation", allowance: -1, period: "day", used: 1234 }, null, "1,234 \u00b7 unlimited", null, false, "this day"],
    [{ meter: "dictation", allowance: null, period: null, used: 5 }, null, "5 \u00b7 unlimited", null, false, "this month"],
    [{ meter: "dictation", allowance: 0, period: null, used: 4 }, null, "4 / 0", null, false, "this month"],
  ];
  for (const [meter, balance, value, fillPct, over, period] of rows) {
    it(`${meter.used} used of ${String(meter.allowance)}: ${value}`, () => {
      assert.deepEqual(meterBar(meter, balance, en), { label: "Dictations", kind: "usage", period, value, fillPct, over });
    });
  }

  it("shows the token meter as the wallet, 0 when the balance is unknown", () => {
    const token = { meter: "token", allowance: 10, period: "month", used: 99 };
    assert.deepEqual(meterBar(token, 12500, en), { label: "Tokens", kind: "wallet", period: "", value: "12,500 left", fillPct: null, over: false });
    assert.equal(meterBar(token, null, en).value, "0 left");
  });
});

describe("the plan view", () => {
  const meters: MeterUsage[] = [
    { meter: "dictation", allowance: 10, period: null, used: 1 },
    { meter: "token", allowance: null, period: null, used: 0 },
    { meter: "gpt_messages", allowance: -1, period: null, used: 2 },
  ];
  // status → suffix, abnormal
  const statuses: [string, string, boolean][] = [
    ["active", "", false],
    ["trialing", "", false],
    ["past_due", " \u00b7 past_due", true],
    ["canceled", " \u00b7 canceled", true],
  ];
  for (const [status, suffix, abnormal] of statuses) {
    it(`status ${status}`, () => {
      const view = planView({ planId: "pro", planName: "Pro", status, meters, walletBalance: 40 }, en);
      assert.deepEqual([view.statusSuffix, view.statusAbnormal], [suffix, abnormal]);
    });
  }

  it("puts the wallet bar first, then the other meters in order", () => {
    const view = planView({ planId: "pro", planName: "Pro", status: "active", meters, walletBalance: null }, en);
    assert.deepEqual(view.bars.map((b) => b.label), ["Tokens", "Dictations", "Yiddish AI messages"]);
    assert.equal(view.walletText, "0 tokens");
  });
});

describe("plan cards", () => {
  const offer = (fields: Partial<PlanOffer>): PlanOffer => ({
    id: "pro",
    name: "Pro",
    description: null,
    priceCents: 0,
    billInterval: null,
    features: [],
    allowances: {},
    ...fields,
  });

  it("prices in dollars with the interval, Free for nothing, and marks the current plan", () => {
    const cards = planCards([offer({ priceCents: 1500 }), offer({ id: "year", priceCents: 9999, billInterval: "yr" }), offer({ id: "free" })], "year");
    assert.deepEqual(
      cards.map((c) => [c.priceText, c.isCurrent]),
      [
        ["$15.00/mo", false],
        ["$99.99/yr", true],
        ["Free", false],
      ],
    );
  });

  it("lists the allowances in order, then file transcription when offered", () => {
    const [card] = planCards(
      [
        offer({
          description: "For writers",
          allowances: { dictation: { amount: 1000, period: "month" }, gpt_messages: { amount: -1 }, custom: {} },
          features: ["file_transcription", "other"],
        }),
      ],
      "free",
      en,
    );
    assert.deepEqual(card?.allowanceLines, [
      "Dictations: 1,000 / month",
      "Yiddish AI messages: unlimited",
      "custom: 0 / ",
      "File transcription (tokens)",
    ]);
    assert.equal(card?.description, "For writers");
  });
});

describe("the list pages", () => {
  const now = new Date(2026, 5, 15, 0, 20); // 00:20 local time, 15 June 2026
  // time, label
  const labels: [string, string][] = [
    [new Date(2026, 5, 15, 0, 5).toISOString(), "Today"],
    [new Date(2026, 5, 14, 23, 50).toISOString(), "Yesterday"],
    [new Date(2026, 5, 14, 0, 0).toISOString(), "Yesterday"],
    [new Date(2026, 5, 13, 23, 59).toISOString(), "Saturday, June 13"],
    [new Date(2025, 11, 31, 12, 0).toISOString(), "Wednesday, December 31, 2025"],
    ["not a time", "unknown"],
  ];
  for (const [time, label] of labels) {
    it(`labels ${time} as ${label}`, () => assert.equal(dayLabel(time, now, en), label));
  }

  it("groups consecutive rows by day, starting again when the day comes back", () => {
    const at = (day: number, id: string) => ({ id, created_at: new Date(2026, 5, day, 9).toISOString() });
    const groups = groupByDay([at(15, "a"), at(15, "b"), at(14, "c"), at(15, "d")], now, en);
    assert.deepEqual(
      groups.map((g) => [g.label, g.rows.map((r) => r.id)]),
      [
        ["Today", ["a", "b"]],
        ["Yesterday", ["c"]],
        ["Today", ["d"]],
      ],
    );
  });

  const filters: [string, string, boolean][] = [
    ["Sholem Aleichem", "  ", true],
    ["Sholem Aleichem", " aleich ", true],
    ["Sholem Aleichem", "SHOLEM", true],
    ["Sholem Aleichem", "peretz", false],
    ["א גוטן טאָג", "גוטן", true],
  ];
  for (const [text, filter, matches] of filters) {
    it(`"${filter}" ${matches ? "matches" : "does not match"} "${text}"`, () => assert.equal(matchesFilter(text, filter), matches));
  }
});
