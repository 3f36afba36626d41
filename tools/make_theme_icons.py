#!/usr/bin/env python3
"""Draws Quillet's icon for the desktop's icon theme: smooth PNGs at the theme's sizes and a
scalable SVG, from the same shapes as the 32x32 icon of make_icon.py (a quill drawing a line on a
light page), laid out on a 32-unit grid.

    make_theme_icons.py [OUTDIR]    writes OUTDIR/<n>x<n>/quillet.png and OUTDIR/scalable/quillet.svg
"""
import os
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 128, 256)
PAGE = (250, 248, 240)
EDGE = (120, 120, 130)
INK = (40, 40, 48)
FEATHER = (200, 60, 50)
NIB = (18.5, 23.5)
TIP = (27.5, 5.5)
SUPERSAMPLE = 4


def quill_halfwidth(t):
    return 0.8 + 6.0 * t * (1 - t)


def quill_at(x, y):
    """The quill's colour at (x, y), or None. t runs along the quill from the nib to its tip."""
    ax, ay = NIB
    bx, by = TIP
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy
    t = ((x - ax) * dx + (y - ay) * dy) / length2
    if not 0 <= t <= 1:
        return None
    px, py = ax + t * dx, ay + t * dy
    distance = ((x - px) ** 2 + (y - py) ** 2) ** 0.5
    if distance > quill_halfwidth(t) * 0.894:  # across the quill, not along x
        return None
    return FEATHER if t > 0.25 else INK


def colour_at(x, y):
    """RGBA at a point of the 32-unit grid."""
    if not (3 <= x < 29 and 3 <= y < 29):
        return None
    q = quill_at(x, y)
    if q:
        return q
    if 6 <= x < 19 and 24 <= y < 25:
        return INK
    if x < 4 or x >= 28 or y < 4 or y >= 28:
        return EDGE
    return PAGE


def render(n):
    rows = []
    scale = 32.0 / n
    for py in range(n):
        row = bytearray()
        for px in range(n):
            r = g = b = a = 0
            for sy in range(SUPERSAMPLE):
                for sx in range(SUPERSAMPLE):
                    c = colour_at((px + (sx + 0.5) / SUPERSAMPLE) * scale,
                                  (py + (sy + 0.5) / SUPERSAMPLE) * scale)
                    if c:
                        r += c[0]
                        g += c[1]
                        b += c[2]
                        a += 1
            if a:
                row += bytes((r // a, g // a, b // a, 255 * a // SUPERSAMPLE ** 2))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def write_png(path, n, rows):
    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\0" + row for row in rows)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def quill_outline(t0, t1, steps=24):
    ax, ay = NIB
    bx, by = TIP
    dx, dy = bx - ax, by - ay
    length = (dx * dx + dy * dy) ** 0.5
    nx, ny = -dy / length, dx / length
    side1, side2 = [], []
    for i in range(steps + 1):
        t = t0 + (t1 - t0) * i / steps
        w = quill_halfwidth(t) * 0.894
        cx, cy = ax + t * dx, ay + t * dy
        side1.append((cx + nx * w, cy + ny * w))
        side2.append((cx - nx * w, cy - ny * w))
    return " ".join("%.2f,%.2f" % p for p in side1 + side2[::-1])


def svg():
    hexc = lambda c: "#%02x%02x%02x" % c
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">
  <title>Quillet</title>
  <rect x="3.5" y="3.5" width="25" height="25" fill="{hexc(PAGE)}" stroke="{hexc(EDGE)}"/>
  <rect x="6" y="24" width="13" height="1" fill="{hexc(INK)}"/>
  <polygon points="{quill_outline(0.0, 0.25)}" fill="{hexc(INK)}"/>
  <polygon points="{quill_outline(0.25, 1.0)}" fill="{hexc(FEATHER)}"/>
</svg>
"""


def main(out):
    for n in SIZES:
        folder = os.path.join(out, "%dx%d" % (n, n))
        os.makedirs(folder, exist_ok=True)
        write_png(os.path.join(folder, "quillet.png"), n, render(n))
    folder = os.path.join(out, "scalable")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "quillet.svg"), "w") as f:
        f.write(svg())


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "res/icons")
