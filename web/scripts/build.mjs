// Builds the pages into dist/: the three pages, one script module per page
// plus the shared host library chunks, the fonts with their licences and the
// wordmark images. The backend embeds dist/ as it is.

import { build } from "esbuild";
import { copyFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { shippedCodeOptions } from "./build-config.mjs";
import { writeContract } from "./contract.mjs";
import { writePageIds } from "./pageIds.mjs";
import { drawWordmark, WORDMARK_COLORS } from "./wordmark.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
// `--out DIR`: a build of its own elsewhere, as a page test makes with the
// build settings of its fake services; the backend embeds only dist/.
const outFlag = process.argv.indexOf("--out");
const dist = outFlag > 0 && process.argv[outFlag + 1] ? resolve(process.argv[outFlag + 1]) : join(root, "dist");

const PAGES = [
  { html: "index.html", entry: "main" },
  { html: "pill.html", entry: "pill" },
  { html: "clipboard.html", entry: "clipboard" },
];

// Classic (non-module) scripts a page loads in its head, before its style
// sheet: they run before the first paint, where a module script would be
// deferred. The page server's content-security policy refuses inline
// scripts, so they are files of their own.
const CLASSIC_SCRIPTS = [{ html: "index.html", entry: "early" }];

// The host library's public modules are entries of their own, so that the
// pages share them as separate chunks. So is the main page's fault reporter:
// minified, a chunk is a line or two, so the "<file>:<line>" a report names as
// its origin tells the caller from the reporter only when they are not in one
// file (and the page tests reach the page's one reporter through it).
const LIBRARIES = { event: "src/host/event.ts", window: "src/host/window.ts", errors: "src/main/shared/errors.ts" };

const FONTS = [
  ["@fontsource/frank-ruhl-libre/files/frank-ruhl-libre-hebrew-400-normal.woff2", "frank-ruhl-libre-hebrew-400.woff2"],
  ["@fontsource/frank-ruhl-libre/files/frank-ruhl-libre-hebrew-700-normal.woff2", "frank-ruhl-libre-hebrew-700.woff2"],
  ["@fontsource/frank-ruhl-libre/files/frank-ruhl-libre-hebrew-900-normal.woff2", "frank-ruhl-libre-hebrew-900.woff2"],
  ["@fontsource/old-standard-tt/files/old-standard-tt-latin-400-normal.woff2", "old-standard-tt-latin-400.woff2"],
  ["@fontsource/old-standard-tt/files/old-standard-tt-latin-700-normal.woff2", "old-standard-tt-latin-700.woff2"],
  ["@fontsource/frank-ruhl-libre/LICENSE", "LICENSE-frank-ruhl-libre.txt"],
  ["@fontsource/old-standard-tt/LICENSE", "LICENSE-old-standard-tt.txt"],
];

writeContract();
writePageIds();
rmSync(dist, { recursive: true, force: true });
mkdirSync(join(dist, "assets"), { recursive: true });

const entryPoints = { ...LIBRARIES };
for (const page of PAGES) entryPoints[page.entry] = `src/pages/${page.entry}.ts`;

const result = await build({
  absWorkingDir: root,
  entryPoints,
  bundle: true,
  splitting: true,
  format: "esm",
  platform: "browser",
  ...shippedCodeOptions(),
  outdir: join(dist, "assets"),
  entryNames: "[name]-[hash]",
  chunkNames: "[name]-[hash]",
  assetNames: "[name]-[hash]",
  publicPath: "/assets",
  external: ["/fonts/*", "/img/*"],
  metafile: true,
  logLevel: "warning",
});

// The outputs of each entry: its module, its style sheet and the chunks it imports.
const outputs = result.metafile.outputs;
const urlOf = (file) => `/${relative(dist, join(root, file)).split("\\").join("/")}`;
function outputFor(entry) {
  const source = entryPoints[entry];
  const found = Object.entries(outputs).find(([, out]) => out.entryPoint === source);
  if (!found) throw new Error(`esbuild made no output for ${source}`);
  return { file: found[0], ...found[1] };
}
function staticImports(file, seen = new Set()) {
  for (const imp of outputs[file]?.imports ?? []) {
    if (imp.kind !== "import-statement" || imp.external || seen.has(imp.path)) continue;
    seen.add(imp.path);
    staticImports(imp.path, seen);
  }
  return seen;
}

const classic = await build({
  absWorkingDir: root,
  entryPoints: Object.fromEntries(CLASSIC_SCRIPTS.map((s) => [s.entry, `src/pages/${s.entry}.ts`])),
  bundle: true,
  format: "iife",
  platform: "browser",
  ...shippedCodeOptions(),
  outdir: join(dist, "assets"),
  entryNames: "[name]-[hash]",
  metafile: true,
  logLevel: "warning",
});
const classicUrl = (entry) => {
  const source = `src/pages/${entry}.ts`;
  const found = Object.entries(classic.metafile.outputs).find(([, out]) => out.entryPoint === source);
  if (!found) throw new Error(`esbuild made no output for ${source}`);
  return urlOf(found[0]);
};

for (const page of PAGES) {
  const out = outputFor(page.entry);
  const tags = [];
  if (out.cssBundle) tags.push(`<link rel="stylesheet" href="${urlOf(out.cssBundle)}" />`);
  for (const chunk of staticImports(out.file)) tags.push(`<link rel="modulepreload" href="${urlOf(chunk)}" />`);
  tags.push(`<script type="module" src="${urlOf(out.file)}"></script>`);
  const template = readFileSync(join(root, page.html), "utf8");
  const marker = `<script type="module" src="/src/pages/${page.entry}.ts"></script>`;
  if (!template.includes(marker)) throw new Error(`${page.html} must load ${marker}`);
  let html = template.replace(marker, tags.join("\n    "));
  for (const script of CLASSIC_SCRIPTS.filter((s) => s.html === page.html)) {
    const source = `<script src="/src/pages/${script.entry}.ts"></script>`;
    if (!html.includes(source)) throw new Error(`${page.html} must load ${source}`);
    html = html.replace(source, `<script src="${classicUrl(script.entry)}"></script>`);
  }
  writeFileSync(join(dist, page.html), html);
}

mkdirSync(join(dist, "fonts"), { recursive: true });
for (const [from, to] of FONTS) copyFileSync(join(root, "node_modules", from), join(dist, "fonts", to));

mkdirSync(join(dist, "img"), { recursive: true });
writeFileSync(join(dist, "img", "wordmark-cream.png"), drawWordmark(WORDMARK_COLORS.cream));
writeFileSync(join(dist, "img", "wordmark-ink.png"), drawWordmark(WORDMARK_COLORS.ink));

console.log(`pages built into ${relative(process.cwd(), dist) || "."}`);
