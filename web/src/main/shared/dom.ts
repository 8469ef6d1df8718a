// The one way the main window's modules reach its elements: `byId` for the
// fixed elements of index.html, typed by the page's own ids
// (src/generated/pageIds.ts, written from the markup), and `element` and
// `svgElement` for what a module draws at run time, the helpers every page
// draws with (src/dom.ts). Server text goes in as text only.

import type { PageElements, PageId } from "../../generated/pageIds";

export { element, svgElement } from "../../dom";
export type { PageElements, PageId };

/** The ids of the window's elements of one kind, e.g. `IdOf<HTMLInputElement>`. */
export type IdOf<T extends HTMLElement> = { [I in PageId]: PageElements[I] extends T ? I : never }[PageId];

/**
 * The window's element with this id, typed by its tag in index.html; null
 * when the document lacks it (a test's partial page).
 */
export function byId<I extends PageId>(doc: Document, id: I): PageElements[I] | null {
  return doc.getElementById(id) as PageElements[I] | null;
}

/** Sets the text of the window's element with this id, when the document has it. */
export function setText(doc: Document, id: PageId, text: string): void {
  const node = byId(doc, id);
  if (node) node.textContent = text;
}

/** Turns the window's switch with this id on or off, when the document has it. */
export function setChecked(doc: Document, id: IdOf<HTMLInputElement>, on: boolean): void {
  const input = byId(doc, id);
  if (input) input.checked = on;
}
