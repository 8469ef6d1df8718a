// The recording kept on disk until its text has arrived: a copy written at
// the release while the engine works ("eager"), removed once the text is in or
// the dictation is let go, and the record a failed dictation leaves for the
// retry when the connection is back.

import type { PendingRecording } from "./pendingRecordings";
import type { RecordingStore } from "./dictationDeps";
import type { DictationSignals } from "./dictationSignals";
import type { Run, SaveResult } from "./dictationRun";
import { mergeWavPieces, wavHeaderBytes } from "./wav";

export interface KeeperDeps {
  store: RecordingStore;
  now(): number;
  /** The output mode a recording without a dictation is saved under. */
  defaultMode(): string;
  signals: Pick<DictationSignals, "log" | "sleep">;
}

export class RecordingKeeper {
  private readonly deps: KeeperDeps;

  constructor(deps: KeeperDeps) {
    this.deps = deps;
  }

  /** Saves what the run recorded as a record for the retry; the pieces are let go either way. */
  async persist(run: Run | null, id: string, durationMs: number, autoRetry: boolean): Promise<SaveResult> {
    const pieces = run?.recording ?? [];
    const wav = mergeWavPieces(pieces);
    pieces.length = 0;
    if (wav.length <= wavHeaderBytes) return "none";
    const saved = await this.save(run, id, wav, durationMs, autoRetry);
    if (saved) {
      this.deps.signals.log(`\u2713 recording SAVED locally (${wav.length} bytes); will transcribe on reconnect`);
      return "saved";
    }
    this.deps.signals.log(`\u2717 recording could NOT be saved locally (${wav.length} bytes); storage unavailable`);
    return "failed";
  }

  /** Starts the run's eager copy; the run keeps the write to wait on. */
  startEagerCopy(run: Run, id: string, durationMs: number): Promise<string | null> {
    run.eagerSavedId = null;
    run.eagerWrite = this.eagerSave(run, id, durationMs);
    return run.eagerWrite;
  }

  /** Removes the run's eager copy, after its write when that is still going on; the log says why it went. */
  async clearEagerCopy(run: Run, why: "transcribed" | "cancelled" = "transcribed"): Promise<void> {
    if (run.eagerWrite) await run.eagerWrite;
    const id = run.eagerSavedId;
    run.eagerSavedId = null;
    if (id === null) return;
    try {
      await this.deps.store.removeRecording(id);
      this.deps.signals.log(
        why === "transcribed" ? "eager disk copy removed - transcription confirmed" : "eager disk copy removed - dictation cancelled",
      );
    } catch {
      // The retry finds the copy and the engine transcribes it again at worst.
    }
  }

  private async save(run: Run | null, id: string, wav: Uint8Array, durationMs: number, autoRetry: boolean): Promise<boolean> {
    const record: PendingRecording = {
      id,
      wav,
      mode: run?.mode ?? this.deps.defaultMode(),
      createdAt: this.deps.now(),
      durationMs,
      attempts: 0,
      text: "",
      autoRetry,
    };
    try {
      return await this.deps.store.saveRecording(record);
    } catch {
      return false;
    }
  }

  private async eagerSave(run: Run, id: string, durationMs: number): Promise<string | null> {
    // Joined on a later turn, while the engine works: the commit goes out first.
    await this.deps.signals.sleep(0);
    const wav = mergeWavPieces(run.recording);
    if (wav.length <= wavHeaderBytes) return null;
    if (!(await this.save(run, id, wav, durationMs, true))) return null;
    run.eagerSavedId = id;
    this.deps.signals.log(`\u2713 recording eagerly saved to disk (${wav.length} bytes) - safe until transcribed`);
    return id;
  }
}
