// The elements the Help page's parts draw with: a card with its title, and a
// button that runs its action.

import { element } from "../shared/dom";

export function helpCard(doc: Document, title: string | null): HTMLElement {
  const node = element(doc, "div", { class: "card" });
  if (title !== null) node.append(element(doc, "div", { class: "cardtitle", text: title }));
  return node;
}

export function helpButton(doc: Document, label: string, run: () => void, className?: string): HTMLButtonElement {
  const node = element(doc, "button", { class: className, text: label });
  node.type = "button";
  node.addEventListener("click", run);
  return node;
}
