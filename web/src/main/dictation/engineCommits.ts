// The commits waiting for their final, with their deadlines: each waits 30 s
// for the engine; a status from the engine grants its own wait, never past
// the commit's 240 s ceiling. A commit is settled once, whichever comes first.

import { engineLimits, type EngineFinal } from "./engineFrames";
import type { EngineClock } from "./engineSocket";

export interface PendingCommit {
  resolve(final: EngineFinal): void;
  reject(error: Error): void;
  timer: unknown;
  deadlineAt: number;
}

/** Each status grants at most its own wait, never past the commit's deadline. */
export function statusWaitMs(waitMs: unknown, deadlineAt: number, now: number): number {
  const asked = typeof waitMs === "number" && Number.isFinite(waitMs) ? waitMs : engineLimits.commitWaitMs;
  return Math.max(0, Math.min(asked, deadlineAt - now));
}

export class CommitWaits {
  readonly pending = new Map<string, PendingCommit>();
  private readonly clock: EngineClock;

  constructor(clock: EngineClock) {
    this.clock = clock;
  }

  /** The session's final, or its failure; the engine has 30 s to answer. */
  wait(sessionId: string): Promise<EngineFinal> {
    return new Promise<EngineFinal>((resolve, reject) => {
      const commit: PendingCommit = {
        resolve,
        reject,
        timer: null,
        deadlineAt: this.clock.now() + engineLimits.commitDeadlineMs,
      };
      this.pending.set(sessionId, commit);
      this.arm(sessionId, commit, engineLimits.commitWaitMs);
    });
  }

  resolve(sessionId: string, final: EngineFinal): void {
    const commit = this.pending.get(sessionId);
    if (commit) this.settle(sessionId, commit)?.resolve(final);
  }

  /** Fails the session's commit; answers whether one was waiting. */
  reject(sessionId: string, message: string): boolean {
    const commit = this.pending.get(sessionId);
    if (!commit) return false;
    this.settle(sessionId, commit)?.reject(new Error(message));
    return true;
  }

  /** A status from the engine: the commit waits as long as it grants. */
  extend(sessionId: string, waitMs: unknown): void {
    const commit = this.pending.get(sessionId);
    if (commit) this.arm(sessionId, commit, statusWaitMs(waitMs, commit.deadlineAt, this.clock.now()));
  }

  /** Fails every waiting commit. */
  rejectAll(message: string): void {
    const waiting = [...this.pending.values()];
    this.pending.clear();
    for (const commit of waiting) {
      this.clock.clearTimeout(commit.timer);
      commit.reject(new Error(message));
    }
  }

  private arm(sessionId: string, commit: PendingCommit, ms: number): void {
    this.clock.clearTimeout(commit.timer);
    commit.timer = this.clock.setTimeout(() => {
      this.settle(sessionId, commit)?.reject(new Error("timed out waiting for the engine"));
    }, ms);
  }

  /** Stops the commit's timer and removes it, once; answers it for settling. */
  private settle(sessionId: string, commit: PendingCommit): PendingCommit | undefined {
    if (this.pending.get(sessionId) !== commit) return undefined;
    this.clock.clearTimeout(commit.timer);
    this.pending.delete(sessionId);
    return commit;
  }
}
