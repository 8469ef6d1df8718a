// One dictation as the controller keeps it: the run record from its press to
// its return to idle, and the phase the controller is in. Every continuation
// after a wait asks `isCurrent(run)` before it touches shared state, so a late
// answer of an old dictation can never move or reset a newer one.

import type { DictationClient } from "./dictationDeps";

export const dictationLimits = Object.freeze({
  minHoldMs: 300,
  captureWatchdogMs: 700,
  loopbackWarnEveryMs: 60_000,
});

export type Trigger = "hold" | "toggle";
export type ReleaseSource = Trigger | "ui";
export type Phase = "idle" | "listening" | "finishing";
export type SaveResult = "none" | "saved" | "failed";

/** One dictation, from its press to its return to idle. */
export interface Run {
  readonly trigger: Trigger;
  readonly pressedAt: number;
  readonly client: DictationClient;
  /** The output mode at the press, kept for the whole dictation. */
  readonly mode: string;
  readonly sayWord: boolean;
  /** The start while it runs; never fails. */
  startGate: Promise<void> | null;
  /** The engine session while the dictation records. */
  sessionId: string | null;
  /** Every piece of the recording in capture order. */
  recording: Uint8Array[];
  released: boolean;
  streamingSessionId: string | null;
  lastDeltaSeq: number;
  appendSessionId: string | null;
  lastAppendSeq: number;
  injectedSoFar: string;
  appendChain: Promise<void>;
  appendInjectFailed: boolean;
  suppressAppend: boolean;
  eagerSavedId: string | null;
  eagerWrite: Promise<string | null> | null;
  /** Settles when the dictation leaves the controller. */
  ended: Promise<void>;
  end(): void;
}

/** What a new run is made of. */
export interface RunStart {
  trigger: Trigger;
  pressedAt: number;
  client: DictationClient;
  mode: string;
  sayWord: boolean;
}

/** The dictation under way, the last one (current or not), and the phase. */
export class DictationRuns {
  private phaseNow: Phase = "idle";
  private run: Run | null = null;
  private lastRun: Run | null = null;

  /** Where the dictation stands; asked afresh after every wait. */
  phase(): Phase {
    return this.phaseNow;
  }

  /** The dictation under way, or null when idle. */
  get current(): Run | null {
    return this.run;
  }

  /** The last dictation, current or not: the one the saving operations work on. */
  get last(): Run | null {
    return this.lastRun;
  }

  isCurrent(run: Run): boolean {
    return this.run === run;
  }

  /** A new dictation, listening from now on. */
  begin(start: RunStart): Run {
    let end: () => void = () => undefined;
    const ended = new Promise<void>((resolve) => {
      end = resolve;
    });
    const run: Run = {
      ...start,
      ended,
      end,
      startGate: null,
      sessionId: null,
      recording: [],
      released: false,
      streamingSessionId: null,
      lastDeltaSeq: -1,
      appendSessionId: null,
      lastAppendSeq: -1,
      injectedSoFar: "",
      appendChain: Promise.resolve(),
      appendInjectFailed: false,
      suppressAppend: false,
      eagerSavedId: null,
      eagerWrite: null,
    };
    this.phaseNow = "listening";
    this.run = run;
    this.lastRun = run;
    return run;
  }

  /** The key is let go: the dictation finishes. */
  release(run: Run): void {
    this.phaseNow = "finishing";
    run.released = true;
  }

  /** Back to idle: the current dictation ends. */
  end(): void {
    this.phaseNow = "idle";
    this.run?.end();
    this.run = null;
  }
}
