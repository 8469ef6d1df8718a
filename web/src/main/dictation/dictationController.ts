// The main page's dictation controller: one dictation at a time, from the
// press of a key to the text typed into the application in front. It refuses a
// press that cannot succeed and says why, opens the engine session and the
// microphone together, sends each piece as soon as it is cut, commits at
// release, types the result, keeps the recording on disk until the text has
// arrived, and drives the pill, the tray and the Home status line.
//
// Each dictation is one `Run`. Every continuation after a wait checks that its
// run is still the current one before it touches shared state, so a late
// answer of an old dictation can never move or reset a newer one.

import type { PageHost, PillNotice } from "../../host/event";
import type { Timers } from "../../timers";
import {
  LoopbackOnlyError,
  classifyActiveInput,
  isLoopbackOnlyError,
  isMicError,
  micErrorKind,
  type AudioCapture,
  type AudioInput,
  type LevelHandler,
  type PieceHandler,
} from "./audioCapture";
import {
  engineErrorCode,
  engineErrorText,
  isBuiltinMode,
  micErrorText,
  modelForMode,
  outOfTokensText,
  refusalText,
  type AppSettings,
  type MicErrorKind,
  type RefusalReason,
  type VoiceTrigger,
} from "../shared/definitions";
import {
  acceptAppend,
  acceptDelta,
  isMixedScript,
  isolateLatinRuns,
  isolateRemainder,
  matchTrigger,
  streamedRemainder,
  type PasteLast,
} from "./delivery";
import type { SessionResult } from "./corrections";
import type { EngineFinal, StartParams } from "./engineClient";
import type { PendingRecording } from "./pendingRecordings";
import type { StatusUi } from "../shared/statusUi";
import { mergeWavPieces, wavHeaderBytes } from "./wav";

export type { PendingRecording, SessionResult };

export const dictationLimits = Object.freeze({
  minHoldMs: 300,
  captureWatchdogMs: 700,
  loopbackWarnEveryMs: 60_000,
});

export type Trigger = "hold" | "toggle";
export type ReleaseSource = Trigger | "ui";
export type Phase = "idle" | "listening" | "finishing";
export type SaveResult = "none" | "saved" | "failed";

// ---------------------------------------------------------------------------
// What the controller needs from its neighbours, by the names they have.

/** The engine client, as the controller uses it. */
export interface DictationClient {
  start(params: StartParams): Promise<string>;
  sendAudio(sessionId: string, wav: Uint8Array): void;
  commit(sessionId: string): Promise<EngineFinal>;
  cancel(sessionId: string): void;
}

export type DictationCapture = Pick<
  AudioCapture,
  | "setAlwaysWarm"
  | "warmUp"
  | "start"
  | "reopenCold"
  | "stop"
  | "activeInputLabel"
  | "peakCaptureRms"
  | "didUseRawFallback"
  | "usedFallbackDevice"
>;

export interface RecordingStore {
  saveRecording(record: PendingRecording): Promise<boolean>;
  removeRecording(id: string): Promise<void>;
}


/** Who hears of a delivered dictation, called in this order. */
export interface ResultSinks {
  recordSessionStats(result: SessionResult): void;
  noteDictationResult(result: SessionResult): void;
  recordLocalDictation(result: SessionResult): void;
}

export interface Scratchpad {
  isArmed(): boolean;
  append(text: string): void;
}

export type DictationUi = Pick<
  StatusUi,
  "setState" | "showResult" | "micMessage" | "log" | "setEntitlementBlock" | "entitlementBlocked" | "entitlementRetryDue"
>;

export interface DictationDeps {
  /** The live settings, with `default_mode` the momentary output mode. */
  getSettings(): AppSettings;
  pickClient(): DictationClient | null | undefined;
  liveEngineReason?(): RefusalReason;
  clientForReconnect?(): DictationClient | null | undefined;
  capture: DictationCapture;
  listInputs(): Promise<AudioInput[]>;
  store: RecordingStore;
  timers: Timers;
  /** The clock durations are measured with; the timers' clock when not given. */
  monotonic?: () => number;
  ui: DictationUi;
  host: Pick<PageHost<"main">, "invoke" | "emit">;
  reportFault(error: unknown, source: string, metadata?: Record<string, unknown>): void;
  sinks: ResultSinks;
  scratchpad: Scratchpad;
  triggers(): readonly VoiceTrigger[];
  pasteLast: PasteLast;
  /** The portal's origin, where the out-of-tokens notice sends the user. */
  portalUrl: string;
}

// ---------------------------------------------------------------------------
// Notices

const savedText = "Saved your recording. It will transcribe when the connection is back.";
const storageText = "Couldn\u2019t save this recording, storage is unavailable on this device.";
const pausedText = "Mirevo is paused. Turn it back on in Settings.";
const loopbackWarnText =
  "You\u2019re recording your computer\u2019s sound, not your voice. Choose your microphone in Settings.";
const timedOutText = "This took too long. Your recording is saved in History, check there before trying again.";
const testPasteText = "Mirevo test paste works.";

const refusalLinks: Readonly<Record<RefusalReason, string | undefined>> = Object.freeze({
  signed_out: "Sign in",
  session_expired: "Sign in again",
  engine_off: undefined,
  disconnected: "Open Mirevo",
  engine_down: "Open Mirevo",
});

const micLinks: Readonly<Record<MicErrorKind, string>> = Object.freeze({
  no_device: "Choose microphone",
  permission_blocked: "Open Settings",
  device_gone: "Choose microphone",
  cant_open: "Choose microphone",
  loopback_only: "Choose microphone",
});

function settingsNotice(text: string, linkLabel: string, persist?: boolean): PillNotice {
  return persist ? { text, linkLabel, action: "settings", persist } : { text, linkLabel, action: "settings" };
}

export function refusalNotice(reason: RefusalReason): PillNotice {
  const text = refusalText(reason) ?? reason;
  const link = refusalLinks[reason];
  return link === undefined ? { text } : settingsNotice(text, link);
}

export function micNotice(kind: MicErrorKind): PillNotice {
  return settingsNotice(micErrorText(kind), micLinks[kind]);
}

export function outOfTokensNotice(portalUrl: string): PillNotice {
  return { text: outOfTokensText, linkLabel: "Upgrade my plan", url: `${portalUrl.replace(/\/+$/, "")}/plan` };
}

function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** An error's text form: its name, a colon, a blank and its message. */
function errorForm(error: unknown): string {
  if (typeof error === "object" && error !== null && "message" in error) {
    const e = error as { name?: unknown; message?: unknown };
    const name = typeof e.name === "string" ? e.name : "Error";
    return `${name}: ${typeof e.message === "string" ? e.message : ""}`;
  }
  return String(error);
}

// ---------------------------------------------------------------------------

/** One dictation, from its press to its return to idle. */
interface Run {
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

export class DictationController {
  private phase: Phase = "idle";
  private run: Run | null = null;
  /** The last dictation, current or not: the one the saving operations work on. */
  private last: Run | null = null;
  private pendingPress: Trigger | null = null;
  private loopbackWarnedAt = 0;
  /** The start of the latest dictation, settled or not; never fails. */
  private lastStart: Promise<void> = Promise.resolve();
  private readonly deps: DictationDeps;
  private readonly mono: () => number;

  constructor(deps: DictationDeps) {
    this.deps = deps;
    this.mono = deps.monotonic ?? (() => deps.timers.now());
  }

  get busy(): boolean {
    return this.phase !== "idle";
  }

  /** Where the dictation stands. */
  get currentPhase(): Phase {
    return this.phase;
  }

  /** The id of the copy of the recording saved at the last release, while it is kept. */
  get eagerSavedId(): string | null {
    return this.last?.eagerSavedId ?? null;
  }

  // -------------------------------------------------------------------------
  // Small senders

  private log(line: string): void {
    this.deps.ui.log(line);
  }

  private pillState(state: "starting" | "listening" | "finishing" | "idle"): void {
    this.deps.ui.setState(state);
    this.deps.host.emit("pill-state", state).catch(() => undefined);
  }

  private notice(notice: PillNotice): void {
    this.deps.host.emit("pill-notice", notice).catch(() => undefined);
  }

  private queued(): void {
    this.deps.host.emit("pill-queued").catch(() => undefined);
  }

  private result(text: string): void {
    this.deps.ui.showResult(text, text);
  }

  private inject(text: string): Promise<unknown> {
    return this.deps.host.invoke("inject_text", { text });
  }

  private sleep(ms: number): Promise<void> {
    return new Promise((resolve) => this.deps.timers.setTimeout(resolve, ms));
  }

  private report(message: string, source: string, metadata: Record<string, unknown>): void {
    this.deps.reportFault(new Error(message), source, metadata);
  }

  private current(run: Run): boolean {
    return this.run === run;
  }

  private reason(): RefusalReason {
    return this.deps.liveEngineReason ? this.deps.liveEngineReason() : "disconnected";
  }

  private sessionParams(settings: AppSettings): StartParams {
    const mode = settings.default_mode;
    const model = isBuiltinMode(mode) ? modelForMode(mode, settings.asr_model) : settings.asr_model;
    const params: StartParams = { mode, model, client: "desktop" };
    if (settings.active_ai_mode_id !== "") params.aiModeId = settings.active_ai_mode_id;
    return params;
  }

  private newRun(trigger: Trigger, client: DictationClient, settings: AppSettings, sayWord: boolean): Run {
    let end: () => void = () => undefined;
    const ended = new Promise<void>((resolve) => {
      end = resolve;
    });
    const run: Run = {
      ended,
      end,
      trigger,
      pressedAt: this.deps.timers.now(),
      client,
      mode: settings.default_mode,
      sayWord,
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
    this.phase = "listening";
    this.run = run;
    this.last = run;
    return run;
  }

  // -------------------------------------------------------------------------
  // Press

  async onDown(trigger: Trigger = "hold"): Promise<void> {
    if (this.phase === "finishing") {
      this.pendingPress = trigger;
      this.queued();
      this.log("press queued, starting when this dictation lands");
      return;
    }
    if (this.phase === "listening") return;

    const settings = this.deps.getSettings();
    if (settings.app_disabled) {
      this.log("Mirevo is off, turn it back on in Settings");
      this.notice(settingsNotice(pausedText, "Open Settings"));
      return;
    }

    let client = this.deps.pickClient() ?? null;
    if (!client) {
      const reason = this.reason();
      if (reason === "disconnected" || reason === "engine_down") client = this.deps.clientForReconnect?.() ?? null;
      if (!client) {
        this.result(refusalText(reason) ?? reason);
        this.log(`dictation blocked: ${reason}`);
        this.notice(refusalNotice(reason));
        return;
      }
      this.log(`engine socket down, reconnecting on demand for this press (reason ${reason})`);
    }

    const ui = this.deps.ui;
    if (ui.entitlementBlocked()) {
      this.notice(outOfTokensNotice(this.deps.portalUrl));
      if (!ui.entitlementRetryDue()) {
        this.log("press refused: out of tokens (card shown, next probe within 30s)");
        return;
      }
    }

    const run = this.newRun(trigger, client, settings, false);
    this.deps.capture.setAlwaysWarm(settings.warm_mic);
    this.pillState("starting");
    const previous = this.lastStart;
    const gate = this.start(run, settings, previous).finally(() => {
      run.startGate = null;
    });
    run.startGate = gate;
    this.lastStart = gate;
    await gate;
  }

  onTogglePress(): Promise<void> {
    return this.phase === "listening" ? this.onUp("toggle") : this.onDown("toggle");
  }

  // -------------------------------------------------------------------------
  // Start

  /** The session and the microphone together; settles without failing. */
  private async start(run: Run, settings: AppSettings, previous: Promise<void>): Promise<void> {
    const watch = this.mono();
    const elapsed = () => Math.round(this.mono() - watch);
    let sessionMs = 0;
    let micMs = 0;
    let firstAudio = false;
    let audioCame: () => void = () => undefined;
    const firstAudioCame = new Promise<void>((resolve) => {
      audioCame = resolve;
    });

    const params = this.sessionParams(settings);
    // A client that throws at once fails like one that answers with a failure.
    const session = Promise.resolve().then(() => run.client.start(params)).then((id) => {
      sessionMs = elapsed();
      this.log(`session created in ${sessionMs}ms`);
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
        this.log(`piece sent \u00b7 ${audio}ms audio`);
      } else {
        waiting.push(wav);
        this.log(`piece buffered \u00b7 ${audio}ms audio (session pending)`);
      }
    };
    const onLevel: LevelHandler = (rms) => {
      if (!firstAudio) {
        firstAudio = true;
        audioCame();
        const sessionPart = sessionMs === 0 ? "session pending" : `session ${sessionMs}ms`;
        this.log(`press\u2192capturing ${elapsed()}ms (mic open ${micMs}ms, ${sessionPart})`);
        if (this.current(run) && this.phase === "listening") {
          this.pillState("listening");
          this.deps.host.invoke("set_tray_state", { state: "listening" }).catch(() => undefined);
        }
      }
      if (this.current(run) && !run.released) this.deps.host.emit("pill-level", rms).catch(() => undefined);
    };

    try {
      // A cancelled start still opening the microphone keeps it until it
      // settles and closes it; this start opens it only after that.
      await previous;
      if (!this.current(run)) return await this.abandon(run, session);
      const deviceId = settings.input_device_id;
      await this.deps.capture.start(onPiece, deviceId, onLevel);
      micMs = elapsed();
      if (!this.current(run)) return await this.abandon(run, session);

      if (!firstAudio) {
        await Promise.race([firstAudioCame, run.ended, this.sleep(dictationLimits.captureWatchdogMs)]);
        if (!this.current(run)) return await this.abandon(run, session);
        if (!firstAudio && this.phase === "listening") {
          this.log(`no capture ${elapsed()}ms after start; re-opening the mic cold`);
          try {
            await this.deps.capture.reopenCold(deviceId, onLevel);
          } catch (error) {
            this.deps.reportFault(error, "desktop.captureWatchdogReopen", { micMs });
          }
          if (!this.current(run)) return await this.abandon(run, session);
        }
      }

      if (this.deps.capture.usedFallbackDevice) {
        this.deps.ui.micMessage("Your chosen microphone isn\u2019t available, using the default one.");
        this.log("chosen mic unavailable \u2192 fell back to the default");
      }

      await this.loopbackGuard(run);
      if (!this.current(run)) return await this.abandon(run, session);

      const id = await Promise.race([session, run.ended.then(() => null)]);
      if (id === null || !this.current(run)) return await this.abandon(run, session);
      run.sessionId = id;
      run.appendSessionId = id;
      run.lastAppendSeq = -1;
      run.injectedSoFar = "";
      run.appendChain = Promise.resolve();
      run.appendInjectFailed = false;
      run.suppressAppend = this.deps.scratchpad.isArmed() || this.deps.triggers().length > 0;
      for (const wav of waiting) run.client.sendAudio(id, wav);
      if (waiting.length > 0) this.log(`flushed ${waiting.length} buffered piece(s) into the session`);
      waiting.length = 0;
    } catch (error) {
      if (!this.current(run)) return this.abandon(run, session);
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
    const label = this.deps.capture.activeInputLabel();
    let inputs: AudioInput[];
    try {
      inputs = await this.deps.listInputs();
    } catch {
      // Without the list the input cannot be judged; the dictation goes on.
      return;
    }
    if (!this.current(run)) return;
    const kind = classifyActiveInput(label, inputs);
    if (kind === "loopback_only") {
      this.log(`\u2717 only a loopback input available (${label}) - refusing`);
      throw new LoopbackOnlyError(label);
    }
    if (kind === "loopback_but_real_mic") {
      const now = this.deps.timers.now();
      if (now - this.loopbackWarnedAt > dictationLimits.loopbackWarnEveryMs) {
        this.loopbackWarnedAt = now;
        this.log(`\u26a0 recording through a loopback device: ${label} (a real mic is available)`);
        this.notice(settingsNotice(loopbackWarnText, "Choose microphone", true));
      }
    }
  }

  private async startFailed(run: Run, error: unknown): Promise<void> {
    if (isLoopbackOnlyError(error)) {
      const label = (error as { activeLabel?: unknown }).activeLabel;
      this.log(`\u2717 dictation refused: only a loopback available (${String(label)})`);
      this.deps.ui.micMessage(micErrorText("loopback_only"));
      this.notice(micNotice("loopback_only"));
    } else if (isMicError(error)) {
      const kind = micErrorKind(error);
      this.log(`\u2717 mic failed (${kind}): ${errorForm(error)}`);
      this.deps.ui.micMessage(micErrorText(kind));
      this.notice(micNotice(kind));
      if (kind !== "permission_blocked" && kind !== "no_device") {
        this.deps.reportFault(error, "desktop.dictationStart", { trigger: run.trigger, micProblem: kind });
      }
    } else {
      const now = this.deps.timers.now();
      const saveResult = await this.persist(run, `pending-${now}`, now - run.pressedAt, true);
      this.log(`\u2717 dictation start failed (not a mic fault): ${errorMessage(error)} - recording ${saveResult}`);
      const text = saveResult === "saved" ? savedText : saveResult === "failed" ? storageText : refusalText("disconnected")!;
      this.notice(settingsNotice(text, "Open Mirevo"));
      this.deps.reportFault(error, "desktop.dictationStart", { trigger: run.trigger, micProblem: "none", saveResult });
    }
    if (this.current(run)) await this.abort();
  }

  // -------------------------------------------------------------------------
  // Release

  async onUp(source: ReleaseSource = "ui"): Promise<void> {
    const run = this.run;
    if (this.phase !== "listening" || !run) {
      if (source === "hold" && this.pendingPress === "hold") {
        this.pendingPress = null;
        this.log("queued hold released early, dropped");
      }
      return;
    }
    if (source === "hold" && run.trigger === "toggle") return;
    const held = this.deps.timers.now() - run.pressedAt;
    if (run.startGate) {
      await run.startGate;
      if (!this.current(run) || this.phase !== "listening") return;
    }
    if (run.trigger === "hold" && held < dictationLimits.minHoldMs) {
      this.log(`tap ${held}ms, cancelled`);
      await this.abort();
      return;
    }

    this.phase = "finishing";
    run.released = true;
    this.pillState("finishing");
    await this.deps.capture.stop(true);
    if (!this.current(run) || this.phase !== "finishing") return;

    const recordingId = `pending-${run.sessionId ?? String(this.deps.timers.now())}`;
    run.eagerSavedId = null;
    run.eagerWrite = this.eagerSave(run, recordingId, held);

    if (this.deps.capture.didUseRawFallback()) {
      this.log("soft speech the cutter dropped was rescued from the raw capture (Bug-3 fallback)");
      const peakRms = Math.round(this.deps.capture.peakCaptureRms() * 1000) / 1000;
      this.report("pause-cutter dropped a soft utterance; raw audio rescued", "desktop.captureRawFallback", {
        peakRms,
        heldMs: held,
      });
    }

    const sessionId = run.sessionId;
    run.sessionId = null;
    if (sessionId === null) return this.releasedWithoutSession(run, recordingId, held);

    run.streamingSessionId = sessionId;
    run.lastDeltaSeq = -1;
    const commitWatch = this.mono();
    let final: EngineFinal;
    try {
      final = await run.client.commit(sessionId);
    } catch (error) {
      // A dictation cancelled while it waited has been let go: its answer changes nothing.
      if (this.current(run)) await this.commitFailed(run, error, sessionId, held);
      return;
    }
    if (!this.current(run)) return;
    await this.deliver(run, sessionId, final, held, commitWatch);
  }

  private async releasedWithoutSession(run: Run, recordingId: string, held: number): Promise<void> {
    const eagerId = await run.eagerWrite;
    const saveResult: SaveResult = eagerId !== null ? "saved" : await this.persist(run, recordingId, held, true);
    run.recording.length = 0;
    if (!this.current(run)) return;
    if (saveResult === "saved") {
      this.result(savedText);
      this.queued();
    } else if (saveResult === "failed") {
      this.result(storageText);
    }
    this.report(
      `dictation released with no session (engine likely still warming); recording ${saveResult}`,
      saveResult === "failed" ? "desktop.dictationNoSession" : "desktop.dictationNoSession.saved",
      { heldMs: held, saveResult },
    );
    await this.toIdle();
  }

  private async deliver(run: Run, sessionId: string, final: EngineFinal, held: number, commitWatch: number): Promise<void> {
    run.streamingSessionId = null;
    run.appendSessionId = null;
    await run.appendChain;
    if (!this.current(run)) return;
    const streamed = run.injectedSoFar;
    const trigger = matchTrigger(final.text, this.deps.triggers());
    if (trigger) this.log("voice trigger expanded");
    const text = trigger ? trigger.block : final.text;
    const typed = isolateLatinRuns(text);
    const arrival = Math.round(this.mono() - commitWatch);

    let heldBack = false;
    let typingError: unknown = null;
    const typeIt = async (what: string) => {
      try {
        await this.inject(what);
      } catch (error) {
        typingError = error;
      }
    };
    if (this.deps.scratchpad.isArmed()) {
      this.deps.scratchpad.append(text);
    } else if (run.appendInjectFailed) {
      this.deps.pasteLast.keep(typed);
      this.queued();
      this.log("append: a streamed piece failed to inject; kept the field, full result in History + paste-last");
      heldBack = true;
    } else if (streamed !== "") {
      const rest = streamedRemainder(streamed, text);
      if (rest === null) this.log("append: final diverged from streamed prefix; kept streamed text, full result in History");
      else if (rest !== "") await typeIt(isolateRemainder(text, rest));
      this.deps.pasteLast.keep(typed);
    } else {
      await typeIt(typed);
      this.deps.pasteLast.keep(typed);
    }

    const total = Math.round(this.mono() - commitWatch);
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
      this.result(`Couldn\u2019t type the text (${message}). Press the paste-last key to type it.`);
      this.log(`\u2717 ${label}: typing the result failed (${message}); kept for paste-last (engine ${engineMs}ms${suffix})`);
      this.deps.reportFault(typingError, "desktop.dictationInject", { sessionId });
    } else if (heldBack) {
      this.result(`ready after ${Math.round(arrival / 1000)}s, kept in History instead of typing over your work`);
      this.log(
        `\u2713 ${label}: result arrived ${arrival}ms after release, HELD (History + paste-last), not typed (engine ${engineMs}ms${suffix})`,
      );
    } else {
      this.result(`held ${held}ms \u00b7 landed in ${total}ms \u00b7 ${label}`);
      this.log(`\u2713 ${label}: injected ${typed.length} chars in ${total}ms (engine ${engineMs}ms${suffix})`);
    }

    const sessionResult: SessionResult = {
      sessionId,
      text: final.text,
      mode: run.mode,
      at: this.deps.timers.now(),
      durationMs: final.duration_ms,
    };
    this.handOut(sessionResult);
    run.recording.length = 0;
    await this.clearEagerCopy(run);
    if (this.current(run)) await this.toIdle();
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
        this.deps.reportFault(error, source);
      }
    }
  }

  private async commitFailed(run: Run, error: unknown, sessionId: string, held: number): Promise<void> {
    const message = errorMessage(error);
    const code = engineErrorCode(message);
    this.log(`\u2717 ${message}`);
    const timedOut = /timed out waiting for the engine/i.test(message);
    // The eager copy is written first, so the record saved here replaces it.
    await run.eagerWrite;
    const saveResult = await this.persist(run, `pending-${sessionId}`, held, !timedOut);
    if (!this.current(run)) return;
    if (saveResult === "saved") this.result(timedOut ? timedOutText : savedText);
    else if (saveResult === "failed") this.result(storageText);
    else if (/no speech|microphone|not signed in|switchboard connection lost/i.test(message)) this.result(message);
    else this.result(engineErrorText(code));

    if (code === "NOT_ENTITLED") {
      this.deps.ui.setEntitlementBlock(outOfTokensText);
      this.notice(outOfTokensNotice(this.deps.portalUrl));
      this.deps.host.invoke("set_tray_state", { state: "idle" }).catch(() => undefined);
    } else if (saveResult === "failed") {
      this.notice(settingsNotice(storageText, "Open Mirevo"));
    }
    if (code !== "NOT_ENTITLED" && !/no speech/i.test(message)) {
      this.deps.reportFault(error, "desktop.dictationCommit", {
        sessionId,
        heldMs: held,
        trigger: run.trigger,
        saveResult,
      });
    }
    await this.toIdle();
  }

  // -------------------------------------------------------------------------
  // Streamed text

  onDelta(sessionId: string, seq: number, text: string): void {
    const run = this.run;
    if (!run || !acceptDelta(run.streamingSessionId, run.lastDeltaSeq, { sessionId, seq })) return;
    run.lastDeltaSeq = seq;
    this.deps.host.emit("pill-delta", text).catch(() => undefined);
  }

  onAppend(sessionId: string, seq: number, text: string): void {
    const run = this.run;
    if (!run || run.suppressAppend) return;
    const inOrder = run.appendSessionId !== null && sessionId === run.appendSessionId && seq > run.lastAppendSeq;
    if (!inOrder) return;
    // A piece left out would leave a hole in the typed text: from a mixed
    // piece or a missing one on, everything waits for the final.
    if (!acceptAppend(run.appendSessionId, run.lastAppendSeq, { sessionId, seq, text })) {
      run.suppressAppend = true;
      this.log("append: piece is mixed-script; switching to the atomic final");
      return;
    }
    if (run.lastAppendSeq !== -1 && seq !== run.lastAppendSeq + 1) {
      run.suppressAppend = true;
      this.log(`append: piece ${seq} came after ${run.lastAppendSeq}, one is missing; switching to the atomic final`);
      return;
    }
    run.lastAppendSeq = seq;
    const addition = run.injectedSoFar === "" ? text : ` ${text}`;
    const accumulation = run.injectedSoFar + addition;
    if (isMixedScript(accumulation)) {
      run.suppressAppend = true;
      this.log("append: accumulation would be mixed-script; switching to the atomic final");
      return;
    }
    run.injectedSoFar = accumulation;
    const piece = isolateLatinRuns(addition);
    run.appendChain = run.appendChain.then(async () => {
      try {
        await this.inject(piece);
      } catch (error) {
        run.appendInjectFailed = true;
        this.log(`append inject failed (${errorMessage(error)}); the final will keep everything in History`);
      }
    });
  }

  // -------------------------------------------------------------------------
  // Saving the recording

  private async persist(run: Run | null, id: string, durationMs: number, autoRetry: boolean): Promise<SaveResult> {
    const pieces = run?.recording ?? [];
    const wav = mergeWavPieces(pieces);
    pieces.length = 0;
    if (wav.length <= wavHeaderBytes) return "none";
    const saved = await this.save(run, id, wav, durationMs, autoRetry);
    if (saved) {
      this.log(`\u2713 recording SAVED locally (${wav.length} bytes); will transcribe on reconnect`);
      return "saved";
    }
    this.log(`\u2717 recording could NOT be saved locally (${wav.length} bytes); storage unavailable`);
    return "failed";
  }

  private async save(run: Run | null, id: string, wav: Uint8Array, durationMs: number, autoRetry: boolean): Promise<boolean> {
    const record: PendingRecording = {
      id,
      wav,
      mode: run?.mode ?? this.deps.getSettings().default_mode,
      createdAt: this.deps.timers.now(),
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
    await this.sleep(0);
    const wav = mergeWavPieces(run.recording);
    if (wav.length <= wavHeaderBytes) return null;
    if (!(await this.save(run, id, wav, durationMs, true))) return null;
    run.eagerSavedId = id;
    this.log(`\u2713 recording eagerly saved to disk (${wav.length} bytes) - safe until transcribed`);
    return id;
  }

  /** Removes the run's eager copy, after its write when that is still going on; the log says why it went. */
  private async clearEagerCopy(run: Run, why: "transcribed" | "cancelled" = "transcribed"): Promise<void> {
    if (run.eagerWrite) await run.eagerWrite;
    const id = run.eagerSavedId;
    run.eagerSavedId = null;
    if (id === null) return;
    try {
      await this.deps.store.removeRecording(id);
      this.log(why === "transcribed" ? "eager disk copy removed - transcription confirmed" : "eager disk copy removed - dictation cancelled");
    } catch {
      // The retry finds the copy and the engine transcribes it again at worst.
    }
  }

  persistRecordingIfAny(id: string, durationMs: number, autoRetry = true): Promise<SaveResult> {
    return this.persist(this.last, id, durationMs, autoRetry);
  }

  eagerSaveRecording(id: string, durationMs: number): Promise<string | null> {
    if (!this.last) return Promise.resolve(null);
    const run = this.last;
    run.eagerSavedId = null;
    run.eagerWrite = this.eagerSave(run, id, durationMs);
    return run.eagerWrite;
  }

  clearEagerSave(): Promise<void> {
    return this.last ? this.clearEagerCopy(this.last) : Promise.resolve();
  }

  // -------------------------------------------------------------------------
  // Cancel, abort and idle

  /** The engine said the account has no tokens left: block, say so, and cancel. */
  onEntitlementError(): Promise<void> {
    this.deps.ui.setEntitlementBlock(engineErrorText("NOT_ENTITLED"));
    this.notice(outOfTokensNotice(this.deps.portalUrl));
    return this.onCancel();
  }

  async onCancel(): Promise<void> {
    this.pendingPress = null;
    if (this.phase === "idle") return;
    this.log("escape, cancelled");
    await this.abort();
  }

  async abort(): Promise<void> {
    const run = this.run;
    const stopped = this.deps.capture.stop(false);
    if (run) {
      if (run.sessionId !== null) run.client.cancel(run.sessionId);
      run.sessionId = null;
      // A released dictation let go: its copy must not be transcribed again by a retry.
      if (run.released) {
        this.clearEagerCopy(run, "cancelled").catch(() => undefined);
      }
    }
    await this.toIdle();
    await stopped;
  }

  async toIdle(): Promise<void> {
    this.phase = "idle";
    this.run?.end();
    this.run = null;
    this.pillState("idle");
    try {
      await this.deps.host.invoke("set_tray_state", { state: "idle" });
    } catch (error) {
      this.deps.reportFault(error, "desktop.trayState", { state: "idle" });
    }
    const queued = this.pendingPress;
    if (queued !== null && this.phase === "idle") {
      this.pendingPress = null;
      this.log("starting the queued dictation");
      this.deps.timers.setTimeout(() => {
        this.onDown(queued).catch((error: unknown) => this.deps.reportFault(error, "desktop.dictationQueued"));
      }, 0);
    }
  }

  // -------------------------------------------------------------------------
  // Warm microphone, test paste, say a word

  async prewarmMic(): Promise<void> {
    if (this.phase !== "idle") return;
    const settings = this.deps.getSettings();
    this.deps.capture.setAlwaysWarm(settings.warm_mic);
    if (settings.warm_mic) await this.deps.capture.warmUp(settings.input_device_id);
  }

  async testPaste(delayMs = 3000): Promise<boolean> {
    if (this.phase !== "idle") return false;
    if (delayMs > 0) {
      this.log(`test paste in ${Math.round(delayMs / 1000)}s, focus the target app now`);
      await this.sleep(delayMs);
      // A dictation begun during the wait is not typed over.
      if (this.phase !== "idle") return false;
    }
    const text = isolateLatinRuns(testPasteText);
    try {
      await this.inject(text);
      this.deps.pasteLast.keep(text);
      this.deps.ui.showResult(testPasteText, "test paste");
      this.log("\u2713 test paste injected");
      return true;
    } catch (error) {
      this.log(`\u2717 test paste: ${errorMessage(error)}`);
      this.deps.reportFault(error, "desktop.testPaste");
      return false;
    }
  }

  async startSayWord(): Promise<void> {
    if (this.phase !== "idle") throw new Error("Mirevo is busy with another dictation.");
    const settings = this.deps.getSettings();
    if (settings.app_disabled) throw new Error("Mirevo is off. Turn it back on in Settings to try a word.");
    const client = this.deps.pickClient() ?? null;
    if (!client) {
      const reason = this.reason();
      throw new Error(refusalText(reason) ?? reason);
    }
    const run = this.newRun("toggle", client, settings, true);
    this.pillState("listening");
    this.deps.host.invoke("set_tray_state", { state: "listening" }).catch(() => undefined);
    const previous = this.lastStart;
    let settle: () => void = () => undefined;
    this.lastStart = new Promise<void>((resolve) => {
      settle = resolve;
    });
    try {
      const id = await client.start(this.sessionParams(settings));
      if (!this.current(run)) {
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
          if (this.current(run) && !run.released) this.deps.host.emit("pill-level", rms).catch(() => undefined);
        },
      );
      if (!this.current(run)) {
        await this.deps.capture.stop(false);
        throw new Error("Not recording.");
      }
    } catch (error) {
      this.deps.reportFault(error, "desktop.diagSayWordStart");
      if (this.current(run)) await this.abort();
      throw error;
    } finally {
      settle();
    }
  }

  async finishSayWord(): Promise<{ text: string; latencyMs: number }> {
    const run = this.run;
    if (this.phase !== "listening" || !run) throw new Error("Not recording.");
    this.phase = "finishing";
    run.released = true;
    this.pillState("finishing");
    try {
      await this.deps.capture.stop(true);
      const id = run.sessionId;
      run.sessionId = null;
      if (id === null) throw new Error("no speech captured");
      const final = await run.client.commit(id);
      return { text: final.text, latencyMs: final.latency_ms };
    } finally {
      if (this.current(run)) await this.toIdle();
    }
  }
}
