// How every page draws an element at run time: the main window, the pill and
// the clipboard panel alike. Attributes and text go in as given; server text
// goes in as text only, never as markup.

/**
 * What an element is drawn with: `class`, `text` (its text content) and any
 * other attribute by name; true gives an attribute with no value, false or
 * undefined leaves it out.
 */
export interface ElementProps {
  class?: string | undefined;
  text?: string | undefined;
  [attribute: string]: string | boolean | undefined;
}

export type Child = Node | string;

function fill<E extends Element>(node: E, props: ElementProps, children: readonly Child[]): E {
  for (const [name, value] of Object.entries(props)) {
    if (value === undefined || value === false) continue;
    if (name === "text") node.textContent = String(value);
    else node.setAttribute(name, value === true ? "" : value);
  }
  node.append(...children);
  return node;
}

/** A new element of `doc` with its attributes, then its text, then its children. */
export function element<K extends keyof HTMLElementTagNameMap>(
  doc: Document,
  tag: K,
  props: ElementProps = {},
  children: readonly Child[] = [],
): HTMLElementTagNameMap[K] {
  return fill(doc.createElement(tag), props, children);
}

const SVG_NS = "http://www.w3.org/2000/svg";

/** A new element of a line drawing, drawn as `element` draws one of the page's. */
export function svgElement<K extends keyof SVGElementTagNameMap>(
  doc: Document,
  tag: K,
  props: ElementProps = {},
  children: readonly Child[] = [],
): SVGElementTagNameMap[K] {
  return fill(doc.createElementNS(SVG_NS, tag), props, children);
}
