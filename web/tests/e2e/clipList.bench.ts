// What the clipboard history's list answer costs the backend in memory,
// measured against the real backend binary (a measurement, not a test):
// `npm run bench:clip-list`. A history at its bounds (2,000 entries, 8 MiB of
// text as written, a tenth of them pinned) is planted before the start; a
// page's socket then asks for the list again and again. The peak is the
// kernel's high-water mark of the process's resident memory (VmHWM), reset
// just before the lists (`/proc/<pid>/clear_refs`), so the load at the start
// does not count.
// It runs the optimised build (build/, scripts/run.sh makes it) unless
// $MIREVO_BINARY names another.
// Target: the peak during the lists within 2x the history's size on disk
// above the backend's memory at rest.

import { mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import WebSocket from "ws";
import { Backend, tempDir } from "./harness";

const LISTS = 20;
const ENTRIES = 2000;
const MiB = 1024 * 1024;

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

function status(pid: number, field: "VmRSS" | "VmHWM"): number {
  const text = readFileSync(`/proc/${pid}/status`, "utf8");
  const kb = new RegExp(`${field}:\\s+(\\d+) kB`).exec(text)?.[1];
  if (!kb) throw new Error(`no ${field} in /proc/${pid}/status`);
  return Number(kb) * 1024;
}

/** Waits until the resident memory stays the same over a second: the load at the start is over. */
async function atRest(pid: number): Promise<number> {
  let last = -1;
  for (;;) {
    const now = status(pid, "VmRSS");
    if (now === last) return now;
    last = now;
    await sleep(1000);
  }
}

/** A history at its bounds: texts of Yiddish with line breaks and quotes (escapes count), 8 MiB in all as written. */
function plant(simRoot: string): string {
  const data = join(simRoot, "AppData", "Roaming", "ai.tarnvale.mirevo");
  mkdirSync(data, { recursive: true });
  const sentence = 'אַ "שיינעם" דאַנק פֿאַר אַלץ,\nמיר זעען זיך באַלד. ';
  const perEntry = Math.floor((8 * MiB) / ENTRIES) - 8;
  const items = Array.from({ length: ENTRIES }, (_, i) => {
    let text = `${i} `;
    while (Buffer.byteLength(JSON.stringify(text + sentence)) <= perEntry) text += sentence;
    return { id: i + 1, text, created_ms: 1_700_000_000_000 + i * 1000, pinned: i % 10 === 0 };
  });
  const path = join(data, "clipboard-history.json");
  writeFileSync(path, JSON.stringify({ items, next_id: ENTRIES + 1, enabled: true }));
  return path;
}

async function main(): Promise<void> {
  const simRoot = tempDir("bench-clip-list");
  const file = plant(simRoot);
  const fileBytes = statSync(file).size;
  const backend = await Backend.start({ simRoot, build: "run", readyTimeoutMs: 60_000 });
  try {
    const pid = backend.process.pid ?? 0;
    console.log(`backend: ${backend.process.spawnfile}`);
    const token = (await backend.pageUrl("clipboard")).split("#token=")[1] ?? "";
    const ws = new WebSocket(`ws://127.0.0.1:${backend.port}/ipc`, { origin: backend.origin, maxPayload: 64 * MiB });
    const frames: string[] = [];
    let wake: (() => void) | null = null;
    ws.on("message", (data) => {
      frames.push(Buffer.isBuffer(data) ? data.toString("utf8") : Buffer.concat(data as Buffer[]).toString("utf8"));
      wake?.();
    });
    await new Promise<void>((resolve, reject) => {
      ws.once("open", () => resolve());
      ws.once("error", reject);
    });
    const next = async (match: (text: string) => boolean): Promise<string> => {
      for (;;) {
        const at = frames.findIndex(match);
        if (at >= 0) return frames.splice(at, 1)[0] ?? "";
        await new Promise<void>((r) => (wake = r));
      }
    };
    ws.send(JSON.stringify({ type: "hello", token }));
    await next((t) => t.includes('"welcome"'));

    const rest = await atRest(pid);
    writeFileSync(`/proc/${pid}/clear_refs`, "5"); // the high-water mark starts again from now
    let answerBytes = 0;
    const times: number[] = [];
    for (let n = 1; n <= LISTS; n++) {
      const start = performance.now();
      ws.send(JSON.stringify({ type: "invoke", id: n, cmd: "clipboard_history_list", args: {} }));
      const reply = await next((t) => t.startsWith(`{"type":"reply","id":${n},`));
      times.push(performance.now() - start);
      answerBytes = Buffer.byteLength(reply);
    }
    const peak = status(pid, "VmHWM");
    await sleep(1000);
    const after = status(pid, "VmRSS");
    ws.close();

    const mib = (v: number) => `${(v / MiB).toFixed(1)} MiB`;
    times.sort((a, b) => a - b);
    console.log(`history on disk         ${mib(fileBytes)} (${ENTRIES} entries, a tenth pinned)`);
    console.log(`one list reply          ${mib(answerBytes)}`);
    console.log(`at rest before          ${mib(rest)}`);
    console.log(`peak during ${LISTS} lists    ${mib(peak)} (+${mib(peak - rest)}, ${((peak - rest) / fileBytes).toFixed(2)}x the file)`);
    console.log(`a second after          ${mib(after)} (+${mib(after - rest)})`);
    console.log(`time per list           median ${times[Math.floor(times.length / 2)]?.toFixed(1)} ms`);
    console.log(`target (peak within 2x the file above rest): ${peak - rest <= 2 * fileBytes ? "met" : "MISSED"}`);
  } finally {
    await backend.dispose();
  }
}

await main();
