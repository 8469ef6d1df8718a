// The pages built once more for a test, with build settings of its own (the
// fake services' addresses are fixed when the pages are built), and served in
// place of the embedded ones by Playwright's routing; everything the build
// does not hold (the IPC socket, the sim channel) is still the backend's.

import { strict as assert } from "node:assert";
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { extname, join, normalize } from "node:path";
import type { BrowserContext } from "playwright-core";
import { WEB_DIR, tempDir, type Backend } from "./harness";

const TYPES: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".png": "image/png",
  ".woff2": "font/woff2",
  ".txt": "text/plain",
};

/** Builds the pages into a fresh folder with these build settings; answers the folder. */
export function buildPagesWith(settings: Record<string, string>): string {
  const out = tempDir("built-pages");
  const built = spawnSync(process.execPath, ["scripts/build.mjs", "--out", out], {
    cwd: WEB_DIR,
    encoding: "utf8",
    env: { ...process.env, ...settings },
  });
  assert.equal(built.status, 0, built.stderr);
  return out;
}

/** Serves the pages of `pages` to `context` at the backend's origin. */
export async function routeBuiltPages(context: BrowserContext, backend: Backend, pages: string): Promise<void> {
  await context.route(`${backend.origin}/**`, async (route) => {
    const url = new URL(route.request().url());
    const path = url.pathname === "/" ? "/index.html" : url.pathname;
    const file = normalize(join(pages, path));
    const contentType = TYPES[extname(file)];
    if (!file.startsWith(pages) || contentType === undefined) return route.continue();
    try {
      await route.fulfill({ status: 200, contentType, body: readFileSync(file) });
    } catch {
      await route.continue();
    }
  });
}
