// The pages built once more with a fake account service's address and key
// (the build settings are fixed when the pages are built), and served in a
// browser context at the running backend's origin through Playwright's
// routing; the IPC socket and everything else stay the backend's.

import { strict as assert } from "node:assert";
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { extname, join, normalize } from "node:path";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { devEngineCardKey, liveEngineKey } from "../../src/main/dictation/liveEngineConfig";
import type { FakeAccountService, FakeUser } from "../fakes/accountService";
import { Backend, WEB_DIR, launchBrowser, tempDir } from "./harness";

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

/**
 * Builds the pages into a folder of their own with the fake service's address
 * and key, and any further build settings a test needs (the engine's address).
 */
export function buildPagesFor(service: FakeAccountService, settings: Record<string, string> = {}): string {
  const out = tempDir("account-pages");
  const built = spawnSync(process.execPath, ["scripts/build.mjs", "--out", out], {
    cwd: WEB_DIR,
    encoding: "utf8",
    env: {
      ...process.env,
      NEXT_PUBLIC_SUPABASE_URL: service.url,
      NEXT_PUBLIC_SUPABASE_ANON_KEY: service.anonKey,
      NEXT_PUBLIC_PORTAL_URL: TEST_PORTAL,
      MIREVO_UPDATE_ENDPOINT: TEST_UPDATE_ENDPOINT,
      ...settings,
    },
  });
  assert.equal(built.status, 0, built.stderr);
  return out;
}

/**
 * Answers the backend's page and asset addresses in `context` from the folder
 * `pages`, and the portal's list of custom dictation modes (none), which the
 * main page reads at boot and every 30 s.
 */
export async function servePages(context: BrowserContext, backend: Backend, pages: string): Promise<void> {
  await context.route(`${TEST_PORTAL}/api/dictation/modes`, (route) =>
    route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ modes: [] }) }),
  );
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

export interface SentCommand {
  cmd: string;
  args: unknown;
  /** Which socket of the context sent it, counted from 0 in the order they opened: a reload opens a new one. */
  socket: number;
}

/** Records every command the pages of `context` send over their sockets, in order. */
export function recordCommands(context: BrowserContext): SentCommand[] {
  const sent: SentCommand[] = [];
  let sockets = 0;
  context.on("page", (page) =>
    page.on("websocket", (socket) => {
      const index = sockets++;
      socket.on("framesent", ({ payload }) => {
        try {
          const frame = JSON.parse(String(payload)) as { type?: string; cmd?: string; args?: unknown };
          if (frame.type === "invoke" && frame.cmd) sent.push({ cmd: frame.cmd, args: frame.args, socket: index });
        } catch {
          // not a frame of ours
        }
      });
    }),
  );
  return sent;
}

/** Makes `data` the account's copy of its settings on the fake service, as another computer of the user would have saved it. */
export function setAccountSettings(service: FakeAccountService, user: FakeUser, data: Record<string, unknown>): void {
  const rows = service.rows("settings");
  const others = rows.filter((r) => r["profile_id"] !== user.id);
  rows.splice(0, rows.length, ...others);
  service.insertRows("settings", [{ profile_id: user.id, data, updated_at: new Date().toISOString() }]);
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

/** Get started has been run on this device, so it covers none of the pages a test opens. */
export async function markDeviceSetUp(context: BrowserContext): Promise<void> {
  await context.addInitScript(() => localStorage.setItem("lm-device-sweep-done", "1"));
}

/**
 * The fake engine listens on this computer without TLS, which only the
 * developer engine card admits; Get started has been run on this device.
 */
export async function useLocalEngine(context: BrowserContext, engineUrl: string): Promise<void> {
  await context.addInitScript(
    ({ card, live, url }) => {
      localStorage.setItem(card, "1");
      localStorage.setItem(live, JSON.stringify({ enabled: true, url }));
      localStorage.setItem("lm-device-sweep-done", "1");
    },
    { card: devEngineCardKey, live: liveEngineKey, url: engineUrl },
  );
}

/** Signs in with the main window's gate and waits until the gate has gone. */
export async function signInAtGate(page: Page, email: string, password: string, timeout?: number): Promise<void> {
  await page.fill("#gateEmail", email);
  await page.fill("#gatePassword", password);
  await page.click("#gateSubmit");
  await page.waitForFunction(() => document.getElementById("authGate")?.style.display === "none", null, timeout === undefined ? {} : { timeout });
}

export interface LookOptions {
  scale?: number;
  dark?: boolean;
}

/** A context for the main window at its usual size, at a scale and in a colour scheme. */
export function mainWindowContext(browser: Browser, options: LookOptions = {}): Promise<BrowserContext> {
  return browser.newContext({
    viewport: { width: 860, height: 720 },
    deviceScaleFactor: options.scale ?? 1,
    colorScheme: options.dark ? "dark" : "light",
    // Pages fulfilled by the routing have no address of their own, so
    // Chromium counts them as public, and the fake service is on loopback.
    permissions: ["local-network-access"],
  });
}

/**
 * A backend on a fresh simulated desktop with a program in front to type
 * into, and a browser whose microphone speaks `wav`, the pages served in a
 * context that talks to the fake engine at `engineUrl` (Get started done).
 */
export async function dictationDesk(pages: string, engineUrl: string, wav: string): Promise<{ backend: Backend; browser: Browser; context: BrowserContext }> {
  const backend = await Backend.start();
  const browser = await launchBrowser({ fakeMicrophoneWav: wav });
  const context = await browser.newContext({ permissions: ["local-network-access", "microphone"], viewport: { width: 860, height: 900 } });
  await useLocalEngine(context, engineUrl);
  await servePages(context, backend, pages);
  await backend.sim("open_app");
  return { backend, browser, context };
}
