// Elements the account modules draw at run time (the plan card's content);
// the gates and the Account page themselves are the window's markup.

export type Child = Node | string;

/** An element with attributes (`class`, `id`, …; `text` sets its text) and children. */
export function h(
  doc: Document,
  tag: string,
  attrs: Record<string, string | boolean | undefined> = {},
  ...children: Child[]
): HTMLElement {
  const node = doc.createElement(tag);
  for (const [name, value] of Object.entries(attrs)) {
    if (value === undefined || value === false) continue;
    if (name === "text") node.textContent = String(value);
    else node.setAttribute(name, value === true ? "" : value);
  }
  for (const child of children) node.append(child);
  return node;
}
