// How long the main page's own work takes from the release of the key to the
// `inject_text` call of the final: the dictation controller with a microphone
// whose drain ends at once and an engine that answers the commit at once, so
// neither the 250 ms drain nor the engine is counted. The recording of each
// dictation is 30 s in ten pieces; the release joins them for the eager copy
// on a later turn, while the engine works, so that is not counted either.
// The target is under 5 ms. A benchmark, not a test: it prints and passes.

import { performance } from "node:perf_hooks";
import type { EngineFinal } from "../../src/main/dictation/engineClient";
import { FakeCapture, FakeClient, Rig, wavOf } from "../unit/support/dictationRig";

const runs = 1000;
const target = 5;
const pieces = Array.from({ length: 10 }, () => wavOf(3000));

class InstantCapture extends FakeCapture {
  override stop(_drain: boolean): Promise<void> {
    this.running = false;
    return Promise.resolve();
  }
}

// Yiddish with an English name and a time: the final is isolated; its first
// three words are what the engine streamed.
const finalText =
  "\u05D0 \u05E9\u05F2\u05E0\u05E2\u05E8 \u05D8\u05D0\u05B8\u05D2 with Mirevo at 10:30, \u05D2\u05E2\u05D8 \u05E9\u05D1\u05EA.";
const streamedWords = finalText.split(" ").slice(0, 3);

class InstantEngine extends FakeClient {
  override commit(sessionId: string): Promise<EngineFinal> {
    return Promise.resolve({
      type: "transcript.final",
      session_id: sessionId,
      text: finalText,
      latency_ms: 0,
      duration_ms: 30_000,
    });
  }
}

async function measure(streamed: boolean): Promise<number[]> {
  const rig = new Rig({ client: new InstantEngine(), capture: (clock) => new InstantCapture(clock) });
  const times: number[] = [];
  for (let i = 0; i < runs; i++) {
    await rig.press("toggle");
    for (const wav of pieces) rig.capture.onPiece(wav, 3000);
    const session = rig.live.started.at(-1)!.id;
    if (streamed) streamedWords.forEach((word, seq) => rig.ctl.onAppend(session, seq, word));
    await rig.clock.advance(0);
    const typedBefore = rig.injected().length;
    let at = 0;
    rig.onInvoke = (name) => {
      if (name === "inject_text" && at === 0) at = performance.now();
    };
    const t0 = performance.now();
    const done = rig.ctl.onUp("toggle");
    // The eager copy is written on a later turn, after the final was typed.
    await rig.clock.advance(0);
    await done;
    rig.onInvoke = () => undefined;
    if (at === 0 || rig.injected().length !== typedBefore + 1) throw new Error(`the final was not typed: ${rig.logs.slice(-4).join(" | ")}`);
    times.push(at - t0);
    rig.calls.length = 0;
  }
  return times.sort((a, b) => a - b);
}

const ms = (v: number) => `${v.toFixed(3)} ms`;
const at = (sorted: number[], p: number) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)]!;

for (const streamed of [false, true]) {
  await measure(streamed); // warm-up
  const times = await measure(streamed);
  const p50 = at(times, 50);
  const p99 = at(times, 99);
  const verdict = p99 < target ? "within" : "OVER";
  console.log(
    `release \u2192 inject_text of the final (${streamed ? "after 3 streamed pieces" : "whole final"}, 30 s recording): ` +
      `p50 ${ms(p50)}, p99 ${ms(p99)}, max ${ms(times.at(-1)!)} (${verdict} the ${target} ms target)`,
  );
}
