// Draws the Mirevo wordmark: the word in a plain geometric line, as an
// anti-aliased RGBA PNG with a transparent background. No fonts or image
// tools are needed, so the build makes the same bytes everywhere.

import { deflateSync } from "node:zlib";

// Each letter is a list of strokes in em units (x to the right, y up from the
// baseline). Curves are sampled into short straight segments.
function arc(cx, cy, rx, ry, fromDeg, toDeg, steps = 48) {
  const points = [];
  for (let i = 0; i <= steps; i++) {
    const a = ((fromDeg + ((toDeg - fromDeg) * i) / steps) * Math.PI) / 180;
    points.push([cx + rx * Math.cos(a), cy + ry * Math.sin(a)]);
  }
  return points;
}

const X = 0.62; // x-height
const GLYPHS = {
  M: { width: 0.86, strokes: [[[0, 0], [0, 1], [0.43, 0.3], [0.86, 1], [0.86, 0]]] },
  i: { width: 0, strokes: [[[0, 0], [0, X]], [[0, 0.88], [0, 0.885]]] },
  r: { width: 0.34, strokes: [[[0, 0], [0, X]], arc(0.34, 0.3, 0.34, 0.32, 180, 100, 16)] },
  e: {
    width: 0.58,
    strokes: [
      [[0.01, X / 2], [0.57, X / 2]],
      arc(0.29, X / 2, 0.28, X / 2, 0, 318),
    ],
  },
  v: { width: 0.56, strokes: [[[0, X], [0.28, 0], [0.56, X]]] },
  o: { width: 0.6, strokes: [arc(0.3, X / 2, 0.3, X / 2, 0, 360, 64)] },
};

const TRACKING = 0.24;

function segmentsOf(word) {
  const segments = [];
  let x = 0;
  for (const letter of word) {
    const glyph = GLYPHS[letter];
    if (!glyph) throw new Error(`no glyph for ${letter}`);
    for (const stroke of glyph.strokes) {
      for (let i = 1; i < stroke.length; i++) {
        const [ax, ay] = stroke[i - 1];
        const [bx, by] = stroke[i];
        segments.push([ax + x, ay, bx + x, by]);
      }
    }
    x += glyph.width + TRACKING;
  }
  return { segments, width: x - TRACKING };
}

function distanceToSegment(px, py, [ax, ay, bx, by]) {
  const dx = bx - ax;
  const dy = by - ay;
  const len2 = dx * dx + dy * dy;
  const t = len2 === 0 ? 0 : Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / len2));
  const qx = ax + t * dx - px;
  const qy = ay + t * dy - py;
  return Math.sqrt(qx * qx + qy * qy);
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "ascii");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

export function encodePng(width, height, rgba) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) {
    raw[y * (width * 4 + 1)] = 0; // no filter
    rgba.copy(raw, y * (width * 4 + 1) + 1, y * width * 4, (y + 1) * width * 4);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(raw, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

/** The wordmark in `color` ([r, g, b]) as PNG bytes. */
export function drawWordmark(color, { em = 64, stroke = 0.085, pad = 0.3 } = {}) {
  const { segments, width } = segmentsOf("Mirevo");
  const w = Math.ceil((width + 2 * pad) * em);
  const h = Math.ceil((1 + 2 * pad) * em);
  const half = (stroke * em) / 2;
  const rgba = Buffer.alloc(w * h * 4);
  const scaled = segments.map(([ax, ay, bx, by]) => [(ax + pad) * em, h - (ay + pad) * em, (bx + pad) * em, h - (by + pad) * em]);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      let d = Infinity;
      for (const s of scaled) d = Math.min(d, distanceToSegment(x + 0.5, y + 0.5, s));
      const coverage = Math.max(0, Math.min(1, half - d + 0.5));
      const o = (y * w + x) * 4;
      rgba[o] = color[0];
      rgba[o + 1] = color[1];
      rgba[o + 2] = color[2];
      rgba[o + 3] = Math.round(coverage * 255);
    }
  }
  return encodePng(w, h, rgba);
}

export const WORDMARK_COLORS = {
  cream: [0xf3, 0xe9, 0xd2],
  ink: [0x1f, 0x1a, 0x14],
};
