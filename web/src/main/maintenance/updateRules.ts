// The update flow's rules: when a ready update is installed silently, offered
// or held back, what of a release note is worth showing, and which install
// failure is worth a retry.

export type UpdateStatus = "none" | "ready";
export type UpdateDecision = "noop" | "wait" | "install-silent" | "show-prompt";

export const updateTimings = Object.freeze({
  periodicCheckMs: 900_000,
  tickMs: 30_000,
  idleThresholdMs: 60_000,
  idleCheckEveryMs: 120_000,
  notFoundRetryDelaysMs: [30_000, 90_000] as readonly number[],
});

export interface IdleInput {
  windowFocused: boolean;
  msSinceActivity: number;
  idleThresholdMs: number;
}

export interface DecideInput extends IdleInput {
  status: UpdateStatus;
  dictating: boolean;
  flushingOutbox: boolean;
  silentInstallAllowed: boolean;
  unsavedEdits: boolean;
}

export function isIdle(input: IdleInput): boolean {
  return !input.windowFocused && input.msSinceActivity >= input.idleThresholdMs;
}

/** The first rule that holds wins. */
export function decideUpdate(input: DecideInput): UpdateDecision {
  if (input.status !== "ready") return "noop";
  if (input.dictating || input.flushingOutbox) return "wait";
  if (input.silentInstallAllowed && isIdle(input) && !input.unsavedEdits) return "install-silent";
  return "show-prompt";
}

// Release notes that only name the build ("Mirevo 0.1.2122") say nothing.
const bareVersionNote = /^\s*mirevo\s*v?\d+(\.\d+)*\s*$/i;

export function releaseNote(body: string | null | undefined): string | null {
  const note = (body ?? "").trim();
  return note === "" || bareVersionNote.test(note) ? null : note;
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : String(error);
}

/** The download is not published yet: "404" as a whole word of the failure. */
export function isNotFound(error: unknown): boolean {
  return /\b404\b/.test(messageOf(error));
}
