// The elements the Transcriptions page draws with: a tag with its class and
// text, a button, the line drawings, and the pickers of the "New
// transcription" card, of which at most one is open.

export type Make = <K extends keyof HTMLElementTagNameMap>(tag: K, cls?: string, text?: string) => HTMLElementTagNameMap[K];

export function maker(doc: Document): Make {
  return <K extends keyof HTMLElementTagNameMap>(tag: K, cls = "", text?: string): HTMLElementTagNameMap[K] => {
    const node = doc.createElement(tag);
    if (cls !== "") node.className = cls;
    if (text !== undefined) node.textContent = text;
    return node;
  };
}

export function button(make: Make, text: string, cls: string, onClick: () => void): HTMLButtonElement {
  const b = make("button", cls, text);
  b.type = "button";
  b.addEventListener("click", onClick);
  return b;
}

/** A line drawing in the main window's style: stroked in the text's colour, `size` px square. */
export function svgIcon(doc: Document, paths: string[], size: number): SVGSVGElement {
  const ns = "http://www.w3.org/2000/svg";
  const svg = doc.createElementNS(ns, "svg");
  svg.setAttribute("viewBox", "0 0 24 24");
  svg.setAttribute("aria-hidden", "true");
  const look: [string, string][] = [
    ["width", String(size)],
    ["height", String(size)],
    ["fill", "none"],
    ["stroke", "currentColor"],
    ["stroke-width", "1.8"],
    ["stroke-linecap", "round"],
    ["stroke-linejoin", "round"],
  ];
  for (const [name, value] of look) svg.setAttribute(name, value);
  for (const d of paths) {
    const path = doc.createElementNS(ns, "path");
    path.setAttribute("d", d);
    svg.append(path);
  }
  return svg;
}

export const uploadIcon = ["M12 16V4", "M7 9l5-5 5 5", "M4 16v3a1 1 0 0 0 1 1h14a1 1 0 0 0 1-1v-3"];
export const clockIcon = ["M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18", "M12 7v5l3 2"];
const chevronIcon = ["M6 9l6 6 6-6"];

export type Choice = { id: string; label: string };

/** The card's pickers: a click elsewhere in the page closes them all. */
export class Pickers {
  private readonly doc: Document;
  private readonly make: Make;
  private readonly drawn: HTMLElement[] = [];

  constructor(doc: Document, make: Make) {
    this.doc = doc;
    this.make = make;
    doc.addEventListener("click", () => this.closeAll());
  }

  /** The card is drawn again: its old pickers are gone. */
  forget(): void {
    this.drawn.length = 0;
  }

  /** A labelled picker of `options` with `chosen` shown. */
  picker(label: string, options: readonly Choice[], chosen: string, onChoose: (id: string) => void): HTMLElement {
    const make = this.make;
    const wrap = make("div", "tx-choice");
    wrap.append(make("div", "tx-choice-label", label));
    const box = make("div", "picker");
    const current = options.find((o) => o.id === chosen) ?? options[0];
    const btn = make("button", "picker-btn");
    btn.type = "button";
    btn.setAttribute("aria-haspopup", "listbox");
    btn.setAttribute("aria-expanded", "false");
    const chevron = svgIcon(this.doc, chevronIcon, 14);
    chevron.classList.add("chev");
    btn.append(make("span", "", current?.label ?? ""), chevron);
    const list = make("ul", "picker-list");
    list.setAttribute("role", "listbox");
    list.hidden = true;
    for (const option of options) {
      const item = make("li", "picker-opt", option.label);
      item.setAttribute("role", "option");
      item.setAttribute("aria-selected", String(option.id === (current?.id ?? "")));
      item.dataset["id"] = option.id;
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
    box.append(btn, list);
    this.drawn.push(box);
    wrap.append(box);
    return wrap;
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
