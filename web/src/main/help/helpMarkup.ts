// The one way a fragment of markup reaches the page: the Help topics, the
// how-to lines and the What's new bodies. Only bold is markup; every other
// tag stays as the text it is, and nothing goes through innerHTML.

import { element } from "../shared/dom";

const entities: Readonly<Record<string, string>> = { "&amp;": "&", "&lt;": "<", "&gt;": ">", "&quot;": '"' };

/** For text put into a fragment: the three characters markup reads. */
export function escapeHtml(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

function decode(text: string): string {
  return text.replace(/&(?:amp|lt|gt|quot);/g, (e) => entities[e] ?? e);
}

/** The fragment's text without tags (what a search looks in). */
export function markupText(html: string): string {
  return decode(html.replace(/<[^>]*>/g, " "));
}

/** Appends `html` to `parent`: `<b>…</b>` as bold, the rest as text. */
export function appendMarkup(parent: HTMLElement, html: string): void {
  const doc = parent.ownerDocument;
  let target: HTMLElement = parent;
  let rest = html;
  for (;;) {
    const tag = /<(\/?)b>/i.exec(rest);
    const before = tag ? rest.slice(0, tag.index) : rest;
    if (before !== "") target.append(doc.createTextNode(decode(before)));
    if (!tag) return;
    if (tag[1] === "" && target === parent) {
      const bold = element(doc, "b");
      parent.append(bold);
      target = bold;
    } else if (tag[1] === "/" && target !== parent) {
      target = parent;
    } else {
      target.append(doc.createTextNode(tag[0]));
    }
    rest = rest.slice(tag.index + tag[0].length);
  }
}

/** Server text through the same routine: escaped first, so it stays exactly the text it was. */
export function appendText(parent: HTMLElement, text: string): void {
  appendMarkup(parent, escapeHtml(text));
}
