import { strict as assert } from "node:assert";
import { describe, it } from "node:test";
import type { HistoryRow } from "../../src/main/account/accountData";
import { ClipboardBridge, panelLimits } from "../../src/main/bridges/clipboardBridge";
import type { HistoryRowRef } from "../../src/main/account/portal";
import { FakeClock, settle } from "./support/fakeClock";
import { deferred } from "./support/dictationRig";
import { FakeMainHost } from "./support/fakeMainHost";

function row(id: string, text: string, fields: Partial<HistoryRow> = {}): HistoryRow {
  return {
    id,
    text,
    created_at: "2026-12-01T10:00:00Z",
    mode: "yiddish",
    duration_ms: 1000,
    session_id: null,
    audio_bucket: null,
    audio_path: null,
    ...fields,
  };
}

function recorded(n: number, text = `text ${n}`) {
  return { id: `local-lm-${n}`, text, created_at: `2026-12-18T10:00:0${n % 10}Z`, mode: "yiddish_mixed", session_id: `lm-${n}` };
}

interface Answers {
  edit?: string;
  delete?: string;
  throws?: boolean;
}

interface Options {
  rows?: () => Promise<HistoryRow[] | null>;
  answers?: Answers;
}

async function setup(options: Options = {}) {
  const fake = new FakeMainHost();
  const clock = new FakeClock();
  const reports: [string, string, unknown][] = [];
  const writes: [string, HistoryRowRef, string?][] = [];
  const answer = (value: string | undefined) =>
    options.answers?.throws ? Promise.reject(new Error("service down")) : Promise.resolve(value ?? null);
  const bridge = new ClipboardBridge({
    host: fake.host,
    history: {
      listHistory: (limit) => {
        assert.equal(limit, 100);
        return options.rows ? options.rows() : Promise.resolve([]);
      },
      editHistoryText: (r, text) => {
        writes.push(["edit", r, text]);
        return answer(options.answers?.edit);
      },
      deleteHistoryRow: (r) => {
        writes.push(["delete", r]);
        return answer(options.answers?.delete);
      },
    },
    timers: clock,
    reportFault: (error, source, metadata) =>
      reports.push([source, error instanceof Error ? error.message : String(error), metadata]),
  });
  await bridge.listen();
  const lists = () => fake.sent("clipboard-dictations") as { id: string; text: string }[][];
  const ids = () => lists().map((list) => list.map((d) => d.id));
  return { fake, clock, bridge, reports, writes, lists, ids };
}

describe("the clipboard panel's dictations", () => {
  it("a recorded dictation goes first and is sent without its session id; one of the same text gives way", async () => {
    const { fake, bridge, lists } = await setup();
    fake.fire("dictation-recorded", recorded(1, "shalom"));
    fake.fire("dictation-recorded", recorded(2, "other"));
    fake.fire("dictation-recorded", recorded(3, "shalom"));
    assert.deepEqual(
      bridge.panelDictations.map((d) => d.id),
      ["local-lm-3", "local-lm-2"],
    );
    assert.deepEqual(lists()[2], [
      { id: "local-lm-3", text: "shalom", created_at: "2026-12-18T10:00:03Z", mode: "yiddish_mixed" },
      { id: "local-lm-2", text: "other", created_at: "2026-12-18T10:00:02Z", mode: "yiddish_mixed" },
    ]);
  });

  it("a record without an id, or no record at all, is ignored", async () => {
    const { fake, bridge, lists } = await setup();
    for (const payload of [null, "local-1", {}, { id: "" }, { id: null, text: "x" }]) fake.fire("dictation-recorded", payload);
    assert.deepEqual([bridge.panelDictations, lists()], [[], []]);
  });

  it("keeps the newest 100", async () => {
    const { fake, bridge } = await setup();
    for (let n = 0; n <= panelLimits.maxDictations; n += 1) fake.fire("dictation-recorded", recorded(n));
    assert.equal(bridge.panelDictations.length, 100);
    assert.equal(bridge.panelDictations.at(-1)?.id, "local-lm-1");
  });

  it("a request sends what the list holds, then local dictations the server lacks before the server's rows", async () => {
    const { fake, ids, lists } = await setup({
      rows: () => Promise.resolve([row("srv-9", "shared text"), row("srv-8", "older", { mode: null, session_id: "lm-8" })]),
    });
    fake.fire("dictation-recorded", recorded(1, "only here"));
    fake.fire("dictation-recorded", recorded(2, "shared text"));
    fake.fire("clipboard-request-dictations", {});
    await settle();
    assert.deepEqual(ids().slice(2), [
      ["local-lm-2", "local-lm-1"],
      ["local-lm-1", "srv-9", "srv-8"],
    ]);
    assert.deepEqual(lists()[3]?.[2], { id: "srv-8", text: "older", created_at: "2026-12-01T10:00:00Z", mode: "" });
  });

  it("the server's rows are cut to 100 after the local ones", async () => {
    const rows = Array.from({ length: 100 }, (_, i) => row(`srv-${i}`, `server ${i}`));
    const { fake, bridge } = await setup({ rows: () => Promise.resolve(rows) });
    fake.fire("dictation-recorded", recorded(1, "fresh"));
    fake.fire("clipboard-request-dictations", {});
    await settle();
    assert.equal(bridge.panelDictations.length, 100);
    assert.deepEqual([bridge.panelDictations[0]?.id, bridge.panelDictations.at(-1)?.id], ["local-lm-1", "srv-98"]);
  });

  it("a dictation recorded while the history loads stays in the list", async () => {
    const answer = deferred<HistoryRow[]>();
    const { fake, ids } = await setup({ rows: () => answer.promise });
    fake.fire("clipboard-request-dictations", {});
    fake.fire("dictation-recorded", recorded(4, "said meanwhile"));
    answer.resolve([row("srv-1", "from the server")]);
    await settle();
    assert.deepEqual(ids().at(-1), ["local-lm-4", "srv-1"]);
  });

  // what the list held, how the history read ends, what the panel gets, the report
  const slowOrFailing: {
    name: string;
    held: boolean;
    rows: () => Promise<HistoryRow[] | null>;
    sent: string[][];
    /** Null: the reader reported its own failure. */
    report: string | null;
  }[] = [
    { name: "a slow history with a list", held: true, rows: () => new Promise(() => undefined), sent: [["local-lm-1"]], report: "desktop.clipboardDictationsSlow" },
    { name: "a slow history with an empty list", held: false, rows: () => new Promise(() => undefined), sent: [], report: "desktop.clipboardDictationsSlow" },
    { name: "a failing history with a list", held: true, rows: () => Promise.reject(new Error("read broke")), sent: [["local-lm-1"]], report: "desktop.clipboardDictations" },
    { name: "a failing history with an empty list", held: false, rows: () => Promise.reject(new Error("read broke")), sent: [[]], report: "desktop.clipboardDictations" },
    { name: "a failed read with a list", held: true, rows: () => Promise.resolve(null), sent: [["local-lm-1"]], report: null },
    { name: "a failed read with an empty list", held: false, rows: () => Promise.resolve(null), sent: [[]], report: null },
  ];
  for (const c of slowOrFailing) {
    it(`${c.name}: the panel keeps what it got and the failure is reported`, async () => {
      const { fake, clock, ids, reports } = await setup({ rows: c.rows });
      if (c.held) fake.fire("dictation-recorded", recorded(1));
      const before = ids().length;
      fake.fire("clipboard-request-dictations", {});
      await clock.advance(panelLimits.historyWaitMs - 1);
      assert.equal(reports.length, c.report === "desktop.clipboardDictations" ? 1 : 0, "no timeout before 6 s");
      await clock.advance(1);
      assert.deepEqual(ids().slice(before), c.sent);
      const reported = c.report === null ? [] : [[c.report, c.report.endsWith("Slow") ? "history fetch for the clipboard panel timed out" : "read broke"]];
      assert.deepEqual(
        reports.map(([source, message]) => [source, message]),
        reported,
      );
      assert.equal(clock.pendingTimers(), 0);
    });
  }
});

describe("the clipboard panel's edits and deletes", () => {
  // how the account data answers, what is reported
  const answers: { name: string; answers: Answers; message: string | null }[] = [
    { name: "saved", answers: {}, message: null },
    { name: "refused with a text", answers: { edit: "That dictation no longer exists.", delete: "That dictation no longer exists." }, message: "That dictation no longer exists." },
    { name: "a write that throws", answers: { throws: true }, message: "service down" },
  ];
  for (const a of answers) {
    it(`an edit, ${a.name}: the list takes the new text, nothing is sent back`, async () => {
      const { fake, bridge, writes, reports, lists } = await setup({ answers: a.answers });
      fake.fire("dictation-recorded", recorded(1, "old text"));
      fake.fire("clipboard-edit-dictation", { id: "local-lm-1", text: "new text" });
      fake.fire("clipboard-edit-dictation", { id: "srv-404", text: "unknown entry" });
      await settle();
      assert.equal(bridge.panelDictations[0]?.text, "new text");
      assert.deepEqual(writes, [
        ["edit", recorded(1, "old text"), "new text"],
        ["edit", { id: "srv-404" }, "unknown entry"],
      ]);
      assert.equal(lists().length, 1, "only the recorded dictation was sent");
      const expected = a.message === null ? [] : ["local-lm-1", "srv-404"].map((id) => ["desktop.clipboardEditDictation", a.message, { id }]);
      assert.deepEqual(reports, expected);
    });

    it(`a delete, ${a.name}: the entry leaves the list, nothing is sent back`, async () => {
      const { fake, bridge, writes, reports, lists } = await setup({ answers: a.answers });
      fake.fire("dictation-recorded", recorded(1));
      fake.fire("dictation-recorded", recorded(2));
      fake.fire("clipboard-delete-dictation", { id: "local-lm-1" });
      await settle();
      assert.deepEqual(bridge.panelDictations.map((d) => d.id), ["local-lm-2"]);
      assert.deepEqual(writes, [["delete", recorded(1)]]);
      assert.equal(lists().length, 2);
      assert.deepEqual(reports, a.message === null ? [] : [["desktop.clipboardDeleteDictation", a.message, { id: "local-lm-1" }]]);
    });
  }

  it("an edit or delete without an id, or an edit without a text, does nothing", async () => {
    const { fake, bridge, writes } = await setup();
    fake.fire("dictation-recorded", recorded(1, "kept"));
    for (const payload of [null, {}, { id: "" }, { text: "x" }]) fake.fire("clipboard-delete-dictation", payload);
    for (const payload of [null, { id: "local-lm-1" }, { id: "local-lm-1", text: 5 }]) fake.fire("clipboard-edit-dictation", payload);
    await settle();
    assert.deepEqual([bridge.panelDictations.map((d) => d.text), writes], [["kept"], []]);
  });
});
