// How the boot runs a task whose failure must not stop it: awaited inside its
// own failure handler, or left to run beside the boot with its failure
// reported.

import type { Report } from "./bootTypes";

/** Runs a backend command; its failure is reported and never stops the caller. */
export async function attempt(report: Report, task: () => Promise<unknown>, source: string, metadata?: Record<string, unknown>): Promise<void> {
  try {
    await task();
  } catch (error) {
    report(error, source, metadata);
  }
}

/** Starts a task without waiting for it; a failure, thrown or rejected, is reported. */
export function background(report: Report, task: () => Promise<unknown>, source: string): void {
  try {
    task().catch((error: unknown) => report(error, source));
  } catch (error) {
    report(error, source);
  }
}
