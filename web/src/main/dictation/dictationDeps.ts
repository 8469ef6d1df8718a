// What the dictation controller uses of its neighbours, by the names they
// have: the engine client, the microphone, the recordings store, the status
// line, the backend, and those who hear of a delivered dictation. The boot
// hands the controller one `DictationDeps`; each of the controller's parts
// takes the few members it uses.

import type { PageHost } from "../../host/event";
import type { Timers } from "../../timers";
import type { AudioCapture } from "./audioCapture";
import type { AudioInput } from "./micInputs";
import type { AppSettings, RefusalReason, VoiceTrigger } from "../shared/definitions";
import type { PasteLast } from "./delivery";
import type { SessionResult } from "./corrections";
import type { EngineFinal, StartParams } from "./engineFrames";
import type { PendingRecording } from "./pendingRecordings";
import type { StatusUi } from "../shared/statusUi";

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

export type FaultReporter = (error: unknown, source: string, metadata?: Record<string, unknown>) => void;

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
  reportFault: FaultReporter;
  sinks: ResultSinks;
  scratchpad: Scratchpad;
  triggers(): readonly VoiceTrigger[];
  pasteLast: PasteLast;
  /** The portal's origin, where the out-of-tokens notice sends the user. */
  portalUrl: string;
}
