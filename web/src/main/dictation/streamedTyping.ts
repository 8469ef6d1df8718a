// The text typed while the engine still listens, and what the final adds to
// it. Appended pieces are typed in order as they come; a mixed-script piece,
// a missing one or a failed typing hands everything to the final. The final
// then types only its remainder past what was typed, or nothing over a field
// that lost a piece, keeping the whole text for paste-last either way.

import type { VoiceTrigger } from "../shared/definitions";
import { acceptAppend, acceptDelta, isMixedScript, isolateLatinRuns, isolateRemainder, streamedRemainder, type PasteLast } from "./delivery";
import type { Scratchpad } from "./dictationDeps";
import type { DictationSignals } from "./dictationSignals";
import type { Run } from "./dictationRun";
import { errorMessage } from "./dictationNotices";

export interface TypingDeps {
  signals: Pick<DictationSignals, "log" | "inject" | "delta" | "queued">;
  scratchpad: Scratchpad;
  triggers(): readonly VoiceTrigger[];
  pasteLast: PasteLast;
}

/** How the final's typing went. */
export interface FinalTyping {
  /** The text was kept for History and paste-last instead of typed. */
  heldBack: boolean;
  /** Why typing failed, or null. */
  typingError: unknown;
}

export class StreamedTyping {
  private readonly deps: TypingDeps;

  constructor(deps: TypingDeps) {
    this.deps = deps;
  }

  /** The run's engine session is open: its appended pieces may be typed, unless the scratchpad or a trigger needs the whole text. */
  open(run: Run, sessionId: string): void {
    run.appendSessionId = sessionId;
    run.lastAppendSeq = -1;
    run.injectedSoFar = "";
    run.appendChain = Promise.resolve();
    run.appendInjectFailed = false;
    run.suppressAppend = this.deps.scratchpad.isArmed() || this.deps.triggers().length > 0;
  }

  /** The session is committed: its deltas show on the pill from the first. */
  committed(run: Run, sessionId: string): void {
    run.streamingSessionId = sessionId;
    run.lastDeltaSeq = -1;
  }

  /** The final is in: nothing more streams. Settles when the pieces already taken are typed. */
  close(run: Run): Promise<void> {
    run.streamingSessionId = null;
    run.appendSessionId = null;
    return run.appendChain;
  }

  onDelta(run: Run | null, sessionId: string, seq: number, text: string): void {
    if (!run || !acceptDelta(run.streamingSessionId, run.lastDeltaSeq, { sessionId, seq })) return;
    run.lastDeltaSeq = seq;
    this.deps.signals.delta(text);
  }

  onAppend(run: Run | null, sessionId: string, seq: number, text: string): void {
    if (!run || run.suppressAppend) return;
    const inOrder = run.appendSessionId !== null && sessionId === run.appendSessionId && seq > run.lastAppendSeq;
    if (!inOrder) return;
    const log = (line: string) => this.deps.signals.log(line);
    // A piece left out would leave a hole in the typed text: from a mixed
    // piece or a missing one on, everything waits for the final.
    if (!acceptAppend(run.appendSessionId, run.lastAppendSeq, { sessionId, seq, text })) {
      run.suppressAppend = true;
      log("append: piece is mixed-script; switching to the atomic final");
      return;
    }
    if (run.lastAppendSeq !== -1 && seq !== run.lastAppendSeq + 1) {
      run.suppressAppend = true;
      log(`append: piece ${seq} came after ${run.lastAppendSeq}, one is missing; switching to the atomic final`);
      return;
    }
    run.lastAppendSeq = seq;
    const addition = run.injectedSoFar === "" ? text : ` ${text}`;
    const accumulation = run.injectedSoFar + addition;
    if (isMixedScript(accumulation)) {
      run.suppressAppend = true;
      log("append: accumulation would be mixed-script; switching to the atomic final");
      return;
    }
    run.injectedSoFar = accumulation;
    const piece = isolateLatinRuns(addition);
    run.appendChain = run.appendChain.then(async () => {
      try {
        await this.deps.signals.inject(piece);
      } catch (error) {
        run.appendInjectFailed = true;
        log(`append inject failed (${errorMessage(error)}); the final will keep everything in History`);
      }
    });
  }

  /**
   * Delivers the final's `text` (`typed` is its form for typing): into the
   * armed scratchpad, or typed past what streamed, or kept when a streamed
   * piece failed to type.
   */
  async typeFinal(run: Run, text: string, typed: string): Promise<FinalTyping> {
    const { signals, pasteLast } = this.deps;
    const streamed = run.injectedSoFar;
    let heldBack = false;
    let typingError: unknown = null;
    const typeIt = async (what: string) => {
      try {
        await signals.inject(what);
      } catch (error) {
        typingError = error;
      }
    };
    if (this.deps.scratchpad.isArmed()) {
      this.deps.scratchpad.append(text);
    } else if (run.appendInjectFailed) {
      pasteLast.keep(typed);
      signals.queued();
      signals.log("append: a streamed piece failed to inject; kept the field, full result in History + paste-last");
      heldBack = true;
    } else if (streamed !== "") {
      const rest = streamedRemainder(streamed, text);
      if (rest === null) signals.log("append: final diverged from streamed prefix; kept streamed text, full result in History");
      else if (rest !== "") await typeIt(isolateRemainder(text, rest));
      pasteLast.keep(typed);
    } else {
      await typeIt(typed);
      pasteLast.keep(typed);
    }
    return { heldBack, typingError };
  }
}
