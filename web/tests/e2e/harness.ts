// The end-to-end harness: the real backend binary on a fresh simulated
// desktop, Debian's Chromium driven by playwright-core, and the helpers page
// tests share. The wire and the test hooks are docs/page-protocol.md.

import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { randomBytes } from "node:crypto";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium, type Browser, type BrowserContext, type LaunchOptions, type Page } from "playwright-core";

/** web/, where `npm run test:e2e` runs. */
export const WEB_DIR = resolve(process.cwd());
export const REPO_DIR = resolve(WEB_DIR, "..");
export const DIST_DIR = join(WEB_DIR, "dist");

/** The version the backend runs as: the one its build embedded from config/app.json. */
export const BUILT_VERSION = (JSON.parse(readFileSync(join(REPO_DIR, "config", "app.json"), "utf8")) as { version: string }).version;

export type Label = "main" | "pill" | "clipboard";
export const PAGES: Record<Label, string> = { main: "index.html", pill: "pill.html", clipboard: "clipboard.html" };

/**
 * The backend binary: $MIREVO_BINARY, else the test build (sanitizers), else
 * the run build; the benchmark prefers the run build, which is optimised.
 */
export function backendBinary(prefer: "test" | "run" = "test"): string {
  const builds = [join(REPO_DIR, "build-test/mirevo"), join(REPO_DIR, "build/mirevo")];
  if (prefer === "run") builds.reverse();
  const candidates = [process.env["MIREVO_BINARY"], ...builds];
  for (const c of candidates) if (c && existsSync(c)) return resolve(c);
  throw new Error("no backend binary: build it (scripts/test.sh) or set MIREVO_BINARY");
}

export function chromiumPath(): string {
  return process.env["MIREVO_CHROMIUM"] ?? "/usr/bin/chromium";
}

/** A port that was free a moment ago on 127.0.0.1. */
export function freePort(): Promise<number> {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      const port = typeof address === "object" && address ? address.port : 0;
      server.close(() => resolvePort(port));
    });
  });
}

export function tempDir(prefix: string): string {
  return mkdtempSync(join(tmpdir(), `mirevo-${prefix}-`));
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export interface BackendOptions {
  /** The simulated Windows user profile; a fresh folder when not given. */
  simRoot?: string;
  /** The page server's port; a free one when not given. */
  port?: number;
  /** Let the backend start its own (headless) browser instead of attaching ours. */
  ownBrowser?: boolean;
  env?: Record<string, string>;
  args?: string[];
  /** Starts the program as a link opens it: the link its only argument (`args` is then not used). */
  launchUrl?: string;
  /** How long to wait for the page server. */
  readyTimeoutMs?: number;
  /** Which build to run when $MIREVO_BINARY is not set. */
  build?: "test" | "run";
}

export interface SimAnswer<T> {
  ok: boolean;
  value?: T;
  error?: string;
}

/** A running backend process, started on the simulated desktop. */
export class Backend {
  readonly output: string[] = [];
  #exited: { code: number | null; signal: NodeJS.Signals | null } | null = null;
  #exit: Promise<void>;

  private constructor(
    readonly process: ChildProcess,
    readonly port: number,
    readonly simRoot: string,
    readonly controlToken: string,
    readonly startedAt: number,
  ) {
    this.#exit = new Promise((done) =>
      process.once("exit", (code, signal) => {
        this.#exited = { code, signal };
        done();
      }),
    );
    for (const stream of [process.stdout, process.stderr]) {
      stream?.setEncoding("utf8");
      stream?.on("data", (chunk: string) => this.output.push(chunk));
    }
  }

  static async start(options: BackendOptions = {}): Promise<Backend> {
    const port = options.port ?? (await freePort());
    const simRoot = options.simRoot ?? tempDir("sim");
    const controlToken = randomBytes(32).toString("hex");
    // A link being opened is the only argument Windows gives: the port and the
    // browser choice then come from the environment.
    const args =
      options.launchUrl !== undefined
        ? [options.launchUrl]
        : ["--page-port", String(port), ...(options.ownBrowser ? [] : ["--no-browser"]), ...(options.args ?? [])];
    const launchEnv: Record<string, string> =
      options.launchUrl !== undefined ? { MIREVO_PAGE_PORT: String(port), ...(options.ownBrowser ? {} : { MIREVO_NO_BROWSER: "1" }) } : {};
    const startedAt = performance.now();
    // A process group of its own, so that stopping it also ends a browser it started.
    const child = spawn(backendBinary(options.build), args, {
      cwd: simRoot,
      detached: true,
      stdio: ["ignore", "pipe", "pipe"],
      env: {
        ...process.env,
        MIREVO_SIM_ROOT: simRoot,
        MIREVO_SIM_CONTROL_TOKEN: controlToken,
        // The sanitizer build reports leaks of detached threads at exit; the tests judge behaviour.
        ASAN_OPTIONS: process.env["ASAN_OPTIONS"] ?? "detect_leaks=0",
        ...launchEnv,
        ...options.env,
      },
    });
    const backend = new Backend(child, port, simRoot, controlToken, startedAt);
    await backend.waitUntilServing(options.readyTimeoutMs ?? 20_000);
    return backend;
  }

  get origin(): string {
    return `http://127.0.0.1:${this.port}`;
  }

  get running(): boolean {
    return this.#exited === null;
  }

  /** How the process ended, once it has. */
  async exitStatus(): Promise<{ code: number | null; signal: NodeJS.Signals | null }> {
    await this.#exit;
    return this.#exited ?? { code: null, signal: null };
  }

  log(): string {
    return this.output.join("");
  }

  async waitUntilServing(timeoutMs: number): Promise<void> {
    const deadline = performance.now() + timeoutMs;
    for (;;) {
      if (!this.running) throw new Error(`the backend ended before serving (${JSON.stringify(this.#exited)}):\n${this.log()}`);
      try {
        const answer = await fetch(`${this.origin}/`, { signal: AbortSignal.timeout(1000) });
        if (answer.ok) return;
      } catch {
        // not listening yet
      }
      if (performance.now() > deadline) throw new Error(`the backend did not serve within ${timeoutMs} ms:\n${this.log()}`);
      await sleep(20);
    }
  }

  /** Sends one command over the sim control channel. */
  async simAnswer<T>(cmd: string, args: Record<string, unknown> = {}, token = this.controlToken): Promise<{ status: number; answer: SimAnswer<T> | null }> {
    const response = await fetch(`${this.origin}/sim`, {
      method: "POST",
      headers: { authorization: `Bearer ${token}`, "content-type": "application/json" },
      body: JSON.stringify({ cmd, args }),
    });
    const text = await response.text();
    let answer: SimAnswer<T> | null = null;
    try {
      answer = JSON.parse(text) as SimAnswer<T>;
    } catch {
      answer = null;
    }
    return { status: response.status, answer };
  }

  /** The value of a sim command; throws with the backend's text when it fails. */
  async sim<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    const { status, answer } = await this.simAnswer<T>(cmd, args);
    if (!answer || !answer.ok) throw new Error(`sim ${cmd} failed (${status}): ${answer?.error ?? "no JSON answer"}`);
    return answer.value as T;
  }

  /** The window's page URL with its token, as the backend would hand it to its own browser. */
  pageUrl(label: Label): Promise<string> {
    return this.sim<string>("page_url", { label });
  }

  /** Ends the process (and its browser, if it started one); SIGKILL after `graceMs`. */
  async stop(graceMs = 5000): Promise<void> {
    if (!this.running) return;
    const group = -(this.process.pid ?? 0);
    try {
      process.kill(group, "SIGTERM");
    } catch {
      // already gone
    }
    const ended = await Promise.race([this.#exit.then(() => true), sleep(graceMs).then(() => false)]);
    if (!ended) {
      try {
        process.kill(group, "SIGKILL");
      } catch {
        // already gone
      }
      await this.#exit;
    }
  }

  /** Stops the process and removes its simulated desktop. */
  async dispose(): Promise<void> {
    await this.stop();
    rmSync(this.simRoot, { recursive: true, force: true });
  }
}

// --- the browser -------------------------------------------------------------

/** Chromium's flags for the tests: as root it needs --no-sandbox; no GPU, no background traffic, no throttling of hidden pages. */
export const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--disable-default-apps",
  "--no-first-run",
  "--no-default-browser-check",
  "--disable-background-timer-throttling",
  "--disable-renderer-backgrounding",
  "--disable-backgrounding-occluded-windows",
  "--autoplay-policy=no-user-gesture-required",
];

export interface BrowserOptions {
  /** A WAV file the fake microphone plays once (see makeSpeechWav). */
  fakeMicrophoneWav?: string;
  /** A fake microphone that is granted without asking, playing Chromium's own test tone. */
  fakeMicrophone?: boolean;
}

function launchOptions(options: BrowserOptions): LaunchOptions {
  const args = [...CHROMIUM_ARGS];
  if (options.fakeMicrophoneWav || options.fakeMicrophone) {
    args.push("--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream");
  }
  if (options.fakeMicrophoneWav) args.push(`--use-file-for-fake-audio-capture=${options.fakeMicrophoneWav}%noloop`);
  return { executablePath: chromiumPath(), headless: true, args };
}

export function launchBrowser(options: BrowserOptions = {}): Promise<Browser> {
  return chromium.launch(launchOptions(options));
}

/** A browser with a profile folder that outlives it, as the backend's own browser has. */
export function launchBrowserWithProfile(profileDir: string, options: BrowserOptions = {}): Promise<BrowserContext> {
  return chromium.launchPersistentContext(profileDir, launchOptions(options));
}

/** Every console error and uncaught page error, as text, from now on. */
export function collectConsoleErrors(page: Page): string[] {
  const errors: string[] = [];
  page.on("console", (message) => {
    if (message.type() === "error") errors.push(`console: ${message.text()}`);
  });
  page.on("pageerror", (error) => errors.push(`uncaught: ${String(error)}`));
  return errors;
}

export interface OpenedWindow {
  page: Page;
  errors: string[];
}

/** Opens the window's page with its token in `context` and waits until its script has connected (or failed). */
export async function openWindow(context: Browser | BrowserContext, backend: Backend, label: Label): Promise<OpenedWindow> {
  const page = await context.newPage();
  const errors = collectConsoleErrors(page);
  await page.goto(await backend.pageUrl(label));
  await page.waitForSelector("body[data-host]", { timeout: 15_000 });
  return { page, errors };
}

/**
 * The URL of a built entry module with its public names (`event` and `window`
 * of the host library, `errors` the main page's reporter), for `import()`
 * inside a page: the page's own instance of the module.
 */
export function entryModuleUrl(name: "event" | "window" | "errors"): string {
  const file = readdirSync(join(DIST_DIR, "assets")).find((f) => new RegExp(`^${name}-[A-Z0-9]+\\.js$`, "i").test(f));
  if (!file) throw new Error(`no ${name} module in dist/assets: build the pages first`);
  return `/assets/${file}`;
}

/** The URL of a built host library module (`event` or `window`). */
export function hostModuleUrl(name: "event" | "window"): string {
  return entryModuleUrl(name);
}

export interface CallOutcome {
  ok: boolean;
  value?: unknown;
  error?: string;
}

/** Calls `invoke(cmd, args)` through the page's own host library and connection. */
export function invokeIn(page: Page, cmd: string, args: Record<string, unknown> = {}): Promise<CallOutcome> {
  return page.evaluate(
    async ({ url, cmd, args }) => {
      const host = (await import(url)) as { invoke(cmd: string, args: unknown): Promise<unknown> };
      return host.invoke(cmd, args).then(
        (value) => ({ ok: true, value }),
        (error: unknown) => ({ ok: false, error: String(error) }),
      );
    },
    { url: hostModuleUrl("event"), cmd, args },
  );
}

// --- the fake microphone -------------------------------------------------------

export interface WavStats {
  sampleRate: number;
  channels: number;
  seconds: number;
  /** Root mean square and peak of the samples, 0..1. */
  rms: number;
  peak: number;
}

/** Reads a 16-bit PCM WAV file's format and levels. */
export function wavStats(bytes: Buffer): WavStats {
  if (bytes.toString("ascii", 0, 4) !== "RIFF" || bytes.toString("ascii", 8, 12) !== "WAVE") throw new Error("not a WAV file");
  let offset = 12;
  let sampleRate = 0;
  let channels = 0;
  let bits = 0;
  let data: Buffer | null = null;
  while (offset + 8 <= bytes.length) {
    const id = bytes.toString("ascii", offset, offset + 4);
    const size = bytes.readUInt32LE(offset + 4);
    const body = bytes.subarray(offset + 8, Math.min(bytes.length, offset + 8 + size));
    if (id === "fmt ") {
      channels = body.readUInt16LE(2);
      sampleRate = body.readUInt32LE(4);
      bits = body.readUInt16LE(14);
    } else if (id === "data") {
      data = body;
    }
    offset += 8 + size + (size % 2);
  }
  if (!data || bits !== 16 || channels === 0) throw new Error("not a 16-bit PCM WAV file");
  const samples = Math.floor(data.length / 2);
  let sum = 0;
  let peak = 0;
  for (let i = 0; i < samples; i++) {
    const v = Math.abs(data.readInt16LE(i * 2) / 32768);
    sum += v * v;
    peak = Math.max(peak, v);
  }
  return { sampleRate, channels, seconds: samples / channels / sampleRate, rms: Math.sqrt(sum / Math.max(1, samples)), peak };
}

/** Speech is present: long enough and loud enough that a capture of it is not silence. */
export function assertSpeechPresent(stats: WavStats, minSeconds = 0.5): void {
  if (stats.seconds < minSeconds || stats.rms < 0.02 || stats.peak < 0.1)
    throw new Error(`the WAV holds no usable speech: ${JSON.stringify(stats)}`);
}

/**
 * Speaks `text` with espeak-ng into a 48 kHz mono 16-bit WAV (the format
 * Chromium's fake capture device reads) and checks that speech is in it: a bad
 * file would make the fake microphone silently mute.
 */
export function makeSpeechWav(text: string, path: string, voice = "en"): WavStats {
  const raw = `${path}.espeak.wav`;
  const run = (cmd: string, args: string[]) => {
    const result = spawnSync(cmd, args, { encoding: "utf8" });
    if (result.status !== 0) throw new Error(`${cmd} failed: ${result.error?.message ?? result.stderr}`);
  };
  run("espeak-ng", ["-v", voice, "-w", raw, text]);
  run("sox", [raw, "-r", "48000", "-c", "1", "-b", "16", "-e", "signed-integer", path]);
  rmSync(raw, { force: true });
  const stats = wavStats(readFileSync(path));
  assertSpeechPresent(stats);
  return stats;
}
