// The microphone's rules: what a failed open means to the user (`micErrorKind`)
// and the loopback guard, which tells an input recording the computer's own
// sound from a real microphone by its label.

import type { MicErrorKind } from "../shared/definitions";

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

export function errorName(error: unknown): string | undefined {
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
