// One capture's audio, from its start to its stop: each block's level, the
// peak, the pause cutter it feeds, each cut piece handed out as a 16 kHz WAV,
// and the raw copy kept until the first piece, which rescues soft speech the
// cutter dropped.

import { PauseCutter, blockRms } from "./pauseCutter";
import { buildWav, downsample, pieceRate } from "./wav";

export const captureLimits = Object.freeze({
  drainMs: 250,
  rawFallbackMaxSamples: 60 * 48_000,
  rawFallbackMinRms: 0.02,
  blockSize: 4096,
});

export type PieceHandler = (wav: Uint8Array, ms: number) => void;
export type LevelHandler = (rms: number) => void;

export interface CaptureTakeDeps {
  /** The input's sample rate. */
  inputRate: number;
  /** Takes each piece cut. */
  onPiece: PieceHandler;
  warn(message: string): void;
}

export class CaptureTake {
  /** The input's sample rate. */
  readonly inputRate: number;
  peakRms = 0;
  rawSamples = 0;
  rawFallbackUsed = false;

  private readonly deps: CaptureTakeDeps;
  private cutter: PauseCutter | null;
  private rawFrames: Float32Array[] = [];
  private emitted = 0;

  constructor(deps: CaptureTakeDeps) {
    this.deps = deps;
    this.inputRate = deps.inputRate;
    this.cutter = new PauseCutter(deps.inputRate);
  }

  /** The block's level; the peak and the raw copy take it in. */
  measure(block: Float32Array): number {
    const rms = blockRms(block);
    if (rms > this.peakRms) this.peakRms = rms;
    if (this.emitted === 0 && this.rawSamples < captureLimits.rawFallbackMaxSamples) {
      this.rawFrames.push(block.slice());
      this.rawSamples += block.length;
    }
    return rms;
  }

  /** Feeds the cutter; a piece it closes goes out at once. */
  feed(block: Float32Array): void {
    const piece = this.cutter?.feed(block);
    if (piece) this.handOut(piece);
  }

  /**
   * Ends the take: the drained tail goes out when there is one, else, when
   * allowed, the raw copy of soft speech the cutter never handed out. The
   * peak and whether the raw copy went out stay readable.
   */
  end(drained: boolean): void {
    const tail = drained && this.cutter ? this.cutter.flushTail() : null;
    if (tail) {
      this.handOut(tail);
    } else if (drained && this.shouldUseRawFallback()) {
      const raw = new Float32Array(this.rawSamples);
      let offset = 0;
      for (const frame of this.rawFrames) {
        raw.set(frame, offset);
        offset += frame.length;
      }
      this.dropRaw();
      this.rawFallbackUsed = true;
      this.handOut(raw);
      this.deps.warn("[engine] cutter dropped a soft utterance; flushed raw audio as a fallback piece");
    }
    this.drop();
  }

  /** Forgets the cutter and the raw copy: nothing more goes out. */
  drop(): void {
    this.dropRaw();
    this.cutter = null;
  }

  private dropRaw(): void {
    this.rawFrames = [];
    this.rawSamples = 0;
  }

  private shouldUseRawFallback(): boolean {
    return this.emitted === 0 && this.peakRms >= captureLimits.rawFallbackMinRms && this.rawSamples > 0;
  }

  private handOut(samples: Float32Array): void {
    this.emitted++;
    this.dropRaw();
    const pcm = downsample(samples, this.inputRate, pieceRate);
    const ms = Math.round((pcm.length / pieceRate) * 1000);
    this.deps.onPiece(buildWav(pcm, pieceRate), ms);
  }
}
