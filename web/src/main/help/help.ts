// The Help page: a small help centre built from the user's real settings. A
// live status strip, a search over the topics, the how-to card quoting the
// keys actually bound, the problem and feature topics, and a written report.
//
// The page puts together its parts, each made here over the members of
// `HelpDeps` it uses:
//
//   helpStrip.ts       "Right now", drawn again while the page is shown
//   helpTopicCards.ts  the search and the two topic cards
//   helpHowTo.ts       "How to dictate"
//   helpReport.ts      "Report a problem"
//   reportOutbox.ts    the reports kept on this computer until they went out
//   helpRules.ts       what the page says, from the settings and the state
//   helpElements.ts    the elements they draw with

import type { ErrorReport } from "../shared/errors";
import { byId } from "../shared/dom";
import { HowToCard } from "./helpHowTo";
import { ReportCard } from "./helpReport";
import type { HelpSettings } from "./helpRules";
import { HelpStrip, helpTiming } from "./helpStrip";
import { HelpTopicCards } from "./helpTopicCards";
import type { HelpAction, HelpPageKey } from "./helpTopics";
import { ReportOutbox } from "./reportOutbox";

export interface HelpDeps {
  document: Document;
  settings: () => HelpSettings;
  engineConnected: () => boolean;
  appVersion: () => Promise<string>;
  currentUserEmail: () => Promise<string | null>;
  openPage: (key: HelpPageKey) => void;
  runCheckup: () => void;
  reconnectEngine: () => void;
  requestMicrophone: () => void;
  /** Whether the Help page is the one shown. */
  isVisible: () => boolean;
  /** True when the report went out at once; otherwise it waits in the reporter's queue. */
  sendUserReport: (text: string, metadata: Record<string, string>) => boolean;
  /** Tells of each report the reporter handed on, so a saved one is forgotten only once it went out. */
  onReportDelivered: (listener: (report: ErrorReport) => void) => void;
  storage: Pick<Storage, "getItem" | "setItem">;
  setTimeout: (run: () => void, ms: number) => unknown;
}

export class Help {
  private readonly deps: HelpDeps;
  private readonly outbox: ReportOutbox;
  private readonly strip: HelpStrip;
  private readonly topics: HelpTopicCards;
  private readonly howTo: HowToCard;
  private readonly report: ReportCard;
  private version = "";

  constructor(deps: HelpDeps) {
    this.deps = deps;
    const doc = deps.document;
    const settings = () => deps.settings();
    const engineConnected = () => deps.engineConnected();
    const act = (action: HelpAction) => this.act(action);
    this.outbox = new ReportOutbox({ storage: deps.storage, sendUserReport: (text, metadata) => deps.sendUserReport(text, metadata) });
    this.strip = new HelpStrip({
      document: doc,
      settings,
      engineConnected,
      currentUserEmail: () => deps.currentUserEmail(),
      isVisible: () => deps.isVisible(),
      setTimeout: (run, ms) => deps.setTimeout(run, ms),
      act,
    });
    this.topics = new HelpTopicCards({ document: doc, settings, engineConnected, act });
    this.howTo = new HowToCard({ document: doc, settings, openSettings: () => deps.openPage("settings") });
    this.report = new ReportCard({ document: doc, settings, engineConnected, version: () => this.version, outbox: this.outbox });
  }

  /** Builds the page once, at boot. */
  renderHelpPage(): void {
    const { deps, topics } = this;
    const body = byId(deps.document, "helpBody");
    if (!body) return;
    body.replaceChildren(this.strip.element, topics.search, this.howTo.element, topics.problems, topics.learn, this.report.element);
    deps.onReportDelivered((report) => this.outbox.forgetDelivered(report));
    this.outbox.resendSaved();
    void deps.appVersion().then(
      (v) => (this.version = v),
      () => undefined,
    );
    this.refreshHelp();
    this.strip.startTicking();
  }

  /** The strip, the how-to card and the sign-in check again. */
  refreshHelp(): void {
    this.strip.draw();
    this.howTo.draw();
    void this.strip.checkSignIn();
  }

  private act(action: HelpAction): void {
    const deps = this.deps;
    if (action === "checkup") deps.runCheckup();
    else if (action === "microphone") deps.requestMicrophone();
    else if (action === "reconnect") {
      deps.reconnectEngine();
      deps.setTimeout(() => this.strip.draw(), helpTiming.reconnectRedrawMs);
    } else deps.openPage(action);
  }
}
