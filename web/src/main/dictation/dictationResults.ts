// How a released dictation lands: the final typed (or kept) and shown with its
// timings, the session's result handed to those who keep it, and the eager
// copy removed; or, when the engine failed or never opened a session, the
// recording saved for the retry and the user told what happened.

import { engineErrorCode, engineErrorText, outOfTokensText, type VoiceTrigger } from "../shared/definitions";
import type { SessionResult } from "./corrections";
import { isolateLatinRuns, matchTrigger } from "./delivery";
import type { DictationUi, ResultSinks } from "./dictationDeps";
import { errorMessage, outOfTokensNotice, savedText, settingsNotice, storageText, timedOutText } from "./dictationNotices";
import type { DictationRuns, Run, SaveResult } from "./dictationRun";
import type { DictationSignals } from "./dictationSignals";
import type { EngineFinal } from "./engineFrames";
import type { RecordingKeeper } from "./recordingKeeper";
import type { StreamedTyping } from "./streamedTyping";

export interface ResultDeps {
  signals: DictationSignals;
  typing: StreamedTyping;
  keeper: RecordingKeeper;
  runs: Pick<DictationRuns, "isCurrent">;
  /** Back to idle, and on to a queued press. */
  toIdle(): Promise<void>;
  ui: Pick<DictationUi, "setEntitlementBlock">;
  sinks: ResultSinks;
  triggers(): readonly VoiceTrigger[];
  /** The clock durations are measured with. */
  mono(): number;
  now(): number;
  portalUrl: string;
}

export class DictationResults {
  private readonly deps: ResultDeps;

  constructor(deps: ResultDeps) {
    this.deps = deps;
  }

  /** The engine's final for the run's session, `commitWatch` on the clock when it was committed. */
  async delivered(run: Run, sessionId: string, final: EngineFinal, held: number, commitWatch: number): Promise<void> {
    const { signals, runs } = this.deps;
    await this.deps.typing.close(run);
    if (!runs.isCurrent(run)) return;
    const trigger = matchTrigger(final.text, this.deps.triggers());
    if (trigger) signals.log("voice trigger expanded");
    const text = trigger ? trigger.block : final.text;
    const typed = isolateLatinRuns(text);
    const arrival = Math.round(this.deps.mono() - commitWatch);
    const { heldBack, typingError } = await this.deps.typing.typeFinal(run, text, typed);

    const total = Math.round(this.deps.mono() - commitWatch);
    const label = "LIVE";
    const t = final.timing;
    const suffix = t
      ? ` [asr ${Math.round(t.asr_ms ?? 0)}ms \u00b7 llm ${Math.round(t.llm_ms ?? 0)}ms \u00b7 overhead ${Math.round(t.overhead_ms ?? 0)}ms]`
      : "";
    const engineMs = Math.round(final.latency_ms);
    this.deps.ui.setEntitlementBlock(null);
    if (typingError !== null) {
      // The text arrived: it stays for paste-last and in History, and the
      // recording is not kept for a retry that would transcribe it again.
      const message = errorMessage(typingError);
      signals.result(`Couldn\u2019t type the text (${message}). Press the paste-last key to type it.`);
      signals.log(`\u2717 ${label}: typing the result failed (${message}); kept for paste-last (engine ${engineMs}ms${suffix})`);
      signals.fault(typingError, "desktop.dictationInject", { sessionId });
    } else if (heldBack) {
      signals.result(`ready after ${Math.round(arrival / 1000)}s, kept in History instead of typing over your work`);
      signals.log(
        `\u2713 ${label}: result arrived ${arrival}ms after release, HELD (History + paste-last), not typed (engine ${engineMs}ms${suffix})`,
      );
    } else {
      signals.result(`held ${held}ms \u00b7 landed in ${total}ms \u00b7 ${label}`);
      signals.log(`\u2713 ${label}: injected ${typed.length} chars in ${total}ms (engine ${engineMs}ms${suffix})`);
    }

    this.handOut({
      sessionId,
      text: final.text,
      mode: run.mode,
      at: this.deps.now(),
      durationMs: final.duration_ms,
    });
    run.recording.length = 0;
    await this.deps.keeper.clearEagerCopy(run);
    if (runs.isCurrent(run)) await this.deps.toIdle();
  }

  /** The commit failed: the recording is kept for the retry and the user told why. */
  async commitFailed(run: Run, error: unknown, sessionId: string, held: number): Promise<void> {
    const { signals } = this.deps;
    const message = errorMessage(error);
    const code = engineErrorCode(message);
    signals.log(`\u2717 ${message}`);
    const timedOut = /timed out waiting for the engine/i.test(message);
    // The eager copy is written first, so the record saved here replaces it.
    await run.eagerWrite;
    const saveResult = await this.deps.keeper.persist(run, `pending-${sessionId}`, held, !timedOut);
    if (!this.deps.runs.isCurrent(run)) return;
    if (saveResult === "saved") signals.result(timedOut ? timedOutText : savedText);
    else if (saveResult === "failed") signals.result(storageText);
    else if (/no speech|microphone|not signed in|switchboard connection lost/i.test(message)) signals.result(message);
    else signals.result(engineErrorText(code));

    if (code === "NOT_ENTITLED") {
      this.deps.ui.setEntitlementBlock(outOfTokensText);
      signals.notice(outOfTokensNotice(this.deps.portalUrl));
      signals.tray("idle");
    } else if (saveResult === "failed") {
      signals.notice(settingsNotice(storageText, "Open Mirevo"));
    }
    if (code !== "NOT_ENTITLED" && !/no speech/i.test(message)) {
      signals.fault(error, "desktop.dictationCommit", {
        sessionId,
        heldMs: held,
        trigger: run.trigger,
        saveResult,
      });
    }
    await this.deps.toIdle();
  }

  /** Released before the engine opened a session: the recording waits on disk for the retry. */
  async releasedWithoutSession(run: Run, recordingId: string, held: number): Promise<void> {
    const { signals } = this.deps;
    const eagerId = await run.eagerWrite;
    const saveResult: SaveResult = eagerId !== null ? "saved" : await this.deps.keeper.persist(run, recordingId, held, true);
    run.recording.length = 0;
    if (!this.deps.runs.isCurrent(run)) return;
    if (saveResult === "saved") {
      signals.result(savedText);
      signals.queued();
    } else if (saveResult === "failed") {
      signals.result(storageText);
    }
    signals.report(
      `dictation released with no session (engine likely still warming); recording ${saveResult}`,
      saveResult === "failed" ? "desktop.dictationNoSession" : "desktop.dictationNoSession.saved",
      { heldMs: held, saveResult },
    );
    await this.deps.toIdle();
  }

  private handOut(result: SessionResult): void {
    const sinks = this.deps.sinks;
    const steps: [string, (r: SessionResult) => void][] = [
      ["desktop.sessionStats", (r) => sinks.recordSessionStats(r)],
      ["desktop.onboarding", (r) => sinks.noteDictationResult(r)],
      ["desktop.historyLocal", (r) => sinks.recordLocalDictation(r)],
    ];
    for (const [source, step] of steps) {
      try {
        step(result);
      } catch (error) {
        this.deps.signals.fault(error, source);
      }
    }
  }
}
