// The checks' rows: a dot coloured by the style sheet from its status, the
// title, the detail, the microphone's level bar, and a fix button under a
// result that has one.

import { element } from "../shared/dom";
import { checkIds, checkTitles, type CheckId, type CheckResult, type ReportFault, type RowStatus } from "./diagDeps";

const progressTexts: Readonly<Record<CheckId, string>> = Object.freeze({
  mic: "Listening to your microphone…",
  internet: "Checking your connection…",
  server: "Checking your account and our server…",
  engine: "Waking the engine and timing its reply…",
  typing: "Testing that Mirevo can type for you…",
  hotkey: "Checking your dictation key…",
  version: "Checking for updates…",
});

export const unrunDetail = "Not checked yet.";

export interface CheckRowsDeps {
  document: Document;
  /** Where the rows go; what it held is replaced. */
  list: HTMLElement;
  reportFault: ReportFault;
  /** After a fix button's own work. */
  afterFix(): void;
}

interface Row {
  status: RowStatus;
  dot: HTMLElement;
  detail: HTMLElement;
  fix: HTMLElement;
  level: HTMLElement | null;
}

export class CheckRows {
  private readonly deps: CheckRowsDeps;
  private readonly rows = {} as Record<CheckId, Row>;

  constructor(deps: CheckRowsDeps) {
    this.deps = deps;
    const doc = deps.document;
    deps.list.replaceChildren();
    for (const id of checkIds) {
      const dot = element(doc, "span", { class: "diag-dot" });
      const detail = element(doc, "div", { class: "diag-detail" });
      const body = element(doc, "div", { class: "diag-body" }, [element(doc, "div", { class: "diag-title", text: checkTitles[id] }), detail]);
      let level: HTMLElement | null = null;
      if (id === "mic") {
        level = element(doc, "div", { class: "diag-level-fill" });
        level.style.width = "0%";
        body.append(element(doc, "div", { class: "diag-level" }, [level]));
      }
      const fix = element(doc, "div", { class: "diag-fix" });
      deps.list.append(element(doc, "div", { class: "diag-row", "data-check": id }, [dot, body, fix]));
      this.rows[id] = { status: "unrun", dot, detail, fix, level };
      this.paint(id, "unrun", unrunDetail);
    }
  }

  statuses(): Record<CheckId, RowStatus> {
    return Object.fromEntries(checkIds.map((id) => [id, this.rows[id].status])) as Record<CheckId, RowStatus>;
  }

  /** Draws the microphone's level bar, 0 to 100 percent. */
  level(percent: number): void {
    const bar = this.rows.mic.level;
    if (bar) bar.style.width = `${percent}%`;
  }

  /** The check is under way: its progress text, and no fix. */
  checking(id: CheckId): void {
    this.paint(id, "checking", progressTexts[id]);
    this.rows[id].fix.replaceChildren();
  }

  settle(id: CheckId, result: CheckResult): void {
    const row = this.rows[id];
    row.status = result.status;
    this.paint(id, result.status, result.detail);
    row.fix.replaceChildren();
    const fix = result.fix;
    if (!fix) return;
    const button = element(this.deps.document, "button", { type: "button", class: "ghost", text: fix.label });
    button.addEventListener("click", () => {
      try {
        fix.run();
      } catch (error) {
        this.deps.reportFault(error, "desktop.diag.fix", { check: id });
      }
      this.deps.afterFix();
    });
    row.fix.append(button);
  }

  private paint(id: CheckId, status: RowStatus | "checking", detail: string): void {
    const row = this.rows[id];
    // The style sheet colours the dot by its status.
    row.dot.dataset["status"] = status;
    row.detail.textContent = detail;
  }
}
