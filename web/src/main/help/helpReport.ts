// Help's "Report a problem" card: the user's own words with the facts of the
// setup (`reportMetadata`), through the outbox, and a line saying whether it
// went out at once or waits for the engine.

import { reportLimits } from "../shared/errors";
import { element } from "../shared/dom";
import { helpButton, helpCard } from "./helpElements";
import { helpTexts, reportMetadata, type HelpSettings } from "./helpRules";
import type { ReportOutbox } from "./reportOutbox";

export interface ReportCardDeps {
  document: Document;
  settings: () => HelpSettings;
  engineConnected: () => boolean;
  /** The installed version, "" until it is known. */
  version: () => string;
  outbox: Pick<ReportOutbox, "send">;
}

export class ReportCard {
  readonly element: HTMLElement;
  private readonly deps: ReportCardDeps;
  private readonly box: HTMLTextAreaElement;
  private readonly msg: HTMLElement;

  constructor(deps: ReportCardDeps) {
    this.deps = deps;
    const doc = deps.document;
    this.element = helpCard(doc, "Report a problem");
    const box = element(doc, "textarea");
    box.id = "reportText";
    box.rows = 3;
    box.placeholder = "What happened, and what did you expect?";
    box.dir = "auto";
    const msg = element(doc, "p", { class: "meta" });
    const send = helpButton(doc, "Send report", () => this.send(), "primary");
    send.id = "reportSend";
    msg.id = "reportMsg";
    msg.setAttribute("role", "status");
    this.element.append(
      element(doc, "p", { class: "meta", text: "Tell us what went wrong, in your own words, Yiddish or English. Only what you type here is sent, never your dictations." }),
      box,
      send,
      msg,
    );
    this.box = box;
    this.msg = msg;
  }

  private send(): void {
    const { box, msg, deps } = this;
    // As the reporter words it, so its delivery can be matched to what was kept.
    const text = box.value.trim().slice(0, reportLimits.userReportChars);
    if (text === "") {
      msg.textContent = helpTexts.writeFirst;
      return;
    }
    const metadata = reportMetadata(deps.settings(), deps.version(), deps.engineConnected());
    const sent = deps.outbox.send(text, metadata);
    box.value = "";
    msg.textContent = sent ? helpTexts.sent : helpTexts.saved;
  }
}
