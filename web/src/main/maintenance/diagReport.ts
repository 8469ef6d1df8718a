// The headline over the checks and "Send a report": the user's words go to
// the engine with the checks' results, the version and the first lines of the
// log.

import { byId } from "../shared/dom";
import { checkIds, type CheckId, type RowStatus } from "./diagDeps";

export function summaryHeadline(statuses: readonly RowStatus[]): string {
  const fails = statuses.filter((s) => s === "fail").length;
  const warns = statuses.filter((s) => s === "warn").length;
  if (fails > 0) return fails === 1 ? "1 thing needs fixing." : `${fails} things need fixing.`;
  if (warns > 0) return `${warns} to look at, everything else is good.`;
  return "Everything looks good.";
}

export const noMessageReport = "Setup check report (no message written).";

export function reportMetadata(
  rows: Readonly<Record<CheckId, RowStatus>>,
  logText: string,
  version: string | null,
): Record<string, string | number> {
  const lines = logText
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line !== "")
    .slice(0, 40);
  const statuses = checkIds.map((id) => rows[id]);
  const meta: Record<string, string | number> = {
    app_version: version || "unknown",
    checks_red: statuses.filter((s) => s === "fail").length,
    checks_amber: statuses.filter((s) => s === "warn").length,
    checks_green: statuses.filter((s) => s === "pass").length,
    log_errors: lines.filter((line) => line.includes("\u2717")).length,
  };
  for (const id of checkIds) meta[`chk_${id}`] = rows[id];
  lines.slice(0, 6).forEach((line, i) => {
    meta[`log${i}`] = line.slice(0, 80);
  });
  return meta;
}

export interface ReportCardDeps {
  document: Document;
  sendUserReport(text: string, metadata: Record<string, unknown>): boolean;
  /** The program's version once read, else null. */
  version(): string | null;
  statuses(): Record<CheckId, RowStatus>;
}

/** The "Send a report" card; it does nothing when the page's markup is missing. */
export class ReportCard {
  private readonly deps: ReportCardDeps;

  constructor(deps: ReportCardDeps) {
    this.deps = deps;
    const doc = deps.document;
    const text = byId(doc, "diagReportText");
    const send = byId(doc, "diagReportSend");
    const message = byId(doc, "diagReportMsg");
    if (!text || !send || !message) return;
    send.addEventListener("click", () => this.send(text, message));
  }

  private send(text: HTMLTextAreaElement, message: HTMLElement): void {
    const words = text.value.trim();
    const metadata = reportMetadata(this.deps.statuses(), byId(this.deps.document, "log")?.textContent ?? "", this.deps.version());
    const sent = this.deps.sendUserReport(words === "" ? noMessageReport : words, metadata);
    text.value = "";
    message.textContent = sent ? "Sent, thank you." : "Saved, it goes out as soon as the engine reconnects.";
  }
}
