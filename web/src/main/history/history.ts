// The History card of the Home page: the recordings saved on this computer
// that still wait for their text, then the unarchived dictations of the
// account grouped by day, with a fresh dictation shown at once as a local row
// until the server's copy of it arrives.
//
// The card puts its parts together over the rows it holds:
//
//   savedRecordings.ts   the saved recordings above the dictations
//   historyLive.ts       the local row of a fresh dictation, and its merge with a read
//   dictationRows.ts     a dictation's row, with Play, Copy, Edit and Archive
//   listSearch.ts        the search box
//   listWindow.ts        the rows drawn a page at a time under their day headings

import type { DictationRecord } from "../../generated/contract";
import type { HistoryRow } from "../account/accountData";
import type { HistoryRowRef } from "../account/portal";
import type { SessionResult } from "../dictation/corrections";
import { byId } from "../shared/dom";
import { DictationRows } from "./dictationRows";
import { addNewest, isLocalHistoryRow, localHistoryRow, mergeHistory } from "./historyLive";
import { dayHeading, mutedLine, type ListPageEnv } from "./historyRow";
import { emptyListState, groupByDay, listNotes, matchesFilter, reloadList } from "./listPages";
import { ListSearch } from "./listSearch";
import { ListWindow, whenNearView, type ListEntry } from "./listWindow";
import { SavedRecordings, type SavedRecordingStore } from "./savedRecordings";

export interface HistoryDeps extends ListPageEnv {
  /** Null when the list could not be read (not the same as an empty list). */
  listHistory: () => Promise<HistoryRow[] | null>;
  editHistoryText: (row: HistoryRowRef, text: string) => Promise<string | null>;
  historyAudioUrl: (row: HistoryRow) => Promise<string | null>;
  setHistoryArchived: (row: HistoryRowRef, archived: boolean) => Promise<string | null>;
  currentUserEmail: () => Promise<string | null>;
  recordings: SavedRecordingStore;
  /** Sends `dictation-recorded` to the pages. */
  emitRecorded: (record: DictationRecord) => Promise<void>;
}

export const historyTexts = Object.freeze({
  loading: "Loading…",
  signedOut: "Sign in to see your dictations.",
  empty: "No dictations yet. Hold your keys anywhere and speak, they land here.",
  failed: "Couldn’t load your dictations just now. Press Refresh to try again.",
  failedKept: "Couldn’t refresh your dictations just now; these are the ones loaded before.",
});

/** The rows under their day headings, each heading with the count of its day's rows. */
function dayEntries(rows: readonly HistoryRow[], now: Date, locale: string | undefined): ListEntry<HistoryRow>[] {
  const entries: ListEntry<HistoryRow>[] = [];
  for (const group of groupByDay(rows, now, locale)) {
    entries.push({ key: group.label, heading: `${group.label} · ${group.rows.length}` });
    for (const row of group.rows) entries.push({ row });
  }
  return entries;
}

export class HistoryCard {
  // Replaced, never emptied in place, when the account is forgotten: a read
  // still under way for the account before lands in the old object.
  private state = emptyListState<HistoryRow>();
  private readonly deps: HistoryDeps;
  private readonly search: ListSearch;
  private readonly saved: SavedRecordings;
  private readonly dictations: DictationRows;
  private readonly rowsView: ListWindow<HistoryRow>;

  constructor(deps: HistoryDeps) {
    this.deps = deps;
    const doc = deps.document;
    this.search = new ListSearch({
      document: doc,
      box: "historySearch",
      changed: () => {
        this.rowsView.fromTop();
        this.draw();
      },
    });
    this.saved = new SavedRecordings({
      ...deps,
      reload: () => this.loadHistory(),
      redraw: () => this.draw(),
    });
    this.dictations = new DictationRows({
      ...deps,
      archived: (row) => {
        this.state.rows = this.state.rows.filter((r) => r !== row);
        this.draw();
      },
    });
    this.rowsView = new ListWindow<HistoryRow>({
      document: doc,
      makeRow: (row) => this.dictations.make(row),
      makeHeading: (text) => dayHeading(doc, text),
      whenNear: deps.whenNear ?? whenNearView,
    });
  }

  /** The rows as the page holds them, newest first. */
  rows(): readonly HistoryRow[] {
    return this.state.rows;
  }

  async loadHistory(): Promise<void> {
    const { deps } = this;
    const held = this.state;
    try {
      const listed = await this.saved.read();
      if (held === this.state) this.saved.hold(listed);
    } catch (error) {
      deps.report(error, "desktop.historyLoad");
    }
    await reloadList(this.state, {
      signedIn: async () => (await deps.currentUserEmail()) !== null,
      read: deps.listHistory,
      loading: () => this.list()?.replaceChildren(mutedLine(deps.document, historyTexts.loading)),
      take: (fetched) => mergeHistory(this.state.rows.filter(isLocalHistoryRow), fetched),
      report: deps.report,
      source: "desktop.historyLoad",
    });
    this.draw();
  }

  async refreshSavedRecordings(): Promise<void> {
    this.draw();
    this.saved.hold(await this.saved.read());
    this.draw();
  }

  recordLocalDictation(result: SessionResult): void {
    const row = localHistoryRow(result, this.deps.now());
    if (!row) return;
    // Held like a read's rows: the newest, no more than a read brings.
    addNewest(this.state.rows, row);
    this.draw();
    this.deps
      .emitRecorded({ id: row.id, text: row.text, created_at: row.created_at, mode: result.mode, session_id: result.sessionId })
      .catch(() => undefined);
  }

  /** Sign-out: nothing of the account stays, neither its rows nor the fresh ones not yet on the server. */
  resetHistory(): void {
    this.state = emptyListState<HistoryRow>();
    this.saved.hold([]);
    this.search.clear();
    this.rowsView.fromTop();
    this.draw();
  }

  wireHistory(): void {
    this.search.wire();
    byId(this.deps.document, "historyRefresh")?.addEventListener("click", () => void this.loadHistory());
  }

  private list(): HTMLElement | null {
    return byId(this.deps.document, "historyList");
  }

  private draw(): void {
    const target = this.list();
    if (!target) return;
    const { deps, state } = this;
    const filter = this.search.filter;
    const lead = this.saved.lead();
    const shown = state.rows.filter((r) => matchesFilter(r.text, filter));
    for (const note of listNotes(state, shown.length, filter, historyTexts, this.saved.count > 0)) lead.push(mutedLine(deps.document, note));
    this.rowsView.draw(target, lead, dayEntries(shown, new Date(deps.now()), deps.locale));
  }
}
