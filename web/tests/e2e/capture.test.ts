// The main page's audio capture in headless Chromium with the fake
// microphone: three spoken words with silence before, between and after are
// cut at the pauses, and the fake engine receives one 16 kHz mono WAV piece per
// word, as long as the audio says it should be, then the final.
//
// The capture and the engine client run in a page of their own, served here
// on 127.0.0.1 (a secure context, as the main window's origin is), so the
// test needs no backend; the modules are the main page's own.

import { strict as assert } from "node:assert";
import { readFileSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import type { Page } from "playwright-core";
import { PauseCutter } from "../../src/main/dictation/pauseCutter";
import { downsample } from "../../src/main/dictation/wav";
import { FakeEngine, wavSamples } from "../fakes/fakeEngine";
import type { ProbeFinish, ProbeStart } from "./fixtures/captureProbe";
import { tempDir } from "./harness";
import { makeDictationWav, openProbe, sox, type ProbeSetup } from "./probePage";

const WORDS = ["Mirevo", "writes", "Yiddish"];
const LEAD_S = 1.0;
const GAP_S = 1.2;
const TAIL_S = 1.5;
const TOKEN = "e2e access token";
// The browser's blocks start wherever the fake device happens to be, and the
// microphone's noise suppression softens the edges of each word: a piece may
// differ from the file's own cut, at the same rate, by about a block.
const TOLERANCE_MS = 150;

function makeCaptureWav(dir: string): string {
  return makeDictationWav(dir, WORDS, { leadS: LEAD_S, gapS: GAP_S, tailS: TAIL_S });
}

/** Where the cutter itself cuts the file at `rate`: the lengths (ms at 16 kHz) of its pieces. */
function expectedPieceMs(file: string, rate: number): number[] {
  let path = file;
  if (rate !== 48_000) {
    path = file.replace(/\.wav$/, `-${rate}.wav`);
    sox([file, "-r", String(rate), path]);
  }
  const bytes = readFileSync(path);
  const dataAt = bytes.indexOf("data", 12, "ascii");
  const pcm = new Int16Array(bytes.buffer.slice(bytes.byteOffset + dataAt + 8, bytes.byteOffset + bytes.length));
  const samples = Float32Array.from(pcm, (s) => s / 32768);
  const cutter = new PauseCutter(rate);
  const pieces: Float32Array[] = [];
  for (let at = 0; at + 4096 <= samples.length; at += 4096) {
    const piece = cutter.feed(samples.subarray(at, at + 4096));
    if (piece) pieces.push(piece);
  }
  const tail = cutter.flushTail();
  if (tail) pieces.push(tail);
  return pieces.map((p) => Math.round((downsample(p, rate, 16_000).length / 16_000) * 1000));
}

function rms(samples: Int16Array): number {
  let sum = 0;
  for (const s of samples) sum += (s / 32768) ** 2;
  return Math.sqrt(sum / Math.max(1, samples.length));
}

describe("audio capture with the fake microphone", () => {
  let dir: string;
  let wav: string;
  let expected: number[];
  let engine: FakeEngine;
  let probe: ProbeSetup;
  let page: Page;
  let errors: string[];

  before(async () => {
    dir = tempDir("capture");
    wav = makeCaptureWav(dir);
    expected = expectedPieceMs(wav, 48_000);
    engine = await FakeEngine.start({ token: TOKEN, finalText: "Mirevo writes Yiddish" });
    probe = await openProbe("tests/e2e/fixtures/captureProbe.ts", wav);
    page = probe.page;
    errors = probe.errors;
  });

  after(async () => {
    await probe?.close();
    await engine?.close();
  });

  it("the file holds one piece of speech per word", () => {
    assert.equal(expected.length, WORDS.length, `the cutter's own pieces of the file: ${expected.join(", ")} ms`);
    assert.ok(expected.every((ms) => ms > 600 && ms < 2500), `pieces of ${expected.join(", ")} ms`);
  });

  it("cuts at the pauses and streams one 16 kHz WAV piece per word to the engine", async () => {
    const started = await page.evaluate(
      ([url, token]) =>
        (window as unknown as { captureProbe: { start(a: string, b: string): Promise<ProbeStart> } }).captureProbe.start(
          url!,
          token!,
        ),
      [engine.url, TOKEN],
    );
    assert.equal(started.usedFallbackDevice, false);
    assert.ok([44_100, 48_000].includes(started.inputRate), `input rate ${started.inputRate}`);

    const session = await engine.waitFor(
      () => [...engine.sessions.values()].find((s) => s.pieces.length >= WORDS.length),
      (LEAD_S + WORDS.length * (GAP_S + 1.5) + 10) * 1000,
      `${WORDS.length} pieces`,
    );
    const finished = await page.evaluate(() =>
      (window as unknown as { captureProbe: { finish(): Promise<ProbeFinish> } }).captureProbe.finish(),
    );

    assert.equal(session.connection.token, TOKEN);
    assert.equal(session.start["sample_rate"], 16_000);
    assert.deepEqual(engine.protocolErrors, [], "every piece is a 16 kHz mono 16-bit WAV in whole frames");
    assert.equal(session.pieces.length, WORDS.length, `pieces of ${finished.pieceMs.join(", ")} ms`);
    const expectedAtRate = expectedPieceMs(wav, started.inputRate);
    assert.ok(session.pieces.every((p) => p.via === "flush"), "every piece went out as it was cut");
    session.pieces.forEach((piece, i) => {
      const ms = ((piece.bytes.length - 44) / 2 / 16_000) * 1000;
      assert.equal(Math.round(ms), finished.pieceMs[i], `piece ${i}: the engine got what the capture cut`);
      assert.ok(
        Math.abs(ms - expectedAtRate[i]!) <= TOLERANCE_MS,
        `piece ${i} lasts ${Math.round(ms)} ms; the file's own cut at ${started.inputRate} Hz is ${expectedAtRate[i]} ms`,
      );
      assert.ok(rms(wavSamples(piece.bytes)) > 0.01, `piece ${i} holds speech`);
    });
    assert.equal(finished.rawFallback, false);
    assert.equal(finished.finalText, "Mirevo writes Yiddish");
    assert.ok(finished.levelCallsAtStop > 0, "levels were reported while capturing");
    assert.equal(finished.levelCalls, finished.levelCallsAtStop, "no level calls during the drain");
    assert.deepEqual(finished.log.slice(0, 2), ["engine connection: connected", `capture piece 1: ${finished.pieceMs[0]} ms`]);
    assert.equal(session.committed, true);
    assert.deepEqual(errors, []);
  });
});
