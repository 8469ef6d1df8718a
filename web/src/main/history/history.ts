// The History card of the Home page: the recordings saved on this computer
// that still wait for their text, then the unarchived dictations of the
// account grouped by day, with a fresh dictation shown at once as a local row
// until the server's copy of it arrives.

import type { DictationRecord } from "../../generated/contract";
import { listReadLimit, type HistoryRow } from "../account/accountData";
import type { SessionResult } from "../dictation/corrections";
import { emptyListState, formatDate, groupByDay, matchesFilter, nothingMatches, reloadList } from "./listPages";
import { ListWindow, whenNearView, type ListEntry } from "./listWindow";
import type { PendingRecording, RecordingInfo, RecordingStatus } from "../dictation/pendingRecordings";
import { recordingStatus } from "../dictation/pendingRecordings";
import {
  copyButton,
  dayHeading,
  editRows,
  iconButton,
  mutedLine,
  metaLine,
  playButton,
  runRowWrite,
  yiddishText,
  type ListPageEnv,
} from "./historyRow";
import type { HistoryRowRef } from "../account/portal";
import { byId, element } from "../shared/dom";

export interface HistoryDeps extends ListPageEnv {
  /** Null when the list could not be read (not the same as an empty list). */
  listHistory: () => Promise<HistoryRow[] | null>;
  editHistoryText: (row: HistoryRowRef, text: string) => Promise<string | null>;
  historyAudioUrl: (row: HistoryRow) => Promise<string | null>;
  setHistoryArchived: (row: HistoryRowRef, archived: boolean) => Promise<string | null>;
  currentUserEmail: () => Promise<string | null>;
  recordings: {
    listRecordingInfo: () => Promise<RecordingInfo[]>;
    recordingAudioUrl: (id: string) => Promise<string | undefined>;
    updateRecording: (id: string, fields: Partial<Omit<PendingRecording, "id">>) => Promise<void>;
    removeRecording: (id: string) => Promise<void>;
    retryPendingRecordings: () => Promise<void>;
    revokeAudioUrl: (url: string) => void;
  };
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

/**
 * What a saved recording's badge says it waits for: the connection, the user's
 * "Try again", or nothing (no speech was heard). Each kind has its own look.
 */
export type SavedRecordingKind = "waiting" | "retry" | "no-speech";

/** The badge, its kind, the text and whether "Try again" is offered, by the record's state. */
export function savedRecordingView(record: Pick<RecordingInfo, "status" | "autoRetry" | "text">): {
  badge: string;
  kind: SavedRecordingKind;
  text: string;
  /** Whether the text is the recording's own words (Yiddish), not the product's message. */
  ownWords: boolean;
  retry: boolean;
  tooltip?: string;
} {
  const status: RecordingStatus = recordingStatus(record);
  const own = record.text.trim();
  const ownWords = own !== "";
  if (status === "empty") return { badge: "No speech", kind: "no-speech", text: "No speech was detected in this recording.", ownWords: false, retry: false };
  if (status === "failed") {
    return { badge: "Tap to retry", kind: "retry", text: own || "Couldn’t transcribe this yet. Your recording is safe.", ownWords, retry: true };
  }
  if (!record.autoRetry) {
    return {
      badge: "Tap to retry",
      kind: "retry",
      text: own || "This one took too long. It may already be in your history, check before trying again.",
      ownWords,
      retry: true,
    };
  }
  return {
    badge: "⟳ Waiting to upload",
    kind: "waiting",
    text: own || "Recording saved. It will transcribe when the connection is back.",
    ownWords,
    retry: false,
    tooltip: "Saved on this computer. It uploads and transcribes automatically the moment you are back online.",
  };
}

export function savedRecordingsHeading(records: readonly Pick<RecordingInfo, "status">[]): string {
  const pending = records.filter((r) => recordingStatus(r) === "pending").length;
  const base = `Saved recordings · ${records.length}`;
  return pending > 0 ? `${base} (${pending} transcribing when connected)` : base;
}

/**
 * The local rows the server does not have yet (no fetched row has their
 * text), then the fetched rows: the newest, as many as one read brings.
 */
export function mergeHistory(local: readonly HistoryRow[], fetched: readonly HistoryRow[]): HistoryRow[] {
  const texts = new Set(fetched.map((r) => r.text));
  return [...local.filter((r) => texts.has(r.text) === false), ...fetched].slice(0, listReadLimit);
}

export function isLocalHistoryRow(row: HistoryRow): boolean {
  return row.id.startsWith("local-");
}

export function createHistory(deps: HistoryDeps) {
  const doc = deps.document;
  // Replaced, never emptied in place, when the account is forgotten: a read
  // still under way for the account before lands in the old object.
  let state = emptyListState<HistoryRow>();
  let filter = "";
  let saved: RecordingInfo[] = [];
  const savedNodes = new WeakMap<RecordingInfo, HTMLElement>();
  const rowsView = new ListWindow<HistoryRow>({
    document: doc,
    makeRow: (row) => dictationRow(row),
    makeHeading: (text) => dayHeading(doc, text),
    whenNear: deps.whenNear ?? whenNearView,
  });

  const list = (): HTMLElement | null => byId(doc, "historyList");

  async function loadHistory(): Promise<void> {
    const held = state;
    try {
      const listed = await deps.recordings.listRecordingInfo();
      if (held === state) saved = listed;
    } catch (error) {
      deps.report(error, "desktop.historyLoad");
    }
    await reloadList(state, {
      signedIn: async () => (await deps.currentUserEmail()) !== null,
      read: deps.listHistory,
      loading: () => list()?.replaceChildren(mutedLine(doc, historyTexts.loading)),
      take: (fetched) => mergeHistory(state.rows.filter(isLocalHistoryRow), fetched),
      report: deps.report,
      source: "desktop.historyLoad",
    });
    draw();
  }

  async function refreshSavedRecordings(): Promise<void> {
    draw();
    saved = await deps.recordings.listRecordingInfo();
    draw();
  }

  function recordLocalDictation(result: SessionResult): void {
    const text = result.text;
    if (text.trim() === "") return;
    const row: HistoryRow = {
      id: `local-${result.sessionId}`,
      created_at: new Date(deps.now()).toISOString(),
      text,
      mode: result.mode,
      duration_ms: result.durationMs,
      session_id: result.sessionId,
      audio_bucket: null,
      audio_path: null,
    };
    // Held like a read's rows: the newest, no more than a read brings.
    state.rows.unshift(row);
    if (state.rows.length > listReadLimit) state.rows.length = listReadLimit;
    draw();
    deps
      .emitRecorded({ id: row.id, text: row.text, created_at: row.created_at, mode: result.mode, session_id: result.sessionId })
      .catch(() => undefined);
  }

  /** Sign-out: nothing of the account stays, neither its rows nor the fresh ones not yet on the server. */
  function resetHistory(): void {
    state = emptyListState<HistoryRow>();
    saved = [];
    filter = "";
    const search = byId(doc, "historySearch");
    if (search) search.value = "";
    rowsView.fromTop();
    draw();
  }

  function wireHistory(): void {
    const search = byId(doc, "historySearch");
    search?.addEventListener("input", () => {
      filter = search.value;
      rowsView.fromTop();
      draw();
    });
    byId(doc, "historyRefresh")?.addEventListener("click", () => void loadHistory());
  }

  function draw(): void {
    const target = list();
    if (!target) return;
    const lead: HTMLElement[] = [];
    if (saved.length > 0) {
      lead.push(dayHeading(doc, savedRecordingsHeading(saved)));
      for (const record of saved) lead.push(savedRow(record));
    }
    const { rows, loaded, failed } = state;
    const shown = rows.filter((r) => matchesFilter(r.text, filter));
    if (failed) lead.push(mutedLine(doc, rows.length > 0 ? historyTexts.failedKept : historyTexts.failed));
    const entries: ListEntry<HistoryRow>[] = [];
    if (shown.length === 0) {
      if (saved.length === 0 && rows.length > 0) lead.push(mutedLine(doc, nothingMatches(filter)));
      else if (saved.length === 0 && !failed) lead.push(mutedLine(doc, loaded ? historyTexts.empty : historyTexts.signedOut));
    } else {
      for (const group of groupByDay(shown, new Date(deps.now()), deps.locale)) {
        entries.push({ key: group.label, heading: `${group.label} · ${group.rows.length}` });
        for (const row of group.rows) entries.push({ row });
      }
    }
    rowsView.draw(target, lead, entries);
  }

  /** A saved recording's row, made once while the list read holds it. */
  function savedRow(record: RecordingInfo): HTMLElement {
    let node = savedNodes.get(record);
    if (!node) {
      node = makeSavedRow(record);
      savedNodes.set(record, node);
    }
    return node;
  }

  function makeSavedRow(record: RecordingInfo): HTMLElement {
    const view = savedRecordingView(record);
    const node = element(doc, "div", { class: "hrow saved-row" });
    const badge = element(doc, "span", { class: `saved-badge saved-badge--${view.kind}`, text: view.badge });
    if (view.tooltip) badge.title = view.tooltip;
    const when = formatDate(new Date(record.createdAt), "full", deps.locale);
    const actions = element(doc, "div", { class: "hactions" });
    actions.append(playRecordingButton(record.id));
    if (view.retry) {
      const retry = element(doc, "button", { text: "Try again" });
      retry.type = "button";
      retry.addEventListener("click", () => {
        retry.disabled = true;
        retry.textContent = "Retrying…";
        void (async () => {
          await deps.recordings.updateRecording(record.id, { attempts: 0, status: "pending", text: "", autoRetry: true });
          await deps.recordings.retryPendingRecordings();
          await loadHistory();
        })().catch((error: unknown) => deps.report(error, "desktop.historyRetry"));
      });
      actions.append(retry);
    }
    const remove = element(doc, "button", { class: "ghost", text: "Delete" });
    remove.type = "button";
    remove.addEventListener("click", () => {
      remove.disabled = true;
      void deps.recordings.removeRecording(record.id).then(() => {
        saved = saved.filter((r) => r.id !== record.id);
        draw();
      });
    });
    actions.append(remove);
    const text = view.ownWords ? yiddishText(doc, view.text) : element(doc, "div", { class: "saved-note", text: view.text });
    node.append(badge, text, element(doc, "div", { class: "meta", text: when }), actions);
    return node;
  }

  function playRecordingButton(id: string): HTMLButtonElement {
    const button = element(doc, "button", { text: "Play recording" });
    button.type = "button";
    button.addEventListener("click", () => {
      button.disabled = true;
      button.textContent = "Loading…";
      void deps.recordings.recordingAudioUrl(id).then((url) => {
        if (!url) {
          button.textContent = "Recording unavailable";
          return;
        }
        const audio = element(doc, "audio");
        let done = false;
        const finish = (): void => {
          if (done) return;
          done = true;
          deps.recordings.revokeAudioUrl(url);
          button.textContent = "Play recording";
          button.disabled = false;
        };
        audio.addEventListener("ended", finish);
        audio.addEventListener("error", finish);
        audio.src = url;
        button.textContent = "Playing…";
        deps.play(audio).catch(finish);
      });
    });
    return button;
  }

  function dictationRow(row: HistoryRow): HTMLElement {
    const node = element(doc, "div", { class: "hrow" });
    const text = yiddishText(doc, row.text);
    const meta = element(doc, "div", { class: "meta", text: metaLine(row, false, deps.locale) });
    const actions = element(doc, "div", { class: "hactions" });
    const play = playButton(deps, row, deps.historyAudioUrl, meta);
    if (play) actions.append(play);
    actions.append(copyButton(deps, () => row.text, "desktop.historyCopy"), editButton(row, node, text, actions), archiveButton(row));
    node.append(text, meta, actions);
    return node;
  }

  function editButton(row: HistoryRow, node: HTMLElement, text: HTMLElement, actions: HTMLElement): HTMLButtonElement {
    const button = iconButton(doc, "pen", "Edit");
    button.addEventListener("click", () => {
      if (node.querySelector(".heditor")) return;
      const editor = element(doc, "div", { class: "heditor" });
      const box = element(doc, "textarea");
      box.dir = "rtl";
      box.lang = "yi";
      box.value = row.text;
      box.rows = editRows(row.text);
      const save = element(doc, "button", { class: "primary", text: "Save" });
      save.type = "button";
      const cancel = element(doc, "button", { class: "ghost", text: "Cancel" });
      cancel.type = "button";
      const close = (): void => {
        editor.remove();
        text.hidden = false;
        actions.hidden = false;
      };
      cancel.addEventListener("click", close);
      save.addEventListener("click", () => {
        const next = box.value;
        if (next.trim() === row.text.trim()) {
          close();
          return;
        }
        save.disabled = true;
        save.textContent = "Saving…";
        void deps.editHistoryText(row, next).then((error) => {
          if (error !== null) {
            save.disabled = false;
            save.textContent = "Save";
            deps.log(`✗ edit: ${error}`);
            return;
          }
          row.text = next;
          text.textContent = next;
          deps.log("dictation updated");
          close();
        });
      });
      editor.append(box, save, cancel);
      text.hidden = true;
      actions.hidden = true;
      text.after(editor);
      box.focus();
    });
    return button;
  }

  function archiveButton(row: HistoryRow): HTMLButtonElement {
    const button = iconButton(doc, "archive", "Archive");
    button.addEventListener("click", () =>
      runRowWrite(button, deps.log, "archive", () => deps.setHistoryArchived(row, true), () => {
        state.rows = state.rows.filter((r) => r !== row);
        deps.log("dictation archived");
        draw();
      }),
    );
    return button;
  }

  return {
    loadHistory,
    resetHistory,
    refreshSavedRecordings,
    recordLocalDictation,
    wireHistory,
    /** The rows as the page holds them, newest first. */
    rows: (): readonly HistoryRow[] => state.rows,
  };
}
