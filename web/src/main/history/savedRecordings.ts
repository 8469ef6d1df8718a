// The saved recordings at the top of the History card: the dictations kept on
// this computer that still wait for their text, each with its badge, Play,
// "Try again" where the user must ask, and Delete.

import type { PendingRecording, RecordingInfo, RecordingStatus } from "../dictation/pendingRecordings";
import { recordingStatus } from "../dictation/pendingRecordings";
import type { Report } from "../account/portal";
import { element } from "../shared/dom";
import { dayHeading, yiddishText } from "./historyRow";
import { formatDate } from "./listPages";

/** The saved recordings on this computer, as History uses them. */
export interface SavedRecordingStore {
  listRecordingInfo: () => Promise<RecordingInfo[]>;
  recordingAudioUrl: (id: string) => Promise<string | undefined>;
  updateRecording: (id: string, fields: Partial<Omit<PendingRecording, "id">>) => Promise<void>;
  removeRecording: (id: string) => Promise<void>;
  retryPendingRecordings: () => Promise<void>;
  revokeAudioUrl: (url: string) => void;
}

export interface SavedRecordingsDeps {
  document: Document;
  recordings: SavedRecordingStore;
  report: Report;
  /** Starts an audio element playing; rejects when it cannot. */
  play: (audio: HTMLAudioElement) => Promise<void>;
  locale?: string;
  /** Reads History again (after "Try again"). */
  reload: () => Promise<void>;
  /** Draws History again (after a delete). */
  redraw: () => void;
}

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

export class SavedRecordings {
  private records: RecordingInfo[] = [];
  /** Each record's row, made once while the list read holds it. */
  private readonly nodes = new WeakMap<RecordingInfo, HTMLElement>();
  private readonly deps: SavedRecordingsDeps;

  constructor(deps: SavedRecordingsDeps) {
    this.deps = deps;
  }

  get count(): number {
    return this.records.length;
  }

  /** The recordings as the store lists them now. */
  read(): Promise<RecordingInfo[]> {
    return this.deps.recordings.listRecordingInfo();
  }

  /** Holds a listing read before (or none, at sign-out). */
  hold(records: RecordingInfo[]): void {
    this.records = records;
  }

  /** The block drawn above the dictations: its heading and a row a recording; nothing when none is saved. */
  lead(): HTMLElement[] {
    const records = this.records;
    if (records.length === 0) return [];
    const lead = [dayHeading(this.deps.document, savedRecordingsHeading(records))];
    for (const record of records) lead.push(this.row(record));
    return lead;
  }

  private row(record: RecordingInfo): HTMLElement {
    let node = this.nodes.get(record);
    if (!node) {
      node = this.makeRow(record);
      this.nodes.set(record, node);
    }
    return node;
  }

  private makeRow(record: RecordingInfo): HTMLElement {
    const { deps } = this;
    const doc = deps.document;
    const view = savedRecordingView(record);
    const node = element(doc, "div", { class: "hrow saved-row" });
    const badge = element(doc, "span", { class: `saved-badge saved-badge--${view.kind}`, text: view.badge });
    if (view.tooltip) badge.title = view.tooltip;
    const when = formatDate(new Date(record.createdAt), "full", deps.locale);
    const actions = element(doc, "div", { class: "hactions" });
    actions.append(this.playButton(record.id));
    if (view.retry) actions.append(this.retryButton(record.id));
    actions.append(this.deleteButton(record.id));
    const text = view.ownWords ? yiddishText(doc, view.text) : element(doc, "div", { class: "saved-note", text: view.text });
    node.append(badge, text, element(doc, "div", { class: "meta", text: when }), actions);
    return node;
  }

  private retryButton(id: string): HTMLButtonElement {
    const { deps } = this;
    const retry = element(deps.document, "button", { text: "Try again" });
    retry.type = "button";
    retry.addEventListener("click", () => {
      retry.disabled = true;
      retry.textContent = "Retrying…";
      void (async () => {
        await deps.recordings.updateRecording(id, { attempts: 0, status: "pending", text: "", autoRetry: true });
        await deps.recordings.retryPendingRecordings();
        await deps.reload();
      })().catch((error: unknown) => deps.report(error, "desktop.historyRetry"));
    });
    return retry;
  }

  private deleteButton(id: string): HTMLButtonElement {
    const { deps } = this;
    const remove = element(deps.document, "button", { class: "ghost", text: "Delete" });
    remove.type = "button";
    remove.addEventListener("click", () => {
      remove.disabled = true;
      void deps.recordings.removeRecording(id).then(() => {
        this.records = this.records.filter((r) => r.id !== id);
        deps.redraw();
      });
    });
    return remove;
  }

  private playButton(id: string): HTMLButtonElement {
    const { deps } = this;
    const doc = deps.document;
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
}
