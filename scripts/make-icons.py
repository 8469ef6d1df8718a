#!/usr/bin/env python3
"""Draws Mirevo's icons and writes them into icons/.

Everything is drawn from the shapes below with signed distances, so every size
is rendered sharp instead of being scaled from one bitmap. Only the standard
library is used; the output is byte-for-byte the same on every run, so the
committed files only change when a drawing changes.

    python3 scripts/make-icons.py        # rewrites icons/

Outputs:
    icon.ico              the application icon: PNG images of 16 to 256 px
    tray-idle.png         32 x 32 tray image while idle
    tray-listening.png    32 x 32 tray image while listening
    badge-1.png ... badge-9.png, badge-9plus.png
                          32 x 32 taskbar overlay badges: a red disc with the count
"""

import math
import os
import struct
import sys
import zlib

ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)

MARK_BLUE = (0x1E, 0x4F, 0xD8)  # the idle mark: a deep blue tile
LISTEN_RED = (0xDC, 0x26, 0x26)  # the tile while the microphone is open
BADGE_RED = (0xE0, 0x1B, 0x24)
WHITE = (0xFF, 0xFF, 0xFF)


# --- geometry -----------------------------------------------------------------


def seg_dist(px, py, ax, ay, bx, by):
    """Distance from (px, py) to the segment a-b."""
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy
    t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / length2))
    qx, qy = ax + t * dx - px, ay + t * dy - py
    return math.sqrt(qx * qx + qy * qy)


def arc(cx, cy, r, start_deg, end_deg, steps=24):
    """Points of a circular arc; angles clockwise from 3 o'clock (y grows downward)."""
    pts = []
    for i in range(steps + 1):
        a = math.radians(start_deg + (end_deg - start_deg) * i / steps)
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return pts


class Strokes:
    """Polylines drawn with round caps and joins, in a unit box."""

    def __init__(self, polylines, width):
        self.segments = []
        for line in polylines:
            for a, b in zip(line, line[1:]):
                self.segments.append((a[0], a[1], b[0], b[1]))
            if len(line) == 1:
                self.segments.append((line[0][0], line[0][1], line[0][0], line[0][1]))
        self.half = width / 2

    def transformed(self, scale, ox, oy):
        out = Strokes([], self.half * 2 * scale)
        out.segments = [(ox + ax * scale, oy + ay * scale, ox + bx * scale, oy + by * scale)
                        for ax, ay, bx, by in self.segments]
        return out

    def distance(self, px, py):
        best = min(seg_dist(px, py, *s) for s in self.segments)
        return best - self.half


def rounded_square_distance(px, py, size, inset, radius):
    """Signed distance to a rounded square filling size x size less `inset` on each side."""
    c = size / 2
    half = c - inset
    qx = abs(px - c) - (half - radius)
    qy = abs(py - c) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return outside + inside - radius


def coverage(distance):
    """Anti-aliased coverage of a pixel whose centre lies `distance` px outside a shape."""
    return max(0.0, min(1.0, 0.5 - distance))


# --- drawings -------------------------------------------------------------------

# The microphone of the mark, in a unit box: a capsule, its cradle, the stem and the foot.
MIC_CAPSULE = Strokes([[(0.5, 0.30), (0.5, 0.44)]], 0.22)
MIC_LINES = Strokes([
    arc(0.5, 0.44, 0.19, 0, 180),
    [(0.5, 0.63), (0.5, 0.75)],
    [(0.37, 0.75), (0.63, 0.75)],
], 0.065)

# Digits of the badge in a box 0.6 wide and 1.0 high.
DIGITS = {
    "1": [[(0.12, 0.22), (0.36, 0.0), (0.36, 1.0)]],
    "2": [arc(0.3, 0.29, 0.28, 195, 380) + [(0.02, 1.0), (0.6, 1.0)]],
    "3": [arc(0.3, 0.25, 0.25, 200, 450), arc(0.3, 0.74, 0.26, 270, 520)],
    "4": [[(0.46, 1.0), (0.46, 0.0), (0.0, 0.68), (0.62, 0.68)]],
    "5": [[(0.56, 0.0), (0.1, 0.0), (0.06, 0.46)] + arc(0.3, 0.69, 0.31, 228, 500)],
    "6": [arc(0.3, 0.69, 0.3, 0, 360, 32), arc(0.56, 0.56, 0.56, 250, 180, 16)],
    "7": [[(0.0, 0.0), (0.6, 0.0), (0.2, 1.0)]],
    "8": [arc(0.3, 0.24, 0.24, 0, 360, 32), arc(0.3, 0.73, 0.27, 0, 360, 32)],
    "9": [arc(0.3, 0.31, 0.3, 0, 360, 32), arc(0.04, 0.44, 0.56, 0, 70, 16)],
    "+": [[(0.34, 0.24), (0.34, 0.76)], [(0.08, 0.5), (0.6, 0.5)]],
}


def render(size, layers):
    """Composites layers (colour, distance function in px) over a transparent canvas."""
    pixels = bytearray()
    for y in range(size):
        for x in range(size):
            px, py = x + 0.5, y + 0.5
            r = g = b = a = 0.0
            for colour, dist in layers:
                cov = coverage(dist(px, py))
                if cov <= 0:
                    continue
                # Straight alpha "over" compositing.
                out_a = cov + a * (1 - cov)
                r = (colour[0] * cov + r * a * (1 - cov)) / out_a
                g = (colour[1] * cov + g * a * (1 - cov)) / out_a
                b = (colour[2] * cov + b * a * (1 - cov)) / out_a
                a = out_a
            pixels += bytes((round(r), round(g), round(b), round(a * 255)))
    return pixels


def mark_layers(size, tile):
    inset = max(0.5, size * 0.03)
    radius = size * 0.22
    capsule = MIC_CAPSULE.transformed(size, 0, 0)
    lines = MIC_LINES.transformed(size, 0, 0)
    # Tiny sizes get lines of at least one pixel so the microphone stays readable.
    lines.half = max(lines.half, 0.55)
    return [
        (tile, lambda px, py: rounded_square_distance(px, py, size, inset, radius)),
        (WHITE, capsule.distance),
        (WHITE, lines.distance),
    ]


def badge_layers(text):
    size = 32
    centre = size / 2

    def disc(px, py):
        return math.hypot(px - centre, py - centre) - (centre - 0.5)

    layers = [(BADGE_RED, disc)]
    if len(text) == 1:
        height, stroke, gap = 17.0, 3.4, 0.0
    else:
        height, stroke, gap = 13.0, 2.8, 1.2
    glyph_width = 0.6 * height
    total = glyph_width * len(text) + gap * (len(text) - 1)
    left = centre - total / 2
    top = centre - height / 2
    for i, ch in enumerate(text):
        glyph = Strokes(DIGITS[ch], stroke / height)
        placed = glyph.transformed(height, left + i * (glyph_width + gap), top)
        layers.append((WHITE, placed.distance))
    return layers


# --- files ----------------------------------------------------------------------


def png(size, rgba):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = bytearray()
    stride = size * 4
    for y in range(size):
        raw.append(0)  # filter: none
        raw += rgba[y * stride:(y + 1) * stride]
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def ico(images):
    """An ICO file whose entries are PNG images, in the order given."""
    count = len(images)
    out = struct.pack("<HHH", 0, 1, count)
    offset = 6 + 16 * count
    for size, data in images:
        width = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", width, width, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data
    return out


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out_dir = os.path.join(root, "icons")
    if len(sys.argv) > 1:
        out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)

    files = {}
    files["icon.ico"] = ico([(s, png(s, render(s, mark_layers(s, MARK_BLUE)))) for s in ICON_SIZES])
    files["tray-idle.png"] = png(32, render(32, mark_layers(32, MARK_BLUE)))
    files["tray-listening.png"] = png(32, render(32, mark_layers(32, LISTEN_RED)))
    for n in range(1, 10):
        files["badge-%d.png" % n] = png(32, render(32, badge_layers(str(n))))
    files["badge-9plus.png"] = png(32, render(32, badge_layers("9+")))

    for name, data in files.items():
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)
        print("%-20s %6d bytes" % (name, len(data)))


if __name__ == "__main__":
    main()
