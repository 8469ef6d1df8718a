// The Diagnostics page in headless Chromium: the fake microphone plays spoken
// words, the fake engine's web origin answers the engine test, and a loopback
// server stands in for the public online probe. Every check passes, then
// each fails with its own text when its fake is told to fail.
//
// The page runs in a page of its own on 127.0.0.1 (a secure context, as the
// main window's origin is), with the main window's markup of the section; the
// modules are the main page's own.

import { strict as assert } from "node:assert";
import { readFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import type { Browser, Page } from "playwright-core";
import { micErrorText } from "../../src/main/shared/definitions";
import { chipTexts } from "../../src/main/maintenance/updateChip";
import { FakeEngine } from "../fakes/fakeEngine";
import type { DiagKnobs, DiagProbe } from "./fixtures/diagProbe";
import { WEB_DIR, collectConsoleErrors, launchBrowser, tempDir } from "./harness";
import { photographMainWindow } from "./mainStill";
import { makeDictationWav, openProbe, probeAddress, probeBundle, serveProbe, type ProbeSetup } from "./probePage";

type Rows = Record<string, [string, string, string | null]>;

/** The main window's own markup of the Diagnostics section, or of the update chip. */
function diagMarkup(part: "diag" | "updateChip" = "diag"): string {
  const html = readFileSync(join(WEB_DIR, "index.html"), "utf8");
  const [open, close] = part === "diag" ? ['<section data-sec="diag"', "</section>"] : ['<div id="updateChip"', "\n    </div>"];
  const start = html.indexOf(open);
  const end = html.indexOf(close, start);
  assert.ok(start > 0 && end > start, `index.html holds ${part}`);
  return html.slice(start, end + close.length);
}

async function startOnlineProbe(): Promise<Server> {
  const server = createServer((_req, res) => res.writeHead(204).end());
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  return server;
}

function call<T>(page: Page, run: (probe: DiagProbe, arg: T) => unknown, arg: T): Promise<unknown> {
  return page.evaluate(
    ([source, value]) => {
      const probe = (window as unknown as { diagProbe: DiagProbe }).diagProbe;
      // eslint-disable-next-line @typescript-eslint/no-implied-eval -- the probe's own function, sent as text
      return (new Function("probe", "arg", `return (${source})(probe, arg);`) as (p: DiagProbe, a: unknown) => unknown)(probe, value);
    },
    [run.toString(), arg] as const,
  );
}

describe("diagnostics with the fake microphone and the fake engine", () => {
  let engine: FakeEngine;
  let online: Server;
  let probe: ProbeSetup;
  let page: Page;
  let markup: string;

  const start = (p: Page, onlineUrl: string) =>
    call(p, (pr, [m, e, o]: string[]) => pr.start(m!, e!, o!), [markup, engine.url, onlineUrl]);
  const set = (knobs: Partial<DiagKnobs>) => call(page, (pr, k: Partial<DiagKnobs>) => pr.set(k), knobs);
  const run = async (p: Page = page) => (await call(p, (pr) => pr.run(), null)) as Rows;
  let onlineUrl = "";

  before(async () => {
    const dir = tempDir("diagnostics");
    const wav = makeDictationWav(dir, ["Mirevo", "writes", "Yiddish", "every", "day"], { leadS: 0.1, gapS: 0.2, tailS: 0.5 });
    engine = await FakeEngine.start();
    online = await startOnlineProbe();
    onlineUrl = `http://127.0.0.1:${(online.address() as AddressInfo).port}/generate_204`;
    markup = diagMarkup();
    probe = await openProbe("tests/e2e/fixtures/diagProbe.ts", wav);
    page = probe.page;
    await start(page, onlineUrl);
  });

  after(async () => {
    await probe?.close();
    await engine?.close();
    await new Promise((resolve) => online?.close(resolve));
  });

  it("every check passes on a working setup, and the engine got a quarter second of silence", async () => {
    const rows = await run();
    assert.deepEqual(rows, {
      mic: ["pass", "Microphone works, and it's picking up sound.", null],
      internet: ["pass", "You are online.", null],
      server: ["pass", "Signed in, connected, and your plan is active.", null],
      engine: ["pass", rows["engine"]?.[1] ?? "", null],
      typing: ["pass", "Typing works. Mirevo can drop text at your cursor.", null],
      hotkey: ["pass", "Hold Ctrl+Alt · Tap Ctrl+Win is set. (We can't detect clashes with other apps from here.)", "Re-register key"],
      version: ["pass", "Up to date (0.1.2122).", null],
    });
    assert.match(rows["engine"]?.[1] ?? "", /^Engine answered in \d+\.\ds\.$/);
    assert.equal(await call(page, (pr) => pr.summary(), null), "Everything looks good.");
    const [ping] = engine.webRequests.filter((r) => r.path === "/demo/transcribe");
    assert.equal(ping?.method, "POST");
    assert.match(ping?.contentType ?? "", /^multipart\/form-data; boundary=/);
    const body = ping?.body.toString("latin1") ?? "";
    assert.match(body, /name="audio"; filename="ping\.wav"\r\nContent-Type: audio\/wav/);
    assert.ok(ping && ping.body.length > 8044, "the form carries the 8,044-byte WAV");
    assert.deepEqual(probe.errors, []);
  });

  it("Say a word shows the Yiddish it heard; pictures of the page, all green and with problems", async () => {
    await set({ sayText: "\u05DE\u05D9\u05E8 \u05E8\u05E2\u05D3\u05DF \u05D9\u05D9\u05B4\u05D3\u05D9\u05E9" });
    await page.click("#diagSayBtn");
    await page.locator("#diagSayBtn", { hasText: "Stop and show" }).waitFor();
    await page.click("#diagSayBtn");
    await page.locator("#diagSayMsg", { hasText: "Came back in 0.8s." }).waitFor();
    const browser = page.context().browser();
    assert.ok(browser);
    const markup = async () => (await call(page, (pr) => pr.markup(), null)) as string;
    await photographMainWindow(browser, { folder: "diagnostics", name: "all-good", markup: await markup() });
    await set({ signedIn: false, update: { available: true, version: "0.1.2200" }, pending: true });
    engine.webAnswers.set("/demo/transcribe", { status: 429 });
    await run();
    await photographMainWindow(browser, { folder: "diagnostics", name: "problems", markup: await markup() });
    // The chip that offers the same update over every page, as the update flow fills it in.
    const chip = diagMarkup("updateChip")
      .replace(/ hidden>/, ">")
      .replace(chipTexts.initial, chipTexts.ready("0.1.2200"));
    await photographMainWindow(browser, { folder: "diagnostics", name: "update-chip", markup: (await markup()) + chip });
    engine.webAnswers.set("/demo/transcribe", { status: 200, body: { text: "" } });
    await set({ signedIn: true, update: { available: false }, pending: false });
  });

  // How each fake is told to fail, and the row it gives.
  const failures: [string, string, () => Promise<unknown>, [string, string, string | null]][] = [
    ["engine", "502", () => Promise.resolve(engine.webAnswers.set("/demo/transcribe", { status: 502 })), ["fail", "", "Reconnect"]],
    ["engine", "429", () => Promise.resolve(engine.webAnswers.set("/demo/transcribe", { status: 429 })),
      ["warn", "Engine is reachable, but the test channel is busy. Try again shortly.", null]],
    ["engine", "503", () => Promise.resolve(engine.webAnswers.set("/demo/transcribe", { status: 503 })),
      ["warn", "Couldn't run the engine test right now (the test channel is resting).", null]],
    ["server", "signed out", () => set({ signedIn: false }), ["fail", "You are not signed in. Sign in on the Account tab.", null]],
    ["server", "out of tokens", () => set({ block: "Out of tokens. Top up to keep going." }), ["fail", "Out of tokens. Top up to keep going.", null]],
    ["server", "reconnecting", () => set({ connected: false }),
      ["fail", "Cannot reach our server right now. It may be reconnecting.", "Reconnect"]],
    ["server", "a lapsed plan", () => set({ planRows: [{ status: "past_due" }] }),
      ["fail", "Your plan is not active (status: past_due). Check your subscription.", null]],
    ["typing", "typing refused", () => set({ typing: false }),
      ["fail", "Mirevo couldn't type just now. If you were mid-dictation, finish it and check again.", null]],
    ["version", "the updater refuses", () => set({ update: "refused" }),
      ["warn", "Couldn't check for updates (you have 0.1.2122).", null]],
    ["version", "an update ready", () => set({ update: { available: true, version: "0.1.2200" }, pending: true }),
      ["warn", "Update available: 0.1.2200. You have 0.1.2122.", "Install now"]],
    ["internet", "offline", () => page.context().setOffline(true),
      ["fail", "Your computer says it is offline. Check your Wi-Fi or cable.", null]],
    ["internet", "no reach", () => new Promise((resolve) => online.close(resolve)),
      ["fail", "No internet reach: Failed to fetch.", null]],
  ];
  for (const [id, name, fail, expected] of failures) {
    it(`${id}: ${name}`, async () => {
      await set({ signedIn: true, connected: true, block: null, planRows: [{ status: "active" }], typing: true, update: { available: false }, pending: false });
      engine.webAnswers.set("/demo/transcribe", { status: 200, body: { text: "" } });
      await page.context().setOffline(false);
      await fail();
      const row = (await run())[id];
      if (id === "engine" && name === "502") {
        assert.match(row?.[1] ?? "", /^The engine did not answer \(it could not transcribe\)\. Took \d+\.\ds\.$/);
        assert.deepEqual([row?.[0], row?.[2]], [expected[0], expected[2]]);
      } else {
        assert.deepEqual(row, expected);
      }
    });
  }

  describe("without a microphone", () => {
    let browser: Browser;
    let server: Server;
    before(async () => {
      server = await serveProbe(await probeBundle("tests/e2e/fixtures/diagProbe.ts"));
      browser = await launchBrowser();
    });
    after(async () => {
      await browser?.close();
      await new Promise((resolve) => server?.close(resolve));
    });

    it("the microphone row fails with the missing-device text and offers the picker", async () => {
      const bare = await browser.newPage();
      const errors = collectConsoleErrors(bare);
      await bare.goto(probeAddress(server));
      await start(bare, onlineUrl);
      const rows = await run(bare);
      assert.deepEqual(rows["mic"], ["fail", micErrorText("no_device"), "Choose microphone"]);
      // The online probe is closed by now: only the page's own failures count.
      assert.deepEqual(errors.filter((e) => e.startsWith("uncaught")), []);
    });
  });
});
