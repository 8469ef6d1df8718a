// Help's "Right now" card: a line each for whether Mirevo is on, the sign-in,
// the engine and the dictation keys, with a button where the user can act.
// Every two seconds while the page is shown, the lines are drawn again and the
// sign-in is checked again.

import { element } from "../shared/dom";
import { helpButton, helpCard } from "./helpElements";
import { helpStatusLines, type HelpSettings, type StatusLine } from "./helpRules";
import { actionLabel } from "./helpTopics";

export const helpTiming = Object.freeze({ stripMs: 2_000, reconnectRedrawMs: 1_200 });

export interface StripDeps {
  document: Document;
  settings: () => HelpSettings;
  engineConnected: () => boolean;
  currentUserEmail: () => Promise<string | null>;
  /** Whether the Help page is the one shown. */
  isVisible: () => boolean;
  setTimeout: (run: () => void, ms: number) => unknown;
  /** A line's button. */
  act: (action: NonNullable<StatusLine["action"]>) => void;
}

export class HelpStrip {
  readonly element: HTMLElement;
  private readonly deps: StripDeps;
  private readonly strip: HTMLElement;
  private signedIn: boolean | null = null;

  constructor(deps: StripDeps) {
    this.deps = deps;
    const doc = deps.document;
    this.element = helpCard(doc, "Right now");
    this.strip = element(doc, "div", { class: "help-strip" });
    this.element.append(this.strip);
  }

  draw(): void {
    const { deps } = this;
    const doc = deps.document;
    const rows = helpStatusLines(deps.settings(), this.signedIn, deps.engineConnected()).map((line) => {
      const row = element(doc, "div", { class: `help-status ${line.ok ? "ok" : "bad"}` });
      row.append(element(doc, "span", { class: "help-dot" }), element(doc, "span", { class: "help-status-text", text: line.text }));
      const action = line.action;
      if (action) {
        const label = action === "reconnect" ? "Reconnect" : actionLabel(action);
        row.append(helpButton(doc, label, () => deps.act(action), "ghost"));
      }
      return row;
    });
    this.strip.replaceChildren(...rows);
  }

  /** Asks the account who is signed in, then draws the lines. */
  async checkSignIn(): Promise<void> {
    try {
      this.signedIn = (await this.deps.currentUserEmail()) !== null;
    } catch {
      this.signedIn = null;
    }
    this.draw();
  }

  /** The redraw and the sign-in check every two seconds while the page is shown. */
  startTicking(): void {
    this.deps.setTimeout(() => this.tick(), helpTiming.stripMs);
  }

  private tick(): void {
    if (this.deps.isVisible()) {
      this.draw();
      void this.checkSignIn();
    }
    this.deps.setTimeout(() => this.tick(), helpTiming.stripMs);
  }
}
