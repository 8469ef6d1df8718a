// "Your transcriptions": one row a job, newest first as the portal lists
// them, with its file name, output, time and a badge for its status. Rows are
// kept across reads and updated in place; a click opens the job's card.

import { element } from "../shared/dom";
import { outputChoices } from "./transcriptionIntake";
import type { TranscribeState } from "./transcriptionJobs";

const badges: Readonly<Record<string, { text: string; cls: string }>> = Object.freeze({
  done: { text: "Done", cls: "done" },
  failed: { text: "Failed", cls: "failed" },
  canceled: { text: "Canceled", cls: "failed" },
  processing: { text: "Working", cls: "working" },
  queued: { text: "Queued", cls: "" },
});

export interface ListDeps {
  document: Document;
  state: Pick<TranscribeState, "jobs">;
  /** A row was clicked. */
  openJob(jobId: string): void;
}

export class TranscriptionList {
  readonly element: HTMLElement;
  private readonly deps: ListDeps;
  private readonly body: HTMLElement;
  private readonly rows = new Map<string, HTMLElement>();

  constructor(deps: ListDeps) {
    this.deps = deps;
    const doc = deps.document;
    this.element = element(doc, "div", { class: "card" });
    this.body = element(doc, "div", { class: "tx-list-body" });
    this.element.append(element(doc, "div", { class: "cardtitle", text: "Your transcriptions" }), this.body);
  }

  draw(): void {
    const { document: doc, state } = this.deps;
    const { rows, body } = this;
    if (state.jobs.length === 0) {
      rows.clear();
      body.replaceChildren(element(doc, "div", { class: "meta", text: "Your transcriptions will appear here." }));
      return;
    }
    const keep = new Set(state.jobs.map((j) => j.id));
    for (const [id, row] of rows) {
      if (!keep.has(id)) {
        row.remove();
        rows.delete(id);
      }
    }
    if (!body.querySelector(".tx-row")) body.replaceChildren();
    for (const job of state.jobs) {
      let row = rows.get(job.id);
      if (!row) {
        const main = element(doc, "div", { class: "tx-row-main" }, [
          element(doc, "div", { class: "tx-row-name", dir: "auto" }),
          element(doc, "div", { class: "tx-row-sub" }),
        ]);
        row = element(doc, "div", { class: "tx-row", "data-job-id": job.id }, [main, element(doc, "span", { class: "tx-badge" })]);
        const id = job.id;
        row.addEventListener("click", () => this.deps.openJob(id));
        rows.set(job.id, row);
      }
      (row.querySelector(".tx-row-name") as HTMLElement).textContent = job.file_name || "Transcription";
      const label = outputChoices.find((o) => o.id === job.mode)?.label ?? job.mode ?? "";
      const created = job.created_at ? new Date(job.created_at) : null;
      const when = created && !Number.isNaN(created.getTime()) ? created.toLocaleString() : "";
      (row.querySelector(".tx-row-sub") as HTMLElement).textContent = [label, when].filter((p) => p !== "").join(" · ");
      const badge = badges[job.status] ?? { text: "Queued", cls: "" };
      const badgeEl = row.querySelector(".tx-badge") as HTMLElement;
      badgeEl.textContent = badge.text;
      badgeEl.className = badge.cls === "" ? "tx-badge" : `tx-badge ${badge.cls}`;
      body.append(row);
    }
  }
}
