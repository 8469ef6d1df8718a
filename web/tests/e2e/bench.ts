// IPC and start-up benchmark against the real backend binary (a measurement,
// not a test): `npm run bench`.
//   - sequential invoke round trips (plugin:app|version) over 2,000 calls,
//     beside a bare WebSocket echo of a frame of the same size from the same
//     page, the two taking turns: p50, p99
//   - 2,000 concurrent invokes beside 2,000 concurrent echoes: total time
//   - process start to all three pages loaded and connected
// The main window's page is made cross-origin isolated (COOP and COEP added
// to what the backend serves, by Playwright's routing), so that its clock is
// precise to a few microseconds; its content-security policy is left out in
// this context so that it may open the echo's socket.
// It runs the optimised build (build/, scripts/run.sh makes it) unless
// $MIREVO_BINARY names another.
// Targets on a 16-core machine: p50 < 0.5 ms, p99 < 3 ms, start to three pages < 1.5 s.

import type { Browser } from "playwright-core";
import { isolatePages, startEcho } from "./benchPeers";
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

interface IpcTimes {
  isolated: boolean;
  calls: number[];
  echoes: number[];
  concurrentCalls: number;
  concurrentEchoes: number;
  allAnswered: boolean;
}

const browser = await launchBrowser();
const echo = await startEcho();
try {
  const backend = await Backend.start({ build: "run" });
  try {
    console.log(`backend: ${backend.process.spawnfile}`);
    // A page the routing fulfilled has no address of its own, so Chromium
    // counts it as public and asks before it reaches loopback.
    const context = await browser.newContext({ bypassCSP: true, permissions: ["local-network-access"] });
    await isolatePages(context, backend.origin);
    const { page } = await openWindow(context, backend, "main");
    const result: IpcTimes = await page.evaluate(
      async ({ url, calls, echoUrl }) => {
        const host = (await import(url)) as { invoke(cmd: string): Promise<unknown> };
        const socket = new WebSocket(echoUrl);
        await new Promise((resolve, reject) => {
          socket.onopen = resolve;
          socket.onerror = reject;
        });
        // A frame the size of an invoke's.
        const frame = JSON.stringify({ type: "invoke", id: 1, cmd: "plugin:app|version", args: {} });
        let answered: () => void = () => undefined;
        socket.onmessage = () => answered();
        const echoed = () =>
          new Promise<void>((resolve) => {
            answered = resolve;
            socket.send(frame);
          });
        for (let i = 0; i < 200; i++) {
          await host.invoke("plugin:app|version");
          await echoed();
        }
        const times: number[] = [];
        const echoes: number[] = [];
        for (let i = 0; i < calls; i++) {
          let t = performance.now();
          await host.invoke("plugin:app|version");
          times.push(performance.now() - t);
          t = performance.now();
          await echoed();
          echoes.push(performance.now() - t);
        }
        let t = performance.now();
        const answers = await Promise.all(Array.from({ length: calls }, () => host.invoke("plugin:app|version")));
        const concurrentCalls = performance.now() - t;
        t = performance.now();
        await new Promise<void>((resolve) => {
          let left = calls;
          answered = () => {
            left -= 1;
            if (left === 0) resolve();
          };
          for (let i = 0; i < calls; i++) socket.send(frame);
        });
        const concurrentEchoes = performance.now() - t;
        socket.close();
        return {
          isolated: crossOriginIsolated,
          calls: times,
          echoes,
          concurrentCalls,
          concurrentEchoes,
          allAnswered: answers.every((a) => typeof a === "string"),
        };
      },
      { url: hostModuleUrl("event"), calls: CALLS, echoUrl: `ws://127.0.0.1:${echo.port}/` },
    );
    console.log(`page cross-origin isolated: ${result.isolated ? "yes (the clock is precise to a few microseconds)" : "NO (the clock is rounded to 100 µs)"}`);
    const line = (name: string, samples: number[]) => {
      const sorted = [...samples].sort((a, b) => a - b);
      const p50 = percentile(sorted, 50);
      console.log(`${name.padEnd(44)} p50 ${ms(p50)}, p99 ${ms(percentile(sorted, 99))}, max ${ms(sorted[sorted.length - 1] ?? NaN)}`);
      return p50;
    };
    const call = line(`sequential invoke round trip over ${CALLS} calls`, result.calls);
    const bare = line("bare WebSocket echo from the same page", result.echoes);
    console.log(`invoke / echo at p50: ${(call / bare).toFixed(2)}x`);
    console.log(`${CALLS} concurrent invokes: ${ms(result.concurrentCalls)} in total (${ms(result.concurrentCalls / CALLS)} each)${result.allAnswered ? "" : ", SOME UNANSWERED"}`);
    console.log(`${CALLS} concurrent echoes: ${ms(result.concurrentEchoes)} in total (${ms(result.concurrentEchoes / CALLS)} each)`);
    await context.close();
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
  await echo.worker.terminate();
}
