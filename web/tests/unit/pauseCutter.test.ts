import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { PauseCutter } from "../../src/main/dictation/pauseCutter";
import { buildWav, downsample, mergeWavPieces, wavHeader } from "../../src/main/dictation/wav";

const BLOCK = 4096;

/** A block whose RMS is exactly `rms` (a constant signal). */
function block(rms: number, length = BLOCK, marker?: number): Float32Array {
  const b = new Float32Array(length).fill(rms);
  if (marker !== undefined) b[0] = marker;
  return b;
}

const loud = () => block(0.3);
const silent = () => block(0);

/** Feeds blocks and answers the 1-based numbers of the blocks that closed a piece, with the pieces. */
function run(cutter: PauseCutter, blocks: Float32Array[]) {
  const pieces: { at: number; samples: Float32Array }[] = [];
  blocks.forEach((b, i) => {
    const piece = cutter.feed(b);
    if (piece) pieces.push({ at: i + 1, samples: piece });
  });
  return pieces;
}

describe("PauseCutter at the capture's block size", () => {
  // rate, unvoiced blocks that close a piece, the block that forces a close, pre-roll blocks
  const table: [number, number, number, number][] = [
    [48_000, 6, 94, 3],
    [44_100, 5, 87, 3],
  ];

  for (const [rate, hangBlocks, forcedAt, preRollBlocks] of table) {
    test(`${rate} Hz: a pause of ${hangBlocks} blocks closes a piece`, () => {
      const cutter = new PauseCutter(rate);
      const pieces = run(cutter, [loud(), ...Array.from({ length: hangBlocks + 3 }, silent)]);
      assert.deepEqual(
        pieces.map((p) => p.at),
        [1 + hangBlocks],
      );
      // the voiced block and the trailing unvoiced ones, no pre-roll before the first block
      assert.equal(pieces[0]!.samples.length, (1 + hangBlocks) * BLOCK);
      const oneShort = new PauseCutter(rate);
      assert.deepEqual(run(oneShort, [loud(), ...Array.from({ length: hangBlocks - 1 }, silent)]), []);
    });

    test(`${rate} Hz: continuous speech is cut every ${forcedAt} blocks, later pieces without pre-roll`, () => {
      const cutter = new PauseCutter(rate);
      const blocks = [...Array.from({ length: 10 }, silent), ...Array.from({ length: 3 * forcedAt }, loud)];
      const pieces = run(cutter, blocks);
      const first = forcedAt - preRollBlocks; // the pre-roll counts toward the length
      assert.deepEqual(
        pieces.map((p) => p.at - 10),
        [first, first + forcedAt, first + 2 * forcedAt],
      );
      for (const p of pieces) assert.equal(p.samples.length, forcedAt * BLOCK);
      assert.equal(pieces[0]!.samples[0], 0, "the first piece starts with the pre-roll's silence");
      assert.equal(pieces[1]!.samples[0], Math.fround(0.3), "later pieces start with speech");
    });

    test(`${rate} Hz: the pre-roll keeps the last ${preRollBlocks} unvoiced blocks`, () => {
      const cutter = new PauseCutter(rate);
      const quiet = Array.from({ length: 8 }, (_, i) => block(0, BLOCK, i / 1000));
      const pieces = run(cutter, [...quiet, loud(), ...Array.from({ length: hangBlocks }, silent)]);
      const samples = pieces[0]!.samples;
      assert.equal(samples.length, (preRollBlocks + 1 + hangBlocks) * BLOCK);
      const markers = Array.from({ length: preRollBlocks }, (_, i) => samples[i * BLOCK]);
      const expected = Array.from({ length: preRollBlocks }, (_, i) => Math.fround((8 - preRollBlocks + i) / 1000));
      assert.deepEqual(markers, expected);
    });
  }
});

describe("PauseCutter thresholds", () => {
  test("digital silence never opens a piece and the threshold never sinks below 0.008", () => {
    const cutter = new PauseCutter(48_000);
    assert.deepEqual(run(cutter, Array.from({ length: 500 }, silent)), []);
    assert.ok(cutter.noiseFloor < 1e-9);
    // Just above the lowest threshold is voiced however low the floor went.
    assert.equal(run(cutter, [block(0.0081), ...Array.from({ length: 6 }, silent)]).length, 1);
  });

  test("a block exactly at the threshold is unvoiced, one just above is voiced", () => {
    // 2^-6 is exact in float32, so a constant block of it has exactly that RMS;
    // a floor of 2^-6 / 2.5 puts the threshold on it.
    const value = 2 ** -6;
    const cutterAt = (floor: number) => {
      const cutter = new PauseCutter(48_000);
      cutter.noiseFloor = floor;
      cutter.floorInit = true;
      return cutter;
    };
    const at = cutterAt(value / 2.5);
    assert.equal(Math.max(at.noiseFloor * 2.5, 0.008), value);
    at.feed(new Float32Array(BLOCK).fill(value));
    assert.equal(at.inSeg, false);
    const above = cutterAt(value / 2.5);
    above.feed(new Float32Array(BLOCK).fill(value + 2 ** -20));
    assert.equal(above.inSeg, true);
  });

  test("a loud noise floor raises the threshold: 0.02 is unvoiced after a long stretch at 0.01", () => {
    const cutter = new PauseCutter(48_000);
    run(cutter, Array.from({ length: 300 }, () => block(0.01)));
    assert.ok(Math.abs(cutter.noiseFloor - 0.01) < 1e-6);
    cutter.feed(block(0.02));
    assert.equal(cutter.inSeg, false);
    cutter.feed(block(0.03));
    assert.equal(cutter.inSeg, true);
  });

  test("a voiced block never moves the floor", () => {
    const cutter = new PauseCutter(48_000);
    cutter.feed(block(0.5));
    assert.equal(cutter.noiseFloor, 0.008);
  });
});

describe("PauseCutter.flushTail", () => {
  test("after only unvoiced blocks it answers nothing and forgets the pre-roll", () => {
    const cutter = new PauseCutter(48_000);
    run(cutter, [silent(), silent()]);
    assert.equal(cutter.flushTail(), null);
    assert.equal(cutter.preRollSamples, 0);
    const pieces = run(cutter, [loud(), ...Array.from({ length: 6 }, silent)]);
    assert.equal(pieces[0]!.samples.length, 7 * BLOCK, "no pre-roll from before the flush");
  });

  test("after speech shorter than the pause it answers that speech", () => {
    const cutter = new PauseCutter(48_000);
    run(cutter, [silent(), loud(), loud(), silent()]);
    const tail = cutter.flushTail();
    assert.equal(tail?.length, 4 * BLOCK);
    assert.equal(cutter.flushTail(), null);
  });

  test("blocks are copied, so the caller may reuse its buffer", () => {
    const cutter = new PauseCutter(48_000);
    const buffer = block(0.3);
    cutter.feed(buffer);
    buffer.fill(0);
    assert.equal(cutter.flushTail()?.[5], Math.fround(0.3));
  });
});

describe("downsample", () => {
  test("48 kHz to 16 kHz averages every three samples", () => {
    const input = Float32Array.from([1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
    assert.deepEqual(Array.from(downsample(input, 48_000, 16_000)), [2, 5, 8]);
  });

  test("16 kHz and below pass unchanged", () => {
    const input = Float32Array.from([0.1, 0.2]);
    assert.equal(downsample(input, 16_000, 16_000), input);
    assert.equal(downsample(input, 8_000, 16_000), input);
  });

  test("44.1 kHz windows of two and three alternate and never drift", () => {
    const n = 44_100 * 3;
    const input = Float32Array.from({ length: n }, (_, i) => i);
    const out = downsample(input, 44_100, 16_000);
    assert.equal(out.length, 48_000);
    // Output k averages floor(k·2.75625) .. floor((k+1)·2.75625), exactly.
    for (let k = 0; k < out.length; k++) {
      const start = Math.floor((k * 441) / 160);
      const end = Math.floor(((k + 1) * 441) / 160);
      const mean = Math.fround((start + end - 1) / 2);
      if (out[k] !== mean) assert.fail(`sample ${k}: ${out[k]} instead of ${mean}`);
    }
    assert.deepEqual(
      Array.from(out.subarray(0, 4)),
      [0.5, 3, 6, 9],
    );
  });
});

describe("WAV pieces", () => {
  test("the header's bytes", () => {
    const header = wavHeader(32_000, 16_000);
    const expected = [
      ..."RIFF".split("").map((c) => c.charCodeAt(0)),
      0x24, 0x7d, 0x00, 0x00, // 36 + 32000
      ..."WAVEfmt ".split("").map((c) => c.charCodeAt(0)),
      16, 0, 0, 0,
      1, 0, // PCM
      1, 0, // mono
      0x80, 0x3e, 0, 0, // 16000
      0x00, 0x7d, 0, 0, // 32000 bytes a second
      2, 0,
      16, 0,
      ..."data".split("").map((c) => c.charCodeAt(0)),
      0x00, 0x7d, 0, 0,
    ];
    assert.deepEqual(Array.from(header), expected);
  });

  test("samples are clamped, scaled asymmetrically and truncated toward zero", () => {
    const wav = buildWav([-1, 1, 0.3, -0.3, 2, -7, 0, Number.NaN, 0.99999], 16_000);
    assert.equal(wav.length, 44 + 18);
    const view = new DataView(wav.buffer);
    const values = Array.from({ length: 9 }, (_, i) => view.getInt16(44 + 2 * i, true));
    assert.deepEqual(values, [-32768, 32767, 9830, -9830, 32767, -32768, 0, 0, 32766]);
  });

  test("an empty sample list gives a bare header", () => {
    const wav = buildWav([], 16_000);
    const view = new DataView(wav.buffer);
    assert.equal(wav.length, 44);
    assert.equal(view.getUint32(4, true), 36);
    assert.equal(view.getUint32(40, true), 0);
  });

  test("merging drops empty pieces and joins the data in order under one header", () => {
    const piece = (bytes: number, fill: number) => {
      const wav = new Uint8Array(44 + bytes).fill(fill, 44);
      wav.set(wavHeader(bytes, 8_000)); // a wrong rate in a piece's header is not read
      return wav;
    };
    const merged = mergeWavPieces([piece(0, 0), piece(100, 1), piece(50, 2)]);
    const view = new DataView(merged.buffer);
    assert.equal(merged.length, 44 + 150);
    assert.equal(view.getUint32(40, true), 150);
    assert.equal(view.getUint32(24, true), 16_000);
    assert.deepEqual(merged.subarray(0, 44), wavHeader(150, 16_000));
    assert.ok(merged.subarray(44, 144).every((b) => b === 1));
    assert.ok(merged.subarray(144).every((b) => b === 2));
    assert.deepEqual(mergeWavPieces([]), wavHeader(0, 16_000));
    assert.deepEqual(mergeWavPieces([piece(0, 0)], 22_050), wavHeader(0, 22_050));
  });
});
