// A whole dictation through the main page's dictation controller in headless
// Chromium: the fake microphone speaks three words with pauses, the capture
// cuts them, the real engine client streams each piece to the fake engine,
// which answers each with the word as streamed text and the commit with the
// final. The backend's commands and the page events are recorded in the page.

import { strict as assert } from "node:assert";
import { after, before, describe, it } from "node:test";
import type { Page } from "playwright-core";
import { FakeEngine } from "../fakes/fakeEngine";
import type { ProbeRecord } from "./fixtures/dictationProbe";
import { tempDir } from "./harness";
import { makeDictationWav, openProbe, type ProbeSetup } from "./probePage";

const WORDS = ["Mirevo", "writes", "Yiddish"];
const TOKEN = "e2e dictation token";

interface Probe {
  start(url: string, token: string): void;
  press(trigger: string): void;
  release(source: string): void;
  record(): ProbeRecord;
}


describe("a dictation through the controller with the fake microphone", () => {
  let engine: FakeEngine;
  let probe: ProbeSetup;
  let page: Page;
  let errors: string[];

  before(async () => {
    const wav = makeDictationWav(tempDir("dictation"), WORDS, { leadS: 0.8, gapS: 1.2, tailS: 1.5 });
    engine = await FakeEngine.start({
      token: TOKEN,
      script: {
        onPiece: (session) => [{ type: "append", text: WORDS[session.pieces.length - 1] ?? "?" }],
        onCommit: () => [{ type: "delta", text: "Mirevo writes", seq: 99 }, { type: "final", text: "Mirevo writes Yiddish." }],
      },
    });
    probe = await openProbe("tests/e2e/fixtures/dictationProbe.ts", wav);
    page = probe.page;
    errors = probe.errors;
  });

  after(async () => {
    await probe?.close();
    await engine?.close();
  });

  const record = () => page.evaluate(() => (window as unknown as { dictationProbe: Probe }).dictationProbe.record());

  it("types each streamed word in order, then the rest of the final, and returns to idle", async () => {
    await page.evaluate(
      ([url, token]) => (window as unknown as { dictationProbe: Probe }).dictationProbe.start(url!, token!),
      [engine.url, TOKEN],
    );
    await page.evaluate(() => (window as unknown as { dictationProbe: Probe }).dictationProbe.press("hold"));
    await engine.waitFor(
      () => [...engine.sessions.values()].find((s) => s.pieces.length >= WORDS.length),
      20_000,
      `${WORDS.length} pieces`,
    );
    const deadline = Date.now() + 5000;
    while ((await record()).calls.filter(([n]) => n === "inject_text").length < WORDS.length) {
      if (Date.now() > deadline) throw new Error(`streamed words not typed: ${JSON.stringify(await record())}`);
      await new Promise((r) => setTimeout(r, 20));
    }
    await page.evaluate(() => (window as unknown as { dictationProbe: Probe }).dictationProbe.release("hold"));
    const end = Date.now() + 10_000;
    let done = await record();
    while (done.busy || !done.calls.some(([n, p]) => n === "set_tray_state" && p === "idle")) {
      if (Date.now() > end) throw new Error(`the dictation did not land: ${JSON.stringify(done)}`);
      await new Promise((r) => setTimeout(r, 20));
      done = await record();
    }

    const of = (name: string) => done.calls.filter(([n]) => n === name).map(([, p]) => p);
    assert.deepEqual(of("inject_text"), ["Mirevo", " writes", " Yiddish", "."]);
    assert.deepEqual(of("set_tray_state"), ["listening", "idle"]);
    assert.deepEqual(of("pill-state"), ["starting", "listening", "finishing", "idle"]);
    assert.deepEqual(of("pill-delta"), ["Mirevo writes"]);
    assert.deepEqual(of("pill-notice"), []);
    assert.ok(done.levels > 10, `levels sent while capturing: ${done.levels}`);
    // Listening is shown only after the first audio block, and everything is typed while listening or finishing.
    const order = done.calls.map(([n, p]) => (n === "inject_text" ? "type" : `${n}:${String(p)}`));
    assert.ok(order.indexOf("pill-state:listening") < order.indexOf("type"));
    assert.ok(order.lastIndexOf("type") < order.indexOf("pill-state:idle"));

    const [session] = [...engine.sessions.values()];
    assert.equal(session!.committed, true);
    assert.deepEqual(engine.protocolErrors, []);
    assert.equal(session!.pieces.length, WORDS.length);
    assert.ok(session!.pieces.every((p) => p.via === "flush"), "every piece went out as it was cut");
    assert.deepEqual(done.results.map((r) => [r.text, r.mode]), [["Mirevo writes Yiddish.", "yiddish_mixed"]]);
    assert.deepEqual(done.saved, [`pending-${session!.id}`], "the recording was saved at release");
    assert.ok(done.logs.some((l) => l.startsWith("\u2713 LIVE: injected 22 chars")), done.logs.join("\n"));
    assert.ok(done.logs.includes("eager disk copy removed - transcription confirmed"));
    assert.deepEqual(done.faults, []);
    assert.deepEqual(errors, []);
  });
});
