// The Archive page: the archived dictations, newest archived first, to be
// restored to History or deleted for good (one by one or all at once).

import type { HistoryRow } from "../account/accountData";
import { byId, element } from "../shared/dom";
import { copyButton, metaLine, mutedLine, playButton, runRowWrite, yiddishText, type ListPageEnv } from "./historyRow";
import { emptyListState, matchesFilter, nothingMatches, reloadList, twoPressButton, wireTwoPressWords } from "./listPages";
import { ListWindow, whenNearView } from "./listWindow";
import type { HistoryRowRef } from "../account/portal";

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
  emptyButton: "Empty archive",
  emptyArmed: "Delete everything?",
  deleteButton: "Delete forever",
  deleteArmed: "Really delete?",
});

export function createArchive(deps: ArchiveDeps) {
  const doc = deps.document;
  // Replaced at sign-out, so a read still under way for that account lands nowhere.
  let state = emptyListState<HistoryRow>();
  let filter = "";
  const rowsView = new ListWindow<HistoryRow>({
    document: doc,
    makeRow: (row) => archiveRow(row),
    makeHeading: (text) => mutedLine(doc, text),
    whenNear: deps.whenNear ?? whenNearView,
  });

  const list = (): HTMLElement | null => byId(doc, "archiveList");
  const emptyButton = (): HTMLButtonElement | null => byId(doc, "archiveEmpty");

  async function loadArchive(): Promise<void> {
    await reloadList(state, {
      signedIn: async () => (await deps.currentUserEmail()) !== null,
      read: deps.listArchive,
      loading: () => list()?.replaceChildren(mutedLine(doc, archiveTexts.loading)),
      report: deps.report,
      source: "desktop.archiveLoad",
    });
    draw();
  }

  function wireArchive(): void {
    const search = byId(doc, "archiveSearch");
    search?.addEventListener("input", () => {
      filter = search.value;
      rowsView.fromTop();
      draw();
    });
    byId(doc, "archiveRefresh")?.addEventListener("click", () => void loadArchive());
    const button = emptyButton();
    if (!button) return;
    wireTwoPressWords(
      button,
      { rest: archiveTexts.emptyButton, armed: archiveTexts.emptyArmed },
      {
        setTimeout: deps.setTimeout,
        canArm: () => state.rows.length > 0,
        confirm: () => {
          button.disabled = true;
          button.textContent = "Deleting…";
          void deps.emptyArchive().then((error) => {
            button.disabled = false;
            button.textContent = archiveTexts.emptyButton;
            if (error !== null) {
              deps.log(`✗ empty archive: ${error}`);
              return;
            }
            state.rows = [];
            deps.log("archive emptied");
            draw();
          });
        },
      },
    );
  }

  function draw(): void {
    const { rows, loaded, failed } = state;
    const button = emptyButton();
    if (button) {
      button.hidden = !(loaded && rows.length > 0);
      if (!button.disabled && button.textContent !== archiveTexts.emptyButton) button.textContent = archiveTexts.emptyButton;
    }
    const target = list();
    if (!target) return;
    const lead: HTMLElement[] = [];
    if (failed) lead.push(mutedLine(doc, rows.length > 0 ? archiveTexts.failedKept : archiveTexts.failed));
    const shown = rows.filter((r) => matchesFilter(r.text, filter));
    if (shown.length === 0) {
      if (rows.length > 0) lead.push(mutedLine(doc, nothingMatches(filter)));
      else if (!failed) lead.push(mutedLine(doc, loaded ? archiveTexts.empty : archiveTexts.signedOut));
    }
    rowsView.draw(
      target,
      lead,
      shown.map((row) => ({ row })),
    );
  }

  function archiveRow(row: HistoryRow): HTMLElement {
    const node = element(doc, "div", { class: "hrow" });
    const meta = element(doc, "div", { class: "meta", text: metaLine(row, true, deps.locale) });
    const actions = element(doc, "div", { class: "hactions" });
    const play = playButton(deps, row, deps.historyAudioUrl, meta);
    if (play) actions.append(play);
    actions.append(copyButton(deps, () => row.text, "desktop.archiveCopy"), restoreButton(row), deleteButton(row));
    node.append(yiddishText(doc, row.text), meta, actions);
    return node;
  }

  /** A write of one row; success takes the row off the page. */
  function rowAction(button: HTMLButtonElement, row: HistoryRow, run: () => Promise<string | null>, what: string, done: string): void {
    runRowWrite(button, deps.log, what, run, () => {
      state.rows = state.rows.filter((r) => r !== row);
      deps.log(done);
      draw();
    });
  }

  function restoreButton(row: HistoryRow): HTMLButtonElement {
    const button = element(doc, "button", { text: "Restore" });
    button.type = "button";
    button.addEventListener("click", () =>
      rowAction(button, row, () => deps.setHistoryArchived(row, false), "restore", "dictation restored"),
    );
    return button;
  }

  function deleteButton(row: HistoryRow): HTMLButtonElement {
    const button: HTMLButtonElement = twoPressButton(
      doc,
      "ghost danger",
      { rest: archiveTexts.deleteButton, armed: archiveTexts.deleteArmed },
      {
        setTimeout: deps.setTimeout,
        confirm: () => rowAction(button, row, () => deps.deleteHistoryRow(row), "delete", "dictation deleted permanently"),
      },
    );
    return button;
  }

  /** Sign-out: the account's rows go, and the page says to sign in. */
  function resetArchive(): void {
    state = emptyListState<HistoryRow>();
    draw();
  }

  return { loadArchive, wireArchive, resetArchive, rows: (): readonly HistoryRow[] => state.rows };
}
