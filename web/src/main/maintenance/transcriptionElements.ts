// The elements the Transcriptions page draws with, beyond the window's own
// helper (`element`): a button, the line drawings, and the pickers of the
// "New transcription" card, of which at most one is open.

import { element, svgElement } from "../shared/dom";

export function button(doc: Document, text: string, cls: string, onClick: () => void): HTMLButtonElement {
  const b = element(doc, "button", { type: "button", class: cls, text });
  b.addEventListener("click", onClick);
  return b;
}

/** A line drawing in the main window's style: stroked in the text's colour, `size` px square. */
export function svgIcon(doc: Document, paths: string[], size: number): SVGSVGElement {
  const look = {
    viewBox: "0 0 24 24",
    "aria-hidden": "true",
    width: String(size),
    height: String(size),
    fill: "none",
    stroke: "currentColor",
    "stroke-width": "1.8",
    "stroke-linecap": "round",
    "stroke-linejoin": "round",
  };
  return svgElement(
    doc,
    "svg",
    look,
    paths.map((d) => svgElement(doc, "path", { d })),
  );
}

export const uploadIcon = ["M12 16V4", "M7 9l5-5 5 5", "M4 16v3a1 1 0 0 0 1 1h14a1 1 0 0 0 1-1v-3"];
export const clockIcon = ["M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18", "M12 7v5l3 2"];
const chevronIcon = ["M6 9l6 6 6-6"];

export type Choice = { id: string; label: string };

/** The card's pickers: a click elsewhere in the page closes them all. */
export class Pickers {
  private readonly doc: Document;
  private readonly drawn: HTMLElement[] = [];

  constructor(doc: Document) {
    this.doc = doc;
    doc.addEventListener("click", () => this.closeAll());
  }

  /** The card is drawn again: its old pickers are gone. */
  forget(): void {
    this.drawn.length = 0;
  }

  /** A labelled picker of `options` with `chosen` shown. */
  picker(label: string, options: readonly Choice[], chosen: string, onChoose: (id: string) => void): HTMLElement {
    const doc = this.doc;
    const current = options.find((o) => o.id === chosen) ?? options[0];
    const chevron = svgIcon(doc, chevronIcon, 14);
    chevron.classList.add("chev");
    const btn = element(doc, "button", { type: "button", class: "picker-btn", "aria-haspopup": "listbox", "aria-expanded": "false" }, [
      element(doc, "span", { text: current?.label ?? "" }),
      chevron,
    ]);
    const list = element(doc, "ul", { class: "picker-list", role: "listbox", hidden: true });
    for (const option of options) {
      const selected = String(option.id === (current?.id ?? ""));
      const item = element(doc, "li", { class: "picker-opt", role: "option", "aria-selected": selected, "data-id": option.id, text: option.label });
      item.addEventListener("click", (event) => {
        event.stopPropagation();
        list.hidden = true;
        onChoose(option.id);
      });
      list.append(item);
    }
    btn.addEventListener("click", (event) => {
      event.stopPropagation();
      const open = list.hidden;
      this.closeAll(box);
      list.hidden = !open;
      btn.setAttribute("aria-expanded", String(open));
    });
    const box = element(doc, "div", { class: "picker" }, [btn, list]);
    this.drawn.push(box);
    return element(doc, "div", { class: "tx-choice" }, [element(doc, "div", { class: "tx-choice-label", text: label }), box]);
  }

  private closeAll(except?: HTMLElement): void {
    for (const picker of this.drawn) {
      if (picker === except) continue;
      const list = picker.querySelector<HTMLElement>(".picker-list");
      if (list) list.hidden = true;
      picker.querySelector(".picker-btn")?.setAttribute("aria-expanded", "false");
    }
  }
}
