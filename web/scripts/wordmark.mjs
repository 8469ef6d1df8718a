// Draws the Mirevo wordmark: the name in Hebrew script, מירעוואָ, in a plain
// geometric line, as an anti-aliased RGBA PNG with a transparent background.
// No fonts or image tools are needed, so the build makes the same bytes
// everywhere.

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

// The Hebrew-script letters of מירעוואָ, all of one height, the vowel sign
// under the alef below the baseline.
const H = 0.7;
const GLYPHS = {
  // mem: a roof turning down into the right side and the base, the left leg slanting in
  "\u05DE": {
    width: 0.56,
    strokes: [
      [[0.02, H], [0.42, H], ...arc(0.42, H - 0.14, 0.14, 0.14, 90, 0, 12), [0.56, 0], [0.22, 0]],
      [[0.02, H], [0.16, 0.22]],
    ],
  },
  // yod: a short hook hanging from the top
  "\u05D9": { width: 0.16, strokes: [[[0, H], [0.16, H], [0.16, H - 0.26]]] },
  // resh: a roof rounding into one leg
  "\u05E8": { width: 0.46, strokes: [[[0, H], [0.3, H], ...arc(0.3, H - 0.16, 0.16, 0.16, 90, 0, 12), [0.46, 0]]] },
  // ayin: a short left arm and a long right arm sweeping into the foot
  "\u05E2": {
    width: 0.52,
    strokes: [
      [[0.04, H], [0.3, 0.2]],
      [[0.52, H], [0.44, 0.22], ...arc(0.14, 0.3, 0.3, 0.3, -20, -90, 12).slice(1), [0, 0]],
    ],
  },
  // vav: a small head on a straight stem
  "\u05D5": { width: 0.12, strokes: [[[0, H], [0.12, H], [0.12, 0]]] },
  // alef with its kamets: the long diagonal, the upper arm and the lower leg
  "\u05D0\u05B8": {
    width: 0.54,
    strokes: [
      [[0, H], [0.54, 0]],
      [[0.52, H], [0.4, 0.4]],
      [[0.16, 0.32], [0.06, 0]],
      [[0.12, -0.18], [0.42, -0.18]],
      [[0.27, -0.18], [0.27, -0.32]],
    ],
  },
};

const TRACKING = 0.16;

// The product's name as it reads, right to left: a glyph is a letter with its
// vowel sign.
const NAME = ["\u05DE", "\u05D9", "\u05E8", "\u05E2", "\u05D5", "\u05D5", "\u05D0\u05B8"];

function segmentsOf(glyphs) {
  const segments = [];
  let x = 0;
  // Laid out from the left, so from the word's last letter.
  for (const letter of [...glyphs].reverse()) {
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

/** The image's size: the window's style sheet places it by these proportions. */
export const WORDMARK_SIZE = { width: 223, height: 93 };

/** The wordmark in `color` ([r, g, b]) as PNG bytes: the name as large as fits, centred. */
export function drawWordmark(color, { stroke = 0.085, margin = 8 } = {}) {
  const { segments, width } = segmentsOf(NAME);
  const { width: w, height: h } = WORDMARK_SIZE;
  const ys = segments.flatMap(([, ay, , by]) => [ay, by]);
  const [bottom, top] = [Math.min(...ys), Math.max(...ys)];
  const em = Math.min((w - 2 * margin) / (width + stroke), (h - 2 * margin) / (top - bottom + stroke));
  const left = (w - width * em) / 2;
  const base = (h + (top + bottom) * em) / 2;
  const half = (stroke * em) / 2;
  const rgba = Buffer.alloc(w * h * 4);
  const scaled = segments.map(([ax, ay, bx, by]) => [left + ax * em, base - ay * em, left + bx * em, base - by * em]);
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
