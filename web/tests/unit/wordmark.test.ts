import { strict as assert } from "node:assert";
import { describe, test } from "node:test";
import { inflateSync } from "node:zlib";
import { WORDMARK_COLORS, WORDMARK_SIZE, drawWordmark } from "../../scripts/wordmark.mjs";

/** Width, height, colour type and the RGBA pixels of a PNG the wordmark writer made (unfiltered rows). */
function readPng(png: Buffer): { width: number; height: number; colorType: number; pixels: Buffer } {
  assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  let at = 8;
  let header: Buffer | null = null;
  const data: Buffer[] = [];
  while (at < png.length) {
    const length = png.readUInt32BE(at);
    const type = png.toString("ascii", at + 4, at + 8);
    const body = png.subarray(at + 8, at + 8 + length);
    if (type === "IHDR") header = body;
    if (type === "IDAT") data.push(body);
    at += 12 + length;
  }
  assert.ok(header);
  const width = header.readUInt32BE(0);
  const height = header.readUInt32BE(4);
  const raw = inflateSync(Buffer.concat(data));
  const pixels = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; y++) {
    assert.equal(raw[y * (width * 4 + 1)], 0, "rows are unfiltered");
    raw.copy(pixels, y * width * 4, y * (width * 4 + 1) + 1, (y + 1) * (width * 4 + 1));
  }
  return { width, height, colorType: header[9] ?? -1, pixels };
}

describe("the wordmark", () => {
  test("each colour: an RGBA image of the window's size, the name centred inside a clear margin, drawn in that colour only", () => {
    for (const color of [WORDMARK_COLORS.ink, WORDMARK_COLORS.cream]) {
      const { width, height, colorType, pixels } = readPng(drawWordmark(color));
      assert.deepEqual([width, height, colorType], [WORDMARK_SIZE.width, WORDMARK_SIZE.height, 6]);
      assert.deepEqual([width, height], [223, 93], "the style sheet sizes the image by these proportions");
      let [left, right, top, bottom] = [width, -1, height, -1];
      for (let y = 0; y < height; y++) {
        for (let x = 0; x < width; x++) {
          const o = (y * width + x) * 4;
          if (pixels[o + 3] === 0) continue;
          assert.deepEqual([...pixels.subarray(o, o + 3)], color, `pixel ${x},${y}`);
          [left, right, top, bottom] = [Math.min(left, x), Math.max(right, x), Math.min(top, y), Math.max(bottom, y)];
        }
      }
      const margins = { left, right: width - 1 - right, top, bottom: height - 1 - bottom };
      const seen = JSON.stringify(margins);
      assert.ok(Object.values(margins).every((m) => m >= 6), `a clear margin all round: ${seen}`);
      assert.ok(Math.min(margins.left, margins.top) <= 10, `as large as fits: ${seen}`);
      assert.ok(Math.abs(margins.left - margins.right) <= 2, `centred across: ${seen}`);
      assert.ok(Math.abs(margins.top - margins.bottom) <= 2, `centred up and down: ${seen}`);
    }
  });
});
