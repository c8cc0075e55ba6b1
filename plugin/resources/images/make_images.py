#!/usr/bin/python3
"""Draws the plug-in's artwork: the maker's mark and wordmark (as SVG and PNG
from the same geometry), the knob, slider and button bitmaps and the two
product pictures. Standard library only; run it from anywhere:

    /usr/bin/python3 plugin/resources/images/make_images.py

Everything is deterministic, so running it again reproduces the committed files.
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

INK = (0x0B, 0x12, 0x19)
CYAN = (0x0E, 0x9B, 0xD6)
EMBER = (0xD8, 0x43, 0x2C)


def write_png(name, width, height, rows, alpha):
    """rows: a list of bytearrays, one per row, 3 or 4 bytes per pixel."""
    raw = bytearray()
    for row in rows:
        raw.append(0)
        raw.extend(row)
    colour_type = 6 if alpha else 2

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(png)


def clamp01(v):
    return 0.0 if v < 0.0 else 1.0 if v > 1.0 else v


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy
    t = 0.0 if length2 == 0 else clamp01(((px - ax) * dx + (py - ay) * dy) / length2)
    ex, ey = ax + t * dx - px, ay + t * dy - py
    return math.sqrt(ex * ex + ey * ey)


class StrokeArt:
    """Round-capped strokes, rings and filled triangles in one colour each,
    rendered with a one-pixel anti-aliased edge."""

    def __init__(self, width, height):
        self.width, self.height = width, height
        self.shapes = []  # (kind, data, colour)

    def polyline(self, points, stroke, colour):
        self.shapes.append(("line", (points, stroke), colour))

    def ring(self, cx, cy, r, stroke, colour):
        self.shapes.append(("ring", (cx, cy, r, stroke), colour))

    def triangle(self, points, colour):
        self.shapes.append(("tri", points, colour))

    def coverage(self, kind, data, x, y):
        if kind == "line":
            points, stroke = data
            d = min(segment_distance(x, y, *points[i], *points[i + 1]) for i in range(len(points) - 1))
            return clamp01(stroke / 2 - d + 0.5)
        if kind == "ring":
            cx, cy, r, stroke = data
            d = abs(math.hypot(x - cx, y - cy) - r)
            return clamp01(stroke / 2 - d + 0.5)
        (ax, ay), (bx, by), (qx, qy) = data
        inside = float("inf")
        for (sx, sy), (tx, ty) in (((ax, ay), (bx, by)), ((bx, by), (qx, qy)), ((qx, qy), (ax, ay))):
            ex, ey = tx - sx, ty - sy
            n = math.hypot(ex, ey)
            # Signed distance to the edge, positive inside (points in clockwise order on screen).
            inside = min(inside, ((x - sx) * ey - (y - sy) * ex) / n * -1)
        return clamp01(inside + 0.5)

    def bounds(self, kind, data):
        if kind == "line":
            points, stroke = data
            xs = [p[0] for p in points]
            ys = [p[1] for p in points]
            m = stroke / 2 + 1
            return min(xs) - m, min(ys) - m, max(xs) + m, max(ys) + m
        if kind == "ring":
            cx, cy, r, stroke = data
            m = r + stroke / 2 + 1
            return cx - m, cy - m, cx + m, cy + m
        xs = [p[0] for p in data]
        ys = [p[1] for p in data]
        return min(xs) - 1, min(ys) - 1, max(xs) + 1, max(ys) + 1

    def render_rgba(self):
        pixels = [[(0, 0, 0, 0.0)] * self.width for _ in range(self.height)]
        for kind, data, colour in self.shapes:
            x0, y0, x1, y1 = self.bounds(kind, data)
            for y in range(max(0, int(y0)), min(self.height, int(y1) + 1)):
                row = pixels[y]
                for x in range(max(0, int(x0)), min(self.width, int(x1) + 1)):
                    a = self.coverage(kind, data, x + 0.5, y + 0.5)
                    if a <= 0.0:
                        continue
                    r0, g0, b0, a0 = row[x]
                    out = a + a0 * (1 - a)
                    mix = lambda c, c0: (c * a + c0 * a0 * (1 - a)) / out
                    row[x] = (mix(colour[0], r0), mix(colour[1], g0), mix(colour[2], b0), out)
        rows = []
        for row in pixels:
            data = bytearray()
            for r, g, b, a in row:
                data.extend((int(round(r)), int(round(g)), int(round(b)), int(round(a * 255))))
            rows.append(data)
        return rows

    def svg(self):
        hexc = lambda c: "#%02X%02X%02X" % c
        parts = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">'
                 % (self.width, self.height, self.width, self.height)]
        for kind, data, colour in self.shapes:
            if kind == "line":
                points, stroke = data
                pts = " ".join("%.2f,%.2f" % p for p in points)
                parts.append('  <polyline points="%s" fill="none" stroke="%s" stroke-width="%.2f" '
                             'stroke-linecap="round" stroke-linejoin="round"/>' % (pts, hexc(colour), stroke))
            elif kind == "ring":
                cx, cy, r, stroke = data
                parts.append('  <circle cx="%.2f" cy="%.2f" r="%.2f" fill="none" stroke="%s" stroke-width="%.2f"/>'
                             % (cx, cy, r, hexc(colour), stroke))
            else:
                pts = " ".join("%.2f,%.2f" % p for p in data)
                parts.append('  <polygon points="%s" fill="%s"/>' % (pts, hexc(colour)))
        parts.append("</svg>")
        return "\n".join(parts) + "\n"


def save_art(art, stem):
    write_png(stem + ".png", art.width, art.height, art.render_rgba(), True)
    with open(os.path.join(HERE, stem + ".svg"), "w") as f:
        f.write(art.svg())


def mark():
    # A ring pierced by a rising arrow: the tail of the "Q" and the flight of a grain.
    art = StrokeArt(405, 390)
    art.ring(200, 195, 150, 34, INK)
    art.polyline([(18, 262), (318, 162)], 26, CYAN)
    art.triangle([(398, 135), (323, 218), (295, 134)], CYAN)
    art.polyline([(200, 195), (200, 195)], 44, INK)
    save_art(art, "quarrow_works_mark")


# Letters of a small stroke font on a 9 x 14 grid.
LETTERS = {
    "Q": [[(2, 0), (7, 0), (9, 2), (9, 12), (7, 14), (2, 14), (0, 12), (0, 2), (2, 0)], [(6, 10), (10, 15)]],
    "U": [[(0, 0), (0, 11), (3, 14), (6, 14), (9, 11), (9, 0)]],
    "A": [[(0, 14), (4.5, 0), (9, 14)], [(2, 9), (7, 9)]],
    "R": [[(0, 14), (0, 0), (6, 0), (9, 3), (9, 5), (6, 8), (0, 8)], [(5, 8), (9, 14)]],
    "O": [[(2, 0), (7, 0), (9, 2), (9, 12), (7, 14), (2, 14), (0, 12), (0, 2), (2, 0)]],
    "W": [[(0, 0), (2, 14), (4.5, 5), (7, 14), (9, 0)]],
    "K": [[(0, 0), (0, 14)], [(9, 0), (0, 8)], [(3, 6), (9, 14)]],
    "S": [[(9, 2), (7, 0), (2, 0), (0, 2), (0, 5), (2, 7), (7, 7), (9, 9), (9, 12), (7, 14), (2, 14), (0, 12)]],
}


def wordmark():
    art = StrokeArt(765, 95)
    text = "QUARROW WORKS"
    advance, space = 13.0, 9.0
    units = sum(space if c == " " else advance for c in text) - (advance - 9)
    scale = 4.5
    left = (765 - units * scale) / 2
    top = (95 - 14 * scale) / 2
    x = left
    for c in text:
        if c == " ":
            x += space * scale
            continue
        colour = CYAN if c == "Q" else INK
        for stroke in LETTERS[c]:
            art.polyline([(x + px * scale, top + py * scale) for px, py in stroke], 2.3 * scale, colour)
        x += advance * scale
    save_art(art, "quarrow_works_wordmark")


def image(name, width, height, alpha, shade):
    rows = []
    for y in range(height):
        data = bytearray()
        for x in range(width):
            px = shade(x + 0.5, y + 0.5)
            data.extend(int(round(clamp01(v) * 255)) for v in (px if alpha else px[:3]))
        rows.append(data)
    write_png(name, width, height, rows, alpha)


def knob_base(x, y):
    cx = cy = 160.0
    d = math.hypot(x - cx, y - cy)
    body = clamp01(138.5 - d)
    shadow = clamp01((150 - math.hypot(x - cx, y - cy - 6)) / 14) * 0.35
    light = 0.93 - 0.12 * ((y - cy) / 140) - 0.05 * (d / 140) ** 2
    rim = 0.78 if d > 128 else light
    a = body + shadow * (1 - body)
    v = (rim * body) / a if a > 0 else 0
    return (v, v * 1.01, v * 1.03, a)


def knob_dial(x, y):
    cx = cy = 160.0
    d = segment_distance(x, y, cx, cy - 58, cx, cy - 122)
    a = clamp01(7 - d)
    return (EMBER[0] / 255, EMBER[1] / 255, EMBER[2] / 255, a)


def slider_track(x, y):
    cy = 32.0
    d = abs(y - cy)
    groove = clamp01(9.5 - d)
    depth = 0.62 + 0.18 * ((y - cy + 9) / 18)
    ground = 0.95
    v = ground * (1 - groove) + depth * groove
    return (v * 0.97, v * 0.99, v, 1)


def button_face(x, y):
    nx, ny = (x - 128) / 128, (y - 64) / 64
    edge = max(abs(nx), abs(ny)) ** 8
    v = 0.96 - 0.1 * ny - 0.18 * edge
    return (v, v, v * 1.02, 1)


def grains(seed, count, width, height):
    state = seed
    out = []
    for _ in range(count):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        gx = state / 0x7FFFFFFF * width
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        gy = height * 0.5 + (state / 0x7FFFFFFF - 0.5) * height * 0.5 * math.sin(gx / width * math.pi)
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        out.append((gx, gy, 2 + state / 0x7FFFFFFF * 7))
    return out


def cloud_picture(width, height, seed, count):
    cell = 64
    buckets = {}
    for g in grains(seed, count, width, height):
        buckets.setdefault((int(g[0] // cell), int(g[1] // cell)), []).append(g)

    def shade(x, y):
        base = 0.07 + 0.06 * (1 - y / height)
        r, g, b = base, base * 1.3, base * 1.6
        glow = 0.0
        key = (int(x // cell), int(y // cell))
        for kx in (key[0] - 1, key[0], key[0] + 1):
            for ky in (key[1] - 1, key[1], key[1] + 1):
                for gx, gy, gr in buckets.get((kx, ky), ()):
                    glow = max(glow, clamp01(gr - math.hypot(x - gx, y - gy)) * (gr / 9))
        return (r + glow * 0.06, g + glow * 0.6, b + glow * 0.84, 1)

    return shade


def main():
    mark()
    wordmark()
    image("slider_recessed_track.png", 1024, 64, False, slider_track)
    image("button_resin_soft_square.png", 256, 128, False, button_face)
    image("knob_base.png", 320, 320, True, knob_base)
    image("knob_dial.png", 320, 320, True, knob_dial)
    image("qw_aloft.png", 1280, 720, True, cloud_picture(1280, 720, 7, 700))
    image("central_qw_aloft.png", 1254, 1254, False, cloud_picture(1254, 1254, 11, 1200))


if __name__ == "__main__":
    main()
