// The Dictionary page: the account's own words (a term as spoken, how to
// spell it, a note), which the server applies to the user's dictations.

import type { DictionaryEntry } from "../account/accountData";
import { byId, element } from "../shared/dom";
import { mutedLine } from "./historyRow";
import { emptyListState, matchesFilter, nothingMatches, reloadList, twoPressButton } from "./listPages";
import type { Report } from "../account/portal";

export interface DictionaryDeps {
  document: Document;
  /** Null when the list could not be read (not the same as an empty list). */
  listDictionary: () => Promise<DictionaryEntry[] | null>;
  addDictionaryEntry: (term: string, replacement: string, note: string) => Promise<string | null>;
  deleteDictionaryEntry: (id: unknown) => Promise<string | null>;
  currentUserEmail: () => Promise<string | null>;
  log: (line: string) => void;
  report: Report;
  setTimeout: (run: () => void, ms: number) => unknown;
}

export const dictionaryTexts = Object.freeze({
  signedOut: "Sign in to see your dictionary.",
  empty: "No words yet. Add a name or a term and it will be spelled your way.",
  failed: "Couldn’t load your words just now. Open the page again to retry.",
  failedKept: "Couldn’t refresh your words just now; these are the ones loaded before.",
  typeFirst: "Type the word first.",
  remove: "Remove",
  removeArmed: "Really remove?",
});

export function wordCount(n: number): string {
  return n === 1 ? "1 word" : `${n} words`;
}

/** The text the search looks in: term, spelling and note. */
export function entrySearchText(entry: DictionaryEntry): string {
  return `${entry.term} ${entry.replacement ?? ""} ${entry.note ?? ""}`;
}

export function createDictionary(deps: DictionaryDeps) {
  const doc = deps.document;
  // Replaced at sign-out, so a read still under way for that account lands nowhere.
  let state = emptyListState<DictionaryEntry>();
  let filter = "";

  async function loadDictionary(): Promise<void> {
    await reloadList(state, {
      signedIn: async () => (await deps.currentUserEmail()) !== null,
      read: deps.listDictionary,
      report: deps.report,
      source: "desktop.dictionaryLoad",
    });
    draw();
  }

  async function addWord(): Promise<void> {
    const status = byId(doc, "dictStatus");
    const [term, replacement, note] = (["dictTerm", "dictReplacement", "dictNote"] as const).map((id) => byId(doc, id)?.value ?? "") as [string, string, string];
    const say = (text: string): void => {
      if (status) status.textContent = text;
    };
    if (term.trim() === "") {
      say(dictionaryTexts.typeFirst);
      return;
    }
    say("Saving…");
    const error = await deps.addDictionaryEntry(term, replacement, note);
    if (error !== null) {
      say(`Could not save: ${error}`);
      return;
    }
    for (const id of ["dictTerm", "dictReplacement", "dictNote"] as const) {
      const input = byId(doc, id);
      if (input) input.value = "";
    }
    say("Added.");
    deps.log(`dictionary: added “${term.trim()}”`);
    await loadDictionary();
  }

  function wireDictionary(): void {
    const search = byId(doc, "dictSearch");
    search?.addEventListener("input", () => {
      filter = search.value;
      draw();
    });
    byId(doc, "dictAdd")?.addEventListener("click", () => void addWord());
    byId(doc, "dictTerm")?.addEventListener("keydown", (event) => {
      if (event.key === "Enter") void addWord();
    });
  }

  function draw(): void {
    const list = byId(doc, "dictList");
    if (!list) return;
    const { rows, loaded, failed } = state;
    const nodes: HTMLElement[] = [];
    if (failed) nodes.push(mutedLine(doc, rows.length > 0 ? dictionaryTexts.failedKept : dictionaryTexts.failed));
    const kept = rows.filter((e) => matchesFilter(entrySearchText(e), filter));
    if (kept.length === 0) {
      if (rows.length > 0) nodes.push(mutedLine(doc, nothingMatches(filter)));
      else if (!failed) nodes.push(mutedLine(doc, loaded ? dictionaryTexts.empty : dictionaryTexts.signedOut));
    } else {
      const count = byId(doc, "dictCount");
      if (count) count.textContent = wordCount(rows.length);
      for (const entry of kept) nodes.push(entryRow(entry));
    }
    list.replaceChildren(...nodes);
  }

  function entryRow(entry: DictionaryEntry): HTMLElement {
    const row = element(doc, "div", { class: "hrow dict-row" });
    const words = element(doc, "div", { class: "dict-words" });
    words.dir = "rtl";
    // Each word isolated, the arrow between them pointing from the spoken word to its spelling.
    const term = element(doc, "div", { class: "dict-term" });
    term.lang = "yi";
    term.dir = "ltr";
    term.append(element(doc, "bdi", { text: entry.term }));
    if (entry.replacement) term.append(" → ", element(doc, "bdi", { text: entry.replacement }));
    words.append(term);
    if (entry.note) {
      const note = element(doc, "div", { class: "meta dict-note", text: entry.note });
      note.dir = "auto";
      words.append(note);
    }
    const remove = twoPressButton(
      doc,
      "ghost",
      { rest: dictionaryTexts.remove, armed: dictionaryTexts.removeArmed },
      {
        setTimeout: deps.setTimeout,
        confirm: () => {
          void deps.deleteDictionaryEntry(entry.id).then(async (error) => {
            if (error !== null) {
              deps.log(`✗ dictionary: ${error}`);
              return;
            }
            deps.log(`dictionary: removed “${entry.term}”`);
            await loadDictionary();
          });
        },
      },
    );
    row.append(words, remove);
    return row;
  }

  /** Sign-out: the account's rows go, and the page says to sign in. */
  function resetDictionary(): void {
    state = emptyListState<DictionaryEntry>();
    draw();
  }

  return { loadDictionary, wireDictionary, resetDictionary, entries: (): readonly DictionaryEntry[] => state.rows };
}
