// The microphone held open: the stream of the chosen device (the default one
// when it cannot be had) and an audio context for it, kept between
// dictations while the microphone stays warm. Every open, close and warm
// resume moves a generation on, so an open that finishes after a newer one
// began gives its stream back: only one stream is ever kept.

import type { CaptureContext, CaptureStream, MediaPlatform } from "./mediaPlatform";
import { errorName } from "./micInputs";

export function supersededError(): Error {
  const error = new Error("the microphone open was superseded by a newer one");
  error.name = "AbortError";
  return error;
}

export class MicStream {
  ctx: CaptureContext | null = null;
  stream: CaptureStream | null = null;
  /** The device the open stream was asked for, and whether the default stood in for it. */
  warmDeviceId = "";
  warmUsedFallback = false;

  private readonly platform: Pick<MediaPlatform, "getUserMedia" | "createAudioContext">;
  private generation = 0;

  constructor(platform: Pick<MediaPlatform, "getUserMedia" | "createAudioContext">) {
    this.platform = platform;
  }

  alive(): boolean {
    const live = this.stream?.getAudioTracks().some((t) => t.readyState === "live") ?? false;
    return live && this.ctx !== null && this.ctx.state !== "closed";
  }

  /** Whether the open stream is alive and was opened for this (trimmed) device. */
  isWarmFor(id: string): boolean {
    return this.alive() && this.warmDeviceId === id;
  }

  /** Resumes the warm stream's context; any open still in flight (a warm-up) must not add a second stream. */
  async resumeWarm(): Promise<void> {
    const ctx = this.ctx;
    if (!ctx) throw supersededError();
    const generation = ++this.generation;
    if (ctx.state !== "running") await ctx.resume();
    if (generation !== this.generation) throw supersededError();
  }

  activeLabel(): string {
    return this.stream?.getAudioTracks()[0]?.label ?? "";
  }

  /**
   * Opens the microphone (the chosen one, else the default) and a context for
   * it; answers whether the default stood in. The caller has closed what was
   * open before.
   */
  async open(deviceId: string): Promise<boolean> {
    const generation = this.generation;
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
    if (generation !== this.generation) {
      stopStream(stream);
      throw supersededError();
    }
    stream ??= await this.platform.getUserMedia({ audio: constraints });
    if (generation !== this.generation) {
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
    this.warmDeviceId = id;
    this.warmUsedFallback = usedFallback;
    return usedFallback;
  }

  /** Stops the stream's tracks and closes the context; an open under way gives its stream back. */
  close(): void {
    this.generation++;
    const { stream, ctx } = this;
    this.stream = null;
    this.ctx = null;
    stopStream(stream);
    if (ctx) ctx.close().catch(() => undefined);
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
