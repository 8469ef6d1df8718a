// The Dictionary page: the account's own words (a term as spoken, how to
// spell it, a note), which the server applies to the user's dictations. The
// form that adds a word is dictionaryAdd.ts; the search box, listSearch.ts.

import type { DictionaryEntry } from "../account/accountData";
import type { Report } from "../account/portal";
import { byId, element } from "../shared/dom";
import { DictionaryAddForm } from "./dictionaryAdd";
import { mutedLine } from "./historyRow";
import { emptyListState, listNotes, matchesFilter, reloadList, twoPressButton } from "./listPages";
import { ListSearch } from "./listSearch";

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

export class DictionaryPage {
  // Replaced at sign-out, so a read still under way for that account lands nowhere.
  private state = emptyListState<DictionaryEntry>();
  private readonly deps: DictionaryDeps;
  private readonly search: ListSearch;
  private readonly form: DictionaryAddForm;

  constructor(deps: DictionaryDeps) {
    this.deps = deps;
    this.search = new ListSearch({ document: deps.document, box: "dictSearch", changed: () => this.draw() });
    this.form = new DictionaryAddForm({
      ...deps,
      reload: () => this.loadDictionary(),
    });
  }

  /** The entries as the page holds them. */
  entries(): readonly DictionaryEntry[] {
    return this.state.rows;
  }

  async loadDictionary(): Promise<void> {
    const { deps } = this;
    await reloadList(this.state, {
      signedIn: async () => (await deps.currentUserEmail()) !== null,
      read: deps.listDictionary,
      report: deps.report,
      source: "desktop.dictionaryLoad",
    });
    this.draw();
  }

  wireDictionary(): void {
    this.search.wire();
    this.form.wire();
  }

  /** Sign-out: the account's rows go, and the page says to sign in. */
  resetDictionary(): void {
    this.state = emptyListState<DictionaryEntry>();
    this.draw();
  }

  private draw(): void {
    const doc = this.deps.document;
    const list = byId(doc, "dictList");
    if (!list) return;
    const { state } = this;
    const filter = this.search.filter;
    const kept = state.rows.filter((e) => matchesFilter(entrySearchText(e), filter));
    const nodes = listNotes(state, kept.length, filter, dictionaryTexts).map((note) => mutedLine(doc, note));
    if (kept.length > 0) {
      const count = byId(doc, "dictCount");
      if (count) count.textContent = wordCount(state.rows.length);
      for (const entry of kept) nodes.push(this.entryRow(entry));
    }
    list.replaceChildren(...nodes);
  }

  private entryRow(entry: DictionaryEntry): HTMLElement {
    const { deps } = this;
    const doc = deps.document;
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
            await this.loadDictionary();
          });
        },
      },
    );
    row.append(words, remove);
    return row;
  }
}
