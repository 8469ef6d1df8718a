// The main page's dictation controller: one dictation at a time, from the
// press of a key to the text typed into the application in front. It refuses a
// press that cannot succeed and says why, queues a press that comes while a
// dictation lands, commits at release, and lets a dictation go on cancel. The
// boot makes it and reaches the dictation through it alone; its parts, each
// made here over the members of `DictationDeps` it uses:
//
//   dictationRun.ts      the run record and the phase
//   sessionStart.ts      the engine session and the microphone, opened together
//   streamedTyping.ts    text typed while the engine listens, and the final's remainder
//   dictationResults.ts  how a released dictation lands, or is kept for the retry
//   recordingKeeper.ts   the recording on disk until its text has arrived
//   dictationSignals.ts  the pill, the tray, the status line and the typing
//   dictationNotices.ts  the texts the user is told

import { refusalText, engineErrorText, type AppSettings, type RefusalReason } from "../shared/definitions";
import { isolateLatinRuns } from "./delivery";
import type { DictationClient, DictationDeps } from "./dictationDeps";
import { errorMessage, outOfTokensNotice, pausedText, refusalNotice, settingsNotice, testPasteText } from "./dictationNotices";
import { DictationResults } from "./dictationResults";
import { DictationRuns, dictationLimits, type Phase, type ReleaseSource, type Run, type SaveResult, type Trigger } from "./dictationRun";
import { DictationSignals } from "./dictationSignals";
import type { EngineFinal } from "./engineFrames";
import { RecordingKeeper } from "./recordingKeeper";
import { SessionStart, sessionParams } from "./sessionStart";
import { StreamedTyping } from "./streamedTyping";

export class DictationController {
  private readonly runs = new DictationRuns();
  private pendingPress: Trigger | null = null;
  /** The start of the latest dictation, settled or not; never fails. */
  private lastStart: Promise<void> = Promise.resolve();
  private readonly deps: DictationDeps;
  private readonly mono: () => number;
  private readonly signals: DictationSignals;
  private readonly keeper: RecordingKeeper;
  private readonly typing: StreamedTyping;
  private readonly starter: SessionStart;
  private readonly results: DictationResults;

  constructor(deps: DictationDeps) {
    this.deps = deps;
    const mono = deps.monotonic ?? (() => deps.timers.now());
    this.mono = mono;
    const now = () => deps.timers.now();
    const signals = new DictationSignals(deps);
    this.signals = signals;
    this.keeper = new RecordingKeeper({
      store: deps.store,
      now,
      defaultMode: () => deps.getSettings().default_mode,
      signals,
    });
    this.typing = new StreamedTyping({ signals, scratchpad: deps.scratchpad, triggers: () => deps.triggers(), pasteLast: deps.pasteLast });
    this.starter = new SessionStart({
      capture: deps.capture,
      listInputs: () => deps.listInputs(),
      signals,
      ui: deps.ui,
      runs: this.runs,
      typing: this.typing,
      keeper: this.keeper,
      abort: () => this.abort(),
      mono,
      now,
    });
    this.results = new DictationResults({
      signals,
      typing: this.typing,
      keeper: this.keeper,
      runs: this.runs,
      toIdle: () => this.toIdle(),
      ui: deps.ui,
      sinks: deps.sinks,
      triggers: () => deps.triggers(),
      mono,
      now,
      portalUrl: deps.portalUrl,
    });
  }

  get busy(): boolean {
    return this.runs.phase() !== "idle";
  }

  /** Where the dictation stands. */
  get currentPhase(): Phase {
    return this.runs.phase();
  }

  /** The id of the copy of the recording saved at the last release, while it is kept. */
  get eagerSavedId(): string | null {
    return this.runs.last?.eagerSavedId ?? null;
  }

  private reason(): RefusalReason {
    return this.deps.liveEngineReason ? this.deps.liveEngineReason() : "disconnected";
  }

  private newRun(trigger: Trigger, client: DictationClient, settings: AppSettings, sayWord: boolean): Run {
    return this.runs.begin({ trigger, pressedAt: this.deps.timers.now(), client, mode: settings.default_mode, sayWord });
  }

  // -------------------------------------------------------------------------
  // Press

  async onDown(trigger: Trigger = "hold"): Promise<void> {
    const signals = this.signals;
    if (this.runs.phase() === "finishing") {
      this.pendingPress = trigger;
      signals.queued();
      signals.log("press queued, starting when this dictation lands");
      return;
    }
    if (this.runs.phase() === "listening") return;

    const settings = this.deps.getSettings();
    if (settings.app_disabled) {
      signals.log("Mirevo is off, turn it back on in Settings");
      signals.notice(settingsNotice(pausedText, "Open Settings"));
      return;
    }

    let client = this.deps.pickClient() ?? null;
    if (!client) {
      const reason = this.reason();
      if (reason === "disconnected" || reason === "engine_down") client = this.deps.clientForReconnect?.() ?? null;
      if (!client) {
        signals.result(refusalText(reason) ?? reason);
        signals.log(`dictation blocked: ${reason}`);
        signals.notice(refusalNotice(reason));
        return;
      }
      signals.log(`engine socket down, reconnecting on demand for this press (reason ${reason})`);
    }

    const ui = this.deps.ui;
    if (ui.entitlementBlocked()) {
      signals.notice(outOfTokensNotice(this.deps.portalUrl));
      if (!ui.entitlementRetryDue()) {
        signals.log("press refused: out of tokens (card shown, next probe within 30s)");
        return;
      }
    }

    const run = this.newRun(trigger, client, settings, false);
    this.deps.capture.setAlwaysWarm(settings.warm_mic);
    signals.pillState("starting");
    const previous = this.lastStart;
    const gate = this.starter.start(run, settings, previous).finally(() => {
      run.startGate = null;
    });
    run.startGate = gate;
    this.lastStart = gate;
    await gate;
  }

  onTogglePress(): Promise<void> {
    return this.runs.phase() === "listening" ? this.onUp("toggle") : this.onDown("toggle");
  }

  // -------------------------------------------------------------------------
  // Release

  async onUp(source: ReleaseSource = "ui"): Promise<void> {
    const { runs, signals } = this;
    const run = runs.current;
    if (runs.phase() !== "listening" || !run) {
      if (source === "hold" && this.pendingPress === "hold") {
        this.pendingPress = null;
        signals.log("queued hold released early, dropped");
      }
      return;
    }
    if (source === "hold" && run.trigger === "toggle") return;
    const held = this.deps.timers.now() - run.pressedAt;
    if (run.startGate) {
      await run.startGate;
      if (!runs.isCurrent(run) || runs.phase() !== "listening") return;
    }
    if (run.trigger === "hold" && held < dictationLimits.minHoldMs) {
      signals.log(`tap ${held}ms, cancelled`);
      await this.abort();
      return;
    }

    runs.release(run);
    signals.pillState("finishing");
    await this.deps.capture.stop(true);
    if (!runs.isCurrent(run) || runs.phase() !== "finishing") return;

    const recordingId = `pending-${run.sessionId ?? String(this.deps.timers.now())}`;
    void this.keeper.startEagerCopy(run, recordingId, held); // awaited where the copy matters, through run.eagerWrite

    if (this.deps.capture.didUseRawFallback()) {
      signals.log("soft speech the cutter dropped was rescued from the raw capture (Bug-3 fallback)");
      const peakRms = Math.round(this.deps.capture.peakCaptureRms() * 1000) / 1000;
      signals.report("pause-cutter dropped a soft utterance; raw audio rescued", "desktop.captureRawFallback", {
        peakRms,
        heldMs: held,
      });
    }

    const sessionId = run.sessionId;
    run.sessionId = null;
    if (sessionId === null) return this.results.releasedWithoutSession(run, recordingId, held);

    this.typing.committed(run, sessionId);
    const commitWatch = this.mono();
    let final: EngineFinal;
    try {
      final = await run.client.commit(sessionId);
    } catch (error) {
      // A dictation cancelled while it waited has been let go: its answer changes nothing.
      if (runs.isCurrent(run)) await this.results.commitFailed(run, error, sessionId, held);
      return;
    }
    if (!runs.isCurrent(run)) return;
    await this.results.delivered(run, sessionId, final, held, commitWatch);
  }

  // -------------------------------------------------------------------------
  // Streamed text

  onDelta(sessionId: string, seq: number, text: string): void {
    this.typing.onDelta(this.runs.current, sessionId, seq, text);
  }

  onAppend(sessionId: string, seq: number, text: string): void {
    this.typing.onAppend(this.runs.current, sessionId, seq, text);
  }

  // -------------------------------------------------------------------------
  // Saving the recording

  persistRecordingIfAny(id: string, durationMs: number, autoRetry = true): Promise<SaveResult> {
    return this.keeper.persist(this.runs.last, id, durationMs, autoRetry);
  }

  eagerSaveRecording(id: string, durationMs: number): Promise<string | null> {
    const run = this.runs.last;
    return run ? this.keeper.startEagerCopy(run, id, durationMs) : Promise.resolve(null);
  }

  clearEagerSave(): Promise<void> {
    const run = this.runs.last;
    return run ? this.keeper.clearEagerCopy(run) : Promise.resolve();
  }

  // -------------------------------------------------------------------------
  // Cancel, abort and idle

  /** The engine said the account has no tokens left: block, say so, and cancel. */
  onEntitlementError(): Promise<void> {
    this.deps.ui.setEntitlementBlock(engineErrorText("NOT_ENTITLED"));
    this.signals.notice(outOfTokensNotice(this.deps.portalUrl));
    return this.onCancel();
  }

  async onCancel(): Promise<void> {
    this.pendingPress = null;
    if (this.runs.phase() === "idle") return;
    this.signals.log("escape, cancelled");
    await this.abort();
  }

  async abort(): Promise<void> {
    const run = this.runs.current;
    const stopped = this.deps.capture.stop(false);
    if (run) {
      if (run.sessionId !== null) run.client.cancel(run.sessionId);
      run.sessionId = null;
      // A released dictation let go: its copy must not be transcribed again by a retry.
      if (run.released) {
        this.keeper.clearEagerCopy(run, "cancelled").catch(() => undefined);
      }
    }
    await this.toIdle();
    await stopped;
  }

  async toIdle(): Promise<void> {
    const signals = this.signals;
    this.runs.end();
    signals.pillState("idle");
    try {
      await signals.setTray("idle");
    } catch (error) {
      signals.fault(error, "desktop.trayState", { state: "idle" });
    }
    const queued = this.pendingPress;
    if (queued !== null && this.runs.phase() === "idle") {
      this.pendingPress = null;
      signals.log("starting the queued dictation");
      this.deps.timers.setTimeout(() => {
        this.onDown(queued).catch((error: unknown) => signals.fault(error, "desktop.dictationQueued"));
      }, 0);
    }
  }

  // -------------------------------------------------------------------------
  // Warm microphone, test paste, say a word

  async prewarmMic(): Promise<void> {
    if (this.runs.phase() !== "idle") return;
    const settings = this.deps.getSettings();
    this.deps.capture.setAlwaysWarm(settings.warm_mic);
    if (settings.warm_mic) await this.deps.capture.warmUp(settings.input_device_id);
  }

  async testPaste(delayMs = 3000): Promise<boolean> {
    const signals = this.signals;
    if (this.runs.phase() !== "idle") return false;
    if (delayMs > 0) {
      signals.log(`test paste in ${Math.round(delayMs / 1000)}s, focus the target app now`);
      await signals.sleep(delayMs);
      // A dictation begun during the wait is not typed over.
      if (this.runs.phase() !== "idle") return false;
    }
    const text = isolateLatinRuns(testPasteText);
    try {
      await signals.inject(text);
      this.deps.pasteLast.keep(text);
      this.deps.ui.showResult(testPasteText, "test paste");
      signals.log("\u2713 test paste injected");
      return true;
    } catch (error) {
      signals.log(`\u2717 test paste: ${errorMessage(error)}`);
      signals.fault(error, "desktop.testPaste");
      return false;
    }
  }

  async startSayWord(): Promise<void> {
    const { runs, signals } = this;
    if (runs.phase() !== "idle") throw new Error("Mirevo is busy with another dictation.");
    const settings = this.deps.getSettings();
    if (settings.app_disabled) throw new Error("Mirevo is off. Turn it back on in Settings to try a word.");
    const client = this.deps.pickClient() ?? null;
    if (!client) {
      const reason = this.reason();
      throw new Error(refusalText(reason) ?? reason);
    }
    const run = this.newRun("toggle", client, settings, true);
    signals.pillState("listening");
    signals.tray("listening");
    const previous = this.lastStart;
    let settle: () => void = () => undefined;
    this.lastStart = new Promise<void>((resolve) => {
      settle = resolve;
    });
    try {
      const id = await client.start(sessionParams(settings));
      if (!runs.isCurrent(run)) {
        client.cancel(id);
        throw new Error("Not recording.");
      }
      run.sessionId = id;
      await previous;
      await this.deps.capture.start(
        (wav) => {
          if (run.sessionId !== null) client.sendAudio(run.sessionId, wav);
        },
        settings.input_device_id,
        (rms) => {
          if (runs.isCurrent(run) && !run.released) signals.level(rms);
        },
      );
      if (!runs.isCurrent(run)) {
        await this.deps.capture.stop(false);
        throw new Error("Not recording.");
      }
    } catch (error) {
      signals.fault(error, "desktop.diagSayWordStart");
      if (runs.isCurrent(run)) await this.abort();
      throw error;
    } finally {
      settle();
    }
  }

  async finishSayWord(): Promise<{ text: string; latencyMs: number }> {
    const { runs } = this;
    const run = runs.current;
    if (runs.phase() !== "listening" || !run) throw new Error("Not recording.");
    runs.release(run);
    this.signals.pillState("finishing");
    try {
      await this.deps.capture.stop(true);
      const id = run.sessionId;
      run.sessionId = null;
      if (id === null) throw new Error("no speech captured");
      const final = await run.client.commit(id);
      return { text: final.text, latencyMs: final.latency_ms };
    } finally {
      if (runs.isCurrent(run)) await this.toIdle();
    }
  }
}
