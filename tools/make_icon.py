#!/usr/bin/env python3
"""Draws Quillet's 32x32, 256-colour icon: a dark quill drawing a line on a light page."""
import struct
import sys
import zlib

N = 32
PALETTE = [(0, 0, 0), (250, 248, 240), (40, 40, 48), (200, 60, 50), (120, 120, 130)]


def colour_at(x, y):
    # page with a thin border
    if not (3 <= x <= 28 and 3 <= y <= 28):
        return 0
    if x in (3, 28) or y in (3, 28):
        return 4
    # the drawn line along the bottom
    if y == 24 and 6 <= x <= 18:
        return 2
    # the quill: a diagonal feather from the nib at (18, 23) up to (27, 5)
    t = (x - 18) / 9.0
    cy = 23 - 18 * t
    if 0 <= t <= 1 and abs(y - cy) <= 0.8 + 6.0 * t * (1 - t):
        return 3 if t > 0.25 else 2
    return 1


def main(path):
    raw = b"".join(b"\0" + bytes(colour_at(x, y) for x in range(N)) for y in range(N))

    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    plte = b"".join(bytes(c) for c in PALETTE)
    trns = bytes([0] + [255] * (len(PALETTE) - 1))
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", N, N, 8, 3, 0, 0, 0))
    png += chunk(b"PLTE", plte) + chunk(b"tRNS", trns)
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "res/quillet.png")
