// IPC and start-up benchmark against the real backend binary (a measurement,
// not a test): `npm run bench`.
//   - sequential invoke round trips (plugin:app|version) over 2,000 calls: p50, p99
//   - 2,000 concurrent invokes: total time
//   - process start to all three pages loaded and connected
// It runs the optimised build (build/, scripts/run.sh makes it) unless
// $MIREVO_BINARY names another.
// Targets on a 16-core machine: p50 < 0.5 ms, p99 < 3 ms, start to three pages < 1.5 s.

import type { Browser } from "playwright-core";
import { Backend, PAGES, hostModuleUrl, launchBrowser, openWindow, type Label } from "./harness";

const CALLS = 2000;
const LABELS = Object.keys(PAGES) as Label[];

function percentile(sorted: number[], p: number): number {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)] ?? NaN;
}

const ms = (v: number) => `${v.toFixed(3)} ms`;

/** Start to three pages loaded with the backend's own browser, read from the sim control channel. */
async function startWithOwnBrowser(): Promise<number | null> {
  const backend = await Backend.start({ ownBrowser: true, build: "run" });
  try {
    const deadline = performance.now() + 15_000;
    while (performance.now() < deadline) {
      const connected = await backend.sim<string[]>("connected_labels").catch(() => null);
      if (connected === null) return null;
      if (LABELS.every((l) => connected.includes(l))) return performance.now() - backend.startedAt;
      await new Promise((r) => setTimeout(r, 5));
    }
    return null;
  } finally {
    await backend.dispose();
  }
}

/**
 * Start to three pages loaded with a browser already running: its three tabs
 * are open before the process starts (a tab costs Chromium some 300 ms to
 * make, which is the browser's start, not ours), then load their pages at once.
 */
async function startWithAttachedBrowser(browser: Browser): Promise<number> {
  const tabs = await Promise.all(LABELS.map(() => browser.newPage()));
  const backend = await Backend.start({ readyTimeoutMs: 15_000, build: "run" });
  try {
    await Promise.all(
      LABELS.map(async (label, i) => {
        const tab = tabs[i]!;
        await tab.goto(await backend.pageUrl(label));
        await tab.waitForSelector("body[data-host=ready]", { timeout: 15_000 });
      }),
    );
    return performance.now() - backend.startedAt;
  } finally {
    await Promise.all(tabs.map((t) => t.close()));
    await backend.dispose();
  }
}

const browser = await launchBrowser();
try {
  const backend = await Backend.start({ build: "run" });
  try {
    const { page } = await openWindow(browser, backend, "main");
    const url = hostModuleUrl("event");
    const result = await page.evaluate(
      async ({ url, calls }) => {
        const host = (await import(url)) as { invoke(cmd: string): Promise<unknown> };
        for (let i = 0; i < 200; i++) await host.invoke("plugin:app|version"); // warm up
        const times: number[] = [];
        for (let i = 0; i < calls; i++) {
          const t = performance.now();
          await host.invoke("plugin:app|version");
          times.push(performance.now() - t);
        }
        const t = performance.now();
        const answers = await Promise.all(Array.from({ length: calls }, () => host.invoke("plugin:app|version")));
        const concurrent = performance.now() - t;
        return { times, concurrent, allAnswered: answers.every((a) => typeof a === "string") };
      },
      { url, calls: CALLS },
    );
    const sorted = [...result.times].sort((a, b) => a - b);
    console.log(`sequential invoke round trip over ${CALLS} calls: p50 ${ms(percentile(sorted, 50))}, p99 ${ms(percentile(sorted, 99))}, max ${ms(sorted[sorted.length - 1] ?? NaN)}`);
    console.log(`${CALLS} concurrent invokes: ${ms(result.concurrent)} in total (${ms(result.concurrent / CALLS)} each)${result.allAnswered ? "" : ", SOME UNANSWERED"}`);
  } finally {
    await backend.dispose();
  }

  const own: number[] = [];
  for (let i = 0; i < 3; i++) {
    const t = await startWithOwnBrowser();
    if (t === null) break;
    own.push(t);
  }
  if (own.length) console.log(`process start to three pages loaded (its own browser): ${own.map((t) => ms(t)).join(", ")}`);
  else console.log("process start to three pages loaded (its own browser): not measured (the backend reports no connected pages)");

  const attached: number[] = [];
  for (let i = 0; i < 3; i++) attached.push(await startWithAttachedBrowser(browser));
  console.log(`process start to three pages loaded (a browser already running): ${attached.map((t) => ms(t)).join(", ")}`);
} finally {
  await browser.close();
}
