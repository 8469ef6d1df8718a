// Settings sync between page profiles in headless Chromium, against the fake
// account service. Each profile is a browser context of its own (its own
// local storage and signed-in session) on a backend of its own (its own
// simulated desktop, so its own settings.json), as two computers are: a
// change can reach the other one only through the account service. The page
// is a probe bundled from the main page's own settings store, account client
// and account data functions (`fixtures/settingsProbe.ts`), built with the
// fake service's address and served at the backend's origin by Playwright's
// routing, so the store's load_settings and save_settings go to the real
// backend over the page's own connection.

import { strict as assert } from "node:assert";
import { after, before, describe, it } from "node:test";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { normalizeSettings, type AppSettings } from "../../src/main/shared/definitions";
import { dirtyKey, dirtyOwnerKey } from "../../src/main/settings/settingsStore";
import { FakeAccountService, type FakeUser } from "../fakes/accountService";
import type { SettingsProbe } from "./fixtures/settingsProbe";
import { Backend, collectConsoleErrors, launchBrowser } from "./harness";
import { probeBundle } from "./probePage";

const PROBE_HTML = '<!doctype html><meta charset="utf-8"><title>settings probe</title><script src="/probe.js"></script>';
const PASSWORDS: Record<string, string> = { "alice@example.org": "alice-password", "bob@example.org": "bob-password" };
// Chromium logs every refused request itself; the test scripts some on purpose.
const isScriptedRefusal = (error: string) => error.includes("status of 400");

type Call = { [K in keyof SettingsProbe]: [K, ...Parameters<SettingsProbe[K]>] }[keyof SettingsProbe];
type Result<K extends keyof SettingsProbe> = Awaited<ReturnType<SettingsProbe[K]>>;

/** One profile: a browser context on a backend of its own. */
interface Device {
  backend: Backend;
  context: BrowserContext;
  page: Page;
  errors: string[];
}

function run<K extends keyof SettingsProbe>(device: Device, ...call: Extract<Call, [K, ...unknown[]]>): Promise<Result<K>> {
  return device.page.evaluate(
    ([name, ...args]) => {
      const probe = (window as unknown as { settingsProbe: Record<string, (...a: unknown[]) => unknown> }).settingsProbe;
      return probe[name]!(...args);
    },
    call as [string, ...unknown[]],
  ) as Promise<Result<K>>;
}

/** settings.json of the device's simulated desktop, parsed; null when there is none. */
async function deviceFile(device: Device): Promise<unknown> {
  const text = await device.backend.sim<string | null>("read_file", { name: "settings.json" });
  return text === null ? null : JSON.parse(text);
}

const localStorageOf = (device: Device): Promise<Record<string, string>> => device.page.evaluate(() => ({ ...localStorage }));

describe("settings sync between two page profiles", () => {
  let service: FakeAccountService;
  let browser: Browser;
  let script: string;
  let alice: FakeUser;
  let bob: FakeUser;
  const devices: Device[] = [];

  before(async () => {
    service = await FakeAccountService.start();
    alice = service.addUser("alice@example.org", PASSWORDS["alice@example.org"]!);
    bob = service.addUser("bob@example.org", PASSWORDS["bob@example.org"]!);
    script = await probeBundle("tests/e2e/fixtures/settingsProbe.ts", {
      ...process.env,
      NEXT_PUBLIC_SUPABASE_URL: service.url,
      NEXT_PUBLIC_SUPABASE_ANON_KEY: service.anonKey,
    });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    for (const device of devices) await device.backend.dispose();
    await service?.stop();
  });

  async function waitForProbe(page: Page): Promise<void> {
    await page.waitForFunction(() => "settingsProbe" in window, null, { timeout: 15_000 });
  }

  async function openDevice(): Promise<Device> {
    const backend = await Backend.start();
    const context = await browser.newContext({
      // Pages fulfilled by the routing have no address of their own, so
      // Chromium counts them as public, and the fake service is on loopback.
      permissions: ["local-network-access"],
    });
    await context.route(`${backend.origin}/**`, (route) => {
      const path = new URL(route.request().url()).pathname;
      if (path === "/probe.js") return route.fulfill({ status: 200, contentType: "text/javascript", body: script });
      if (path === "/" || path === "/index.html") return route.fulfill({ status: 200, contentType: "text/html; charset=utf-8", body: PROBE_HTML });
      return route.continue();
    });
    const page = await context.newPage();
    const device = { backend, context, page, errors: collectConsoleErrors(page) };
    devices.push(device);
    await page.goto(await backend.pageUrl("main"));
    await waitForProbe(page);
    return device;
  }

  /** A fresh profile booted signed out, then signed in as `user`. */
  async function signedInDevice(user: FakeUser): Promise<Device> {
    const device = await openDevice();
    const boot = await run(device, "boot");
    assert.deepEqual([boot.owner, boot.firstRun], [null, true]);
    await run(device, "signIn", user.email, PASSWORDS[user.email]!);
    return device;
  }

  /** A reload of the page: the boot's read as the owner of the session it restored. */
  async function reboot(device: Device) {
    await device.page.reload();
    await waitForProbe(device.page);
    return run(device, "boot");
  }

  const serverCopy = (user: FakeUser) => service.rows("settings").find((row) => row["profile_id"] === user.id)?.["data"] ?? null;

  async function assertClean(device: Device): Promise<void> {
    const stored = await localStorageOf(device);
    assert.deepEqual([stored[dirtyKey], stored[dirtyOwnerKey]], [undefined, undefined], "no dirty flag is left");
    assert.deepEqual(await run(device, "faults"), []);
  }

  let laptop: Device;
  let desktop: Device;
  let bobs: Device;
  let alicesChange: AppSettings;

  it("a change saved on one of Alice's profiles arrives on her other one, through the server, and Bob sees none of it", async () => {
    laptop = await signedInDevice(alice);
    desktop = await signedInDevice(alice);
    assert.deepEqual(await run(desktop, "live"), normalizeSettings({}), "a user without a record gets the defaults");

    alicesChange = await run(laptop, "change", {
      default_mode: "english",
      hotkey: "Ctrl+Shift",
      disabled_dictation_apps: ["dragon"],
      triggers: [{ phrase: "my address", block: "<b>1 Main St</b>" }],
    });
    assert.deepEqual(serverCopy(alice), alicesChange);
    assert.deepEqual(await deviceFile(laptop), alicesChange);
    await assertClean(laptop);

    // The other profile reads it at its next boot, and its own settings.json follows.
    assert.deepEqual(await deviceFile(desktop), normalizeSettings({}));
    const arrived = await reboot(desktop);
    assert.deepEqual([arrived.owner, arrived.firstRun], [alice.email, false]);
    assert.deepEqual(arrived.settings, alicesChange);
    assert.deepEqual(await deviceFile(desktop), alicesChange);
    await assertClean(desktop);

    bobs = await signedInDevice(bob);
    assert.deepEqual(await run(bobs, "live"), normalizeSettings({}));
    assert.deepEqual(await deviceFile(bobs), normalizeSettings({}));
    assert.equal(serverCopy(bob), null, "Bob's load wrote nothing under his name");
    const bobsOwn = await run(bobs, "change", { hotkey: "Ctrl+F9" });
    assert.deepEqual(serverCopy(bob), normalizeSettings({ hotkey: "Ctrl+F9" }));
    assert.deepEqual((await reboot(bobs)).settings, bobsOwn);
    assert.deepEqual(serverCopy(alice), alicesChange, "Bob's saves left Alice's record alone");
    await assertClean(bobs);
    for (const device of [laptop, desktop, bobs]) assert.deepEqual(device.errors, []);
  });

  it("saves started at once from one page leave the newest copy on the server and on the device", async () => {
    const mark = service.requests.length;
    const hotkeys = ["Ctrl+F1", "Ctrl+F2", "Ctrl+F3", "Ctrl+F4", "Ctrl+F5"];
    await run(laptop, "changeAtOnce", hotkeys.map((hotkey) => ({ hotkey })));
    const newest = { ...alicesChange, hotkey: "Ctrl+F5" };
    assert.deepEqual(serverCopy(alice), newest);
    assert.deepEqual(await deviceFile(laptop), newest);
    await assertClean(laptop);
    // Whatever was skipped, no older copy reached the server after a newer one.
    const pushed = service.requests
      .slice(mark)
      .filter((r) => r.method === "POST" && r.path === "/rest/v1/settings")
      .map((r) => ((Array.isArray(r.body) ? r.body[0] : r.body) as { data: AppSettings }).data.hotkey);
    assert.equal(pushed.at(-1), "Ctrl+F5");
    assert.deepEqual(pushed, [...pushed].sort(), `pushed in order: ${pushed.join(", ")}`);
    assert.deepEqual((await reboot(desktop)).settings, newest);
    alicesChange = newest;
  });

  it("signing out Alice and signing in Bob in one profile leaves nothing of Alice's: not the settings, the file or a change she never pushed", async () => {
    // A change the server refused: the device holds it, flagged as Alice's.
    service.failNext("POST", "/rest/v1/settings", { status: 400, body: { code: "XX000", message: "try later" } });
    const unpushed = await run(laptop, "change", { hotkey: "Ctrl+F8", disabled_dictation_apps: ["alice-only-app"] });
    assert.deepEqual(await deviceFile(laptop), unpushed);
    const flagged = await localStorageOf(laptop);
    assert.deepEqual([flagged[dirtyKey], flagged[dirtyOwnerKey]], ["1", alice.email]);

    await run(laptop, "signOut");
    const bobsCopy = normalizeSettings(serverCopy(bob));
    assert.deepEqual(await run(laptop, "signIn", bob.email, PASSWORDS[bob.email]!), bobsCopy);
    assert.deepEqual(await deviceFile(laptop), bobsCopy);
    assert.deepEqual(serverCopy(bob), bobsCopy, "Alice's flagged change was not pushed as Bob's");
    assert.deepEqual(serverCopy(alice), alicesChange, "and her record keeps her last pushed copy");
    const stored = await localStorageOf(laptop);
    assert.ok(!/alice/i.test(JSON.stringify(stored)), `local storage still names Alice: ${JSON.stringify(stored)}`);
    assert.deepEqual([stored[dirtyKey], stored[dirtyOwnerKey]], [undefined, undefined]);

    assert.deepEqual(await run(laptop, "faults"), ["desktop.remoteSettingsSave: try later"]);
    const restored = await reboot(laptop);
    assert.deepEqual([restored.owner, restored.settings], [bob.email, bobsCopy]);
    assert.deepEqual(laptop.errors.filter((e) => !isScriptedRefusal(e)), []);
  });
});
