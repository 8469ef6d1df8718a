// Pictures of a main-window page that a probe drew: the page's markup as it
// stands is laid into the main window's frame with the built style sheet and
// fonts (from dist/), then photographed light and dark at device scales 1 and
// 1.5, into .test-artifacts/ (git-ignored) to be looked at. Nothing is
// compared pixel by pixel; the scripts do not run in the picture.

import { strict as assert } from "node:assert";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { extname, join } from "node:path";
import type { Browser } from "playwright-core";
import { DIST_DIR, WEB_DIR } from "./harness";

const TYPES: Record<string, string> = {
  ".css": "text/css",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
  ".png": "image/png",
  ".svg": "image/svg+xml",
};

/** The built main window's style sheet links, from dist/index.html. */
function mainStyleLinks(): string {
  const index = join(DIST_DIR, "index.html");
  assert.ok(existsSync(index), "the pages are built (scripts/build-web.sh)");
  const links = readFileSync(index, "utf8").match(/<link rel="stylesheet"[^>]*>/g) ?? [];
  assert.ok(links.length > 0, "dist/index.html links its style sheet");
  return links.join("");
}

/** The main window's icon symbols, so the navigation and the icons draw. */
function mainSymbols(): string {
  const html = readFileSync(join(WEB_DIR, "index.html"), "utf8");
  const start = html.indexOf("<svg");
  const end = html.indexOf("</svg>", start);
  return start >= 0 && end > start ? html.slice(start, end + "</svg>".length) : "";
}

export interface StillOptions {
  /** The folder under .test-artifacts/. */
  folder: string;
  /** The picture's name, without scale and scheme. */
  name: string;
  /** The markup of the page's section (or any part of the main window). */
  markup: string;
  width?: number;
  height?: number;
}

/** Photographs `markup` in the main window's look: light and dark, scales 1 and 1.5. */
export async function photographMainWindow(browser: Browser, options: StillOptions): Promise<string[]> {
  const dir = join(WEB_DIR, ".test-artifacts", options.folder);
  mkdirSync(dir, { recursive: true });
  const html =
    `<!doctype html><html lang="en"><head><meta charset="utf-8">${mainStyleLinks()}</head>` +
    `<body>${mainSymbols()}<div class="frame"><main class="main">${options.markup}</main></div></body></html>`;
  const written: string[] = [];
  for (const scale of [1, 1.5]) {
    for (const colorScheme of ["light", "dark"] as const) {
      const context = await browser.newContext({
        deviceScaleFactor: scale,
        colorScheme,
        viewport: { width: options.width ?? 860, height: options.height ?? 900 },
      });
      const page = await context.newPage();
      await page.route("http://still.invalid/**", async (route) => {
        const path = new URL(route.request().url()).pathname;
        const file = join(DIST_DIR, path);
        if (path === "/") return route.fulfill({ status: 200, contentType: "text/html; charset=utf-8", body: html });
        if (!file.startsWith(DIST_DIR) || !existsSync(file)) return route.fulfill({ status: 404, body: "" });
        return route.fulfill({ status: 200, contentType: TYPES[extname(file)] ?? "application/octet-stream", body: readFileSync(file) });
      });
      await page.goto("http://still.invalid/");
      await page.evaluate(() => document.fonts.ready.then(() => undefined));
      const path = join(dir, `${options.name}-scale${scale}-${colorScheme}.png`);
      await page.screenshot({ path, fullPage: true, animations: "disabled" });
      written.push(path);
      await context.close();
    }
  }
  return written;
}
