// The start of a dictation: the engine session and the microphone opened
// together, pieces held until the session answers and then sent as they are
// cut, the pill put to listening at the first sound, a silent microphone
// reopened cold, a loopback-only input refused. A start whose dictation was
// let go meanwhile closes what it opened and changes nothing else; a start
// that fails says why and keeps what was recorded.

import type { LevelHandler, PieceHandler } from "./captureTake";
import {
  LoopbackOnlyError,
  classifyActiveInput,
  isLoopbackOnlyError,
  isMicError,
  micErrorKind,
  type AudioInput,
} from "./micInputs";
import { isBuiltinMode, micErrorText, modelForMode, refusalText, type AppSettings } from "../shared/definitions";
import type { DictationCapture, DictationUi } from "./dictationDeps";
import { errorForm, errorMessage, loopbackWarnText, micNotice, savedText, settingsNotice, storageText } from "./dictationNotices";
import { dictationLimits, type DictationRuns, type Run } from "./dictationRun";
import type { DictationSignals } from "./dictationSignals";
import type { StartParams } from "./engineFrames";
import type { RecordingKeeper } from "./recordingKeeper";
import type { StreamedTyping } from "./streamedTyping";

/** The engine session's parameters for the settings' momentary output mode. */
export function sessionParams(settings: AppSettings): StartParams {
  const mode = settings.default_mode;
  const model = isBuiltinMode(mode) ? modelForMode(mode, settings.asr_model) : settings.asr_model;
  const params: StartParams = { mode, model, client: "desktop" };
  if (settings.active_ai_mode_id !== "") params.aiModeId = settings.active_ai_mode_id;
  return params;
}

export interface StartDeps {
  capture: DictationCapture;
  listInputs(): Promise<AudioInput[]>;
  signals: DictationSignals;
  ui: Pick<DictationUi, "micMessage">;
  runs: Pick<DictationRuns, "isCurrent" | "phase">;
  typing: Pick<StreamedTyping, "open">;
  keeper: Pick<RecordingKeeper, "persist">;
  /** Lets the current dictation go: the microphone closed, the session cancelled. */
  abort(): Promise<void>;
  /** The clock durations are measured with. */
  mono(): number;
  now(): number;
}

export class SessionStart {
  private readonly deps: StartDeps;
  private loopbackWarnedAt = 0;

  constructor(deps: StartDeps) {
    this.deps = deps;
  }

  /** The session and the microphone together, once `previous` (the last start) settles; settles without failing. */
  async start(run: Run, settings: AppSettings, previous: Promise<void>): Promise<void> {
    const { signals, runs, capture } = this.deps;
    const watch = this.deps.mono();
    const elapsed = () => Math.round(this.deps.mono() - watch);
    let sessionMs = 0;
    let micMs = 0;
    let firstAudio = false;
    let audioCame: () => void = () => undefined;
    const firstAudioCame = new Promise<void>((resolve) => {
      audioCame = resolve;
    });

    const params = sessionParams(settings);
    // A client that throws at once fails like one that answers with a failure.
    const session = Promise.resolve().then(() => run.client.start(params)).then((id) => {
      sessionMs = elapsed();
      signals.log(`session created in ${sessionMs}ms`);
      return id;
    });
    // A failure is seen when the session is awaited below.
    session.catch(() => undefined);

    const waiting: Uint8Array[] = [];
    const onPiece: PieceHandler = (wav, ms) => {
      run.recording.push(wav);
      const audio = Math.round(ms);
      if (run.sessionId !== null) {
        run.client.sendAudio(run.sessionId, wav);
        signals.log(`piece sent \u00b7 ${audio}ms audio`);
      } else {
        waiting.push(wav);
        signals.log(`piece buffered \u00b7 ${audio}ms audio (session pending)`);
      }
    };
    const onLevel: LevelHandler = (rms) => {
      if (!firstAudio) {
        firstAudio = true;
        audioCame();
        const sessionPart = sessionMs === 0 ? "session pending" : `session ${sessionMs}ms`;
        signals.log(`press\u2192capturing ${elapsed()}ms (mic open ${micMs}ms, ${sessionPart})`);
        if (runs.isCurrent(run) && runs.phase() === "listening") {
          signals.pillState("listening");
          signals.tray("listening");
        }
      }
      if (runs.isCurrent(run) && !run.released) signals.level(rms);
    };

    try {
      // A cancelled start still opening the microphone keeps it until it
      // settles and closes it; this start opens it only after that.
      await previous;
      if (!runs.isCurrent(run)) return await this.abandon(run, session);
      const deviceId = settings.input_device_id;
      await capture.start(onPiece, deviceId, onLevel);
      micMs = elapsed();
      if (!runs.isCurrent(run)) return await this.abandon(run, session);

      if (!firstAudio) {
        await Promise.race([firstAudioCame, run.ended, signals.sleep(dictationLimits.captureWatchdogMs)]);
        if (!runs.isCurrent(run)) return await this.abandon(run, session);
        if (!firstAudio && runs.phase() === "listening") {
          signals.log(`no capture ${elapsed()}ms after start; re-opening the mic cold`);
          try {
            await capture.reopenCold(deviceId, onLevel);
          } catch (error) {
            signals.fault(error, "desktop.captureWatchdogReopen", { micMs });
          }
          if (!runs.isCurrent(run)) return await this.abandon(run, session);
        }
      }

      if (capture.usedFallbackDevice) {
        this.deps.ui.micMessage("Your chosen microphone isn\u2019t available, using the default one.");
        signals.log("chosen mic unavailable \u2192 fell back to the default");
      }

      await this.loopbackGuard(run);
      if (!runs.isCurrent(run)) return await this.abandon(run, session);

      const id = await Promise.race([session, run.ended.then(() => null)]);
      if (id === null || !runs.isCurrent(run)) return await this.abandon(run, session);
      run.sessionId = id;
      this.deps.typing.open(run, id);
      for (const wav of waiting) run.client.sendAudio(id, wav);
      if (waiting.length > 0) signals.log(`flushed ${waiting.length} buffered piece(s) into the session`);
      waiting.length = 0;
    } catch (error) {
      if (!runs.isCurrent(run)) return this.abandon(run, session);
      await this.startFailed(run, error);
    }
  }

  /**
   * A start whose dictation was cancelled: the microphone it opened closes, and
   * its session is cancelled whenever it answers. It never waits for that
   * answer, since a newer press waits for this start before opening the mic.
   */
  private async abandon(run: Run, session: Promise<string> | null): Promise<void> {
    session?.then(
      (id) => run.client.cancel(id),
      () => undefined,
    );
    await this.deps.capture.stop(false);
  }

  private async loopbackGuard(run: Run): Promise<void> {
    const { signals } = this.deps;
    const label = this.deps.capture.activeInputLabel();
    let inputs: AudioInput[];
    try {
      inputs = await this.deps.listInputs();
    } catch {
      // Without the list the input cannot be judged; the dictation goes on.
      return;
    }
    if (!this.deps.runs.isCurrent(run)) return;
    const kind = classifyActiveInput(label, inputs);
    if (kind === "loopback_only") {
      signals.log(`\u2717 only a loopback input available (${label}) - refusing`);
      throw new LoopbackOnlyError(label);
    }
    if (kind === "loopback_but_real_mic") {
      const now = this.deps.now();
      if (now - this.loopbackWarnedAt > dictationLimits.loopbackWarnEveryMs) {
        this.loopbackWarnedAt = now;
        signals.log(`\u26a0 recording through a loopback device: ${label} (a real mic is available)`);
        signals.notice(settingsNotice(loopbackWarnText, "Choose microphone", true));
      }
    }
  }

  private async startFailed(run: Run, error: unknown): Promise<void> {
    const { signals, ui } = this.deps;
    if (isLoopbackOnlyError(error)) {
      const label = (error as { activeLabel?: unknown }).activeLabel;
      signals.log(`\u2717 dictation refused: only a loopback available (${String(label)})`);
      ui.micMessage(micErrorText("loopback_only"));
      signals.notice(micNotice("loopback_only"));
    } else if (isMicError(error)) {
      const kind = micErrorKind(error);
      signals.log(`\u2717 mic failed (${kind}): ${errorForm(error)}`);
      ui.micMessage(micErrorText(kind));
      signals.notice(micNotice(kind));
      if (kind !== "permission_blocked" && kind !== "no_device") {
        signals.fault(error, "desktop.dictationStart", { trigger: run.trigger, micProblem: kind });
      }
    } else {
      const now = this.deps.now();
      const saveResult = await this.deps.keeper.persist(run, `pending-${now}`, now - run.pressedAt, true);
      signals.log(`\u2717 dictation start failed (not a mic fault): ${errorMessage(error)} - recording ${saveResult}`);
      const text = saveResult === "saved" ? savedText : saveResult === "failed" ? storageText : refusalText("disconnected")!;
      signals.notice(settingsNotice(text, "Open Mirevo"));
      signals.fault(error, "desktop.dictationStart", { trigger: run.trigger, micProblem: "none", saveResult });
    }
    if (this.deps.runs.isCurrent(run)) await this.deps.abort();
  }
}
