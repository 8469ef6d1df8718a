// Writes src/generated/pageIds.ts from index.html: every fixed id of the main
// window's HTML elements with the element type of its tag, so that `byId(doc, "…")`
// (src/main/shared/dom.ts) refuses an id the page does not have and hands the
// element typed. `npm run build`, `npm run typecheck`, `npm run lint` and the
// test runner run it first; run it alone with `node scripts/pageIds.mjs`.

import { readFileSync } from "node:fs";
import { basename, dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { writeIfChanged } from "./writeIfChanged.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const PAGE_PATH = join(root, "index.html");
const OUTPUT_PATH = join(root, "src", "generated", "pageIds.ts");

class PageIdError extends Error {}

/** Each start tag's name and id, in the order of the markup; comments left out. */
function taggedIds(html) {
  const markup = html.replace(/<!--[\s\S]*?-->/g, (comment) => " ".repeat(comment.length));
  const svgs = [...markup.matchAll(/<svg\b[\s\S]*?<\/svg>/gi)].map((m) => [m.index, m.index + m[0].length]);
  const found = [];
  for (const tag of markup.matchAll(/<([a-zA-Z][\w-]*)((?:\s+[^\s=>/]+(?:\s*=\s*(?:"[^"]*"|'[^']*'|[^\s"'>]+))?)*)\s*\/?>/g)) {
    const id = /\sid\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'>]+))/.exec(tag[2] ?? "");
    if (!id) continue;
    const inSvg = svgs.some(([from, to]) => tag.index > from && tag.index < to);
    found.push({ tag: tag[1].toLowerCase(), id: id[1] ?? id[2] ?? id[3], svg: inSvg });
  }
  return found;
}

/** The module's text: `PageId` and `PageElements` (each id's element type). */
export function pageIdsModule(html) {
  const seen = new Set();
  const lines = [];
  for (const { tag, id, svg } of taggedIds(html)) {
    if (!/^[A-Za-z][\w-]*$/.test(id)) throw new PageIdError(`index.html: id "${id}" is not a plain name`);
    if (seen.has(id)) throw new PageIdError(`index.html: id "${id}" is given twice`);
    seen.add(id);
    // The icon sprite's symbols are reached by `<use href="#i-…">`, never looked up.
    if (svg) continue;
    lines.push(`  ${JSON.stringify(id)}: HTMLElementTagNameMap[${JSON.stringify(tag)}];`);
  }
  if (lines.length === 0) throw new PageIdError("index.html: no ids found");
  return [
    "// Generated from index.html by scripts/pageIds.mjs; do not edit.",
    "",
    "/** Every fixed element of the main window, by id, typed by its tag. */",
    "export interface PageElements {",
    ...lines,
    "}",
    "",
    "/** An id the main window's markup has. */",
    "export type PageId = keyof PageElements;",
    "",
  ].join("\n");
}

/** Writes src/generated/pageIds.ts when its text changed; answers its path. */
export function writePageIds() {
  return writeIfChanged(OUTPUT_PATH, pageIdsModule(readFileSync(PAGE_PATH, "utf8")));
}

// Run as a command only under its own name: the unit tests bundle this module
// into their own entry, where `import.meta.url` is that entry's.
const entry = process.argv[1];
if (entry && fileURLToPath(import.meta.url) === entry && basename(entry) === "pageIds.mjs") {
  try {
    console.log(`page ids written to ${relative(process.cwd(), writePageIds())}`);
  } catch (error) {
    console.error(error instanceof PageIdError ? error.message : error);
    process.exit(1);
  }
}
