import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { AudioCapture } from "../../src/main/dictation/audioCapture";
import type {
  CaptureBlockEvent,
  CaptureContext,
  CaptureProcessor,
  CaptureStream,
  MediaPlatform,
} from "../../src/main/dictation/mediaPlatform";
import { FakeClock, settle } from "./support/fakeClock";

class FakeTrack {
  readyState = "live";
  constructor(
    readonly label: string,
    readonly deviceId: string,
  ) {}
  getSettings() {
    return { deviceId: this.deviceId };
  }
  stop(): void {
    this.readyState = "ended";
  }
}

class FakeStream implements CaptureStream {
  readonly track: FakeTrack;
  constructor(
    readonly device: string,
    label: string,
  ) {
    this.track = new FakeTrack(label, device);
  }
  getTracks() {
    return [this.track];
  }
  getAudioTracks() {
    return [this.track];
  }
  get live() {
    return this.track.readyState === "live";
  }
}

class FakeProcessor implements CaptureProcessor {
  onaudioprocess: ((event: CaptureBlockEvent) => void) | null = null;
  connected = false;
  connect() {
    this.connected = true;
    return undefined;
  }
  disconnect() {
    this.connected = false;
  }
}

class FakeContext implements CaptureContext {
  state = "running";
  readonly destination = {};
  readonly processors: FakeProcessor[] = [];
  constructor(readonly sampleRate: number) {}
  resume() {
    this.state = "running";
    return Promise.resolve();
  }
  close() {
    this.state = "closed";
    return Promise.resolve();
  }
  createMediaStreamSource() {
    return { connect: () => undefined, disconnect: () => undefined };
  }
  createScriptProcessor() {
    const p = new FakeProcessor();
    this.processors.push(p);
    return p;
  }
}

/** "ok", "gone" (the browser quietly opens the default instead), or the error name the device fails with. */
type DeviceBehaviour = string;

function setup(options: { rate?: number; devices?: Record<string, DeviceBehaviour>; hold?: boolean } = {}) {
  const clock = new FakeClock();
  const streams: FakeStream[] = [];
  const contexts: FakeContext[] = [];
  const asked: string[] = [];
  const warnings: string[] = [];
  const held: (() => void)[] = [];
  const devices = options.devices ?? {};
  const platform: MediaPlatform = {
    getUserMedia: ({ audio }) => {
      const id = typeof audio["deviceId"] === "string" ? audio["deviceId"] : "default";
      asked.push(id);
      assert.equal(audio["echoCancellation"], true);
      assert.equal(audio["noiseSuppression"], true);
      const behaviour = devices[id] ?? "ok";
      if (behaviour === "gone") {
        // As a browser does for a preferred device it no longer has.
        const stream = new FakeStream("default", "Default microphone");
        streams.push(stream);
        return Promise.resolve(stream);
      }
      if (behaviour !== "ok") {
        const error = new Error(`${id} failed`);
        error.name = behaviour;
        return Promise.reject(error);
      }
      const stream = new FakeStream(id, id === "default" ? "Default microphone" : `Mic ${id}`);
      streams.push(stream);
      if (!options.hold) return Promise.resolve(stream);
      return new Promise((resolve) => held.push(() => resolve(stream)));
    },
    enumerateDevices: () => Promise.resolve([]),
    createAudioContext: () => {
      const ctx = new FakeContext(options.rate ?? 48_000);
      contexts.push(ctx);
      return ctx;
    },
    setTimeout: clock.setTimeout,
    clearTimeout: clock.clearTimeout,
    warn: (message) => warnings.push(message),
  };
  const capture = new AudioCapture(platform);
  const pieces: { wav: Uint8Array; ms: number; at: number }[] = [];
  const levels: number[] = [];
  const onPiece = (wav: Uint8Array, ms: number) => pieces.push({ wav, ms, at: clock.now() });
  const onLevel = (rms: number) => levels.push(rms);
  /** Plays blocks into the running processor. */
  const play = (...blocks: Float32Array[]) => {
    const processor = capture.graph.processor as FakeProcessor | null;
    assert.ok(processor?.onaudioprocess, "capturing");
    for (const block of blocks) processor.onaudioprocess({ inputBuffer: { getChannelData: () => block } });
  };
  const openStreams = () => streams.filter((s) => s.live);
  return { clock, capture, streams, contexts, asked, warnings, held, pieces, levels, onPiece, onLevel, play, openStreams };
}

const block = (rms: number, length = 4096) => new Float32Array(length).fill(rms);
const loud = () => block(0.3);
const silent = () => block(0);
const times = (n: number, make: () => Float32Array) => Array.from({ length: n }, make);

describe("opening the microphone", () => {
  test("the chosen device, the default on its failure, never the default on a refusal", async () => {
    const cases: [string, DeviceBehaviour, string[], boolean | string][] = [
      // device, how it behaves, devices asked, usedFallbackDevice or the error
      ["A", "ok", ["A"], false],
      ["A", "NotReadableError", ["A", "default"], true],
      ["A", "gone", ["A"], true],
      ["A", "OverconstrainedError", ["A", "default"], true],
      ["A", "NotAllowedError", ["A"], "NotAllowedError"],
      ["A", "SecurityError", ["A"], "SecurityError"],
      ["   ", "ok", ["default"], false],
    ];
    for (const [device, behaviour, asked, outcome] of cases) {
      const s = setup({ devices: { [device.trim()]: behaviour } });
      const started = s.capture.start(s.onPiece, device, s.onLevel);
      if (typeof outcome === "string") {
        await assert.rejects(started, { name: outcome });
        assert.equal(s.openStreams().length, 0);
      } else {
        await started;
        assert.equal(s.capture.usedFallbackDevice, outcome, `${device} ${behaviour}`);
        assert.equal(s.openStreams().length, 1);
      }
      assert.deepEqual(s.asked, asked, `${device} ${behaviour}`);
    }
  });

  test("the default microphone failing fails the start with its error", async () => {
    const s = setup({ devices: { default: "NotFoundError" } });
    await assert.rejects(s.capture.start(s.onPiece, ""), { name: "NotFoundError" });
  });

  test("a warm stream is reused for the same device and replaced for another", async () => {
    const s = setup({ devices: { B: "NotReadableError" } });
    s.capture.setAlwaysWarm(true);
    await s.capture.warmUp("  ");
    assert.equal(s.capture.mic.warmDeviceId, "");
    assert.equal(s.capture.isWarmReady(""), true);
    s.contexts[0]!.state = "suspended";
    await s.capture.start(s.onPiece, "");
    assert.deepEqual(s.asked, ["default"], "no second open");
    assert.equal(s.contexts[0]!.state, "running", "the context was resumed");
    await s.capture.stop(false);
    assert.equal(s.openStreams().length, 1, "kept warm after the capture");

    await s.capture.start(s.onPiece, "B");
    assert.deepEqual(s.asked, ["default", "B", "default"]);
    assert.equal(s.streams[0]!.live, false, "the old stream was closed");
    assert.equal(s.capture.usedFallbackDevice, true);
    await s.capture.stop(false);
    // B's warm stream is the fallback one: reusing it says so again.
    await s.capture.start(s.onPiece, "B");
    assert.equal(s.asked.length, 3);
    assert.equal(s.capture.usedFallbackDevice, true);
    await s.capture.stop(false);

    s.capture.setAlwaysWarm(false);
    assert.equal(s.openStreams().length, 0);
    assert.equal(s.contexts.at(-1)!.state, "closed");
  });

  test("warm-up does nothing unless asked to keep warm, and a refusal stays quiet", async () => {
    const s = setup({ devices: { A: "NotAllowedError" } });
    await s.capture.warmUp("A");
    assert.deepEqual(s.asked, []);
    s.capture.setAlwaysWarm(true);
    await s.capture.warmUp("A");
    assert.deepEqual(s.asked, ["A"]);
    assert.equal(s.capture.warmStreamAlive(), false);
  });

  test("a warm-up still opening when a start begins leaves exactly the start's stream", async () => {
    const s = setup({ hold: true });
    s.capture.setAlwaysWarm(true);
    const warming = s.capture.warmUp("");
    await settle();
    const starting = s.capture.start(s.onPiece, "");
    await settle();
    assert.equal(s.held.length, 2);
    s.held[0]!(); // the warm-up's stream arrives first
    await settle();
    s.held[1]!();
    await Promise.all([warming, starting]);
    assert.equal(s.openStreams().length, 1);
    assert.equal(s.capture.mic.stream, s.streams[1]);
    s.play(loud());
  });

  test("a start's stream that arrives after a newer open is discarded", async () => {
    const s = setup({ hold: true });
    const first = s.capture.start(s.onPiece, "");
    await settle();
    const second = s.capture.start(s.onPiece, "");
    await settle();
    s.held[1]!();
    await second;
    s.held[0]!();
    await assert.rejects(first, { name: "AbortError" });
    assert.equal(s.openStreams().length, 1);
    assert.equal(s.capture.mic.stream, s.streams[1]);
  });
});

describe("capturing", () => {
  test("pieces are cut at pauses and handed out as 16 kHz WAVs with their length", async () => {
    const s = setup({ rate: 48_000 });
    await s.capture.start(s.onPiece, "", s.onLevel);
    // 48,000 input samples of speech and pause: 11 voiced + ... use exact sizes.
    s.play(...times(5, loud), ...times(6, silent));
    assert.equal(s.pieces.length, 1);
    const samples16k = Math.floor((11 * 4096) / 3);
    assert.equal(s.pieces[0]!.wav.length, 44 + 2 * samples16k);
    assert.equal(s.pieces[0]!.ms, Math.round((samples16k / 16_000) * 1000));
    const view = new DataView(s.pieces[0]!.wav.buffer);
    assert.equal(view.getUint32(24, true), 16_000);
    assert.equal(view.getInt16(44, true), Math.trunc(Math.fround(0.3) * 32767));
    assert.equal(s.levels.length, 11);
    assert.ok(Math.abs(s.capture.peakCaptureRms() - 0.3) < 1e-6);
  });

  test("a piece of 48,000 input samples is 16,000 samples, 1,000 ms", async () => {
    const s = setup({ rate: 48_000 });
    await s.capture.start(s.onPiece, "");
    s.play(block(0.3, 24_000), block(0, 24_000)); // 500 ms of speech, 500 ms of pause
    assert.equal(s.pieces.length, 1);
    assert.equal(s.pieces[0]!.ms, 1000);
    assert.equal(s.pieces[0]!.wav.length, 44 + 32_000);
  });

  test("at 16 kHz the samples pass without resampling", async () => {
    const s = setup({ rate: 16_000 });
    await s.capture.start(s.onPiece, "");
    s.play(block(0.3, 8_000), block(0, 8_000));
    assert.equal(s.pieces[0]!.ms, 1000);
  });
});

describe("stopping", () => {
  test("with drain: no level calls, pieces cut meanwhile still arrive, the tail comes last", async () => {
    const s = setup();
    await s.capture.start(s.onPiece, "", s.onLevel);
    s.play(...times(3, loud));
    const stopped = s.capture.stop(true);
    const levelsAtStop = s.levels.length;
    s.play(...times(6, silent)); // closes the first piece during the drain
    s.play(loud());
    assert.equal(s.pieces.length, 1);
    await s.clock.advance(249);
    assert.equal(s.pieces.length, 1);
    await s.clock.advance(1);
    await stopped;
    assert.equal(s.levels.length, levelsAtStop);
    assert.equal(s.pieces.length, 2);
    assert.equal(s.pieces[1]!.wav.length, 44 + 2 * Math.floor(4096 / 3), "the tail: the one voiced block");
    assert.equal(s.capture.graph.processor, null);
    assert.equal(s.openStreams().length, 0, "not kept warm");
  });

  test("without drain the open segment is dropped and no raw fallback is used", async () => {
    const s = setup();
    await s.capture.start(s.onPiece, "");
    s.play(...times(3, loud));
    await s.capture.stop(false);
    assert.equal(s.pieces.length, 0);
    assert.equal(s.capture.didUseRawFallback(), false);
  });

  test("a later stop without drain, a teardown or a new start cancels a pending drain", async () => {
    for (const interrupt of ["stop", "teardown", "start"] as const) {
      const s = setup();
      await s.capture.start(s.onPiece, "");
      s.play(...times(3, loud));
      const draining = s.capture.stop(true);
      if (interrupt === "stop") await s.capture.stop(false);
      if (interrupt === "teardown") s.capture.teardown();
      if (interrupt === "start") await s.capture.start(s.onPiece, "");
      await draining;
      if (interrupt === "start") s.play(loud(), loud());
      await s.clock.advance(1_000);
      assert.equal(s.pieces.length, 0, `${interrupt}: the old tail is dropped`);
      if (interrupt === "start") {
        assert.ok(s.capture.graph.processor, "the new capture goes on after the old drain's time");
        s.play(...times(6, silent));
        assert.equal(s.pieces.length, 1);
      }
    }
  });

  test("soft speech the cutter dropped goes out raw, from a peak of 0.02 on", async () => {
    for (const [peak, expected] of [
      [0.0200001, true], // 0.02 itself is not a float32 value; this is the nearest above
      [0.019, false],
    ] as const) {
      const s = setup();
      await s.capture.start(s.onPiece, "");
      // A noise floor of 0.0085 keeps the threshold above 0.021, so the cutter
      // never hears the soft block.
      const noise = () => block(0.0085);
      s.play(...times(20, noise), block(peak, 128), ...times(10, noise));
      assert.equal(s.capture.peakCaptureRms() >= 0.02, expected);
      assert.equal(s.pieces.length, 0, "the cutter handed nothing out");
      const stopped = s.capture.stop(true);
      await s.clock.advance(250);
      await stopped;
      assert.equal(s.capture.didUseRawFallback(), expected, `peak ${peak}`);
      if (expected) {
        assert.equal(s.pieces.length, 1);
        assert.equal(s.pieces[0]!.wav.length, 44 + 2 * Math.floor((30 * 4096 + 128) / 3));
        assert.deepEqual(s.warnings, ["[engine] cutter dropped a soft utterance; flushed raw audio as a fallback piece"]);
      } else {
        assert.equal(s.pieces.length, 0);
      }
    }
  });

  test("the raw copy stops at 60 s of 48 kHz input and is dropped by the first piece", async () => {
    const s = setup();
    await s.capture.start(s.onPiece, "");
    s.play(...times(704, () => block(0.007)));
    assert.equal(s.capture.take?.rawSamples, 704 * 4096, "the last block kept may pass the cap");
    s.play(block(0.007));
    assert.equal(s.capture.take?.rawSamples, 704 * 4096);
    s.play(loud(), ...times(6, silent));
    assert.equal(s.pieces.length, 1);
    assert.equal(s.capture.take?.rawSamples, 0);
  });
});
