// A long list of rows (History, the Archive) drawn a screenful at a time.
// Each row's element is made once and kept as long as its row lives, so a
// search shows the rows that match without making them again, and a new row
// goes in without touching the others (an open editor keeps its text and
// focus). The rows after the first page are drawn as the user scrolls near
// the end of what is drawn.

import { element } from "../shared/dom";

/** Calls `run` once `node` comes near the part of the page the user sees; the answer stops the watch. */
export type WhenNear = (node: Element, run: () => void) => () => void;

/** The box `node` scrolls in: its nearest ancestor that scrolls, or the window. */
function scrollingBox(node: Element): Element | null {
  for (let box = node.parentElement; box; box = box.parentElement) {
    const overflow = node.ownerDocument.defaultView?.getComputedStyle(box).overflowY;
    if (overflow === "auto" || overflow === "scroll") return box;
  }
  return null;
}

/** `WhenNear` of the browser: within a screen's height of what the scrolling box shows. */
export function whenNearView(node: Element, run: () => void): () => void {
  const observer = new IntersectionObserver(
    (entries) => {
      if (!entries.some((e) => e.isIntersecting)) return;
      observer.disconnect();
      run();
    },
    { root: scrollingBox(node), rootMargin: "100% 0px" },
  );
  observer.observe(node);
  return () => observer.disconnect();
}

/** One line of a list: a heading (its key names it across draws) or a row. */
export type ListEntry<T> = { heading: string; key: string } | { row: T };

/** The rows drawn at first, and added each time the user scrolls near the end: more than a screen holds. */
export const listPageRows = 20;

export interface ListWindowOptions<T extends object> {
  document: Document;
  /** Makes a row's element; called once a row. */
  makeRow: (row: T) => HTMLElement;
  makeHeading: (text: string) => HTMLElement;
  whenNear: WhenNear;
}

export class ListWindow<T extends object> {
  private readonly rowNodes = new WeakMap<T, HTMLElement>();
  private headingNodes = new Map<string, HTMLElement>();
  private readonly end: HTMLElement;
  private rowsWanted = listPageRows;
  private stopWatching: (() => void) | null = null;
  /** Counts the draws: a watch of an older draw that still calls back changes nothing. */
  private draws = 0;

  constructor(private readonly options: ListWindowOptions<T>) {
    this.end = element(options.document, "div", { class: "list-end", "aria-hidden": "true" });
  }

  /** The next draw starts again from the first page of rows (a new search). */
  fromTop(): void {
    this.rowsWanted = listPageRows;
  }

  /**
   * Makes `target` hold `lead` (notes, saved recordings), then the entries up
   * to the rows wanted so far. Elements already in place stay where they are.
   */
  draw(target: HTMLElement, lead: readonly HTMLElement[], entries: readonly ListEntry<T>[]): void {
    const draw = ++this.draws;
    this.stopWatching?.();
    this.stopWatching = null;
    const wanted: HTMLElement[] = [...lead];
    const headings = new Map<string, HTMLElement>();
    let rows = 0;
    let cut = entries.length;
    for (let i = 0; i < entries.length; i++) {
      const entry = entries[i]!;
      if ("row" in entry) {
        if (rows === this.rowsWanted) {
          cut = i;
          break;
        }
        rows += 1;
        wanted.push(this.rowNode(entry.row));
        continue;
      }
      let node = this.headingNodes.get(entry.key);
      if (node) {
        if (node.textContent !== entry.heading) node.textContent = entry.heading;
      } else {
        node = this.options.makeHeading(entry.heading);
      }
      headings.set(entry.key, node);
      wanted.push(node);
    }
    this.headingNodes = headings;
    if (cut < entries.length) wanted.push(this.end);
    place(target, wanted);
    if (cut < entries.length) {
      this.stopWatching = this.options.whenNear(this.end, () => {
        if (draw !== this.draws) return;
        this.stopWatching = null;
        this.rowsWanted += listPageRows;
        this.draw(target, lead, entries);
      });
    }
  }

  private rowNode(row: T): HTMLElement {
    let node = this.rowNodes.get(row);
    if (!node) {
      node = this.options.makeRow(row);
      this.rowNodes.set(row, node);
    }
    return node;
  }
}

/** Makes `target`'s children exactly `wanted`, moving and removing as few as it can. */
function place(target: HTMLElement, wanted: readonly HTMLElement[]): void {
  // What goes comes out first, so that what stays is never moved around it.
  const keep = new Set<Node>(wanted);
  for (const child of [...target.childNodes]) if (!keep.has(child)) child.remove();
  let at = target.firstChild;
  for (const node of wanted) {
    if (node === at) {
      at = at.nextSibling;
      continue;
    }
    target.insertBefore(node, at);
  }
}
