import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  CorrectionOutbox,
  type CorrectionEntry,
  SessionStats,
  correctionOutboxKey,
  countWords,
} from "../../src/main/dictation/corrections";

describe("session statistics", () => {
  function page(ids = ["statCount", "statWords", "statWpm"]) {
    const elements = new Map(ids.map((id) => [id, { textContent: null as string | null }]));
    const stats = new SessionStats({ byId: (id) => elements.get(id) ?? null });
    const shown = () => ids.map((id) => elements.get(id)!.textContent);
    const add = (text: string, durationMs: number) =>
      stats.recordSessionStats({ sessionId: "lm-1", text, mode: "yiddish", at: 0, durationMs });
    return { stats, shown, add };
  }

  test("words are the runs between white space", () => {
    const cases: [string, number][] = [
      ["", 0],
      [" \n\t \r\n ", 0],
      ["two  words", 2],
      ["  א גוטן מארגן\nsholem ", 4],
    ];
    for (const [text, words] of cases) assert.equal(countWords(text), words, JSON.stringify(text));
  });

  test("the average needs 3 s of audio, and a result without audio adds no time", () => {
    const cases: [string, [string, number][], (string | null)[]][] = [
      ["nothing yet", [], [null, null, null]],
      ["1.5 s in all", [["a b", 1_000], ["c", 500]], ["2", "3", "-"]],
      ["150 words over a minute", [[Array(150).fill("vort").join(" "), 60_000]], ["1", "150", "150"]],
      ["7 words over 4 s", [["a b c d", 4_000], ["e f g", 0]], ["2", "7", "105"]],
    ];
    for (const [name, results, expected] of cases) {
      const { shown, add } = page();
      for (const [text, ms] of results) add(text, ms);
      assert.deepEqual(shown(), expected, name);
    }
  });

  test("a page without the elements still counts", () => {
    const { stats, add } = page([]);
    add("a b", 5_000);
    assert.deepEqual([stats.dictations, stats.words, stats.wordsPerMinute()], [1, 2, "24"]);
  });
});

describe("correction outbox", () => {
  function setup(stored: string | null) {
    const data = new Map<string, string>();
    if (stored !== null) data.set(correctionOutboxKey, stored);
    let reads = 0;
    const storage = {
      getItem: (key: string) => {
        reads++;
        return data.get(key) ?? null;
      },
      setItem: (key: string, value: string) => void data.set(key, value),
    };
    const lines: string[] = [];
    const reports: [string, unknown][] = [];
    const outbox = new CorrectionOutbox({
      storage,
      log: (line) => lines.push(line),
      report: (_e, source, metadata) => reports.push([source, metadata]),
    });
    return { outbox, lines, reports, stored: () => data.get(correctionOutboxKey), reads: () => reads };
  }
  const three = JSON.stringify([{ n: 1 }, { n: 2 }, { n: 3 }]);

  test("sends every entry in order and keeps only the refused ones", () => {
    const { outbox, lines, stored } = setup(three);
    const offered: CorrectionEntry[] = [];
    outbox.setCorrectionSender((entry) => {
      offered.push(entry);
      return entry["n"] !== 2;
    });
    outbox.flushCorrectionOutbox();
    assert.deepEqual(offered, [{ n: 1 }, { n: 2 }, { n: 3 }]);
    assert.equal(stored(), '[{"n":2}]');
    assert.deepEqual(lines, ["uploaded 2 saved correction(s)"]);
  });

  test("nothing is read or changed without a sender; nothing is logged when all are refused", () => {
    const none = setup(three);
    none.outbox.flushCorrectionOutbox();
    assert.equal(none.reads(), 0);

    const refusing = setup(three);
    refusing.outbox.setCorrectionSender(() => false);
    refusing.outbox.flushCorrectionOutbox();
    assert.equal(refusing.stored(), three);
    assert.deepEqual(refusing.lines, []);
  });

  test("an unreadable outbox is reported and left as stored; a throwing sender keeps it whole", () => {
    const unreadable = setup("{not json");
    unreadable.outbox.setCorrectionSender(() => true);
    unreadable.outbox.flushCorrectionOutbox();
    assert.deepEqual(unreadable.reports, [["desktop.outboxParse", undefined]]);
    assert.equal(unreadable.stored(), "{not json");

    const throwing = setup(three);
    let flushingSeen = false;
    throwing.outbox.setCorrectionSender((entry) => {
      flushingSeen = throwing.outbox.isFlushingOutbox();
      if (entry["n"] === 2) throw new Error("socket gone");
      return true;
    });
    throwing.outbox.flushCorrectionOutbox();
    assert.equal(flushingSeen, true);
    assert.equal(throwing.outbox.isFlushingOutbox(), false);
    assert.deepEqual(throwing.reports, [["desktop.outboxFlush", { pairs: 3 }]]);
    assert.equal(throwing.stored(), three);
  });
});
