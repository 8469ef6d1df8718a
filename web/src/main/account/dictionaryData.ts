// The user's private dictionary in the account service: its entries, an
// entry added, an entry deleted. The writes lean on the service's refusal
// when nobody is signed in.

import { must, notSignedInText, rows, trimmedOrNull, type AccountRequests, type Row } from "./accountRequests";

export interface DictionaryEntry {
  id: unknown;
  term: string;
  replacement: string | null;
  note: string | null;
  created_at: string;
}

export interface DictionaryDataDeps {
  requests: Pick<AccountRequests, "read" | "write">;
}

export class DictionaryData {
  private readonly deps: DictionaryDataDeps;

  constructor(deps: DictionaryDataDeps) {
    this.deps = deps;
  }

  listDictionary(): Promise<DictionaryEntry[] | null> {
    return this.deps.requests.read<DictionaryEntry[] | null>("desktop.dictionaryRead", [], null, async (c) => {
      const data = must(
        await c
          .from("dictionary")
          .select("id, term, replacement, note, created_at")
          .eq("scope", "private")
          .order("term", { ascending: true }),
      );
      return rows<DictionaryEntry>(data);
    });
  }

  addDictionaryEntry(term: string, replacement: string, note: string): Promise<string | null> {
    return this.deps.requests.write(
      "desktop.dictionaryAdd",
      async (c) => {
        const profile = must<Row | null>(await c.from("profiles").select("id, account_id").maybeSingle());
        if (!profile) return notSignedInText;
        must(
          await c.from("dictionary").insert({
            scope: "private",
            account_id: profile["account_id"],
            term: term.trim(),
            replacement: trimmedOrNull(replacement),
            note: trimmedOrNull(note),
            created_by: profile["id"],
          }),
        );
        return null;
      },
      false,
    );
  }

  deleteDictionaryEntry(id: unknown): Promise<string | null> {
    return this.deps.requests.write(
      "desktop.dictionaryDelete",
      async (c) => {
        must(await c.from("dictionary").delete().eq("id", id as string));
        return null;
      },
      false,
    );
  }
}
