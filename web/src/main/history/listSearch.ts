// The search box of a list page (History, the Archive, the Dictionary): what
// the user typed is the filter the page draws its rows by, and each keystroke
// tells the page to draw them again.

import { byId, type IdOf } from "../shared/dom";

export interface ListSearchDeps {
  document: Document;
  box: IdOf<HTMLInputElement>;
  /** The filter changed: the page draws its rows again. */
  changed: () => void;
}

export class ListSearch {
  /** What the box holds; the rows shown are the ones that match it. */
  filter = "";
  private readonly deps: ListSearchDeps;

  constructor(deps: ListSearchDeps) {
    this.deps = deps;
  }

  wire(): void {
    const box = byId(this.deps.document, this.deps.box);
    box?.addEventListener("input", () => {
      this.filter = box.value;
      this.deps.changed();
    });
  }

  /** Empties the box and the filter without drawing (the page draws after). */
  clear(): void {
    this.filter = "";
    const box = byId(this.deps.document, this.deps.box);
    if (box) box.value = "";
  }
}
