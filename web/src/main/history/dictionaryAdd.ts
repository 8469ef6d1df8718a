// The Dictionary page's form: a word as spoken, how to spell it and a note,
// added with "Add" or Enter in the word's box; the line under it says how the
// save went.

import { byId } from "../shared/dom";

export const dictionaryAddTexts = Object.freeze({
  typeFirst: "Type the word first.",
});

const fields = ["dictTerm", "dictReplacement", "dictNote"] as const;

export interface DictionaryAddDeps {
  document: Document;
  addDictionaryEntry: (term: string, replacement: string, note: string) => Promise<string | null>;
  log: (line: string) => void;
  /** Reads the list again, with the new word. */
  reload: () => Promise<void>;
}

export class DictionaryAddForm {
  private readonly deps: DictionaryAddDeps;

  constructor(deps: DictionaryAddDeps) {
    this.deps = deps;
  }

  wire(): void {
    const doc = this.deps.document;
    byId(doc, "dictAdd")?.addEventListener("click", () => void this.add());
    byId(doc, "dictTerm")?.addEventListener("keydown", (event) => {
      if (event.key === "Enter") void this.add();
    });
  }

  private async add(): Promise<void> {
    const { deps } = this;
    const doc = deps.document;
    const status = byId(doc, "dictStatus");
    const [term, replacement, note] = fields.map((id) => byId(doc, id)?.value ?? "") as [string, string, string];
    const say = (text: string): void => {
      if (status) status.textContent = text;
    };
    if (term.trim() === "") {
      say(dictionaryAddTexts.typeFirst);
      return;
    }
    say("Saving…");
    const error = await deps.addDictionaryEntry(term, replacement, note);
    if (error !== null) {
      say(`Could not save: ${error}`);
      return;
    }
    for (const id of fields) {
      const input = byId(doc, id);
      if (input) input.value = "";
    }
    say("Added.");
    deps.log(`dictionary: added “${term.trim()}”`);
    await deps.reload();
  }
}
