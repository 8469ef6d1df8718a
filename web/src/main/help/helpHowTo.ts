// Help's "How to dictate" card: the lines for the keys actually bound, and a
// warning with "Open Settings" when dictation cannot start.

import { element } from "../shared/dom";
import { helpButton, helpCard } from "./helpElements";
import { appendMarkup } from "./helpMarkup";
import { howToDictate, type HelpSettings } from "./helpRules";

export interface HowToDeps {
  document: Document;
  settings: () => HelpSettings;
  openSettings: () => void;
}

export class HowToCard {
  readonly element: HTMLElement;
  private readonly deps: HowToDeps;
  private readonly lines: HTMLElement;

  constructor(deps: HowToDeps) {
    this.deps = deps;
    this.element = helpCard(deps.document, "How to dictate");
    this.lines = element(deps.document, "div", { class: "help-howto-lines" });
    this.element.append(this.lines);
  }

  draw(): void {
    const doc = this.deps.document;
    const { lines, warning } = howToDictate(this.deps.settings());
    const nodes: HTMLElement[] = lines.map((line) => {
      const p = element(doc, "p", { class: "help-howto" });
      appendMarkup(p, line);
      return p;
    });
    if (warning !== null) {
      const row = element(doc, "div", { class: "help-warning" });
      row.append(element(doc, "span", { class: "meta warn", text: warning }), helpButton(doc, "Open Settings", () => this.deps.openSettings(), "ghost"));
      nodes.push(row);
    }
    this.lines.replaceChildren(...nodes);
  }
}
