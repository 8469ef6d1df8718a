// The Voice Triggers page in jsdom, over an in-memory storage and a fake clock.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { JSDOM } from "jsdom";
import { DeviceTriggers, deviceTriggersKey } from "../../src/main/dictation/delivery";
import {
  REMOVE_CONFIRM_MS,
  TRIGGER_TEXTS,
  mountVoiceTriggersPage,
  type VoiceTriggersElements,
} from "../../src/main/dictation/voiceTriggersPage";
import { FakeClock } from "./support/fakeClock";

class MemoryStorage {
  readonly values = new Map<string, string>();
  failWrites = false;
  getItem(key: string): string | null {
    return this.values.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    if (this.failWrites) throw new Error("quota");
    this.values.set(key, value);
  }
}

function page(stored?: unknown) {
  const dom = new JSDOM(
    `<input id="trigPhrase"><textarea id="trigBlock"></textarea><button id="trigAdd"></button>` +
      `<div id="trigStatus"></div><div id="trigList"></div>`,
  );
  const doc = dom.window.document;
  const byId = <T extends HTMLElement>(id: string) => doc.getElementById(id) as T;
  const el: VoiceTriggersElements = {
    phrase: byId<HTMLInputElement>("trigPhrase"),
    block: byId<HTMLTextAreaElement>("trigBlock"),
    add: byId("trigAdd"),
    status: byId("trigStatus"),
    list: byId("trigList"),
  };
  const storage = new MemoryStorage();
  if (stored !== undefined) storage.values.set(deviceTriggersKey, JSON.stringify(stored));
  const clock = new FakeClock();
  const logs: string[] = [];
  const faults: string[] = [];
  const triggers = new DeviceTriggers(() => storage);
  mountVoiceTriggersPage(el, {
    triggers,
    timers: clock,
    log: (line) => logs.push(line),
    reportFault: (_e, source) => faults.push(source),
  });
  const add = (phrase: string, block: string) => {
    el.phrase.value = phrase;
    el.block.value = block;
    el.add.click();
  };
  const rows = () =>
    Array.from(el.list.querySelectorAll(".hrow")).map((r) => [
      r.querySelector(".htext")?.textContent,
      r.querySelector(".meta")?.textContent,
    ]);
  const removeButtons = () => Array.from(el.list.querySelectorAll<HTMLButtonElement>("button.icon"));
  const saved = () => JSON.parse(storage.getItem(deviceTriggersKey) ?? "null") as unknown;
  return { el, storage, clock, logs, faults, add, rows, removeButtons, saved };
}

describe("voice triggers page", () => {
  test("an empty list says how triggers work", () => {
    const p = page();
    assert.equal(p.el.list.textContent, TRIGGER_TEXTS.empty);
    assert.equal(p.el.list.querySelector(".meta")?.className, "meta");
  });

  test("adding trims both fields, saves at once, empties the fields and logs the count", () => {
    const p = page([{ phrase: "שלום", block: "א" }]);
    p.add("  מיין אדרעס  ", "  גאס 5\nשטאט  ");
    assert.deepEqual(p.saved(), [
      { phrase: "שלום", block: "א" },
      { phrase: "מיין אדרעס", block: "גאס 5\nשטאט" },
    ]);
    assert.deepEqual(p.rows(), [
      ["שלום", "א"],
      ["מיין אדרעס", "גאס 5\nשטאט"],
    ]);
    assert.equal(p.el.phrase.value, "");
    assert.equal(p.el.block.value, "");
    assert.equal(p.el.status.textContent, TRIGGER_TEXTS.added);
    assert.deepEqual(p.logs, ["voice trigger added (2 on this device)"]);
  });

  test("a refused trigger shows the reason and changes nothing", () => {
    const p = page([{ phrase: "Hello", block: "x" }]);
    for (const [phrase, block] of [
      ["", "block"],
      ["hello!", "another"],
    ] as const) {
      p.add(phrase, block);
      assert.notEqual(p.el.status.textContent, TRIGGER_TEXTS.added);
      assert.ok((p.el.status.textContent ?? "").length > 0);
      assert.equal(p.el.phrase.value, phrase, "the user's typing stays");
      assert.deepEqual(p.rows(), [["Hello", "x"]]);
    }
    assert.deepEqual(p.logs, []);
  });

  test("a long block shows its first 160 characters and an ellipsis; text is never markup", () => {
    const long = "א".repeat(200);
    const p = page([{ phrase: "<b>x</b>", block: long }]);
    const [[phrase, block]] = p.rows() as [[string, string]];
    assert.equal(phrase, "<b>x</b>");
    assert.equal(block, `${"א".repeat(160)}…`);
    assert.equal(p.el.list.querySelector("b"), null);
  });

  test("remove asks once more, forgets the question after 4 s, and removes only that entry", async () => {
    // Two entries with one phrase (a hand-edited list): only the clicked one goes.
    const p = page([
      { phrase: "a", block: "first" },
      { phrase: "a", block: "second" },
    ]);
    const [first] = p.removeButtons();
    first!.click();
    assert.equal(first!.textContent, TRIGGER_TEXTS.confirmRemove);
    await p.clock.advance(REMOVE_CONFIRM_MS);
    assert.equal(first!.textContent, TRIGGER_TEXTS.remove);
    assert.equal(p.rows().length, 2, "the first click alone removes nothing");

    const [, second] = p.removeButtons();
    second!.click();
    await p.clock.advance(REMOVE_CONFIRM_MS - 1);
    second!.click();
    assert.deepEqual(p.rows(), [["a", "first"]]);
    assert.deepEqual(p.saved(), [{ phrase: "a", block: "first" }]);
    await p.clock.advance(10);
    assert.equal(p.clock.pendingTimers(), 0);
  });

  test("a stored value that is not a list of triggers loads as the triggers it holds", () => {
    const p = page([{ phrase: "ok", block: "kept" }, { phrase: 1, block: "x" }, "text", null]);
    assert.deepEqual(p.rows(), [["ok", "kept"]]);
  });

  test("a failed write keeps the change on the page", () => {
    const p = page();
    p.storage.failWrites = true;
    p.add("phrase", "block");
    assert.deepEqual(p.rows(), [["phrase", "block"]]);
    assert.deepEqual(p.faults, []);
  });
});
