// The wire between a page and the backend, measured against the real
// backend binary (a measurement, not a test): `npm run bench:wire`.
//   - a cheap command (plugin:app|version) beside a bare WebSocket echo, both
//     from the same client in the same run: the backend's own cost per call
//   - a reply that follows an event on the same socket
//   - a 100-item list (clipboard_history_list over a history of 100 items)
// It runs the optimised build (build/, scripts/run.sh makes it) unless
// $MIREVO_BINARY names another.
// Targets: the call within 1.15x of the echo; the reply after an event and
// the 100-item list under 3 ms at p99.

import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import WebSocket from "ws";
import { startEcho } from "./benchPeers";
import { Backend, tempDir } from "./harness";

const CALLS = 2000;
const WARMUP = 200;

function percentile(sorted: number[], p: number): number {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)] ?? NaN;
}

const ms = (v: number) => `${v.toFixed(3)} ms`;

function summary(name: string, samples: number[]): { p50: number; p99: number } {
  const sorted = [...samples].sort((a, b) => a - b);
  const p50 = percentile(sorted, 50);
  const p99 = percentile(sorted, 99);
  console.log(`${name.padEnd(34)} p50 ${ms(p50)}  p99 ${ms(p99)}  max ${ms(sorted.at(-1) ?? NaN)}`);
  return { p50, p99 };
}

/** One socket, one frame in flight at a time: the time from send to the frame `done` takes. */
class Client {
  #waiting: ((text: string) => boolean) | null = null;
  #resolve: (() => void) | null = null;

  private constructor(readonly ws: WebSocket) {
    ws.on("message", (data) => {
      const text = Buffer.isBuffer(data) ? data.toString("utf8") : Buffer.concat(data as Buffer[]).toString("utf8");
      if (this.#waiting?.(text)) {
        this.#waiting = null;
        this.#resolve?.();
      }
    });
  }

  static open(url: string, origin?: string): Promise<Client> {
    const ws = new WebSocket(url, origin ? { origin } : {});
    return new Promise((resolve, reject) => {
      ws.once("open", () => resolve(new Client(ws)));
      ws.once("error", reject);
    });
  }

  async timed(frames: string[], done: (text: string) => boolean): Promise<number> {
    const settled = new Promise<void>((r) => {
      this.#resolve = r;
    });
    this.#waiting = done;
    const start = performance.now();
    for (const f of frames) this.ws.send(f);
    await settled;
    return performance.now() - start;
  }
}

async function main(): Promise<void> {
  const simRoot = tempDir("bench-wire");
  const data = join(simRoot, "AppData", "Roaming", "ai.tarnvale.mirevo");
  mkdirSync(data, { recursive: true });
  const items = Array.from({ length: 100 }, (_, i) => ({
    id: i + 1,
    text: `dictated text number ${i + 1}, long enough to look like a sentence`,
    created_ms: 1_700_000_000_000 + i,
    pinned: i % 10 === 0,
  }));
  writeFileSync(join(data, "clipboard-history.json"), JSON.stringify({ items, next_id: 101, enabled: true }));

  const backend = await Backend.start({ simRoot, build: "run" });
  const echo = await startEcho();
  try {
    console.log(`backend: ${backend.process.spawnfile}`);
    const token = (await backend.pageUrl("main")).split("#token=")[1] ?? "";
    const page = await Client.open(`ws://127.0.0.1:${backend.port}/ipc`, backend.origin);
    await page.timed([JSON.stringify({ type: "hello", token })], (t) => t.includes('"welcome"'));
    const bare = await Client.open(`ws://127.0.0.1:${echo.port}/`);

    let id = 0;
    const call = (cmd: string) => {
      const n = ++id;
      return {
        frame: JSON.stringify({ type: "invoke", id: n, cmd, args: {} }),
        done: (t: string) => t.startsWith('{"type":"reply","id":' + n + ","),
      };
    };

    // The call and the echo alternate, so that both see the same machine.
    const callSamples: number[] = [];
    const echoSamples: number[] = [];
    for (let i = 0; i < WARMUP + CALLS; i++) {
      const c = call("plugin:app|version");
      const t1 = await page.timed([c.frame], c.done);
      const e = `{"type":"invoke","id":${i},"cmd":"plugin:app|version","args":{}}`;
      const t2 = await bare.timed([e], (t) => t === e);
      if (i >= WARMUP) {
        callSamples.push(t1);
        echoSamples.push(t2);
      }
    }
    const calls = summary("cheap command (plugin:app|version)", callSamples);
    const echoes = summary("bare WebSocket echo", echoSamples);
    console.log(`command / echo at p50: ${(calls.p50 / echoes.p50).toFixed(2)}x (target within 1.15x)`);

    const afterEvent: number[] = [];
    for (let i = 0; i < WARMUP + CALLS; i++) {
      const event = JSON.stringify({ type: "emit", event: "pill-delta", payload: "x", target: "main" });
      const c = call("plugin:app|version");
      const t = await page.timed([event, c.frame], c.done);
      if (i >= WARMUP) afterEvent.push(t);
    }
    const evented = summary("reply after an event", afterEvent);

    const listSamples: number[] = [];
    for (let i = 0; i < WARMUP + CALLS; i++) {
      const c = call("clipboard_history_list");
      const t = await page.timed([c.frame], c.done);
      if (i >= WARMUP) listSamples.push(t);
    }
    const listed = summary("100-item list", listSamples);
    console.log(
      `p99 targets (under 3 ms): after an event ${evented.p99 < 3 ? "met" : "MISSED"}, 100-item list ${listed.p99 < 3 ? "met" : "MISSED"}`,
    );
    page.ws.close();
    bare.ws.close();
  } finally {
    await echo.worker.terminate();
    await backend.dispose();
  }
}

await main();
