// Saved recordings: no dictation is lost because the network or the engine
// failed. The controller writes the whole recording of a dictation here at
// the release and removes it once its text has arrived; what stays is sent
// through the engine again by the retry pass, when the engine is reachable.
// The store is one IndexedDB database of this page's origin, shared by every
// account that signs in on this computer, so each record carries the user id
// of its owner and only the signed-in user's recordings are listed and tried.

import { engineErrorCode, isBuiltinMode, modelForMode } from "../shared/definitions";
import { reportFault } from "../shared/errors";
import type { StartParams } from "./engineFrames";
import type { Timers } from "../../timers";

export const pendingDatabase = "lm-pending-recordings";
export const pendingObjectStore = "recordings";

export const pendingLimits = Object.freeze({
  records: 50,
  bytes: 200 * 1024 * 1024,
  attempts: 6,
  /** The boot's pass over the store, whatever the engine did meanwhile. */
  passEveryMs: 60_000,
  startMs: 120_000,
  /** As long as the engine client itself lets a first try's commit wait. */
  commitMs: 240_000,
});

export type RecordingStatus = "pending" | "failed" | "empty";

export interface PendingRecording {
  id: string;
  wav: Uint8Array;
  mode: string;
  createdAt: number;
  durationMs: number;
  attempts: number;
  text: string;
  autoRetry: boolean;
  status?: RecordingStatus;
  /** The account that dictated it; stamped by the store when the caller leaves it out. */
  userId?: string | null;
}

export type RecordingInfo = Omit<PendingRecording, "wav">;

export function recordingStatus(record: Pick<PendingRecording, "status">): RecordingStatus {
  return record.status === "failed" || record.status === "empty" ? record.status : "pending";
}

const evictionRank: Readonly<Record<RecordingStatus, number>> = { empty: 0, failed: 1, pending: 2 };

/**
 * The ids to remove before one more record of `newSize` bytes is stored: the
 * least useful first (no speech, then given up, then the oldest waiting),
 * until the store holds room under both caps. When even an empty store would
 * not do, every record goes and the new one is still stored.
 */
export function pickEvictions(
  records: readonly Pick<PendingRecording, "id" | "status" | "createdAt">[],
  sizes: ReadonlyMap<string, number>,
  newSize: number,
): string[] {
  const order = [...records].sort(
    (a, b) => evictionRank[recordingStatus(a)] - evictionRank[recordingStatus(b)] || a.createdAt - b.createdAt,
  );
  let count = records.length;
  let bytes = records.reduce((sum, r) => sum + (sizes.get(r.id) ?? 0), 0);
  const marked: string[] = [];
  for (const record of order) {
    if (count + 1 <= pendingLimits.records && bytes + newSize <= pendingLimits.bytes) break;
    marked.push(record.id);
    count -= 1;
    bytes -= sizes.get(record.id) ?? 0;
  }
  return marked;
}

/** The task's outcome, or a failure "<label> timed out after <ms>ms"; the task itself runs on. */
export function withTimeout<T>(task: Promise<T>, ms: number, label: string, timers: Timers): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = timers.setTimeout(() => reject(new Error(`${label} timed out after ${ms}ms`)), ms);
    task.then(
      (value) => {
        timers.clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        timers.clearTimeout(timer);
        reject(error instanceof Error ? error : new Error(String(error)));
      },
    );
  });
}

// ---------------------------------------------------------------------------
// The retry's view of the engine client and of the page around it

export interface RetryClient {
  start(params: StartParams): Promise<string>;
  sendAudio(sessionId: string, wav: Uint8Array): void;
  commit(sessionId: string): Promise<{ text: string }>;
  cancel(sessionId: string): void;
}

export interface RetryContext {
  /** The live engine client while the live engine is on and its socket is open. */
  client(): RetryClient | null | undefined;
  settings(): { asr_model: string };
  /** A dictation is running. */
  busy(): boolean;
  onChanged(): void;
}

export interface PendingRecordingDeps {
  /** The page's IndexedDB; missing where the page has none. */
  indexedDB?: IDBFactory | undefined;
  /** The signed-in account's user id, or nothing. */
  currentUserId(): string | null;
  timers: Timers;
  log(line: string): void;
  report?: (error: unknown, source: string, metadata?: Record<string, unknown>) => void;
  createObjectURL?: (blob: Blob) => string;
}

// Failures that say the engine could not be reached, or the connection went
// away before the text came back: the attempt is given back, whether the
// session had been opened or not, so a flaky network never uses up a
// recording's tries.
const unreachableFragments = [
  "connection lost",
  "cannot reach",
  "not signed in",
  "timed out",
  "network",
  "offline",
  "socket",
  "econn",
  "failed to fetch",
];

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function withoutAudio(record: PendingRecording): RecordingInfo {
  const { wav: _wav, ...info } = record;
  return info;
}

function byNewest(a: { createdAt: number }, b: { createdAt: number }): number {
  return b.createdAt - a.createdAt;
}

export class PendingRecordingStore {
  private context: RetryContext | null = null;
  private passRunning = false;
  private passTimer: unknown = null;
  private readonly deps: PendingRecordingDeps;
  private readonly report: (error: unknown, source: string, metadata?: Record<string, unknown>) => void;

  constructor(deps: PendingRecordingDeps) {
    this.deps = deps;
    this.report = deps.report ?? reportFault;
  }

  // --- the store ---------------------------------------------------------------

  async saveRecording(record: PendingRecording): Promise<boolean> {
    try {
      const all = await this.allRecords();
      const sizes = new Map(all.map((r) => [r.id, r.wav.byteLength]));
      for (const id of pickEvictions(all, sizes, record.wav.byteLength)) {
        await this.request("readwrite", (store) => store.delete(id));
      }
      // A record saved again under its id is the same dictation: it keeps its
      // owner even when the account has signed out meanwhile.
      const earlier = all.find((r) => r.id === record.id);
      const owned: PendingRecording = {
        ...record,
        userId: record.userId ?? earlier?.userId ?? this.deps.currentUserId(),
      };
      await this.request("readwrite", (store) => store.put(owned));
      return true;
    } catch (error) {
      this.report(error, "desktop.pendingRecording.save", { id: record.id });
      return false;
    }
  }

  /** The signed-in user's recordings, newest first; empty on failure. */
  async listRecordings(): Promise<PendingRecording[]> {
    try {
      const owner = this.deps.currentUserId();
      return (await this.allRecords()).filter((r) => (r.userId ?? null) === owner).sort(byNewest);
    } catch (error) {
      this.report(error, "desktop.pendingRecording.list");
      return [];
    }
  }

  async listRecordingInfo(): Promise<RecordingInfo[]> {
    return (await this.listRecordings()).map(withoutAudio);
  }

  async recordingAudioUrl(id: string): Promise<string | undefined> {
    try {
      const record = await this.ownRecord(id);
      if (!record) return undefined;
      const create = this.deps.createObjectURL ?? ((blob: Blob) => URL.createObjectURL(blob));
      return create(new Blob([record.wav.slice()], { type: "audio/wav" }));
    } catch (error) {
      this.report(error, "desktop.pendingRecording.audioUrl", { id });
      return undefined;
    }
  }

  async removeRecording(id: string): Promise<void> {
    try {
      await this.request("readwrite", (store) => store.delete(id));
    } catch (error) {
      this.report(error, "desktop.pendingRecording.remove", { id });
    }
  }

  async updateRecording(id: string, fields: Partial<Omit<PendingRecording, "id">>): Promise<void> {
    try {
      const record = await this.request<PendingRecording | undefined>("readonly", (store) => store.get(id));
      if (!record) return;
      await this.request("readwrite", (store) => store.put({ ...record, ...fields, id }));
    } catch (error) {
      this.report(error, "desktop.pendingRecording.update", { id });
    }
  }

  // --- the retry -----------------------------------------------------------------

  setRetryContext(context: RetryContext): void {
    this.context = context;
  }

  /** A pass every 60 s for the page's life; a pass still running makes the next one return at once. */
  startRetryTimer(): void {
    if (this.passTimer !== null) return;
    const schedule = () => {
      this.passTimer = this.deps.timers.setTimeout(() => {
        schedule();
        this.retryPendingRecordings().catch((error: unknown) => this.report(error, "desktop.pendingRetry"));
      }, pendingLimits.passEveryMs);
    };
    schedule();
  }

  /** One pass over the signed-in user's waiting recordings, newest first. */
  async retryPendingRecordings(): Promise<void> {
    const context = this.context;
    if (!context || this.passRunning || !usable(context.client()) || context.busy()) return;
    this.passRunning = true;
    let changed = false;
    try {
      const records = await this.listRecordings();
      for (const r of records) {
        if (recordingStatus(r) === "pending" && r.attempts >= pendingLimits.attempts) {
          await this.updateRecording(r.id, { status: "failed" });
          changed = true;
        }
      }
      const due = records.filter(
        (r) => recordingStatus(r) === "pending" && r.attempts < pendingLimits.attempts && r.autoRetry !== false,
      );
      for (const record of due) {
        if (context.busy()) break;
        const client = context.client();
        if (!usable(client)) break;
        const outcome = await this.retryOne(record, client, context);
        if (outcome !== "given back") changed = true;
        if (outcome !== "done") break;
      }
    } finally {
      this.passRunning = false;
      if (changed) context.onChanged();
    }
  }

  private async retryOne(
    record: PendingRecording,
    client: RetryClient,
    context: RetryContext,
  ): Promise<"done" | "given back" | "used"> {
    const previous = record.attempts;
    const next = previous + 1;
    await this.updateRecording(record.id, {
      attempts: next,
      ...(next >= pendingLimits.attempts ? { status: "failed" as const } : {}),
    });
    const asrModel = context.settings().asr_model;
    const params: StartParams = {
      mode: record.mode,
      model: isBuiltinMode(record.mode) ? modelForMode(record.mode, asrModel) : asrModel,
      client: "desktop",
    };
    let sessionId: string | null = null;
    try {
      sessionId = await withTimeout(client.start(params), pendingLimits.startMs, "retry start", this.deps.timers);
      client.sendAudio(sessionId, record.wav);
      const final = await withTimeout(client.commit(sessionId), pendingLimits.commitMs, "retry commit", this.deps.timers);
      if (final.text.trim() !== "") {
        await this.removeRecording(record.id);
        this.deps.log(`\u2713 saved recording transcribed on retry (${record.id})`);
      } else {
        await this.updateRecording(record.id, { status: "empty" });
        this.deps.log(`saved recording produced no text on retry (${record.id}); marked empty`);
      }
      return "done";
    } catch (error) {
      if (sessionId !== null) {
        try {
          client.cancel(sessionId);
        } catch {
          // The session may be gone with its socket.
        }
      }
      const message = messageOf(error);
      const outOfTokens = engineErrorCode(message) === "NOT_ENTITLED";
      const lower = message.toLowerCase();
      const unreachable = unreachableFragments.some((f) => lower.includes(f));
      if (outOfTokens || unreachable) {
        await this.updateRecording(record.id, { attempts: previous, status: "pending" });
        this.deps.log(
          outOfTokens
            ? `retry paused: out of tokens (${record.id} kept fully retryable, resumes after a top-up)`
            : `retry deferred: no connection (${record.id} kept fully retryable, resumes on reconnect)`,
        );
        return "given back";
      }
      this.report(error, "desktop.pendingRetry", { id: record.id, attempts: next });
      return "used";
    }
  }

  // --- the database ----------------------------------------------------------------

  private async ownRecord(id: string): Promise<PendingRecording | undefined> {
    const record = await this.request<PendingRecording | undefined>("readonly", (store) => store.get(id));
    return record && (record.userId ?? null) === this.deps.currentUserId() ? record : undefined;
  }

  private allRecords(): Promise<PendingRecording[]> {
    return this.request<PendingRecording[]>("readonly", (store) => store.getAll());
  }

  private open(): Promise<IDBDatabase> {
    return new Promise((resolve, reject) => {
      const factory = this.deps.indexedDB;
      if (!factory) {
        reject(new Error("indexedDB open failed"));
        return;
      }
      const request = factory.open(pendingDatabase, 1);
      request.onupgradeneeded = () => {
        const db = request.result;
        if (!db.objectStoreNames.contains(pendingObjectStore)) db.createObjectStore(pendingObjectStore, { keyPath: "id" });
      };
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error ?? new Error("indexedDB open failed"));
    });
  }

  /** One request in its own transaction; the connection closes when it completes. */
  private async request<T>(mode: IDBTransactionMode, make: (store: IDBObjectStore) => IDBRequest): Promise<T> {
    const db = await this.open();
    return new Promise<T>((resolve, reject) => {
      let result: T;
      const failed = (error: DOMException | null) => {
        db.close();
        reject(error ?? new Error("indexedDB op failed"));
      };
      try {
        const tx = db.transaction(pendingObjectStore, mode);
        const request = make(tx.objectStore(pendingObjectStore));
        request.onsuccess = () => (result = request.result as T);
        tx.oncomplete = () => {
          db.close();
          resolve(result);
        };
        tx.onerror = () => failed(request.error ?? tx.error);
        tx.onabort = () => failed(request.error ?? tx.error);
      } catch (error) {
        db.close();
        reject(error instanceof Error ? error : new Error("indexedDB op failed"));
      }
    });
  }
}

function usable(client: RetryClient | null | undefined): client is RetryClient {
  return client !== null && client !== undefined;
}
