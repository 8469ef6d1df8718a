// The pages built for one test with the fake account service's address and
// key (the build settings are fixed when the pages are built), and a browser
// context whose main window takes its page and assets from that build through
// Playwright's routing; everything else (the IPC socket, the sim) is the real
// backend's. The context records the commands its pages send.

import { strict as assert } from "node:assert";
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { extname, join, normalize } from "node:path";
import type { Browser, BrowserContext } from "playwright-core";
import type { FakeAccountService } from "../fakes/accountService";
import { WEB_DIR, tempDir, type Backend } from "./harness";

export const TEST_PORTAL = "https://portal.mirevo.test";
export const TEST_UPDATE_ENDPOINT = "https://mirevo.test/downloads/latest.json";

const TYPES: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".png": "image/png",
  ".woff2": "font/woff2",
  ".txt": "text/plain",
};

export interface Sent {
  cmd: string;
  args: unknown;
}

/** Builds the pages into a temporary folder, against the fake service. */
export function buildPagesFor(service: FakeAccountService): string {
  const out = tempDir("test-pages");
  const built = spawnSync(process.execPath, ["scripts/build.mjs", "--out", out], {
    cwd: WEB_DIR,
    encoding: "utf8",
    env: {
      ...process.env,
      NEXT_PUBLIC_SUPABASE_URL: service.url,
      NEXT_PUBLIC_SUPABASE_ANON_KEY: service.anonKey,
      NEXT_PUBLIC_PORTAL_URL: TEST_PORTAL,
      MIREVO_UPDATE_ENDPOINT: TEST_UPDATE_ENDPOINT,
    },
  });
  assert.equal(built.status, 0, built.stderr);
  return out;
}

export interface ContextOptions {
  scale?: number;
  dark?: boolean;
  viewport?: { width: number; height: number };
}

/** A browser context serving `pages` at the backend's origin; `sent` fills with the pages' commands. */
export async function contextForBuiltPages(
  browser: Browser,
  backend: Backend,
  pages: string,
  options: ContextOptions = {},
): Promise<{ context: BrowserContext; sent: Sent[] }> {
  const context = await browser.newContext({
    viewport: options.viewport ?? { width: 860, height: 720 },
    deviceScaleFactor: options.scale ?? 1,
    colorScheme: options.dark ? "dark" : "light",
    // Pages fulfilled by the routing have no address of their own, so
    // Chromium counts them as public, and the fake service is on loopback.
    permissions: ["local-network-access"],
  });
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
  const sent: Sent[] = [];
  context.on("page", (page) =>
    page.on("websocket", (socket) =>
      socket.on("framesent", ({ payload }) => {
        try {
          const frame = JSON.parse(String(payload)) as { type?: string; cmd?: string; args?: unknown };
          if (frame.type === "invoke" && frame.cmd) sent.push({ cmd: frame.cmd, args: frame.args });
        } catch {
          // not a frame of ours
        }
      }),
    ),
  );
  return { context, sent };
}
