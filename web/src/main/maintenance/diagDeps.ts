// What the Diagnostics page and its checks are handed, and what they share:
// the checks' ids and titles, a check's result and fix, the timings, and how
// a failure and a duration read.

import type { CaptureStream } from "../dictation/mediaPlatform";
import type { AppSettings } from "../shared/definitions";

export const checkIds = ["mic", "internet", "server", "engine", "typing", "hotkey", "version"] as const;
export type CheckId = (typeof checkIds)[number];
export type CheckStatus = "pass" | "warn" | "fail";
export type RowStatus = CheckStatus | "unrun";

export const checkTitles: Readonly<Record<CheckId, string>> = Object.freeze({
  mic: "Microphone",
  internet: "Internet",
  server: "Our server & your plan",
  engine: "Yiddish engine",
  typing: "Typing works",
  hotkey: "Dictation key",
  version: "Up to date",
});

export const diagTimings = Object.freeze({
  meterMs: 2_000,
  meterEveryMs: 60,
  silentPeak: 0.006,
  onlineTimeoutMs: 6_000,
  engineTimeoutMs: 30_000,
  fixRerunMs: 1_200,
});

export interface Fix {
  label: string;
  run(): void;
}

export interface CheckResult {
  status: CheckStatus;
  detail: string;
  fix?: Fix;
}

/** What the main window hands the page. */
export interface DiagCallbacks {
  getSettings(): AppSettings;
  engineWsUrl(): string;
  isEngineConnected(): boolean;
  /** The entitlement block's text while one is set, else null. */
  entitlementBlocked(): string | null;
  log(line: string): void;
  appVersion(): Promise<string>;
  checkForUpdate(): Promise<{ available: true; version: string } | { available: false }>;
  pendingUpdate(): { version: string } | null;
  installUpdate(): void;
  sayWordStart(): Promise<void>;
  sayWordFinish(): Promise<{ text: string; latencyMs: number }>;
  testPaste(): Promise<boolean>;
  reconnect(): void;
  reRegisterHotkey(): void;
  openMicPicker(): void;
  requestMicPermission(): void;
}

export interface MeterAnalyser {
  fftSize: number;
  getByteTimeDomainData(target: Uint8Array): void;
}

export interface MeterContext {
  createMediaStreamSource(stream: CaptureStream): { connect(node: unknown): unknown };
  createAnalyser(): MeterAnalyser;
  close(): Promise<void>;
}

export interface NetResponse {
  readonly status: number;
  readonly ok: boolean;
}

/** The browser services the checks use, narrowed so that they run against fakes. */
export interface DiagPlatform {
  online(): boolean;
  enumerateDevices(): Promise<readonly { kind: string; deviceId: string; label: string }[]>;
  getUserMedia(constraints: { audio: true | Record<string, unknown> }): Promise<CaptureStream>;
  createAudioContext(): MeterContext;
  /** The web view's own networking. */
  fetch(url: string, init: RequestInit): Promise<NetResponse>;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  now(): number;
}

/** The account service as the plan check reads it. */
export interface DiagAccount {
  /** Whether someone is signed in; a failing lookup counts as no one. */
  signedIn(): Promise<boolean>;
  /** The rows of the plan summary; rejects with the service's error. */
  planRows(): Promise<unknown>;
}

export type ReportFault = (error: unknown, source: string, metadata?: Record<string, unknown>) => void;

export interface DiagDeps {
  callbacks: DiagCallbacks;
  platform: DiagPlatform;
  account: DiagAccount;
  reportFault: ReportFault;
  /** A public address that answers without content. */
  onlineProbeUrl: string;
}

/** The error's message, "timed out" for an aborted request, else its name. */
export function failureReason(error: unknown): string {
  if (typeof error === "object" && error !== null) {
    const { name, message } = error as { name?: unknown; message?: unknown };
    if (name === "AbortError" || name === "TimeoutError") return "timed out";
    if (typeof message === "string" && message !== "") return message;
    if (typeof name === "string" && name !== "") return name;
  }
  return String(error);
}

/** A duration in seconds, to one decimal. */
export function seconds(ms: number): string {
  return (Math.max(0, ms) / 1000).toFixed(1);
}
