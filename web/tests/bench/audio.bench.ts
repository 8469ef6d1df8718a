// How many times faster than real time the main page's audio steps run: the
// pause cutter, the resampler and the WAV writer over one hour of 48 kHz
// microphone audio in the capture's 4,096-sample blocks. The target is at
// least 1,000 times for each. A benchmark, not a test: it prints and passes.

import { performance } from "node:perf_hooks";
import { PauseCutter } from "../../src/main/dictation/pauseCutter";
import { buildWav, downsample, pieceRate } from "../../src/main/dictation/wav";

const rate = 48_000;
const block = 4096;
const seconds = 3600;
const target = 1000;

// A minute of speech-like audio: 2.2 s of a voiced tone with a little noise,
// then 0.8 s of room noise, again and again. The hour replays it.
const loopBlocks = 704;
const loop = new Float32Array(loopBlocks * block);
let seed = 1;
const noise = () => {
  seed = (seed * 1103515245 + 12345) & 0x7fffffff;
  return seed / 0x7fffffff - 0.5;
};
for (let i = 0; i < loop.length; i++) {
  const t = i / rate;
  const voiced = t % 3 < 2.2;
  loop[i] = (voiced ? 0.3 * Math.sin(2 * Math.PI * 180 * t) * (0.6 + 0.4 * Math.sin(2 * Math.PI * 3 * t)) : 0) + 0.004 * noise();
}

function run() {
  const blocks = Math.ceil((seconds * rate) / block);
  const cutter = new PauseCutter(rate);
  let cutMs = 0;
  let resampleMs = 0;
  let wavMs = 0;
  let pieces = 0;
  let pieceSamples = 0;
  const handle = (piece: Float32Array) => {
    const t0 = performance.now();
    const pcm = downsample(piece, rate, pieceRate);
    const t1 = performance.now();
    const wav = buildWav(pcm, pieceRate);
    const t2 = performance.now();
    resampleMs += t1 - t0;
    wavMs += t2 - t1;
    pieces++;
    pieceSamples += piece.length;
    if (wav.length < 44) throw new Error("no WAV");
  };
  for (let i = 0; i < blocks; i++) {
    const start = (i % loopBlocks) * block;
    const b = loop.subarray(start, start + block);
    const t0 = performance.now();
    const piece = cutter.feed(b);
    cutMs += performance.now() - t0;
    if (piece) handle(piece);
  }
  const tail = cutter.flushTail();
  if (tail) handle(tail);
  return { blocks, cutMs, resampleMs, wavMs, pieces, pieceSamples };
}

run(); // warm the JIT up
const r = run();
const audioSeconds = (r.blocks * block) / rate;
const line = (name: string, ms: number, note = "") => {
  const times = (audioSeconds * 1000) / ms;
  const mark = times >= target ? "\u2713" : "\u2717";
  return `${mark} ${name.padEnd(11)} ${(ms / 1000).toFixed(3).padStart(7)} s  ${Math.round(times).toLocaleString("en-US").padStart(9)}\u00d7 real time${note}`;
};
console.log(`one hour of ${rate.toLocaleString("en-US")} Hz audio: ${r.blocks.toLocaleString("en-US")} blocks of ${block}, ${audioSeconds.toFixed(0)} s`);
console.log(`${r.pieces} pieces holding ${((r.pieceSamples / rate) | 0).toLocaleString("en-US")} s of audio`);
console.log(line("cutter", r.cutMs));
console.log(line("resampler", r.resampleMs, " (the pieces' audio)"));
console.log(line("WAV writer", r.wavMs, " (the pieces' audio)"));
console.log(line("all three", r.cutMs + r.resampleMs + r.wavMs));
console.log(`target: at least ${target.toLocaleString("en-US")}\u00d7 for each`);
