// The update flow in headless Chromium on the running binary.
//
// First the main page's own flow with its chip, relayed by the pill bridge
// to the real pill page over the backend, with the updater's answers, the
// user's state and the flow's clock scripted by the test, so that every
// decision tick runs when the test says: the chip, the pill's dot, "Not now",
// and a silent install that never starts during a dictation or over unsaved
// settings.
//
// Then the whole main window, signed in against the fake account service,
// with the fake microphone. This build of the backend has no update endpoint,
// so its updater refuses every check: the page must take that as a failed
// check, never as "up to date". No chip appears, the pill hears that no
// update is available, and the Diagnostics version row is amber with the
// version the page runs.
//
// Last the whole main window with the backend's own updater, pointed at a
// test server that publishes a signed update over https: the pill's dot, the
// chip at the first decision tick, and "Install now" ending the process once
// the verified installer runs.

import { strict as assert } from "node:assert";
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import type { Browser, Page } from "playwright-core";
import { FakeAccountService, type FakeUser } from "../fakes/accountService";
import { chipTexts } from "../../src/main/maintenance/updateChip";
import { buildPagesFor, markDeviceSetUp, recordCommands, servePages, signInAtGate, type SentCommand } from "./builtPages";
import type { UserState } from "./fixtures/updateProbe";
import { BUILT_VERSION, Backend, WEB_DIR, collectConsoleErrors, launchBrowser, makeSpeechWav, openWindow, tempDir } from "./harness";
import { probeBundle } from "./probePage";
import { startUpdateServer, type UpdateServer } from "./updateServer";

const PROBE_HTML = '<!doctype html><meta charset="utf-8"><title>update probe</title><script src="/probe.js"></script>';

/** The main window's own markup of the update chip. */
function chipMarkup(): string {
  const html = readFileSync(join(WEB_DIR, "index.html"), "utf8");
  const start = html.indexOf('<div id="updateChip"');
  const end = html.indexOf("\n    </div>", start);
  assert.ok(start > 0 && end > start, "index.html holds the update chip");
  return html.slice(start, end + "\n    </div>".length);
}

describe("the update chip and the pill's dot, the updater's answers scripted", () => {
  let backend: Backend;
  let browser: Browser;
  let main: Page;
  let pill: Page;
  let errors: string[];

  const call = <T>(run: string, arg?: unknown): Promise<T> =>
    main.evaluate<T, readonly [string, unknown]>(
      ([source, value]) => {
        const probe = (window as unknown as { updateProbe: Record<string, (a: unknown) => unknown> }).updateProbe;
        return probe[source]!(value) as T;
      },
      [run, arg] as const,
    );
  const user = (state: Partial<UserState>) => call<void>("user", state);
  const tick = () => call<void>("advance", 30_000);
  const installs = async () => (await call<string[]>("events")).filter((e) => e.startsWith("install") || e === "restart");
  const dot = () => pill.getAttribute("#pill", "data-update");
  const chip = async () => ((await main.isVisible("#updateChip")) ? main.textContent("#updateChipMsg") : null);

  before(async () => {
    const script = await probeBundle("tests/e2e/fixtures/updateProbe.ts");
    backend = await Backend.start({ simRoot: tempDir("update-flow-sim") });
    browser = await launchBrowser();
    // The routed page has no address of its own, so Chromium counts it as
    // public; its socket goes to the backend on loopback.
    const context = await browser.newContext({ permissions: ["local-network-access"] });
    await markDeviceSetUp(context);
    await context.route(`${backend.origin}/**`, (route) => {
      const path = new URL(route.request().url()).pathname;
      if (path === "/probe.js") return route.fulfill({ status: 200, contentType: "text/javascript", body: script });
      if (path === "/" || path === "/index.html") return route.fulfill({ status: 200, contentType: "text/html; charset=utf-8", body: PROBE_HTML });
      return route.continue();
    });
    ({ page: pill } = await openWindow(context, backend, "pill"));
    main = await context.newPage();
    errors = collectConsoleErrors(main);
    await main.goto(await backend.pageUrl("main"));
    await main.waitForFunction(() => "updateProbe" in window, null, { timeout: 15_000 });
    await call<void>("start", chipMarkup());
  });

  after(async () => {
    await browser?.close();
    await backend?.dispose();
  });

  it("a found update lights the pill's dot at once and is offered in the chip at the next tick; Later keeps it put away", async () => {
    assert.equal(await dot(), "0");
    await call<void>("publish", "0.1.2200");
    await call<void>("checkNow");
    await pill.waitForSelector('#pill[data-update="1"]', { state: "attached" });
    assert.equal(await pill.getAttribute("#updateDot", "title"), "Mirevo 0.1.2200 is ready - click to update");
    assert.equal(await chip(), null);
    await tick();
    assert.equal(await chip(), chipTexts.ready("0.1.2200"));
    await main.click("#updateChipLater");
    assert.equal(await chip(), null);
    await tick();
    await tick();
    assert.equal(await chip(), null, "that version's chip stays put away");
    assert.equal(await pill.getAttribute("#pill", "data-update"), "1", "the pill still offers it");
  });

  it("away from the computer, a dictation or unsaved settings keep the install from starting", async () => {
    await call<void>("publish", "0.1.2250");
    await call<void>("checkNow");
    await pill.waitForFunction(() => document.getElementById("updateDot")?.title.includes("0.1.2250") === true);
    await user({ focused: false, msSinceActivity: 120_000, dictating: true });
    await tick();
    await tick();
    await user({ dictating: false, unsaved: true });
    await tick();
    assert.equal(await chip(), chipTexts.ready("0.1.2250"), "with unsaved settings a newer version is offered instead");
    assert.deepEqual(await installs(), []);
  });

  it("Not now puts the dot out, and that version is never installed silently; a newer one is", async () => {
    await call<void>("dismiss");
    await pill.waitForSelector('#pill[data-update="0"]', { state: "attached" });
    await user({ unsaved: false });
    await tick();
    await tick();
    assert.deepEqual(await installs(), []);
    await call<void>("publish", "0.1.2300");
    await call<void>("checkNow");
    await pill.waitForSelector('#pill[data-update="1"]', { state: "attached" });
    await tick();
    assert.deepEqual(await installs(), ["install 0.1.2300", "restart"]);
    await pill.waitForSelector('#pill[data-update="0"]', { state: "attached" });
    assert.equal(await chip(), null);
    assert.deepEqual(errors, []);
  });
});

interface Opened {
  page: Page;
  errors: string[];
  sent: SentCommand[];
  emitted: { event: string; payload: unknown }[];
}

describe("updates and diagnostics on the running binary", () => {
  let service: FakeAccountService;
  let alice: FakeUser;
  let pages: string;
  let backend: Backend;
  let browser: Browser;
  let main: Opened;

  before(async () => {
    service = await FakeAccountService.start();
    const complete = { first_name: "A", last_name: "B", phone_country_code: "+1", phone_number: "5550100" };
    alice = service.addUser("alice@example.org", "alice-password", complete);
    service.setRpc("my_plan_summary", () => [{ plan_id: "studio", plan_name: "Studio", status: "active", meter: "token" }]);
    pages = buildPagesFor(service);
    backend = await Backend.start({ simRoot: tempDir("update-sim") });
    const wav = join(tempDir("update-mic"), "speech.wav");
    makeSpeechWav("Mirevo writes Yiddish every day", wav);
    browser = await launchBrowser({ fakeMicrophoneWav: wav });
    const context = await browser.newContext({ permissions: ["local-network-access", "microphone"] });
    await markDeviceSetUp(context);
    await servePages(context, backend, pages);
    const sent = recordCommands(context);
    const emitted: Opened["emitted"] = [];
    context.on("page", (page) =>
      page.on("websocket", (socket) =>
        socket.on("framesent", ({ payload }) => {
          try {
            const frame = JSON.parse(String(payload)) as { type?: string; event?: string; payload?: unknown };
            if (frame.type === "emit" && frame.event) emitted.push({ event: frame.event, payload: frame.payload });
          } catch {
            // not a frame of ours
          }
        }),
      ),
    );
    const { page, errors } = await openWindow(context, backend, "main");
    await page.waitForSelector("body[data-boot=ready]", { timeout: 20_000 });
    await signInAtGate(page, alice.email, "alice-password");
    main = { page, errors, sent, emitted };
  });

  after(async () => {
    await browser?.close();
    await backend?.dispose();
    await service?.stop();
  });

  it("a refused check shows no chip, and the pill hears of no update", async () => {
    const checks = () => main.sent.filter((s) => s.cmd === "plugin:updater|check").length;
    assert.ok(checks() >= 1, "the flow checked at its start");
    assert.equal(await main.page.isHidden("#updateChip"), true);
    const updates = main.emitted.filter((e) => e.event === "pill-update").map((e) => e.payload as { available?: unknown });
    assert.ok(updates.length >= 1, "the pill was told of the update state");
    assert.ok(updates.every((u) => u.available === false), JSON.stringify(updates));
  });

  it("Diagnostics: the version row is amber with the running version, never up to date; the key row is green", async () => {
    const page = main.page;
    await page.click("[data-nav=diag]");
    await page.click("#diagRun");
    await page.waitForFunction(() => !(document.getElementById("diagRun") as HTMLButtonElement).disabled && document.getElementById("diagSummary")?.textContent !== "Checking…", null, { timeout: 30_000 });
    const row = (id: string) =>
      page.$eval(`.diag-row[data-check=${id}]`, (r) => [
        (r.querySelector(".diag-dot") as HTMLElement).dataset["status"],
        r.querySelector(".diag-detail")?.textContent,
      ]);
    assert.deepEqual(await row("version"), ["warn", `Couldn't check for updates (you have ${BUILT_VERSION}).`]);
    assert.deepEqual(await row("hotkey"), ["pass", "Hold Ctrl+Alt · Tap Ctrl+Win is set. (We can't detect clashes with other apps from here.)"]);
    assert.deepEqual((await row("mic"))[0], "pass");
    assert.deepEqual(main.errors.filter((e) => e.startsWith("uncaught")), []);
  });
});

describe("a published update in the main window, the backend's own updater", () => {
  let published: UpdateServer;
  let service: FakeAccountService;
  let backend: Backend;
  let browser: Browser;
  let main: Page;
  let pill: Page;

  before(async () => {
    published = await startUpdateServer(tempDir("update-road"), "0.1.2200", "Faster start.");
    service = await FakeAccountService.start();
    const pages = buildPagesFor(service);
    backend = await Backend.start({ simRoot: tempDir("update-road-sim"), env: published.env });
    browser = await launchBrowser();
    const context = await browser.newContext({ permissions: ["local-network-access"] });
    await markDeviceSetUp(context);
    await servePages(context, backend, pages);
    ({ page: pill } = await openWindow(context, backend, "pill"));
    ({ page: main } = await openWindow(context, backend, "main"));
    await main.waitForSelector("body[data-boot=ready]", { timeout: 20_000 });
  });

  after(async () => {
    await browser?.close();
    await backend?.dispose();
    await service?.stop();
    published?.close();
  });

  it("the dot lights, the chip offers the version at the first tick, and Install now runs the verified installer", async () => {
    await pill.waitForSelector('#pill[data-update="1"]', { state: "attached", timeout: 15_000 });
    assert.equal(await pill.getAttribute("#updateDot", "title"), "Mirevo 0.1.2200 is ready - click to update");
    // The first decision tick comes 30 s after the start; the user was active a moment ago.
    await main.waitForSelector("#updateChip:not([hidden])", { timeout: 40_000 });
    assert.equal(await main.textContent("#updateChipMsg"), chipTexts.ready("0.1.2200"));
    await main.click("#updateChipInstall");
    assert.deepEqual(await backend.exitStatus(), { code: 0, signal: null });
    const [file] = readdirSync(published.downloads).filter((name) => name.endsWith(".exe"));
    assert.ok(file && readFileSync(join(published.downloads, file)).equals(published.installer), "the installer that ran is the one published");
  });
});
