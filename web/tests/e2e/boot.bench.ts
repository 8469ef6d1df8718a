// Boot benchmark against the real backend binary on the simulated desktop (a
// measurement, not a test): `npm run bench:boot`.
//   - process start to the main page's ready line in debug.log, with the
//     backend's own (headless) browser: what a user waits for
//   - the same to the page's ready mark with a browser already running and a
//     tab open, so the browser's own start is left out
// Each start is a fresh simulated desktop, signed out, not a first run. The
// ready line's own figures (settings, interactive, ready, counted from the
// page's script start) are printed beside it.
// It runs the optimised build (build/, scripts/run.sh makes it) unless
// $MIREVO_BINARY names another. Target: under 1.5 s from process start.

import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Backend, launchBrowser, tempDir } from "./harness";

const RUNS = 5;
const READY = /ready · page boot \w+ · settings (\d+)ms · interactive (\d+)ms · applies (\d+)ms · ready (\d+)ms/;

const ms = (v: number) => `${v.toFixed(0)} ms`;

/** A desktop whose settings.json exists, so that the start is no first run. */
function desktop(): string {
  const root = tempDir("boot-bench");
  const folder = join(root, "AppData", "Roaming", "ai.tarnvale.mirevo");
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, "settings.json"), "{}\n");
  return root;
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)] ?? NaN;
}

async function startToReadyLine(): Promise<{ total: number; line: string } | null> {
  const backend = await Backend.start({ simRoot: desktop(), ownBrowser: true, build: "run" });
  try {
    const deadline = performance.now() + 20_000;
    while (performance.now() < deadline) {
      const log = await backend.sim<string | null>("read_file", { name: "debug.log" }).catch(() => null);
      const line = log?.split("\n").find((l) => READY.test(l));
      if (line) return { total: performance.now() - backend.startedAt, line: READY.exec(line)![0] };
      await new Promise((r) => setTimeout(r, 5));
    }
    return null;
  } finally {
    await backend.dispose();
  }
}

const own: number[] = [];
for (let i = 0; i < RUNS; i++) {
  const run = await startToReadyLine();
  if (run === null) {
    console.log("process start to the ready line (its own browser): no ready line within 20 s");
    break;
  }
  own.push(run.total);
  console.log(`process start to the ready line (its own browser): ${ms(run.total)}   ${run.line}`);
}
if (own.length) console.log(`median of ${own.length}: ${ms(median(own))}`);

const browser = await launchBrowser();
try {
  const attached: number[] = [];
  for (let i = 0; i < RUNS; i++) {
    const tab = await browser.newPage();
    const backend = await Backend.start({ simRoot: desktop(), readyTimeoutMs: 15_000, build: "run" });
    try {
      await tab.goto(await backend.pageUrl("main"));
      await tab.waitForSelector("body[data-boot=ready]", { timeout: 20_000 });
      attached.push(performance.now() - backend.startedAt);
    } finally {
      await tab.close();
      await backend.dispose();
    }
  }
  console.log(`process start to the page's ready mark (a browser already running): ${attached.map(ms).join(", ")}; median ${ms(median(attached))}`);
} finally {
  await browser.close();
}
