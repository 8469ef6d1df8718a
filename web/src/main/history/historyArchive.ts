// The Archive page: the archived dictations, newest archived first, to be
// restored to History or deleted for good (one by one or all at once).
//
// The page puts its parts together over the rows it holds:
//
//   archiveRows.ts    an archived dictation's row, with Play, Copy, Restore and Delete forever
//   archiveEmpty.ts   "Empty archive"
//   listSearch.ts     the search box
//   listWindow.ts     the rows drawn a page at a time

import type { HistoryRow } from "../account/accountData";
import type { HistoryRowRef } from "../account/portal";
import { byId } from "../shared/dom";
import { EmptyArchiveButton } from "./archiveEmpty";
import { ArchiveRows } from "./archiveRows";
import { mutedLine, type ListPageEnv } from "./historyRow";
import { emptyListState, listNotes, matchesFilter, reloadList } from "./listPages";
import { ListSearch } from "./listSearch";
import { ListWindow, whenNearView } from "./listWindow";

export interface ArchiveDeps extends ListPageEnv {
  /** Null when the list could not be read (not the same as an empty list). */
  listArchive: () => Promise<HistoryRow[] | null>;
  historyAudioUrl: (row: HistoryRow) => Promise<string | null>;
  setHistoryArchived: (row: HistoryRowRef, archived: boolean) => Promise<string | null>;
  deleteHistoryRow: (row: HistoryRowRef) => Promise<string | null>;
  emptyArchive: () => Promise<string | null>;
  currentUserEmail: () => Promise<string | null>;
}

export const archiveTexts = Object.freeze({
  loading: "Loading…",
  signedOut: "Sign in to see your archive.",
  empty: "Nothing archived. When you archive a dictation from History, it lands here, safe to restore or delete for good.",
  failed: "Couldn’t load your archive just now. Press Refresh to try again.",
  failedKept: "Couldn’t refresh your archive just now; these are the ones loaded before.",
});

export class ArchivePage {
  // Replaced at sign-out, so a read still under way for that account lands nowhere.
  private state = emptyListState<HistoryRow>();
  private readonly deps: ArchiveDeps;
  private readonly search: ListSearch;
  private readonly emptyButton: EmptyArchiveButton;
  private readonly archived: ArchiveRows;
  private readonly rowsView: ListWindow<HistoryRow>;

  constructor(deps: ArchiveDeps) {
    this.deps = deps;
    const doc = deps.document;
    this.search = new ListSearch({
      document: doc,
      box: "archiveSearch",
      changed: () => {
        this.rowsView.fromTop();
        this.draw();
      },
    });
    this.emptyButton = new EmptyArchiveButton({
      ...deps,
      hasRows: () => this.state.rows.length > 0,
      emptied: () => {
        this.state.rows = [];
        this.draw();
      },
    });
    this.archived = new ArchiveRows({
      ...deps,
      gone: (row) => {
        this.state.rows = this.state.rows.filter((r) => r !== row);
        this.draw();
      },
    });
    this.rowsView = new ListWindow<HistoryRow>({
      document: doc,
      makeRow: (row) => this.archived.make(row),
      makeHeading: (text) => mutedLine(doc, text),
      whenNear: deps.whenNear ?? whenNearView,
    });
  }

  /** The rows as the page holds them, newest archived first. */
  rows(): readonly HistoryRow[] {
    return this.state.rows;
  }

  async loadArchive(): Promise<void> {
    const { deps } = this;
    await reloadList(this.state, {
      signedIn: async () => (await deps.currentUserEmail()) !== null,
      read: deps.listArchive,
      loading: () => this.list()?.replaceChildren(mutedLine(deps.document, archiveTexts.loading)),
      report: deps.report,
      source: "desktop.archiveLoad",
    });
    this.draw();
  }

  wireArchive(): void {
    this.search.wire();
    byId(this.deps.document, "archiveRefresh")?.addEventListener("click", () => void this.loadArchive());
    this.emptyButton.wire();
  }

  /** Sign-out: the account's rows go, and the page says to sign in. */
  resetArchive(): void {
    this.state = emptyListState<HistoryRow>();
    this.draw();
  }

  private list(): HTMLElement | null {
    return byId(this.deps.document, "archiveList");
  }

  private draw(): void {
    const { state } = this;
    this.emptyButton.draw(state.loaded && state.rows.length > 0);
    const target = this.list();
    if (!target) return;
    const filter = this.search.filter;
    const shown = state.rows.filter((r) => matchesFilter(r.text, filter));
    const lead = listNotes(state, shown.length, filter, archiveTexts).map((note) => mutedLine(this.deps.document, note));
    this.rowsView.draw(
      target,
      lead,
      shown.map((row) => ({ row })),
    );
  }
}
