// What the page tests that need no backend share: a spoken dictation for the
// fake microphone, and a page of their own on 127.0.0.1 (a secure context, as
// the main window's origin is) that runs a probe bundled from the main page's
// own modules.

import { strict as assert } from "node:assert";
import { spawnSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, normalize } from "node:path";
import { build } from "esbuild";
import { shippedCodeOptions } from "../../scripts/build-config.mjs";
import type { Page } from "playwright-core";
import { DIST_DIR, WEB_DIR, assertSpeechPresent, collectConsoleErrors, launchBrowser, makeSpeechWav, wavStats } from "./harness";

export function sox(args: string[]): void {
  const result = spawnSync("sox", args, { encoding: "utf8" });
  if (result.status !== 0) throw new Error(`sox failed: ${result.error?.message ?? result.stderr}`);
}

export interface DictationTiming {
  leadS: number;
  gapS: number;
  tailS: number;
}

/** Spoken words with silence before, between and after, 48 kHz mono 16-bit. */
export function makeDictationWav(dir: string, words: readonly string[], timing: DictationTiming): string {
  const spoken = words.map((word, i) => {
    const path = join(dir, `word-${i}.wav`);
    makeSpeechWav(word, path);
    return path;
  });
  const silence = (name: string, seconds: number) => {
    const path = join(dir, `${name}.wav`);
    sox(["-n", "-r", "48000", "-c", "1", "-b", "16", "-e", "signed-integer", path, "trim", "0", String(seconds)]);
    return path;
  };
  const gap = silence("gap", timing.gapS);
  const parts = spoken.flatMap((word, i) => (i === 0 ? [word] : [gap, word]));
  const out = join(dir, "dictation.wav");
  sox([silence("lead", timing.leadS), ...parts, silence("tail", timing.tailS), out]);
  const stats = wavStats(readFileSync(out));
  assertSpeechPresent(stats, 3);
  assert.equal(stats.sampleRate, 48_000);
  assert.equal(stats.channels, 1);
  return out;
}

/**
 * The probe entry bundled as the shipped build compiles the page's modules;
 * `env` gives the build settings (the environment's by default).
 */
export async function probeBundle(entry: string, env: NodeJS.ProcessEnv = process.env): Promise<string> {
  const result = await build({
    absWorkingDir: WEB_DIR,
    entryPoints: [entry],
    bundle: true,
    format: "iife",
    platform: "browser",
    ...shippedCodeOptions({ env }),
    write: false,
    logLevel: "warning",
  });
  return result.outputFiles[0]!.text;
}

const TYPES: Record<string, string> = { ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2", ".png": "image/png", ".svg": "image/svg+xml" };

/**
 * Serves the built main page (dist/) on 127.0.0.1 with the probe bundled from
 * `entry` in place of its module, every answer with `headers` added.
 */
export async function serveMainWithProbe(entry: string, headers: Record<string, string> = {}): Promise<Server> {
  const index = readFileSync(join(DIST_DIR, "index.html"), "utf8").replace(
    /<script type="module" src="[^"]*"><\/script>/,
    '<script defer src="/probe.js"></script>',
  );
  assert.match(index, /probe\.js/, "the page module's script tag was found");
  const probe = await probeBundle(entry);
  const server = createServer((req, res) => {
    const path = new URL(req.url ?? "/", "http://x").pathname;
    if (path === "/probe.js") {
      res.writeHead(200, { ...headers, "content-type": "text/javascript" });
      res.end(probe);
      return;
    }
    const file = normalize(join(DIST_DIR, path));
    const type = TYPES[extname(file)];
    if (path !== "/" && file.startsWith(DIST_DIR) && type && existsSync(file)) {
      res.writeHead(200, { ...headers, "content-type": type });
      res.end(readFileSync(file));
      return;
    }
    res.writeHead(200, { ...headers, "content-type": "text/html; charset=utf-8" });
    res.end(index);
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  return server;
}

/** Serves a blank page and the probe script on 127.0.0.1. */
export async function serveProbe(script: string): Promise<Server> {
  const server = createServer((req, res) => {
    if (req.url === "/probe.js") {
      res.writeHead(200, { "content-type": "text/javascript" });
      res.end(script);
    } else {
      res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
      res.end('<!doctype html><meta charset="utf-8"><title>probe</title><script src="/probe.js"></script>');
    }
  });
  await new Promise<void>((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  return server;
}

export function probeAddress(server: Server): string {
  return `http://127.0.0.1:${(server.address() as AddressInfo).port}/`;
}

export interface ProbeSetup {
  page: Page;
  /** Console errors and uncaught errors of the page. */
  errors: string[];
  close(): Promise<void>;
}

/** Chromium with the fake microphone playing `wav`, on a page running the probe `entry`. */
export async function openProbe(entry: string, wav: string): Promise<ProbeSetup> {
  const server = await serveProbe(await probeBundle(entry));
  const browser = await launchBrowser({ fakeMicrophoneWav: wav });
  const page = await browser.newPage();
  const errors = collectConsoleErrors(page);
  await page.goto(probeAddress(server));
  return {
    page,
    errors,
    close: async () => {
      await browser.close();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
