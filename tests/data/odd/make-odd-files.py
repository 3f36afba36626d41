#!/usr/bin/env python3
"""Writes the odd files of this folder: legal or damaged pictures that once decoded into
undefined memory or were passed off as whole. Run it from anywhere; it writes beside itself.
The truncated JPEG and PNG are cut from pictures of the corpus."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))
corpus = os.path.join(here, "..", "corpus")


def write(name, data):
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)


def bmp(width, height, bpp, compression, table, pixels, offset=None, file_size=None):
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bpp, compression, len(pixels),
                       2835, 2835, len(table) // 4, 0)
    off = 14 + len(info) + len(table) if offset is None else offset
    body = info + table + pixels
    size = 14 + len(body) if file_size is None else file_size
    return b"BM" + struct.pack("<IHHI", size, 0, 0, off) + body


def table(n):
    # Colour 0 is a clear red, so that skipped pixels are easy to see.
    out = b""
    for i in range(n):
        out += bytes([0, 0, 255, 0]) if i == 0 else bytes([(i * 37) & 255, (i * 91) & 255, (i * 13) & 255, 0])
    return out


# 24 bits, 8 x 8, pixel data offset past the end of the file.
rows = b"".join(bytes([x * 30, y * 30, 128] * 1) for y in range(8) for x in range(8))
write("bmp-offset-past-end.bmp", bmp(8, 8, 24, 0, b"", rows, offset=14 + 40 + len(rows) + 4096))
# The same with the pixel data starting inside the file but running past its end.
write("bmp-pixels-cut.bmp", bmp(8, 8, 24, 0, b"", rows)[: 14 + 40 + len(rows) // 2])

# RLE8, 16 x 8: two rows, a delta skip, then end of bitmap with rows left.
rle8 = bytes([16, 1, 0, 0,               # row 0: 16 pixels of colour 1, end of line
              4, 2, 0, 2, 6, 1, 4, 3, 0, 0,  # row 1: 4 of colour 2, skip 6 right 1 down, 4 of 3
              0, 3, 5, 6, 7, 0, 0, 0,    # row 2: three literal pixels (padded), end of line
              0, 1])                     # end of bitmap: rows 3-7 are skipped
write("rle8-early-end-and-delta.bmp", bmp(16, 8, 8, 1, table(8), rle8))
# RLE8 whose data just stops, without an end-of-bitmap code.
write("rle8-no-end.bmp", bmp(16, 8, 8, 1, table(8), bytes([16, 1, 0, 0, 16, 2])))

# RLE4, 16 x 8: the same shapes with nibble pairs.
rle4 = bytes([16, 0x11, 0, 0,
              4, 0x22, 0, 2, 6, 1, 4, 0x33, 0, 0,
              0, 3, 0x56, 0x70, 0, 0,
              0, 1])
write("rle4-early-end-and-delta.bmp", bmp(16, 8, 4, 2, table(16), rle4))
# A delta that jumps past the last row, then more data: the rest is skipped.
write("rle4-delta-off-the-end.bmp", bmp(16, 8, 4, 2, table(16),
                                        bytes([8, 0x44, 0, 2, 0, 20, 8, 0x55, 0, 1])))


def gif(width, height, codes, min_code_size=2, colours=4):
    """A one-frame GIF whose image data is the given LZW codes, packed as they come (code width
    grows as a decoder would grow it)."""
    clear = 1 << min_code_size
    bits = 0
    nbits = 0
    out = bytearray()
    width_bits = min_code_size + 1
    next_code = clear + 2
    first = True
    for code in codes:
        bits |= code << nbits
        nbits += width_bits
        while nbits >= 8:
            out.append(bits & 255)
            bits >>= 8
            nbits -= 8
        if code == clear:
            width_bits = min_code_size + 1
            next_code = clear + 2
            first = True
            continue
        if not first:
            next_code += 1
            if next_code == (1 << width_bits) and width_bits < 12:
                width_bits += 1
        first = False
    if nbits:
        out.append(bits & 255)
    blocks = b""
    for i in range(0, len(out), 255):
        chunk = bytes(out[i:i + 255])
        blocks += bytes([len(chunk)]) + chunk
    palette = b"".join(bytes([(i * 80) & 255, (i * 40) & 255, 255 - i * 60]) for i in range(colours))
    size_bits = (colours.bit_length() - 2)
    header = b"GIF89a" + struct.pack("<HHBBB", width, height, 0x80 | size_bits, 0, 0) + palette
    image = b"," + struct.pack("<HHHHB", 0, 0, width, height, 0) + bytes([min_code_size])
    return header + image + blocks + b"\x00;"


# 8 x 2 with codes far beyond the table (the table holds 6 entries after the clear code).
write("gif-lzw-out-of-range.gif", gif(8, 2, [4, 1, 2, 30, 31, 3, 29, 1, 5]))
# A code that names the next entry before any string exists (right after a clear code).
write("gif-lzw-first-code-new.gif", gif(8, 2, [4, 6, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 5]))
# The pixel data stops after four pixels: end of information early.
write("gif-lzw-short.gif", gif(8, 2, [4, 1, 2, 3, 0, 5]))

# Two sound frames for comparison: literals only, and strings that name the entry being made.
write("gif-sound-literals.gif", gif(8, 2, [4, 0, 1, 2, 3, 0, 1, 2, 3, 3, 2, 1, 0, 3, 2, 1, 0, 5]))
write("gif-sound-strings.gif", gif(8, 2, [4, 1, 6, 7, 8, 9, 2, 5]))

# Cut-off files of each format at half their length, and a JPEG whose only loss is its end
# marker.
with open(os.path.join(corpus, "jpeg", "pillow_hopper.jpg"), "rb") as f:
    jpeg = f.read()
write("jpeg-cut-half.jpg", jpeg[: len(jpeg) // 2])
assert jpeg[-2:] == b"\xff\xd9"
write("jpeg-no-end-marker.jpg", jpeg[:-2])
with open(os.path.join(corpus, "png", "pillow_hopper.png"), "rb") as f:
    png = f.read()
write("png-cut-half.png", png[: len(png) // 2])
with open(os.path.join(corpus, "bmp", "bmpsuite_g_rgb24.bmp"), "rb") as f:
    whole = f.read()
write("bmp-cut-half.bmp", whole[: len(whole) // 2])
write("gif-cut-half.gif", gif(8, 2, [4, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 5])[:30])
