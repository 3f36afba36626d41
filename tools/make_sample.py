#!/usr/bin/env python3
"""Draws the sample picture that ships with Quillet: a small landscape with soft shading,
so that the outline has both strong edges and gentle gradients to work on."""
import math
import struct
import sys
import zlib

W, H = 480, 320


def pixel(x, y):
    # sky: vertical gradient
    r, g, b = 120 + y * 60 // H, 170 + y * 50 // H, 235
    # sun
    if (x - 380) ** 2 + (y - 70) ** 2 < 34 ** 2:
        r, g, b = 255, 214, 90
    # far hills
    if y > 190 + 25 * math.sin(x / 55.0):
        shade = 40 * (y - 190) // H
        r, g, b = 70 + shade, 140 + shade, 80
    # near meadow
    if y > 245 + 12 * math.sin(x / 31.0 + 1.3):
        r, g, b = 96, 170, 70
    # house: wall, roof, door, window
    if 90 <= x < 190 and 170 <= y < 260:
        r, g, b = 230, 220, 200
    if 80 <= x < 200 and 120 <= y < 170 and abs(x - 140) < (y - 118) * 1.2:
        r, g, b = 170, 60, 50
    if 128 <= x < 152 and 215 <= y < 260:
        r, g, b = 110, 70, 40
    if 160 <= x < 182 and 185 <= y < 205:
        r, g, b = 150, 200, 240
    # tree
    if 300 <= x < 314 and 200 <= y < 268:
        r, g, b = 100, 70, 40
    if (x - 307) ** 2 + (y - 180) ** 2 < 30 ** 2:
        r, g, b = 40, 120 + (x + y) % 7, 50
    return bytes((r, g, b))


def main(path):
    raw = b"".join(b"\0" + b"".join(pixel(x, y) for x in range(W)) for y in range(H))

    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "res/sample.png")
