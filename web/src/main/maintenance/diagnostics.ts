// The Diagnostics page: one button runs seven checks of the user's setup at
// once and says in plain words what works and what to fix; "Say a word" sends
// one sentence the whole way to text; "Send a report" sends the user's words
// with the results. A check that cannot be settled shows amber, never green.
// The page runs the checks; its parts:
//
//   diagDeps.ts        what it is handed, the checks' ids, results and timings
//   diagMicCheck.ts    the microphone check with its level meter
//   diagNetChecks.ts   the internet, our server and plan, the engine
//   diagAppChecks.ts   typing, the dictation key, the version
//   diagRows.ts        the checks' rows and their fix buttons
//   diagSayWord.ts     the "Say a word" card
//   diagReport.ts      the headline and the "Send a report" card

import { byId } from "../shared/dom";
import { checkMicrophone } from "./diagMicCheck";
import { checkEngine, checkInternet, checkServer } from "./diagNetChecks";
import { checkHotkey, checkTyping, checkVersion } from "./diagAppChecks";
import { checkIds, diagTimings, failureReason, type CheckId, type CheckResult, type DiagDeps, type DiagPlatform, type RowStatus } from "./diagDeps";
import { CheckRows } from "./diagRows";
import { ReportCard, summaryHeadline } from "./diagReport";
import { SayWordCard } from "./diagSayWord";

export interface DiagPageDeps extends DiagDeps {
  document: Document;
  sendUserReport(text: string, metadata: Record<string, unknown>): boolean;
}

/** The page's own elements the checks are run from. */
interface CheckElements {
  runBtn: HTMLButtonElement;
  summary: HTMLElement;
  list: HTMLElement;
}

export class DiagnosticsPage {
  private readonly deps: DiagPageDeps;
  private readonly elements: CheckElements;
  private readonly rows: CheckRows;
  private version: string | null = null;
  private running = false;

  constructor(deps: DiagPageDeps, elements: CheckElements) {
    this.deps = deps;
    this.elements = elements;
    deps.callbacks
      .appVersion()
      .then((v) => {
        this.version = v;
      })
      .catch(() => undefined);
    this.rows = new CheckRows({
      document: deps.document,
      list: elements.list,
      reportFault: deps.reportFault,
      afterFix: () => deps.platform.setTimeout(() => void this.runChecks(), diagTimings.fixRerunMs),
    });
    elements.runBtn.addEventListener("click", () => void this.runChecks());
    new SayWordCard({ document: deps.document, callbacks: deps.callbacks, reportFault: deps.reportFault });
    new ReportCard({
      document: deps.document,
      sendUserReport: (text, metadata) => deps.sendUserReport(text, metadata),
      version: () => this.version,
      statuses: () => this.rows.statuses(),
    });
  }

  async runChecks(): Promise<void> {
    if (this.running) return;
    const { document: doc, callbacks, reportFault } = this.deps;
    const { runBtn, summary } = this.elements;
    this.running = true;
    runBtn.disabled = true;
    summary.textContent = "Checking…";
    const focused = doc.activeElement;
    if (focused instanceof doc.defaultView!.HTMLElement) focused.blur();
    callbacks.log("diagnostics: checking setup");
    await Promise.all(
      checkIds.map(async (id) => {
        this.rows.checking(id);
        let result: CheckResult;
        try {
          result = await this.runOne(id);
        } catch (error) {
          reportFault(error, "desktop.diag.run", { check: id });
          result = { status: "warn", detail: `Couldn't run this check: ${failureReason(error)}.` };
        }
        this.rows.settle(id, result);
      }),
    );
    const statuses = this.rows.statuses();
    summary.textContent = summaryHeadline(checkIds.map((id) => statuses[id]).filter((s) => s !== "unrun"));
    runBtn.disabled = false;
    this.running = false;
  }

  statuses(): Record<CheckId, RowStatus> {
    return this.rows.statuses();
  }

  private runOne(id: CheckId): Promise<CheckResult> {
    const deps = this.deps;
    switch (id) {
      case "mic":
        return checkMicrophone(deps, { level: (percent) => this.rows.level(percent) });
      case "internet":
        return checkInternet(deps);
      case "server":
        return checkServer(deps);
      case "engine":
        return checkEngine(deps);
      case "typing":
        return checkTyping(deps);
      case "hotkey":
        return Promise.resolve().then(() => checkHotkey(deps));
      case "version":
        return checkVersion(deps, this.version);
    }
  }
}

/** Builds the rows and wires the three cards; null when the page's markup is missing. */
export function startDiagnostics(deps: DiagPageDeps): DiagnosticsPage | null {
  const doc = deps.document;
  const runBtn = byId(doc, "diagRun");
  const summary = byId(doc, "diagSummary");
  const list = byId(doc, "diagChecks");
  if (!runBtn || !summary || !list) return null;
  return new DiagnosticsPage(deps, { runBtn, summary, list });
}

/** The platform of the page itself. */
export function browserDiagPlatform(win: Window = window): DiagPlatform {
  return {
    online: () => win.navigator.onLine,
    enumerateDevices: () => win.navigator.mediaDevices.enumerateDevices(),
    getUserMedia: (constraints) => win.navigator.mediaDevices.getUserMedia(constraints),
    createAudioContext: () => new AudioContext(),
    fetch: (url, init) => win.fetch(url, init),
    setTimeout: (run, ms) => win.setTimeout(run, ms),
    clearTimeout: (handle) => win.clearTimeout(handle as number),
    now: () => win.performance.now(),
  };
}
