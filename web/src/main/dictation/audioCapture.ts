// The main page's one microphone pipeline. It opens the chosen microphone
// (falling back to the default one), can keep it open between dictations,
// measures every block, feeds the pause cutter, turns each cut piece into a
// 16 kHz WAV for its owner, drains 250 ms at the end, and rescues soft speech
// the cutter dropped by handing out the raw recording instead. The capture
// keeps the start, the stop with its drain and the warm microphone; its parts:
//
//   micStream.ts      the open stream and its audio context, one at a time
//   captureGraph.ts   the stream into the processor that hands on each block
//   captureTake.ts    one capture's audio: levels, peak, cutter, pieces, raw rescue
//   mediaPlatform.ts  the media services it uses, the browser's by default
//   micInputs.ts      the microphone's errors and the loopback guard

import { CaptureGraph } from "./captureGraph";
import { CaptureTake, captureLimits, type LevelHandler, type PieceHandler } from "./captureTake";
import { browserMediaPlatform, type MediaPlatform } from "./mediaPlatform";
import { MicStream, supersededError } from "./micStream";

export class AudioCapture {
  readonly mic: MicStream;
  readonly graph = new CaptureGraph();
  /** The latest capture's audio; its peak and rescue stay readable after the stop. */
  take: CaptureTake | null = null;
  onPiece: PieceHandler = () => undefined;
  draining = false;
  usedFallbackDevice = false;
  alwaysWarm = false;

  private readonly platform: MediaPlatform;
  // Every start, teardown and stop without drain moves this on: a pending
  // drain belongs to one capture and can never end the next one.
  private captureGeneration = 0;
  private drain: { timer: unknown; done: Promise<void>; settle: () => void } | null = null;

  constructor(platform: MediaPlatform = browserMediaPlatform()) {
    this.platform = platform;
    this.mic = new MicStream(platform);
  }

  setAlwaysWarm(on: boolean): void {
    this.alwaysWarm = on;
    if (!on && !this.graph.attached()) this.teardown();
  }

  warmStreamAlive(): boolean {
    return this.mic.alive();
  }

  isWarmReady(deviceId: string): boolean {
    return this.mic.isWarmFor(deviceId.trim());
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
    if (this.graph.attached()) this.finish(false);
    this.captureGeneration++;
    const id = deviceId.trim();
    if (this.mic.isWarmFor(id)) {
      this.usedFallbackDevice = this.mic.warmUsedFallback;
      await this.mic.resumeWarm();
    } else {
      await this.open(id);
    }
    const { ctx, stream } = this.mic;
    if (!ctx || !stream) throw supersededError();

    const take = new CaptureTake({
      inputRate: ctx.sampleRate,
      onPiece: (wav, ms) => this.onPiece(wav, ms),
      warn: (message) => this.platform.warn(message),
    });
    this.take = take;
    this.graph.attach(ctx, stream, captureLimits.blockSize, (block) => {
      const rms = take.measure(block);
      if (onLevel && !this.draining) onLevel(rms);
      take.feed(block);
    });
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
      this.finish(false);
      return pending.done;
    }
    if (!drain || !this.graph.attached()) {
      this.finish(false);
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
      this.finish(true);
    }, captureLimits.drainMs);
    this.drain = { timer, done, settle };
    return done;
  }

  activeInputLabel(): string {
    return this.mic.activeLabel();
  }

  peakCaptureRms(): number {
    return this.take?.peakRms ?? 0;
  }

  didUseRawFallback(): boolean {
    return this.take?.rawFallbackUsed ?? false;
  }

  teardown(): void {
    this.captureGeneration++;
    this.endDrain();
    this.draining = false;
    this.graph.detach();
    this.take?.drop();
    this.mic.close();
  }

  /** Ends the capture: after a drain, its tail or rescued raw audio goes out. */
  private finish(drained: boolean): void {
    this.captureGeneration++;
    this.draining = false;
    this.graph.detach();
    this.take?.end(drained);
    if (!(this.alwaysWarm && this.mic.stream)) this.teardown();
    this.endDrain();
  }

  private endDrain(): void {
    const pending = this.drain;
    if (!pending) return;
    this.drain = null;
    this.platform.clearTimeout(pending.timer);
    pending.settle();
  }

  /** Opens the microphone afresh: whatever was open is closed first. */
  private async open(deviceId: string): Promise<void> {
    this.teardown();
    this.usedFallbackDevice = false;
    this.usedFallbackDevice = await this.mic.open(deviceId);
  }
}
