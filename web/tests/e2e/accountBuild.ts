// The main window's pages built for a test against the fake account service
// (the build settings are fixed when the pages are built) and served to a
// browser context from that build by Playwright's routing; everything else
// (the IPC socket, the launch URL) is the real backend's.

import { strict as assert } from "node:assert";
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { extname, join, normalize } from "node:path";
import type { Browser, BrowserContext } from "playwright-core";
import type { FakeAccountService } from "../fakes/accountService";
import { Backend, WEB_DIR, launchBrowser, tempDir } from "./harness";

export const PORTAL = "https://portal.mirevo.test";
export const UPDATE_ENDPOINT = "https://mirevo.test/downloads/latest.json";

const TYPES: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".png": "image/png",
  ".woff2": "font/woff2",
  ".txt": "text/plain",
};

/** Builds the pages with the fake service's address and key; answers the build's folder. */
export function buildPagesFor(service: FakeAccountService): string {
  const out = tempDir("account-pages");
  const built = spawnSync(process.execPath, ["scripts/build.mjs", "--out", out], {
    cwd: WEB_DIR,
    encoding: "utf8",
    env: {
      ...process.env,
      NEXT_PUBLIC_SUPABASE_URL: service.url,
      NEXT_PUBLIC_SUPABASE_ANON_KEY: service.anonKey,
      NEXT_PUBLIC_PORTAL_URL: PORTAL,
      MIREVO_UPDATE_ENDPOINT: UPDATE_ENDPOINT,
    },
  });
  assert.equal(built.status, 0, built.stderr);
  return out;
}

/** Serves the backend's page paths of `context` from the build in `pages`. */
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

export interface AccountPagesRig {
  pages: string;
  backend: Backend;
  browser: Browser;
  /** Closes the browser, ends the backend and stops the service. */
  stop(): Promise<void>;
}

/** The pages built for `service`, a backend on a fresh simulated desktop and a browser. */
export async function startAccountPages(service: FakeAccountService): Promise<AccountPagesRig> {
  const pages = buildPagesFor(service);
  const backend = await Backend.start();
  const browser = await launchBrowser();
  return {
    pages,
    backend,
    browser,
    async stop() {
      await browser.close();
      await backend.dispose();
      await service.stop();
    },
  };
}
