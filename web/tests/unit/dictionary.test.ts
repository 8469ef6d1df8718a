// The Dictionary page, the first-use steps and the scratchpad: add, count,
// search and remove; the steps' moves and their storage; the pad's append
// rules, persistence and controls.

import assert from "node:assert/strict";
import { describe, it } from "node:test";
import type { DictionaryEntry } from "../../src/main/account/accountData";
import { DictionaryPage, dictionaryTexts, wordCount } from "../../src/main/history/dictionary";
import { dictionaryAddTexts } from "../../src/main/history/dictionaryAdd";
import { Onboarding, onboardingKey, readStep, type OnboardingStep } from "../../src/main/settings/onboarding";
import { appendedText, ScratchpadPage, scratchpadKey, scratchpadTexts } from "../../src/main/history/scratchpad";
import { settle } from "./support/fakeClock";
import { listPage, typeInto, type ListPage } from "./support/listFixture";

/** A local storage whose reads or writes can be made to throw. */
class FakeStorage {
  readonly items = new Map<string, string>();
  failReads = false;
  failWrites = false;
  getItem(key: string): string | null {
    if (this.failReads) throw new Error("storage unreadable");
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    if (this.failWrites) throw new Error("quota exceeded");
    this.items.set(key, value);
  }
}

class FakeDictionaryData {
  entries: DictionaryEntry[] = [];
  failReads = false;
  email: string | null = "ada@example.org";
  writeError: string | null = null;
  readonly calls: string[] = [];
  private next = 1;

  listDictionary = () => Promise.resolve(this.failReads ? null : [...this.entries].sort((a, b) => a.term.localeCompare(b.term)));
  currentUserEmail = () => Promise.resolve(this.email);
  addDictionaryEntry = (term: string, replacement: string, note: string) => {
    this.calls.push(`add ${JSON.stringify([term, replacement, note])}`);
    if (this.writeError !== null) return Promise.resolve(this.writeError);
    const blankAsNull = (s: string) => (s.trim() === "" ? null : s.trim());
    this.entries.push({ id: this.next++, term: term.trim(), replacement: blankAsNull(replacement), note: blankAsNull(note), created_at: "" });
    return Promise.resolve(null);
  };
  deleteDictionaryEntry = (id: unknown) => {
    this.calls.push(`delete ${String(id)}`);
    if (this.writeError === null) this.entries = this.entries.filter((e) => e.id !== id);
    return Promise.resolve(this.writeError);
  };
}

const entry = (id: number, term: string, replacement: string | null = null, note: string | null = null): DictionaryEntry => ({
  id,
  term,
  replacement,
  note,
  created_at: "",
});

function dictionaryPage(): { page: ListPage; data: FakeDictionaryData; dictionary: DictionaryPage } {
  const page = listPage(
    "<input id=dictTerm><input id=dictReplacement><input id=dictNote><button id=dictAdd>Add</button><div id=dictStatus></div>" +
      "<input id=dictSearch><div id=dictCount></div><div id=dictList></div>",
  );
  const data = new FakeDictionaryData();
  const dictionary = new DictionaryPage({ ...page, ...data });
  dictionary.wireDictionary();
  return { page, data, dictionary };
}

describe("the Dictionary page", () => {
  it("counts words with one spelling for one entry", () => {
    assert.deepEqual([0, 1, 2, 11].map(wordCount), ["0 words", "1 word", "2 words", "11 words"]);
  });

  it("adds a trimmed term without an empty spelling, and needs a term first", async () => {
    const { page, data, dictionary } = dictionaryPage();
    await dictionary.loadDictionary();
    assert.deepEqual(page.lines("dictList"), [dictionaryTexts.empty]);
    assert.equal(page.byId("dictCount").textContent, "", "an empty list leaves the count alone");

    typeInto(page, "dictTerm", "   ");
    page.byId("dictAdd").click();
    await settle();
    assert.deepEqual([page.byId("dictStatus").textContent, data.calls], [dictionaryAddTexts.typeFirst, []]);

    typeInto(page, "dictTerm", "  Mirevo ");
    data.writeError = "duplicate term";
    page.byId("dictTerm").dispatchEvent(new page.window.KeyboardEvent("keydown", { key: "Enter" }));
    await settle();
    assert.equal(page.byId("dictStatus").textContent, "Could not save: duplicate term");
    assert.equal(page.byId<HTMLInputElement>("dictTerm").value, "  Mirevo ", "a refused add keeps what was typed");

    data.writeError = null;
    page.byId("dictAdd").click();
    await settle();
    assert.equal(page.byId("dictStatus").textContent, "Added.");
    assert.deepEqual(page.logs, ["dictionary: added “Mirevo”"]);
    assert.equal(page.byId<HTMLInputElement>("dictTerm").value, "");
    assert.deepEqual([page.byId("dictCount").textContent, page.lines("dictList")], ["1 word", ["MirevoRemove"]]);
  });

  it("searches term, spelling and note, and leaves the count of all words on no match", async () => {
    const { page, data, dictionary } = dictionaryPage();
    data.entries = [entry(1, "mirevo", "Mirevo", "the app"), entry(2, "shabes", "שבת"), entry(3, "yidish", null, "language")];
    await dictionary.loadDictionary();
    const cases: [string, string[]][] = [
      ["", ["mirevo → MirevoRemove", "shabes → שבתRemove", "yidish languageRemove"]],
      ["APP", ["mirevo → MirevoRemove"]],
      ["שבת", ["shabes → שבתRemove"]],
      [" langu ", ["yidish languageRemove"]],
      ["kugl", ["Nothing matches “kugl”."]],
    ];
    for (const [query, lines] of cases) {
      typeInto(page, "dictSearch", query);
      assert.deepEqual(
        page.lines("dictList").map((l) => l.replace(/(mirevo → Mirevo)the app/, "$1").replace(/yidishlanguage/, "yidish language")),
        lines,
        query,
      );
      assert.equal(page.byId("dictCount").textContent, "3 words", query);
    }
  });

  it("removes on a second press within 4 s, and keeps the entry when the service refuses", async () => {
    const { page, data, dictionary } = dictionaryPage();
    data.entries = [entry(1, "kugl")];
    await dictionary.loadDictionary();
    const list = page.byId("dictList");
    page.click(list, "Remove");
    await page.clock.advance(4_000);
    page.click(list, "Remove");
    data.writeError = "locked";
    page.click(list, "Really remove?");
    await settle();
    assert.deepEqual([data.calls, page.logs, dictionary.entries().length], [["delete 1"], ["✗ dictionary: locked"], 1]);
    data.writeError = null;
    page.click(list, "Really remove?");
    await settle();
    assert.deepEqual(page.logs.at(-1), "dictionary: removed “kugl”");
    assert.deepEqual(page.lines("dictList"), [dictionaryTexts.empty]);
  });

  it("keeps the words shown when a read fails, and empties them for a signed-out user", async () => {
    const { page, data, dictionary } = dictionaryPage();
    data.failReads = true;
    await dictionary.loadDictionary();
    assert.deepEqual(page.lines("dictList"), [dictionaryTexts.failed]);
    data.failReads = false;
    data.entries = [entry(1, "kugl")];
    await dictionary.loadDictionary();
    data.failReads = true;
    await dictionary.loadDictionary();
    assert.deepEqual(page.lines("dictList"), [dictionaryTexts.failedKept, "kuglRemove"]);
    data.email = null;
    await dictionary.loadDictionary();
    assert.deepEqual(page.lines("dictList"), [dictionaryTexts.signedOut]);
  });
});

describe("the first-use steps", () => {
  const live = { text: "שלום" };
  // stored value, microphone granted at start, the events after it, the step at the end
  const cases: [string, string | null, boolean, ("mic" | "blank" | "live")[], OnboardingStep][] = [
    ["a new user starts at the microphone", null, false, [], "mic"],
    ["a granted microphone at start moves on", null, true, [], "try"],
    ["a grant, then a live dictation", null, false, ["mic", "live"], "celebrate"],
    ["a dictation before the grant does not count", null, false, ["live", "mic"], "try"],
    ["a blank result does not count", "try", false, ["blank"], "try"],
    ["an unknown stored value counts as the start", "later", false, [], "mic"],
    ["the steps never go back", "done", true, ["mic", "live"], "done"],
  ];
  for (const [name, stored, granted, events, expected] of cases) {
    it(name, () => {
      const storage = new FakeStorage();
      if (stored !== null) storage.items.set(onboardingKey, stored);
      const steps = new Onboarding({ storage });
      steps.initOnboarding({ currentBinding: () => "ctrl+space", isLive: () => true, micAlreadyGranted: granted });
      for (const event of events) {
        if (event === "mic") steps.noteMicGranted();
        else steps.noteDictationResult(event === "live" ? live : { text: "  " });
      }
      assert.equal(steps.step(), expected);
      // A move is stored; a step read at start is left as it was stored.
      const moved = expected !== readStep({ getItem: () => stored });
      assert.equal(storage.items.get(onboardingKey), moved ? expected : (stored ?? undefined));
    });
  }

  it("reads an unreadable storage as the start and survives a storage that refuses writes", () => {
    const storage = new FakeStorage();
    storage.failReads = true;
    storage.failWrites = true;
    const steps = new Onboarding({ storage });
    steps.initOnboarding({ currentBinding: () => "", isLive: () => false, micAlreadyGranted: true });
    assert.equal(steps.step(), "try");
  });
});

describe("the scratchpad", () => {
  const cases: [string, string, string, string][] = [
    ["an empty pad takes the text alone", "", "  שלום ", "שלום"],
    ["trailing blanks of the pad make one blank", "ערשט  \n ", "צווייט", "ערשט צווייט"],
    ["a pad of blanks only counts as empty", "   ", "x", "x"],
    ["leading blanks of the pad stay", "  a", "b", "  a b"],
  ];
  for (const [name, pad, text, expected] of cases) {
    it(name, () => assert.equal(appendedText(pad, text), expected));
  }

  function padPage(stored?: string) {
    const page = listPage(
      "<input type=checkbox id=scratchArm><div id=scratchState></div><textarea id=scratchPad></textarea>" +
        "<button id=scratchCopy>Copy all</button><button id=scratchClear>Clear</button>",
    );
    const storage = new FakeStorage();
    if (stored !== undefined) storage.items.set(scratchpadKey, stored);
    const pad = new ScratchpadPage({ ...page, storage });
    return { page, storage, pad };
  }

  it("keeps its text across a restart and always starts off", () => {
    const { page, storage, pad } = padPage("פֿון נעכטן");
    const arm = page.byId<HTMLInputElement>("scratchArm");
    arm.checked = true;
    pad.initScratchpad();
    assert.deepEqual(
      [page.byId<HTMLTextAreaElement>("scratchPad").value, arm.checked, pad.isScratchpadArmed(), page.byId("scratchState").textContent],
      ["פֿון נעכטן", false, false, scratchpadTexts.disarmed],
    );
    arm.checked = true;
    arm.dispatchEvent(new page.window.Event("change"));
    assert.deepEqual([pad.isScratchpadArmed(), page.byId("scratchState").textContent], [true, scratchpadTexts.armed]);

    pad.appendToScratchpad("  און היינט ");
    assert.equal(storage.items.get(scratchpadKey), "פֿון נעכטן און היינט");
    assert.deepEqual(page.logs, ["scratchpad: +9 chars"]);
    typeInto(page, "scratchPad", "געטיפּט");
    assert.equal(storage.items.get(scratchpadKey), "געטיפּט");
  });

  it("copies and clears only a pad with text, and reports storage and clipboard failures", async () => {
    const { page, storage, pad } = padPage();
    pad.initScratchpad();
    page.byId("scratchCopy").click();
    page.byId("scratchClear").click();
    await settle();
    assert.deepEqual([page.clipboard, page.logs], [[], []]);

    pad.appendToScratchpad("טעקסט");
    page.byId("scratchCopy").click();
    await settle();
    page.failClipboard = true;
    page.byId("scratchCopy").click();
    await settle();
    storage.failWrites = true;
    page.byId("scratchClear").click();
    assert.deepEqual(page.clipboard, ["טעקסט"]);
    assert.deepEqual(page.logs, ["scratchpad: +5 chars", "scratchpad copied to clipboard", "scratchpad cleared"]);
    assert.deepEqual(page.reports.map((r) => r.source), ["desktop.scratchpadCopy", "desktop.scratchpadSave"]);
    assert.equal(page.byId<HTMLTextAreaElement>("scratchPad").value, "", "the pad keeps what is on screen");

    const broken = padPage();
    broken.storage.failReads = true;
    broken.pad.initScratchpad();
    assert.deepEqual(broken.page.reports.map((r) => r.source), ["desktop.scratchpadLoad"]);
  });
});
