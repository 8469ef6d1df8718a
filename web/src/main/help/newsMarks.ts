// What What's new keeps on this computer: the last-seen mark (the newest
// item's time when the page was last opened) and the ids of the deleted
// items. A storage that cannot be read or written answers none and keeps
// nothing, which only shows items as new or listed again.

import { newsKeys, rememberDeleted, timeOf, type NewsItem } from "./newsRules";

export interface MarksDeps {
  storage: Pick<Storage, "getItem" | "setItem">;
}

export class NewsMarks {
  private readonly deps: MarksDeps;

  constructor(deps: MarksDeps) {
    this.deps = deps;
  }

  lastSeen(): string | null {
    return this.read(newsKeys.lastSeen);
  }

  /** Moves the last-seen mark to the newest of `shown`, never back. */
  seen(shown: readonly NewsItem[]): void {
    const seen = timeOf(this.lastSeen());
    const newest = shown.map((item) => timeOf(item.at)).find((t) => t !== null) ?? null;
    const latest = Math.max(seen ?? Number.NEGATIVE_INFINITY, newest ?? Number.NEGATIVE_INFINITY);
    if (Number.isFinite(latest)) this.store(newsKeys.lastSeen, new Date(latest).toISOString());
  }

  deletedIds(): string[] {
    try {
      const list: unknown = JSON.parse(this.read(newsKeys.deleted) ?? "[]");
      return Array.isArray(list) ? list.filter((x): x is string => typeof x === "string") : [];
    } catch {
      return [];
    }
  }

  rememberDeleted(key: string): void {
    this.store(newsKeys.deleted, JSON.stringify(rememberDeleted(this.deletedIds(), key)));
  }

  private read(key: string): string | null {
    try {
      return this.deps.storage.getItem(key);
    } catch {
      return null;
    }
  }

  private store(key: string, value: string): void {
    try {
      this.deps.storage.setItem(key, value);
    } catch {
      // A full storage: the mark does not stick, which only shows items as new again.
    }
  }
}
