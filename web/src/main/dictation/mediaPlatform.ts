// The media services the capture uses, narrowed to what it needs so that the
// capture runs against fakes in Node as well as against the browser's own;
// and the list of the computer's microphones.

import type { AudioInput } from "./micInputs";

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
