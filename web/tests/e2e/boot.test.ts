// The main window's boot on the running binary, in headless Chromium, against
// the fake account service: the backend commands the page sends from its load
// to its ready line, in order, read off the page's own socket, for a start
// signed out, a first run, a restored session with and without the device
// setup done, a paused app, and a start given a sign-in link.
//
// Each start has a simulated desktop of its own. A restored session is made
// the way a user makes one: a sign-in at the gate, then the page loads again
// (the window token stays in the tab's session storage); the settings that
// start needs are the account's copy on the fake service, which the boot
// adopts.

import { strict as assert } from "node:assert";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import type { Browser, Page } from "playwright-core";
import { FakeAccountService, type FakeUser } from "../fakes/accountService";
import { ACCOUNT_SERVICE_SLOW } from "../../src/main/account/accountClient";
import { FakeEngine } from "../fakes/fakeEngine";
import { TEST_PORTAL, buildPagesFor, markDeviceSetUp, recordCommands, servePages, setAccountSettings, signInAtGate, useLocalEngine, type SentCommand } from "./builtPages";
import { eventually } from "./clipboardPanel";
import { Backend, launchBrowser, openWindow, tempDir } from "./harness";
import { IDLE, KEY_APPLIES, PAUSED_FROM_MERGE, SWEEP, SWITCHED_OFF } from "../unit/support/bootCommands";

const APP_DATA = join("AppData", "Roaming", "ai.tarnvale.mirevo");
// The boot's own commands; logging, the version and the focus reads are left
// out, and so is What's new's taskbar count, which its feed sends whenever it
// has read the news (after the boot's ordered steps or among them).
const BOOT_COMMANDS = /^(load_settings|save_settings|take_launch_url|setup_menu|set_(?!taskbar_badge)[a-z_]+|plugin:window\|show)$/;
const APPS = SWITCHED_OFF;

interface Start {
  signIn?: boolean;
  swept?: boolean;
  /** settings.json before the start: none makes a first run. */
  deviceSettings?: Record<string, unknown> | null;
  /** The account's copy on the service, adopted at the restored start. */
  accountSettings?: Record<string, unknown>;
}

function plantDeviceSettings(simRoot: string, settings: Record<string, unknown>): void {
  const folder = join(simRoot, APP_DATA);
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, "settings.json"), JSON.stringify(settings, null, 2));
}

/** The boot's commands of the page's last load (its newest socket). */
function described(sent: SentCommand[]): string[] {
  const last = Math.max(...sent.map((s) => s.socket));
  return sent
    .filter((s) => s.socket === last && BOOT_COMMANDS.test(s.cmd))
    .map((s) => {
      if (s.cmd === "save_settings" || s.cmd === "setup_menu") return s.cmd;
      const args = s.args as Record<string, unknown> | undefined;
      return args && Object.keys(args).length > 0 ? `${s.cmd} ${JSON.stringify(args)}` : s.cmd;
    });
}

async function bootReady(page: Page): Promise<void> {
  await page.waitForSelector("body[data-boot]", { timeout: 20_000 });
  assert.equal(await page.getAttribute("body", "data-boot"), "ready");
}

/**
 * The link the browser hands back for a Google sign-in started in the page
 * of `backend`: the portal page the backend opened names the authorize
 * address, where the fake service signs in as `account`.
 */
async function googleLink(service: FakeAccountService, page: Page, backend: Backend, account: FakeUser): Promise<string> {
  // The gate's button, also while a saved session hides the gate.
  await page.evaluate(() => document.getElementById("gateGoogle")?.click());
  const opened = await eventually(
    async () => (await backend.sim<string[]>("journal")).filter((e) => e.startsWith(`shell.open ${TEST_PORTAL}/auth/desktop?`)).at(-1),
    (entry) => entry !== undefined,
  );
  const desktopPage = new URL(opened!.slice("shell.open ".length));
  service.setOAuthAccount(account.email);
  const provider = await fetch(new URL(desktopPage.searchParams.get("go") ?? ""), { redirect: "manual" });
  const code = new URL(provider.headers.get("location") ?? "").searchParams.get("code") ?? "";
  return `mirevo://auth?code=${encodeURIComponent(code)}&state=${desktopPage.searchParams.get("state") ?? ""}`;
}

/**
 * Ends `backend` and starts the program again on its desktop and port with
 * `link` as its only argument, as Windows gives a link: the same page origin
 * and local storage, where the sign-in's state waits. The page loads again.
 */
async function restartWithLink(page: Page, backend: Backend, simRoot: string, link: string, errors: string[] = []): Promise<Backend> {
  await backend.stop();
  const next = await Backend.start({ simRoot, port: backend.port, launchUrl: link });
  // Away first: the same address with another token would only move to a fragment.
  await page.goto("about:blank");
  // The old page's tries to reconnect while no backend ran are no fault of the new one.
  errors.length = 0;
  await page.goto(await next.pageUrl("main"));
  return next;
}

const START = ["load_settings", "take_launch_url", "setup_menu", ...KEY_APPLIES];
// Every start pushes this computer's copy first, signed out until the saved
// session is read: the pill hidden, nothing of the other programs, idle.
const DEVICE = [...START, 'set_pill_hidden {"hidden":true}', ...IDLE];
// A saved session's account copy is merged by the settings' one load, which
// reads settings.json again, and writes it when the account's copy differs;
// signed out there is no account copy and nothing to merge.
const MERGED = ["load_settings", "save_settings"];

describe("the main window's boot on the running binary", () => {
  let service: FakeAccountService;
  let alice: FakeUser;
  let pages: string;
  let browser: Browser;
  const backends: Backend[] = [];

  before(async () => {
    service = await FakeAccountService.start();
    alice = service.addUser("alice@example.org", "alice-password", {
      first_name: "Alice",
      last_name: "Adler",
      phone_country_code: "+1",
      phone_number: "5550100",
      display_name: "Alice Adler",
    });
    pages = buildPagesFor(service);
    browser = await launchBrowser({ fakeMicrophone: true });
  });

  after(async () => {
    await browser?.close();
    for (const backend of backends) await backend.dispose();
    await service?.stop();
  });

  /** Starts a backend on a fresh desktop and the main page on it; answers the boot's commands of the last load. */
  async function boot(start: Start): Promise<{ commands: string[]; page: Page; errors: string[] }> {
    const simRoot = tempDir("boot-sim");
    if (start.deviceSettings !== null) plantDeviceSettings(simRoot, start.deviceSettings ?? {});
    const backend = await Backend.start({ simRoot });
    backends.push(backend);
    const context = await browser.newContext({ permissions: ["local-network-access", "microphone"] });
    await servePages(context, backend, pages);
    const sent = recordCommands(context);
    const { page, errors } = await openWindow(context, backend, "main");
    await bootReady(page);
    if (start.signIn) {
      await signInAtGate(page, alice.email, "alice-password");
      setAccountSettings(service, alice, start.accountSettings ?? {});
      await page.evaluate((swept) => {
        if (swept) localStorage.setItem("lm-device-sweep-done", "1");
        else localStorage.removeItem("lm-device-sweep-done");
      }, start.swept ?? false);
      await page.reload();
      await bootReady(page);
    }
    return { commands: described(sent), page, errors };
  }

  it("signed out: the pill hidden, nothing of the other dictation programs", async () => {
    const { commands, page } = await boot({ deviceSettings: { disabled_dictation_apps: APPS } });
    assert.deepEqual(commands, DEVICE);
    assert.equal(await page.$("#bootShield"), null);
    assert.notEqual(await page.$eval("#authGate", (g) => (g as HTMLElement).style.display), "none");
  });

  it("first run: the page shows the window and writes the settings, so the next start is none", async () => {
    const { commands } = await boot({ deviceSettings: null });
    assert.deepEqual(commands, [
      ...START,
      'set_pill_hidden {"hidden":true}',
      "plugin:window|show",
      "save_settings",
      ...IDLE,
    ]);
  });

  it("restored and swept: the other programs closed once the session is read and once more after the profile, on the merged copy", async () => {
    const { commands, page } = await boot({ signIn: true, swept: true, accountSettings: { disabled_dictation_apps: APPS } });
    // This computer's copy names no program; the account's names two.
    assert.deepEqual(commands, [...DEVICE, 'set_pill_hidden {"hidden":false}', 'set_exclusive_dictation {"on":true}', ...MERGED, ...SWEEP]);
    assert.equal(await page.$eval("#authGate", (g) => (g as HTMLElement).style.display), "none");
  });

  it("restored, device setup not done: the other programs left alone", async () => {
    const { commands } = await boot({ signIn: true, swept: false, accountSettings: { disabled_dictation_apps: APPS } });
    assert.deepEqual(commands, [...DEVICE, 'set_pill_hidden {"hidden":false}', ...MERGED]);
  });

  it("paused by the account's copy: turned off once it is merged, the other programs never closed", async () => {
    const { commands, page } = await boot({ signIn: true, swept: true, accountSettings: { disabled_dictation_apps: APPS, app_disabled: true } });
    assert.deepEqual(commands, [...DEVICE, 'set_pill_hidden {"hidden":false}', 'set_exclusive_dictation {"on":true}', ...MERGED, ...PAUSED_FROM_MERGE]);
    const log = await page.textContent("#log");
    assert.match(log ?? "", /Mirevo is off, turn it back on in Settings/);
  });

  it("a sign-in link given at launch: the boot runs signed out, then the sign-in merges the account's settings and pushes for it", async () => {
    // The user starts a Google sign-in, and Mirevo is not running when the
    // browser hands the link back: the next start gets it on its command
    // line. Same desktop, same port, so the same page origin and the same
    // local storage, where the sign-in's state waits. The account's copy
    // says exclusive dictation, which only the sign-in's pushes can send.
    setAccountSettings(service, alice, { disabled_dictation_apps: APPS });
    const simRoot = tempDir("boot-sim");
    plantDeviceSettings(simRoot, {});
    const backend = await Backend.start({ simRoot });
    backends.push(backend);
    const context = await browser.newContext({ permissions: ["local-network-access", "microphone"] });
    await markDeviceSetUp(context);
    const sent = recordCommands(context);
    await servePages(context, backend, pages);
    const { page, errors } = await openWindow(context, backend, "main");
    await bootReady(page);
    backends.push(await restartWithLink(page, backend, simRoot, await googleLink(service, page, backend, alice), errors));
    await bootReady(page);
    await page.waitForFunction((email) => document.getElementById("userEmail")?.textContent === email, alice.email);
    assert.equal(await page.$eval("#authGate", (g) => (g as HTMLElement).style.display), "none");
    const signInPushes = ["load_settings", "save_settings", "setup_menu", ...KEY_APPLIES, 'set_pill_hidden {"hidden":false}', 'set_exclusive_dictation {"on":true}'];
    const want = [...DEVICE, ...signInPushes];
    await eventually(() => Promise.resolve(described(sent)), (commands) => commands.length >= want.length, 15_000);
    // A second run of the pushes would follow within a few round trips to the account service; give it the time to show.
    await page.waitForTimeout(1_500);
    assert.deepEqual(described(sent), want);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

// The account service holds one answer for 20 s while the page starts; the
// keys work meanwhile. One fake service, engine and browser for both cases,
// each with its own user, desktop and browser context.
describe("a start whose account service holds an answer", () => {
  const VK = { ctrl: 0x11, alt: 0x12 } as const;
  let service: FakeAccountService;
  let engine: FakeEngine;
  let browser: Browser;
  const backends: Backend[] = [];

  before(async () => {
    service = await FakeAccountService.start();
    service.setRpc("can_i_dictate", () => [{ allowed: true, reason: null }]);
    engine = await FakeEngine.start();
    browser = await launchBrowser({ fakeMicrophone: true });
  });

  after(async () => {
    await browser?.close();
    for (const backend of backends) await backend.dispose();
    await engine?.close();
    await service?.stop();
  });

  it("a saved session whose account settings are held 20 s: a key press starts a dictation within 1 s; the account's settings land after and are pushed", async () => {
    const cara = service.addUser("cara@example.org", "cara-password", { first_name: "C", last_name: "D", phone_country_code: "+1", phone_number: "5550100" });
    const pages = buildPagesFor(service, { NEXT_PUBLIC_SWITCHBOARD_WS_URL: engine.url });
    const backend = await Backend.start({ simRoot: tempDir("boot-held-settings-sim") });
    backends.push(backend);
    const context = await browser.newContext({ permissions: ["local-network-access", "microphone"] });
    await useLocalEngine(context, engine.url);
    await servePages(context, backend, pages);
    const sent = recordCommands(context);
    const page = await context.newPage();
    await page.goto(await backend.pageUrl("main"));
    await bootReady(page);
    await signInAtGate(page, cara.email, "cara-password", 15_000);
    // Set on another computer: this one's settings.json still starts with Windows.
    setAccountSettings(service, cara, { start_with_windows: false });
    let endHold: () => void = () => undefined;
    service.holdNext("GET", "/rest/v1/settings", Promise.race([new Promise<void>((resolve) => (endHold = resolve)), new Promise<void>((resolve) => setTimeout(resolve, 20_000))]));
    const connections = engine.connections.length;
    const settingsReads = () => service.requests.filter((r) => r.method === "GET" && r.path.endsWith("/rest/v1/settings")).length;
    const readsBefore = settingsReads();
    await page.reload();

    await engine.waitFor(() => engine.connections.slice(connections).find((c) => c.open), 10_000, "the restored session's engine connection");
    await eventually(() => Promise.resolve(settingsReads()), (reads) => reads > readsBefore, 10_000);
    const gaveUp = async () => /no answer within/.test((await page.textContent("#log")) ?? "");
    const sessions = engine.sessions.size;
    await backend.sim("press_key", { vk: VK.ctrl });
    await backend.sim("press_key", { vk: VK.alt });
    await engine.waitFor(() => engine.sessions.size > sessions, 1_000, "a dictation's session within 1 s of the press");
    assert.equal(await gaveUp(), false, "the dictation started while the account's copy was still held");
    await backend.sim("release_key", { vk: VK.alt });
    await backend.sim("release_key", { vk: VK.ctrl });

    endHold();
    await bootReady(page);
    const commands = described(sent);
    const keys = commands.indexOf('set_dictation_keys {"hold":"Ctrl+Alt","toggle":"Ctrl+Win"}');
    const landed = commands.indexOf('set_autostart {"on":false}');
    assert.ok(keys >= 0 && landed > keys, commands.join("\n"));
    assert.equal(await gaveUp(), false);
    await context.close();
  });

  it("a sign-in link whose exchange is held 20 s: the boot ends, a key press starts a dictation within 1 s, and the exchange gives up at 10 s saying so", async () => {
    const bella = service.addUser("bella@example.org", "bella-password", { first_name: "B", last_name: "C", phone_country_code: "+1", phone_number: "5550100" });
    const pages = buildPagesFor(service, { NEXT_PUBLIC_SWITCHBOARD_WS_URL: engine.url });
    const simRoot = tempDir("boot-held-sim");
    let backend = await Backend.start({ simRoot });
    backends.push(backend);
    const context = await browser.newContext({ permissions: ["local-network-access", "microphone"] });
    await useLocalEngine(context, engine.url);
    await servePages(context, backend, pages);
    const page = await context.newPage();
    await page.goto(await backend.pageUrl("main"));
    await bootReady(page);
    // Signed in, the session saved: the start after the link restores it.
    await signInAtGate(page, bella.email, "bella-password", 15_000);
    await page.click('[data-nav="home"]');
    // Started in the page, its state kept in local storage, as a browser sign-in that comes back late.
    const link = await googleLink(service, page, backend, bella);
    let endHold: () => void = () => undefined;
    service.holdNext("POST", "/token", Promise.race([new Promise<void>((resolve) => (endHold = resolve)), new Promise<void>((resolve) => setTimeout(resolve, 20_000))]));
    const connections = engine.connections.length;
    backend = await restartWithLink(page, backend, simRoot, link);
    backends.push(backend);
    await bootReady(page);
    const exchanged = service.requests.filter((r) => r.method === "POST" && r.path.endsWith("/token"));
    assert.equal(exchanged.length >= 1, true, "the exchange was asked for and is held");
    await engine.waitFor(() => engine.connections.slice(connections).find((c) => c.open), 10_000, "the restored session's engine connection");

    const gaveUp = async () => /no answer within/.test((await page.textContent("#log")) ?? "");
    const sessions = engine.sessions.size;
    await backend.sim("press_key", { vk: VK.ctrl });
    await backend.sim("press_key", { vk: VK.alt });
    await engine.waitFor(() => engine.sessions.size > sessions, 1_000, "a dictation's session within 1 s of the press");
    assert.equal(await gaveUp(), false, "the dictation started while the exchange was still held");
    await backend.sim("release_key", { vk: VK.alt });
    await backend.sim("release_key", { vk: VK.ctrl });

    await page.waitForFunction(
      () => /account service: no answer within 10 s \(POST \/auth\/v1\/token\), going on without it/.test(document.getElementById("log")?.textContent ?? ""),
      null,
      { timeout: 15_000 },
    );
    assert.equal(await page.textContent("#gateMsg"), ACCOUNT_SERVICE_SLOW);
    assert.equal(await page.textContent("#userEmail"), bella.email, "the saved session stays");
    endHold();
    await context.close();
  });
});
