import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  DeviceTriggers,
  acceptAppend,
  acceptDelta,
  checkNewTrigger,
  isMixedScript,
  isolateLatinRuns,
  isolateRemainder,
  matchTrigger,
  streamedRemainder,
} from "../../src/main/dictation/delivery";

const LRI = "\u2066";
const PDI = "\u2069";
const iso = (run: string) => `${LRI}${run}${PDI}`;
const sholem = "\u05E9\u05DC\u05D5\u05DD";
const ikh = "\u05D0\u05D9\u05DA";

describe("bidirectional isolates", () => {
  const cases: [string, string, string][] = [
    ["a name and a clock time", `${ikh} John ${sholem} 10:30.`, `${ikh} ${iso("John")} ${sholem} ${iso("10:30")}.`],
    ["two Latin words form one run", `${ikh} New York ${sholem}`, `${ikh} ${iso("New York")} ${sholem}`],
    ["a comma after a Latin word ends its run", `John, ${sholem}`, `${iso("John")}, ${sholem}`],
    ["a closing bracket ends a run", `${ikh} (Mirevo) ${sholem}`, `${ikh} (${iso("Mirevo)")} ${sholem}`],
    ["text without Hebrew script is unchanged", "Hello, world 10:30.", "Hello, world 10:30."],
    ["Hebrew script with digits only is unchanged", `${ikh} 12 ${sholem}`, `${ikh} 12 ${sholem}`],
    ["presentation forms count as Hebrew script", "\uFB2E OK", `\uFB2E ${iso("OK")}`],
  ];
  for (const [name, text, expected] of cases) test(name, () => assert.equal(isolateLatinRuns(text), expected));

  test("mixed script is a Hebrew-script character with a Latin letter", () => {
    assert.equal(isMixedScript("It\u2019s fine"), false);
    assert.equal(isMixedScript(`${sholem} hello`), true);
    assert.equal(isMixedScript(`${sholem} 1234`), false);
  });
});

describe("streamed text", () => {
  test("deltas and pieces are taken only for their session and in order; a mixed piece is refused", () => {
    assert.equal(acceptDelta(null, -1, { sessionId: "a", seq: 0 }), false);
    assert.equal(acceptDelta("a", 3, { sessionId: "a", seq: 3 }), false);
    assert.equal(acceptDelta("a", 3, { sessionId: "b", seq: 9 }), false);
    assert.equal(acceptDelta("a", 3, { sessionId: "a", seq: 4 }), true);
    assert.equal(acceptAppend(null, -1, { sessionId: "a", seq: 0, text: "x" }), false);
    assert.equal(acceptAppend("a", 2, { sessionId: "a", seq: 2, text: "x" }), false);
    assert.equal(acceptAppend("a", 2, { sessionId: "b", seq: 5, text: "x" }), false);
    assert.equal(acceptAppend("a", 2, { sessionId: "a", seq: 3, text: `x ${sholem}` }), false);
    assert.equal(acceptAppend("a", 2, { sessionId: "a", seq: 3, text: sholem }), true);
  });

  test("the remainder of the final after the streamed text", () => {
    assert.equal(streamedRemainder("", "one two"), "one two");
    assert.equal(streamedRemainder("one two", "one two"), "");
    assert.equal(streamedRemainder("one two", "one two three"), " three");
    assert.equal(streamedRemainder("one two", "one too three"), null);
  });

  test("the remainder is typed as the whole final would be: Latin runs isolated when the final is mixed", () => {
    const final = `${sholem} Mirevo 12:30 ${ikh}.`;
    const rest = streamedRemainder(sholem, final) ?? "";
    assert.equal(sholem + isolateRemainder(final, rest), isolateLatinRuns(final));
    assert.equal(isolateRemainder("one two three", " three"), " three", "a final in one script is left as it is");
    assert.equal(isolateRemainder(`${sholem} ${ikh}`, ` ${ikh}`), ` ${ikh}`);
  });
});

describe("voice triggers", () => {
  const triggers = [
    { phrase: "Sign off", block: "first" },
    { phrase: "sign  off!", block: "second" },
    { phrase: `${sholem} ${ikh}`, block: "yiddish" },
  ];

  test("a trigger fires only when the whole dictation is its phrase", () => {
    for (const [said, block] of [
      ["SIGN OFF", "first"],
      ["sign   off.", "first"],
      ["sign off\u2026", "first"],
      [`${sholem} ${ikh}\u05C3`, "yiddish"],
      ["please sign off now", null],
      ["...", null],
    ] as const) {
      assert.equal(matchTrigger(said, triggers)?.block ?? null, block, said);
    }
  });

  test("a new trigger is checked: empty phrase, empty block, duplicate, one word", () => {
    assert.deepEqual(checkNewTrigger("?!", "text", triggers), { error: "Say what the trigger phrase is first." });
    assert.deepEqual(checkNewTrigger("new one", "   ", triggers), { error: "Add the text it should type for you." });
    assert.deepEqual(checkNewTrigger(" sign OFF. ", "x", triggers), {
      error: "That phrase is already a trigger, remove the old one first.",
    });
    assert.match((checkNewTrigger("hello", "x", triggers) as { warning: string }).warning, /^One-word phrases/);
    assert.deepEqual(checkNewTrigger("hello there", "x", triggers), {});
  });

  test("the stored list keeps only well-formed triggers; a corrupt value loads as none", () => {
    const store = new Map<string, string>();
    const storage = {
      getItem: (k: string) => store.get(k) ?? null,
      setItem: (k: string, v: string) => void store.set(k, v),
    };
    const device = new DeviceTriggers(() => storage);
    assert.deepEqual(device.load(), []);
    store.set("lm-voice-triggers", JSON.stringify([{ phrase: "a b", block: "x" }, { phrase: "no block" }, { phrase: 7, block: "y" }, "z"]));
    assert.deepEqual(device.load(), [{ phrase: "a b", block: "x" }]);
    store.set("lm-voice-triggers", "{not json");
    assert.deepEqual(device.load(), []);
    device.save([{ phrase: " c d ", block: "y" }]);
    assert.deepEqual(JSON.parse(store.get("lm-voice-triggers")!), [{ phrase: " c d ", block: "y" }]);
    assert.deepEqual(device.current(), [{ phrase: " c d ", block: "y" }]);
  });
});
