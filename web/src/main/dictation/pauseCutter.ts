// Cuts the microphone audio into pieces at the speaker's pauses, while the
// user is still talking, so that each piece can go to the engine at once.
// It works on the capture's raw blocks at the input rate: an adaptive noise
// floor decides what is voiced, a short pre-roll keeps the first syllable, a
// pause closes a piece and a longest length closes it even in speech.

export const cutterOptions = Object.freeze({
  silenceHangMs: 450,
  maxSegMs: 8000,
  preRollMs: 280,
  floorMin: 0.008,
  sensMult: 2.5,
});

export function blockRms(block: ArrayLike<number>): number {
  let sum = 0;
  for (let i = 0; i < block.length; i++) {
    const s = block[i] as number;
    sum += s * s;
  }
  return Math.sqrt(sum / block.length);
}

function join(blocks: readonly Float32Array[], total: number): Float32Array {
  const out = new Float32Array(total);
  let offset = 0;
  for (const b of blocks) {
    out.set(b, offset);
    offset += b.length;
  }
  return out;
}

export class PauseCutter {
  readonly sampleRate: number;
  inSeg = false;
  frames: Float32Array[] = [];
  samples = 0;
  voicedMs = 0;
  silentMs = 0;
  noiseFloor = 0;
  floorInit = false;
  preRoll: Float32Array[] = [];
  preRollSamples = 0;

  constructor(sampleRate: number) {
    this.sampleRate = sampleRate;
  }

  private msOf(samples: number): number {
    return (samples / this.sampleRate) * 1000;
  }

  /** Feeds one block; answers a finished piece (at the input rate) or null. */
  feed(block: Float32Array): Float32Array | null {
    // An empty block carries no time; its RMS (0/0) would poison the floor.
    if (block.length === 0) return null;
    const o = cutterOptions;
    const rms = blockRms(block);
    const ms = this.msOf(block.length);
    if (!this.floorInit) {
      this.noiseFloor = o.floorMin;
      this.floorInit = true;
    }
    const threshold = Math.max(this.noiseFloor * o.sensMult, o.floorMin);
    const voiced = rms > threshold;
    if (!voiced) this.noiseFloor = 0.95 * this.noiseFloor + 0.05 * rms;

    if (voiced) {
      if (!this.inSeg) {
        this.inSeg = true;
        this.frames = this.preRoll;
        this.samples = this.preRollSamples;
        this.voicedMs = 0;
        this.silentMs = 0;
        this.preRoll = [];
        this.preRollSamples = 0;
      }
      this.push(block);
      this.voicedMs += ms;
      this.silentMs = 0;
    } else if (this.inSeg) {
      this.push(block);
      this.silentMs += ms;
      if (this.silentMs >= o.silenceHangMs && this.voicedMs > 0) return this.take();
    } else {
      this.preRoll.push(block.slice());
      this.preRollSamples += block.length;
      while (this.msOf(this.preRollSamples) > o.preRollMs) {
        const oldest = this.preRoll.shift();
        if (!oldest) break;
        this.preRollSamples -= oldest.length;
      }
    }

    if (this.inSeg && this.msOf(this.samples) >= o.maxSegMs) return this.take();
    return null;
  }

  /** The open piece when it holds speech; otherwise drops all open state. */
  flushTail(): Float32Array | null {
    if (this.inSeg && this.voicedMs > 0) return this.take();
    this.reset();
    return null;
  }

  private push(block: Float32Array): void {
    // Copied: the capture reuses its buffers.
    this.frames.push(block.slice());
    this.samples += block.length;
  }

  private take(): Float32Array {
    const piece = join(this.frames, this.samples);
    this.reset();
    return piece;
  }

  private reset(): void {
    this.inSeg = false;
    this.frames = [];
    this.samples = 0;
    this.voicedMs = 0;
    this.silentMs = 0;
    this.preRoll = [];
    this.preRollSamples = 0;
  }
}
