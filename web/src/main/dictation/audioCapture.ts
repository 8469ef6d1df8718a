// The main page's one microphone pipeline. It opens the chosen microphone
// (falling back to the default one), can keep it open between dictations,
// measures every block, feeds the pause cutter, turns each cut piece into a
// 16 kHz WAV for its owner, drains 250 ms at the end, and rescues soft speech
// the cutter dropped by handing out the raw recording instead.

import type { MicErrorKind } from "../shared/definitions";
import { PauseCutter, blockRms } from "./pauseCutter";
import { buildWav, downsample, pieceRate } from "./wav";

export const captureLimits = Object.freeze({
  drainMs: 250,
  rawFallbackMaxSamples: 60 * 48_000,
  rawFallbackMinRms: 0.02,
  blockSize: 4096,
});

// ---------------------------------------------------------------------------
// Microphone errors and the loopback guard

const micErrorKinds: Readonly<Record<string, MicErrorKind>> = Object.freeze({
  NotFoundError: "no_device",
  DevicesNotFoundError: "no_device",
  NotAllowedError: "permission_blocked",
  SecurityError: "permission_blocked",
  NotReadableError: "cant_open",
  TrackStartError: "cant_open",
  AbortError: "cant_open",
  OverconstrainedError: "device_gone",
  ConstraintNotSatisfiedError: "cant_open",
});

function errorName(error: unknown): string | undefined {
  if (typeof error !== "object" || error === null) return undefined;
  const name = (error as { name?: unknown }).name;
  return typeof name === "string" ? name : undefined;
}

export function isMicError(error: unknown): boolean {
  const name = errorName(error);
  return name !== undefined && Object.prototype.hasOwnProperty.call(micErrorKinds, name);
}

export function micErrorKind(error: unknown): MicErrorKind {
  const name = errorName(error);
  if (name !== undefined && Object.prototype.hasOwnProperty.call(micErrorKinds, name)) {
    return micErrorKinds[name] as MicErrorKind;
  }
  return "cant_open";
}

/** Parts of device labels that mark an input recording the computer's own sound. */
export const loopbackLabelParts: readonly string[] = Object.freeze([
  "stereo mix",
  "mono mix",
  "what u hear",
  "what you hear",
  "wave out",
  "loopback",
  "rec. playback",
  "voicemeeter",
  "cable output",
  "vb-audio",
  "virtual audio cable",
]);

export class LoopbackOnlyError extends Error {
  readonly activeLabel: string;
  readonly isLoopbackOnly = true as const;

  constructor(activeLabel: string) {
    super(`loopback-only: the only usable input is a loopback (${activeLabel})`);
    this.name = "LoopbackOnlyError";
    this.activeLabel = activeLabel;
  }
}

export function isLoopbackOnlyError(error: unknown): boolean {
  if (error instanceof LoopbackOnlyError) return true;
  return typeof error === "object" && error !== null && (error as { isLoopbackOnly?: unknown }).isLoopbackOnly === true;
}

export interface AudioInput {
  deviceId: string;
  label: string;
}

export function isLoopbackLabel(label: string | null | undefined): boolean {
  const l = (label ?? "").trim().toLowerCase();
  return l !== "" && loopbackLabelParts.some((part) => l.includes(part));
}

export function allInputsLoopback(inputs: readonly AudioInput[]): boolean {
  if (inputs.length === 0 || inputs.every((i) => (i.label ?? "").trim() === "")) return false;
  return inputs.every((i) => isLoopbackLabel(i.label));
}

export type ActiveInputClass = "ok" | "loopback_but_real_mic" | "loopback_only";

export function classifyActiveInput(label: string, inputs: readonly AudioInput[]): ActiveInputClass {
  if (!isLoopbackLabel(label)) return "ok";
  const realMic = inputs.some((i) => (i.label ?? "").trim() !== "" && !isLoopbackLabel(i.label));
  return realMic ? "loopback_but_real_mic" : "loopback_only";
}

// ---------------------------------------------------------------------------
// The media services the capture uses, narrowed to what it needs so that the
// capture runs against fakes in Node as well as against the browser's own.

export interface CaptureTrack {
  readonly label: string;
  readonly readyState: string;
  stop(): void;
  /** The device the track really comes from. */
  getSettings?(): { deviceId?: string };
}

export interface CaptureStream {
  getTracks(): CaptureTrack[];
  getAudioTracks(): CaptureTrack[];
}

export interface CaptureBlockEvent {
  readonly inputBuffer: { getChannelData(channel: number): Float32Array };
}

export interface CaptureNode {
  connect(destination: unknown): unknown;
  disconnect(): void;
}

export interface CaptureProcessor extends CaptureNode {
  onaudioprocess: ((event: CaptureBlockEvent) => void) | null;
}

export interface CaptureContext {
  readonly sampleRate: number;
  readonly state: string;
  readonly destination: unknown;
  resume(): Promise<void>;
  close(): Promise<void>;
  createMediaStreamSource(stream: CaptureStream): CaptureNode;
  createScriptProcessor(bufferSize: number, inputs: number, outputs: number): CaptureProcessor;
}

export interface MediaPlatform {
  getUserMedia(constraints: { audio: Record<string, unknown> }): Promise<CaptureStream>;
  enumerateDevices(): Promise<readonly { kind: string; deviceId: string; label: string }[]>;
  createAudioContext(): CaptureContext;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  warn(message: string): void;
}

export function browserMediaPlatform(): MediaPlatform {
  return {
    getUserMedia: (constraints) => navigator.mediaDevices.getUserMedia(constraints),
    enumerateDevices: () => navigator.mediaDevices.enumerateDevices(),
    createAudioContext: () => new AudioContext() as unknown as CaptureContext,
    setTimeout: (run, ms) => window.setTimeout(run, ms),
    clearTimeout: (handle) => window.clearTimeout(handle as number),
    warn: (message) => console.warn(message),
  };
}

export async function listAudioInputs(platform: MediaPlatform = browserMediaPlatform()): Promise<AudioInput[]> {
  try {
    const devices = await platform.enumerateDevices();
    return devices
      .filter((d) => d.kind === "audioinput" && d.deviceId !== "")
      .map((d) => ({ deviceId: d.deviceId, label: d.label }));
  } catch {
    return [];
  }
}

// ---------------------------------------------------------------------------
// The capture

export type PieceHandler = (wav: Uint8Array, ms: number) => void;
export type LevelHandler = (rms: number) => void;

function supersededError(): Error {
  const error = new Error("the microphone open was superseded by a newer one");
  error.name = "AbortError";
  return error;
}

export class AudioCapture {
  ctx: CaptureContext | null = null;
  stream: CaptureStream | null = null;
  source: CaptureNode | null = null;
  processor: CaptureProcessor | null = null;
  cutter: PauseCutter | null = null;
  inputRate = pieceRate;
  onPiece: PieceHandler = () => undefined;
  draining = false;
  peakRms = 0;
  rawFrames: Float32Array[] = [];
  rawSamples = 0;
  emittedThisCapture = 0;
  rawFallbackUsed = false;
  usedFallbackDevice = false;
  warmDeviceId = "";
  warmUsedFallback = false;
  alwaysWarm = false;

  private readonly platform: MediaPlatform;
  // Every open, teardown and start moves this on: an open that finishes after
  // a newer one began discards its stream, so only one stream is ever kept.
  private openGeneration = 0;
  // Every start, teardown and stop without drain moves this on: a pending
  // drain belongs to one capture and can never end the next one.
  private captureGeneration = 0;
  private drain: { timer: unknown; done: Promise<void>; settle: () => void } | null = null;

  constructor(platform: MediaPlatform = browserMediaPlatform()) {
    this.platform = platform;
  }

  setAlwaysWarm(on: boolean): void {
    this.alwaysWarm = on;
    if (!on && !this.processor) this.teardown();
  }

  warmStreamAlive(): boolean {
    const live = this.stream?.getAudioTracks().some((t) => t.readyState === "live") ?? false;
    return live && this.ctx !== null && this.ctx.state !== "closed";
  }

  isWarmReady(deviceId: string): boolean {
    return this.warmStreamAlive() && this.warmDeviceId === deviceId.trim();
  }

  async warmUp(deviceId: string): Promise<void> {
    if (!this.alwaysWarm || this.isWarmReady(deviceId)) return;
    try {
      await this.open(deviceId);
    } catch {
      // A warm-up that fails or was overtaken stays closed without a word (a
      // failed open leaves nothing of its own open); the press itself will
      // open the microphone and say what is wrong.
    }
  }

  async start(onPiece: PieceHandler, deviceId: string, onLevel?: LevelHandler): Promise<void> {
    this.onPiece = onPiece;
    if (this.processor) this.finish(null, false);
    this.captureGeneration++;
    const id = deviceId.trim();
    if (this.warmStreamAlive() && this.warmDeviceId === id && this.ctx) {
      this.usedFallbackDevice = this.warmUsedFallback;
      // Any open still in flight (a warm-up) must not add a second stream.
      const generation = ++this.openGeneration;
      if (this.ctx.state !== "running") await this.ctx.resume();
      if (generation !== this.openGeneration) throw supersededError();
    } else {
      await this.open(id);
    }
    const ctx = this.ctx;
    const stream = this.stream;
    if (!ctx || !stream) throw supersededError();

    this.inputRate = ctx.sampleRate;
    const cutter = new PauseCutter(this.inputRate);
    this.cutter = cutter;
    this.peakRms = 0;
    this.rawFrames = [];
    this.rawSamples = 0;
    this.emittedThisCapture = 0;
    this.rawFallbackUsed = false;

    const source = ctx.createMediaStreamSource(stream);
    const processor = ctx.createScriptProcessor(captureLimits.blockSize, 1, 1);
    processor.onaudioprocess = (event) => {
      // The processor writes nothing to its output, so nothing is heard.
      const block = event.inputBuffer.getChannelData(0);
      this.onBlock(cutter, block, onLevel);
    };
    source.connect(processor);
    processor.connect(ctx.destination);
    this.source = source;
    this.processor = processor;
  }

  async reopenCold(deviceId: string, onLevel?: LevelHandler): Promise<void> {
    this.teardown();
    await this.start(this.onPiece, deviceId, onLevel);
  }

  stop(drain: boolean): Promise<void> {
    if (this.drain) {
      if (drain) return this.drain.done;
      // A stop without drain cuts a pending drain short.
      const pending = this.drain;
      this.finish(null, false);
      return pending.done;
    }
    if (!drain || !this.processor) {
      this.finish(null, false);
      return Promise.resolve();
    }
    this.draining = true;
    const generation = this.captureGeneration;
    let settle: () => void = () => undefined;
    const done = new Promise<void>((resolve) => {
      settle = resolve;
    });
    const timer = this.platform.setTimeout(() => {
      if (generation !== this.captureGeneration) return;
      this.finish(this.cutter ? this.cutter.flushTail() : null, true);
    }, captureLimits.drainMs);
    this.drain = { timer, done, settle };
    return done;
  }

  activeInputLabel(): string {
    return this.stream?.getAudioTracks()[0]?.label ?? "";
  }

  peakCaptureRms(): number {
    return this.peakRms;
  }

  didUseRawFallback(): boolean {
    return this.rawFallbackUsed;
  }

  teardown(): void {
    this.openGeneration++;
    this.captureGeneration++;
    this.endDrain();
    this.draining = false;
    this.detachNodes();
    this.cutter = null;
    this.rawFrames = [];
    this.rawSamples = 0;
    this.closeStreamAndContext();
  }

  private onBlock(cutter: PauseCutter, block: Float32Array, onLevel: LevelHandler | undefined): void {
    const rms = blockRms(block);
    if (rms > this.peakRms) this.peakRms = rms;
    if (this.emittedThisCapture === 0 && this.rawSamples < captureLimits.rawFallbackMaxSamples) {
      this.rawFrames.push(block.slice());
      this.rawSamples += block.length;
    }
    if (onLevel && !this.draining) onLevel(rms);
    const piece = cutter.feed(block);
    if (piece) this.handOut(piece);
  }

  private handOut(samples: Float32Array): void {
    this.emittedThisCapture++;
    this.rawFrames = [];
    this.rawSamples = 0;
    const pcm = downsample(samples, this.inputRate, pieceRate);
    const ms = Math.round((pcm.length / pieceRate) * 1000);
    this.onPiece(buildWav(pcm, pieceRate), ms);
  }

  private shouldUseRawFallback(): boolean {
    return (
      this.emittedThisCapture === 0 && this.peakRms >= captureLimits.rawFallbackMinRms && this.rawSamples > 0
    );
  }

  private finish(tail: Float32Array | null, rawFallbackAllowed: boolean): void {
    this.captureGeneration++;
    this.draining = false;
    this.detachNodes();
    if (tail) {
      this.handOut(tail);
    } else if (rawFallbackAllowed && this.shouldUseRawFallback()) {
      const raw = new Float32Array(this.rawSamples);
      let offset = 0;
      for (const frame of this.rawFrames) {
        raw.set(frame, offset);
        offset += frame.length;
      }
      this.rawFrames = [];
      this.rawSamples = 0;
      this.rawFallbackUsed = true;
      this.handOut(raw);
      this.platform.warn("[engine] cutter dropped a soft utterance; flushed raw audio as a fallback piece");
    }
    this.rawFrames = [];
    this.rawSamples = 0;
    this.cutter = null;
    if (!(this.alwaysWarm && this.stream)) this.teardown();
    this.endDrain();
  }

  private endDrain(): void {
    const pending = this.drain;
    if (!pending) return;
    this.drain = null;
    this.platform.clearTimeout(pending.timer);
    pending.settle();
  }

  private detachNodes(): void {
    const { processor, source } = this;
    if (processor) processor.onaudioprocess = null;
    try {
      processor?.disconnect();
    } catch {
      // Already disconnected.
    }
    try {
      source?.disconnect();
    } catch {
      // Already disconnected.
    }
    this.processor = null;
    this.source = null;
  }

  private closeStreamAndContext(): void {
    const { stream, ctx } = this;
    this.stream = null;
    this.ctx = null;
    this.source = null;
    this.processor = null;
    this.cutter = null;
    if (stream) for (const track of stream.getTracks()) track.stop();
    if (ctx) ctx.close().catch(() => undefined);
  }

  /** Opens the microphone (the chosen one, else the default) and a context for it. */
  private async open(deviceId: string): Promise<void> {
    this.teardown();
    const generation = this.openGeneration;
    this.usedFallbackDevice = false;
    let usedFallback = false;
    const id = deviceId.trim();
    const constraints = { echoCancellation: true, noiseSuppression: true };
    let stream: CaptureStream | null = null;
    if (id !== "") {
      try {
        stream = await this.platform.getUserMedia({ audio: { ...constraints, deviceId: id } });
        // A device asked for as a preference that is gone is not an error to
        // the browser: it opens the default one instead, and says so only here.
        const opened = openedDevice(stream);
        if (opened !== undefined && opened !== id) usedFallback = true;
      } catch (error) {
        const name = errorName(error);
        if (name === "NotAllowedError" || name === "SecurityError") throw error;
        usedFallback = true;
      }
    }
    if (generation !== this.openGeneration) {
      stopStream(stream);
      throw supersededError();
    }
    stream ??= await this.platform.getUserMedia({ audio: constraints });
    if (generation !== this.openGeneration) {
      stopStream(stream);
      throw supersededError();
    }
    let ctx: CaptureContext;
    try {
      ctx = this.platform.createAudioContext();
    } catch (error) {
      stopStream(stream);
      throw error;
    }
    this.stream = stream;
    this.ctx = ctx;
    this.usedFallbackDevice = usedFallback;
    this.warmDeviceId = id;
    this.warmUsedFallback = usedFallback;
  }
}

/** The device id the stream's track reports, when it reports one. */
function openedDevice(stream: CaptureStream): string | undefined {
  const track = stream.getAudioTracks()[0];
  const reported = track?.getSettings?.().deviceId;
  return typeof reported === "string" && reported !== "" ? reported : undefined;
}

function stopStream(stream: CaptureStream | null): void {
  if (stream) for (const track of stream.getTracks()) track.stop();
}
