// The dictation controller on a fake clock, with a fake microphone, a fake
// engine client, a fake recordings store and fake backend calls, recording
// everything the controller does in the order it did it.

import { PasteLast } from "../../../src/main/dictation/delivery";
import type { SessionResult } from "../../../src/main/dictation/corrections";
import { DictationController } from "../../../src/main/dictation/dictationController";
import type { DictationCapture, DictationClient, DictationDeps } from "../../../src/main/dictation/dictationDeps";
import type { PendingRecording } from "../../../src/main/dictation/pendingRecordings";
import { normalizeSettings, type AppSettings, type RefusalReason, type VoiceTrigger } from "../../../src/main/shared/definitions";
import type { LevelHandler, PieceHandler } from "../../../src/main/dictation/captureTake";
import type { AudioInput } from "../../../src/main/dictation/micInputs";
import type { EngineFinal, StartParams } from "../../../src/main/dictation/engineFrames";
import { StatusUi } from "../../../src/main/shared/statusUi";
import { buildWav } from "../../../src/main/dictation/wav";
import { FakeClock } from "./fakeClock";

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}

export function deferred<T>(): Deferred<T> {
  let resolve: (value: T) => void = () => undefined;
  let reject: (error: unknown) => void = () => undefined;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  promise.catch(() => undefined);
  return { promise, resolve, reject };
}

/** A WAV piece of `ms` milliseconds of sound. */
export function wavOf(ms: number, level = 0.2): Uint8Array {
  return buildWav(new Float32Array(16 * ms).fill(level), 16_000);
}

export class FakeCapture implements DictationCapture {
  usedFallbackDevice = false;
  label = "Microphone (USB)";
  rawFallback = false;
  /** Whether a level comes as soon as the microphone runs. */
  audioAtOnce = true;
  /** Pieces the drain cuts, handed out as it ends. */
  drainPieces: Uint8Array[] = [];
  startFailure: Error | null = null;
  starts = 0;
  reopens = 0;
  stops: boolean[] = [];
  warm = false;
  warmedOn: string[] = [];
  onPiece: PieceHandler = () => undefined;
  onLevel: LevelHandler | undefined;
  running = false;
  gate: Deferred<void> | null = null;

  constructor(private readonly clock: FakeClock) {}

  setAlwaysWarm(on: boolean): void {
    this.warm = on;
  }

  warmUp(deviceId: string): Promise<void> {
    this.warmedOn.push(deviceId);
    return Promise.resolve();
  }

  async start(onPiece: PieceHandler, _deviceId: string, onLevel?: LevelHandler): Promise<void> {
    this.starts++;
    if (this.gate) await this.gate.promise;
    if (this.startFailure) throw this.startFailure;
    this.onPiece = onPiece;
    this.onLevel = onLevel;
    this.running = true;
    if (this.audioAtOnce) onLevel?.(0.1);
  }

  reopenCold(_deviceId: string, onLevel?: LevelHandler): Promise<void> {
    this.reopens++;
    this.onLevel = onLevel;
    onLevel?.(0.2);
    return Promise.resolve();
  }

  stop(drain: boolean): Promise<void> {
    this.stops.push(drain);
    if (!drain || !this.running) {
      this.running = false;
      return Promise.resolve();
    }
    return new Promise((resolve) =>
      this.clock.setTimeout(() => {
        if (!this.running) return resolve();
        for (const wav of this.drainPieces) this.onPiece(wav, (wav.length - 44) / 32);
        this.running = false;
        resolve();
      }, 250),
    );
  }

  activeInputLabel(): string {
    return this.label;
  }

  peakCaptureRms(): number {
    return 0.01234;
  }

  didUseRawFallback(): boolean {
    return this.rawFallback;
  }

  /** The microphone cuts a piece. */
  piece(ms: number): Uint8Array {
    const wav = wavOf(ms);
    this.onPiece(wav, ms);
    return wav;
  }
}

export class FakeClient implements DictationClient {
  readonly started: { id: string; params: StartParams }[] = [];
  readonly sent: [string, number][] = [];
  readonly cancelled: string[] = [];
  readonly commits = new Map<string, Deferred<EngineFinal>>();
  /** When set, start waits for it; otherwise it answers at once. */
  startGate: Deferred<void> | null = null;
  startFailure: Error | null = null;
  private counter = 0;

  constructor(private readonly prefix = "lm-s") {}

  async start(params: StartParams): Promise<string> {
    this.counter++;
    const id = `${this.prefix}${this.counter}`;
    this.started.push({ id, params });
    if (this.startGate) await this.startGate.promise;
    if (this.startFailure) throw this.startFailure;
    return id;
  }

  sendAudio(sessionId: string, wav: Uint8Array): void {
    this.sent.push([sessionId, (wav.length - 44) / 32]);
  }

  commit(sessionId: string): Promise<EngineFinal> {
    const d = deferred<EngineFinal>();
    this.commits.set(sessionId, d);
    return d.promise;
  }

  cancel(sessionId: string): void {
    this.cancelled.push(sessionId);
  }

  /** The engine answers the session's commit. */
  final(sessionId: string, text: string, extra: Partial<EngineFinal> = {}): void {
    const commit = this.commits.get(sessionId);
    if (!commit) throw new Error(`no commit of ${sessionId}`);
    commit.resolve({ type: "transcript.final", session_id: sessionId, text, latency_ms: 420, duration_ms: 1500, ...extra });
  }

  fail(sessionId: string, message: string): void {
    const commit = this.commits.get(sessionId);
    if (!commit) throw new Error(`no commit of ${sessionId}`);
    commit.reject(new Error(message));
  }
}

export interface RigOptions {
  settings?: Partial<AppSettings>;
  client?: FakeClient | null;
  reason?: RefusalReason;
  reconnect?: FakeClient | null;
  inputs?: AudioInput[];
  triggers?: VoiceTrigger[];
  capture?: (clock: FakeClock) => FakeCapture;
}

export type Call = [string, unknown];

export class Rig {
  readonly clock = new FakeClock();
  readonly capture: FakeCapture;
  client: FakeClient | null;
  /** When set, the client every press takes instead of `client`. */
  realClient: DictationClient | null = null;
  reconnect: FakeClient | null;
  reason: RefusalReason;
  settings: AppSettings;
  inputs: AudioInput[];
  triggers: VoiceTrigger[];
  /** Backend commands and page events, in order. */
  readonly calls: Call[] = [];
  readonly logs: string[] = [];
  readonly results: string[] = [];
  readonly states: string[] = [];
  readonly micMessages: string[] = [];
  readonly faults: { source: string; message: string; metadata: unknown }[] = [];
  readonly sessions: SessionResult[] = [];
  readonly saved = new Map<string, PendingRecording>();
  readonly removed: string[] = [];
  saveWorks = true;
  injectFailure: string | null = null;
  /** How long each `inject_text` takes on the clock; 0 answers at once. */
  injectMs = 0;
  /** Called with each backend command as it is invoked. */
  onInvoke: (name: string) => void = () => undefined;
  trayFailure: string | null = null;
  scratchpadArmed = false;
  readonly scratchpad: string[] = [];
  readonly pasteLast: PasteLast;
  readonly statusUi: StatusUi;
  readonly ctl: DictationController;

  constructor(options: RigOptions = {}) {
    this.capture = options.capture ? options.capture(this.clock) : new FakeCapture(this.clock);
    this.client = options.client === undefined ? new FakeClient() : options.client;
    this.reconnect = options.reconnect ?? null;
    this.reason = options.reason ?? "disconnected";
    this.settings = normalizeSettings({ ...options.settings });
    this.inputs = options.inputs ?? [{ deviceId: "mic", label: "Microphone (USB)" }];
    this.triggers = options.triggers ?? [];
    this.statusUi = new StatusUi({
      byId: () => null,
      invoke: () => Promise.resolve(null),
      emit: () => Promise.resolve(),
      now: this.clock.now,
    });
    const invoke = (name: string, args: Record<string, unknown>): Promise<unknown> => {
      this.onInvoke(name);
      this.calls.push([name, name === "inject_text" ? args["text"] : args["state"]]);
      if (name === "inject_text" && this.injectFailure) return Promise.reject(new Error(this.injectFailure));
      if (name === "inject_text" && this.injectMs > 0) {
        return new Promise((resolve) => this.clock.setTimeout(() => resolve(null), this.injectMs));
      }
      if (name === "set_tray_state" && this.trayFailure) return Promise.reject(new Error(this.trayFailure));
      return Promise.resolve(null);
    };
    this.pasteLast = new PasteLast((text) => invoke("inject_text", { text }));
    const ui = this.statusUi;
    const deps: DictationDeps = {
      getSettings: () => this.settings,
      pickClient: () => this.realClient ?? this.client,
      liveEngineReason: () => this.reason,
      clientForReconnect: () => this.reconnect,
      capture: this.capture,
      listInputs: () => Promise.resolve(this.inputs),
      store: {
        saveRecording: (record) => {
          if (!this.saveWorks) return Promise.resolve(false);
          this.saved.set(record.id, record);
          return Promise.resolve(true);
        },
        removeRecording: (id) => {
          this.removed.push(id);
          this.saved.delete(id);
          return Promise.resolve();
        },
      },
      timers: this.clock,
      ui: {
        setState: (state) => this.states.push(state),
        showResult: (_text, meta) => this.results.push(meta),
        micMessage: (text) => this.micMessages.push(text),
        log: (line) => this.logs.push(line),
        setEntitlementBlock: (text) => ui.setEntitlementBlock(text),
        entitlementBlocked: () => ui.entitlementBlocked(),
        entitlementRetryDue: () => ui.entitlementRetryDue(),
      },
      host: {
        invoke: invoke as DictationDeps["host"]["invoke"],
        emit: ((event: string, payload?: unknown) => {
          this.calls.push([event, payload ?? null]);
          return Promise.resolve();
        }),
      },
      reportFault: (error, source, metadata) =>
        this.faults.push({ source, message: error instanceof Error ? error.message : String(error), metadata }),
      sinks: {
        recordSessionStats: (r) => this.sessions.push(r),
        noteDictationResult: () => undefined,
        recordLocalDictation: () => undefined,
      },
      scratchpad: { isArmed: () => this.scratchpadArmed, append: (text) => this.scratchpad.push(text) },
      triggers: () => this.triggers,
      pasteLast: this.pasteLast,
      portalUrl: "https://portal.example/",
    };
    this.ctl = new DictationController(deps);
  }

  /** A press, and the turns of the event loop it takes to start. */
  async press(trigger: "hold" | "toggle" = "hold"): Promise<void> {
    this.ctl.onDown(trigger).catch((e: unknown) => this.faults.push({ source: "test", message: String(e), metadata: null }));
    await this.clock.advance(0);
  }

  async release(source: "hold" | "toggle" | "ui" = "hold", afterMs = 0): Promise<void> {
    await this.clock.advance(afterMs);
    this.ctl.onUp(source).catch((e: unknown) => this.faults.push({ source: "test", message: String(e), metadata: null }));
    await this.clock.advance(0);
  }

  /** A release after `heldMs`, through the 250 ms drain. */
  async releaseAndDrain(source: "hold" | "toggle" | "ui" = "hold", heldMs = 1000): Promise<void> {
    await this.release(source, heldMs);
    await this.clock.advance(250);
  }

  async cancel(): Promise<void> {
    this.ctl.onCancel().catch((e: unknown) => this.faults.push({ source: "test", message: String(e), metadata: null }));
    await this.clock.advance(0);
  }

  /** The client the current dictations run on. */
  get live(): FakeClient {
    if (!this.client) throw new Error("no client");
    return this.client;
  }

  /** The texts handed to inject_text, in order. */
  injected(): string[] {
    return this.calls.filter(([name]) => name === "inject_text").map(([, text]) => text as string);
  }

  events(name: string): unknown[] {
    return this.calls.filter(([n]) => n === name).map(([, payload]) => payload);
  }

  notices(): string[] {
    return this.events("pill-notice").map((n) => (n as { text: string }).text);
  }
}
