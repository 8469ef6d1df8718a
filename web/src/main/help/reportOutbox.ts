// The written problem reports kept on this computer (local storage,
// `lm-report-outbox`) until the reporter has handed them on: kept before each
// is sent, forgotten when its delivery is told, sent again at the next start.

import type { ErrorReport } from "../shared/errors";

export const reportOutboxKey = "lm-report-outbox";

interface SavedReport {
  message: string;
  metadata: Record<string, string>;
}

export interface OutboxDeps {
  storage: Pick<Storage, "getItem" | "setItem">;
  /** True when the report went out at once; otherwise it waits in the reporter's queue. */
  sendUserReport: (text: string, metadata: Record<string, string>) => boolean;
}

export class ReportOutbox {
  private readonly deps: OutboxDeps;

  constructor(deps: OutboxDeps) {
    this.deps = deps;
  }

  /** Keeps the report, then sends it; true when it went out at once. */
  send(message: string, metadata: Record<string, string>): boolean {
    // Kept first: a report the sender takes at once is forgotten by the listener straight away.
    this.store([...this.saved(), { message, metadata }]);
    return this.deps.sendUserReport(message, metadata);
  }

  /** The reporter handed `report` on: a kept one with its text is forgotten. */
  forgetDelivered(report: ErrorReport): void {
    if (report.source !== "desktop.userReport") return;
    const list = this.saved();
    const at = list.findIndex((r) => r.message === report.message);
    if (at < 0) return;
    list.splice(at, 1);
    this.store(list);
  }

  /** Reports saved in an earlier run: queued again (this run's queue started empty). */
  resendSaved(): void {
    for (const report of this.saved()) this.deps.sendUserReport(report.message, report.metadata);
  }

  private saved(): SavedReport[] {
    try {
      const list: unknown = JSON.parse(this.deps.storage.getItem(reportOutboxKey) ?? "[]");
      return Array.isArray(list) ? (list as SavedReport[]).filter((r) => typeof r?.message === "string") : [];
    } catch {
      return [];
    }
  }

  private store(list: readonly SavedReport[]): void {
    try {
      this.deps.storage.setItem(reportOutboxKey, JSON.stringify(list));
    } catch {
      // The reporter's own queue still holds it for this run.
    }
  }
}
