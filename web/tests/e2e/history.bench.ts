// How long the History card and the Archive page make the user wait, in the
// main window's own markup and style sheet in headless Chromium (a
// measurement, not a test): `npm run bench:history`.
//   - a draw of 500 rows (the most a read brings) beside a draw of 10 rows,
//     alternating in the same run, from the read's answer to the list laid out
//   - each keystroke of a search typed into the box, with 500 rows and with 10
//   - 300 live dictations added to a History of 500 rows: the time of an add,
//     and the rows and elements the list holds after them
// The page is cross-origin isolated (COOP and COEP), so the page's clock is
// precise to a few microseconds rather than 100.
// Goals: the 500-row draw within 3x the 10-row draw; a keystroke under 16 ms
// of script.

import { strict as assert } from "node:assert";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { isolationHeaders } from "./benchPeers";
import type { HistoryBench, Timing } from "./fixtures/historyBenchProbe";
import { DIST_DIR, collectConsoleErrors, launchBrowser } from "./harness";
import { probeAddress, serveMainWithProbe } from "./probePage";

const RUNS = 15;
const WARMUP = 3;
const WORD = "בריוו";

const ms = (v: number) => `${v.toFixed(2)} ms`;

function percentile(values: number[], p: number): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)] ?? NaN;
}

function line(name: string, times: Timing[]): { script: number; layout: number } {
  const script = percentile(times.map((t) => t.script), 50);
  const layout = percentile(times.map((t) => t.layout), 50);
  const worst = Math.max(...times.map((t) => t.script));
  console.log(`${name.padEnd(40)} script p50 ${ms(script)} (max ${ms(worst)}), with style and layout p50 ${ms(layout)}`);
  return { script, layout };
}

assert.ok(existsSync(join(DIST_DIR, "index.html")), "build the pages first (npm run build)");
const server = await serveMainWithProbe("tests/e2e/fixtures/historyBenchProbe.ts", isolationHeaders);
const browser = await launchBrowser();
try {
  const context = await browser.newContext({ viewport: { width: 860, height: 720 } });
  const page = await context.newPage();
  const errors = collectConsoleErrors(page);
  await page.goto(probeAddress(server));
  await page.waitForFunction(() => "historyBench" in window);
  type Steps = Omit<HistoryBench, "isolated">;
  const call = <K extends keyof Steps>(method: K, ...args: Parameters<Steps[K]>): ReturnType<Steps[K]> =>
    page.evaluate(
      ({ method, args }) => {
        const bench = (window as unknown as { historyBench: Record<string, (...a: unknown[]) => unknown> }).historyBench;
        return bench[method]!(...args);
      },
      { method, args },
    ) as ReturnType<Steps[K]>;
  console.log(`page cross-origin isolated: ${String(await page.evaluate(() => crossOriginIsolated))}`);

  for (const [name, draw, type] of [
    ["History", "drawHistory", "typeHistory"],
    ["Archive", "drawArchive", "typeArchive"],
  ] as const) {
    const draws: Record<number, Timing[]> = { 10: [], 500: [] };
    const keys: Record<number, Timing[]> = { 10: [], 500: [] };
    const nodes: Record<number, number> = {};
    for (let run = 0; run < WARMUP + RUNS; run++) {
      // The two sizes take turns, so that both see the same machine.
      for (const size of run % 2 === 0 ? [10, 500] : [500, 10]) {
        const drawn = await call(draw, size);
        const typed = await call(type, WORD);
        if (run < WARMUP) continue;
        draws[size]!.push(drawn);
        keys[size]!.push(...typed);
        nodes[size] = drawn.nodes;
      }
    }
    console.log(`${name}: a search for "${WORD}" typed letter by letter, then cleared`);
    const small = line(`${name} draw, 10 rows (${nodes[10]} elements)`, draws[10]!);
    const large = line(`${name} draw, 500 rows (${nodes[500]} elements)`, draws[500]!);
    line(`${name} keystroke, 10 rows`, keys[10]!);
    const keystroke = line(`${name} keystroke, 500 rows`, keys[500]!);
    const ratio = large.layout / small.layout;
    console.log(
      `${name}: 500 rows / 10 rows ${ratio.toFixed(2)}x with layout (goal within 3x: ${ratio <= 3 ? "met" : "MISSED"}); ` +
        `keystroke at 500 rows ${ms(keystroke.script)} of script (goal under 16 ms: ${keystroke.script < 16 ? "met" : "MISSED"})`,
    );
  }

  const live = await call("liveDictations", 500, 300);
  line("a live dictation added to 500 rows", live.adds.slice(-100));
  console.log(`after 300 live dictations on 500 rows: ${live.rows} rows held, ${live.nodes} elements in the list`);
  if (errors.length > 0) console.log(`page errors: ${errors.join(" | ")}`);
  await context.close();
} finally {
  await browser.close();
  await new Promise((resolve) => server.close(resolve));
}
