// The three pages against the real backend binary in headless Chromium.

import { strict as assert } from "node:assert";
import { readFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import type { Browser, Page } from "playwright-core";
import { FakeEngine } from "../fakes/fakeEngine";
import {
  Backend,
  WEB_DIR,
  hostModuleUrl,
  invokeIn,
  launchBrowser,
  launchBrowserWithProfile,
  makeSpeechWav,
  openWindow,
  tempDir,
  type Label,
  type OpenedWindow,
} from "./harness";

const LABELS: Label[] = ["main", "pill", "clipboard"];

/** A local HTTP server that counts what reaches it. */
async function countingServer(port: number): Promise<{ server: Server; requests: string[] }> {
  const requests: string[] = [];
  const server = createServer((req, res) => {
    requests.push(`${req.method ?? ""} ${req.url ?? ""}`);
    res.writeHead(200, { "content-type": "text/plain", "x-answer": "yes" });
    res.end(`hello from ${port}`);
  });
  await new Promise<void>((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", resolve);
  });
  return { server, requests };
}

describe("the pages on the running binary", () => {
  let backend: Backend;
  let browser: Browser;
  const windows = {} as Record<Label, OpenedWindow>;

  before(async () => {
    backend = await Backend.start();
    browser = await launchBrowser();
    for (const label of LABELS) windows[label] = await openWindow(browser, backend, label);
  });

  after(async () => {
    await browser?.close();
    await backend?.dispose();
  });

  it("serves all three pages; each connects as its window and shows the version it invoked", async () => {
    for (const label of LABELS) {
      const { page } = windows[label];
      // The pages that still show their connection state show the version they invoked.
      const status = await page.$("#sideVersion, #hostStatus");
      assert.equal(await page.getAttribute("body", "data-host"), "ready", `${label}: ${(await status?.textContent()) ?? ""}`);
      assert.equal(await page.getAttribute("body", "data-label"), label);
      const version = await invokeIn(page, "plugin:app|version");
      assert.equal(version.ok, true, version.error);
      assert.match(String(version.value), /^\d+\.\d+\.\d+$/);
      if (status) assert.equal(await status.textContent(), `Mirevo ${String(version.value)}`);
      assert.equal(new URL(page.url()).hash, "", "the token is gone from the address bar");
    }
  });

  it("a page event reaches every page, the sender included, in the order it was sent; emitTo reaches only its target; an event the window may not send reaches nobody", async () => {
    const hostModule = hostModuleUrl("event");
    type Seen = [string, unknown][];
    interface PageHost {
      listen(e: string, h: (e: { event: string; payload: unknown }) => void): Promise<unknown>;
      pageEvents(window: string): { emit(e: string, p?: unknown): Promise<void>; emitTo(l: string, e: string, p: unknown): Promise<void> };
    }
    const listen = (page: Page) =>
      page.evaluate(async (url) => {
        const host = (await import(url)) as PageHost;
        const seen: Seen = [];
        (window as unknown as { seen: Seen }).seen = seen;
        for (const name of ["pill-level", "pill-open-settings"]) await host.listen(name, (e) => seen.push([e.event, e.payload]));
      }, hostModule);
    for (const label of LABELS) await listen(windows[label].page);
    const seenIn = (page: Page) => page.evaluate(() => (window as unknown as { seen: Seen }).seen);

    // The pill may not send the main page's `pill-level`; its
    // `pill-open-settings` goes out after it, so a delivered level would arrive
    // first. (The pill page sends that event only when the user clicks, unlike
    // `pill-ready`, which it repeats on its own while it loads.)
    await windows.pill.page.evaluate(async (url) => {
      const pill = ((await import(url)) as PageHost).pageEvents("pill");
      void pill.emit("pill-level", 999); // refused by the backend: nothing to wait for
      await pill.emit("pill-open-settings");
    }, hostModule);
    for (const label of LABELS) {
      await windows[label].page.waitForFunction(() => (window as unknown as { seen: Seen }).seen.length >= 1);
    }

    await windows.main.page.evaluate(async (url) => {
      const main = ((await import(url)) as PageHost).pageEvents("main");
      // Sent without waiting, so that they queue up; a lost one shows as a gap in what the pages saw.
      for (let i = 0; i < 50; i++) void main.emit("pill-level", i);
      await main.emitTo("clipboard", "pill-level", 1000);
    }, hostModule);

    const levels: Seen = Array.from({ length: 50 }, (_, i) => ["pill-level", i]);
    for (const label of LABELS) {
      const want: Seen = [["pill-open-settings", null], ...levels, ...(label === "clipboard" ? [["pill-level", 1000] as [string, unknown]] : [])];
      const { page } = windows[label];
      await page.waitForFunction((n) => (window as unknown as { seen: Seen }).seen.length >= n, want.length);
      await new Promise((r) => setTimeout(r, 100)); // nothing more may arrive
      assert.deepEqual(await seenIn(page), want, label);
    }
  });

  it("refuses what a window is not granted, and keeps serving", async () => {
    const inScope = await countingServer(5201);
    const outside = await countingServer(0);
    const outsidePort = (outside.server.address() as { port: number }).port;
    try {
      const cases: { label: Label; cmd: string; args?: Record<string, unknown>; allowed: boolean }[] = [
        { label: "pill", cmd: "plugin:window|hide", allowed: false },
        { label: "clipboard", cmd: "plugin:window|hide", allowed: true },
        { label: "pill", cmd: "plugin:process|restart", allowed: false },
        { label: "clipboard", cmd: "plugin:http|fetch", args: { url: "http://127.0.0.1:5201/from-clipboard", method: "GET", headers: {}, body: null }, allowed: false },
        { label: "main", cmd: "plugin:http|fetch", args: { url: `http://127.0.0.1:${outsidePort}/outside`, method: "GET", headers: {}, body: null }, allowed: false },
        { label: "main", cmd: "plugin:http|fetch", args: { url: "http://127.0.0.1:5201/inside", method: "GET", headers: {}, body: null }, allowed: true },
      ];
      for (const c of cases) {
        const outcome = await invokeIn(windows[c.label].page, c.cmd, c.args ?? {});
        assert.equal(outcome.ok, c.allowed, `${c.label} ${c.cmd} ${JSON.stringify(c.args ?? {})}: ${outcome.error ?? "allowed"}`);
        if (!c.allowed) assert.ok(outcome.error && outcome.error.length > 0, "a refusal says why");
      }
      assert.deepEqual(outside.requests, [], "a URL outside the scope is refused before any request is made");
      assert.deepEqual(inScope.requests, ["GET /inside"], "only the main page's request inside the scope went out");

      for (const label of LABELS) assert.equal((await invokeIn(windows[label].page, "plugin:app|version")).ok, true, `${label} still served`);
      assert.equal(backend.running, true);
    } finally {
      inScope.server.close();
      outside.server.close();
    }
  });

  it("the main page's host fetch answers status, headers and body from inside the scope", async () => {
    const inScope = await countingServer(5201);
    try {
      const outcome = await invokeIn(windows.main.page, "plugin:http|fetch", { url: "http://127.0.0.1:5201/hello", method: "GET", headers: {}, body: null });
      assert.equal(outcome.ok, true, outcome.error);
      const value = outcome.value as { status: number; headers: Record<string, string>; body: string };
      assert.equal(value.status, 200);
      assert.equal(value.body, "hello from 5201");
      assert.equal(value.headers["x-answer"], "yes");
    } finally {
      inScope.server.close();
    }
  });

  it("serves every font and licence byte for byte as its source file", async () => {
    const sources: [string, string][] = [
      ["/fonts/frank-ruhl-libre-hebrew-400.woff2", "@fontsource/frank-ruhl-libre/files/frank-ruhl-libre-hebrew-400-normal.woff2"],
      ["/fonts/frank-ruhl-libre-hebrew-700.woff2", "@fontsource/frank-ruhl-libre/files/frank-ruhl-libre-hebrew-700-normal.woff2"],
      ["/fonts/frank-ruhl-libre-hebrew-900.woff2", "@fontsource/frank-ruhl-libre/files/frank-ruhl-libre-hebrew-900-normal.woff2"],
      ["/fonts/old-standard-tt-latin-400.woff2", "@fontsource/old-standard-tt/files/old-standard-tt-latin-400-normal.woff2"],
      ["/fonts/old-standard-tt-latin-700.woff2", "@fontsource/old-standard-tt/files/old-standard-tt-latin-700-normal.woff2"],
      ["/fonts/LICENSE-frank-ruhl-libre.txt", "@fontsource/frank-ruhl-libre/LICENSE"],
      ["/fonts/LICENSE-old-standard-tt.txt", "@fontsource/old-standard-tt/LICENSE"],
    ];
    for (const [path, source] of sources) {
      const response = await fetch(`${backend.origin}${path}`);
      assert.equal(response.status, 200, path);
      const served = Buffer.from(await response.arrayBuffer());
      assert.ok(served.equals(readFileSync(join(WEB_DIR, "node_modules", source))), `${path} differs from ${source}`);
    }
    const font = await fetch(`${backend.origin}/fonts/old-standard-tt-latin-700.woff2`);
    assert.equal(font.headers.get("content-type"), "font/woff2");
  });

  it("a page opened with a wrong token or none gets no IPC, and the others keep theirs", async () => {
    const mainUrl = new URL(await backend.pageUrl("main"));
    const wrong = "0".repeat(64);
    for (const hash of [`#token=${wrong}`, ""]) {
      const page = await browser.newPage();
      try {
        await page.goto(`${mainUrl.origin}${mainUrl.pathname}${hash}`);
        await page.waitForSelector("body[data-host]");
        assert.equal(await page.getAttribute("body", "data-host"), "failed", `opened with "${hash}"`);
        assert.doesNotMatch((await page.textContent("#sideVersion")) ?? "", /\d+\.\d+\.\d+/, "no version was served");
      } finally {
        await page.close();
      }
    }
    assert.equal((await invokeIn(windows.main.page, "plugin:app|version")).ok, true);
  });

  it("the sim control channel refuses a wrong bearer and hands out nothing", async () => {
    const { status, answer } = await backend.simAnswer("page_url", { label: "main" }, "f".repeat(64));
    assert.equal(status, 401);
    assert.ok(!answer?.value, "no page URL for a wrong bearer");
  });

  it("no page logged a console error", () => {
    for (const label of LABELS) assert.deepEqual(windows[label].errors, [], label);
  });

  // After the console check: the refused socket below logs its violation.
  it("the main page may reach an engine on this computer at any port, and no plain socket elsewhere", async () => {
    const engine = await FakeEngine.start();
    try {
      const { page } = windows.main;
      const attempt = (url: string) =>
        page.evaluate(
          (address) =>
            new Promise<string>((resolve) => {
              document.addEventListener("securitypolicyviolation", (e) => resolve(`refused ${e.blockedURI}`), { once: true });
              try {
                const ws = new WebSocket(address);
                ws.onopen = () => {
                  ws.close();
                  resolve("open");
                };
                ws.onerror = () => setTimeout(() => resolve("error"), 200);
              } catch (error) {
                resolve(`refused ${String(error)}`);
              }
            }),
          url,
        );
      assert.equal(await attempt(`${engine.url}/?token=t`), "open", "a developer engine on a port of its own");
      assert.match(await attempt("ws://engine.invalid/?token=t"), /^refused/);
    } finally {
      await engine.close();
    }
  });
});

describe("a restart of the backend", () => {
  it("keeps the main page's local storage: same port, same profile, same origin", async () => {
    const simRoot = tempDir("sim");
    const profile = tempDir("profile");
    let backend = await Backend.start({ simRoot });
    const port = backend.port;
    let context = await launchBrowserWithProfile(profile);
    try {
      let main = await openWindow(context, backend, "main");
      const stamp = `kept-${Date.now()}`;
      await main.page.evaluate((value) => localStorage.setItem("e2e-restart", value), stamp);
      await context.close();
      await backend.stop();

      backend = await Backend.start({ simRoot, port });
      context = await launchBrowserWithProfile(profile);
      main = await openWindow(context, backend, "main");
      assert.equal(await main.page.getAttribute("body", "data-host"), "ready");
      assert.equal(await main.page.evaluate(() => localStorage.getItem("e2e-restart")), stamp);
      assert.deepEqual(main.errors, []);
    } finally {
      await context.close().catch(() => undefined);
      await backend.dispose();
    }
  });
});

describe("the fake microphone", () => {
  it("plays a WAV with speech into the page's capture", async () => {
    const dir = tempDir("mic");
    const wav = join(dir, "speech.wav");
    makeSpeechWav("Mirevo hears this sentence through the fake microphone.", wav);
    const backend = await Backend.start();
    const browser = await launchBrowser({ fakeMicrophoneWav: wav });
    try {
      const { page, errors } = await openWindow(browser, backend, "main");
      const peak = await page.evaluate(async () => {
        const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
        const audio = new AudioContext();
        const analyser = audio.createAnalyser();
        audio.createMediaStreamSource(stream).connect(analyser);
        const samples = new Float32Array(analyser.fftSize);
        let loudest = 0;
        const until = performance.now() + 3000;
        while (performance.now() < until && loudest < 0.05) {
          await new Promise((r) => setTimeout(r, 50));
          analyser.getFloatTimeDomainData(samples);
          for (const s of samples) loudest = Math.max(loudest, Math.abs(s));
        }
        stream.getTracks().forEach((t) => t.stop());
        await audio.close();
        return loudest;
      });
      assert.ok(peak >= 0.05, `the capture stayed silent (peak ${peak})`);
      assert.deepEqual(errors, []);
    } finally {
      await browser.close();
      await backend.dispose();
    }
  });
});
