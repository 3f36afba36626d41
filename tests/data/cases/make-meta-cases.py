#!/usr/bin/env python3
"""Writes the JPEG, WebP, TIFF, HEIF and AVIF cases of this folder with the formats' own Debian
tools (cjpeg, webpmux, cwebp, tiffcp, heif-enc, avifenc; python3-pil for the TIFF tag) from one small picture: EXIF blocks
in the forms cameras and programs write them, cut files, and embedded colour profiles. The
Adobe RGB profile is colord-data's AdobeRGB1998.icc; the Display P3 ones are written here (the
P3 primaries, D65 white, sRGB-like curves). Run it from anywhere; it writes beside itself."""
import os
import struct
import subprocess
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
tmp = tempfile.mkdtemp()


def path(name):
    return os.path.join(here, name)


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)


def write(name, data):
    with open(path(name), "wb") as f:
        f.write(data)


def read(name):
    with open(name, "rb") as f:
        return f.read()


# 24 x 16, flat 8 x 8 blocks of different colours: any turn or mirror shows, and JPEG keeps them
# nearly flat.
W, H = 24, 16
BLOCKS = [(220, 40, 40), (40, 200, 60), (50, 60, 230), (240, 220, 30), (30, 220, 230), (200, 60, 210)]
ppm = b"P6\n%d %d\n255\n" % (W, H) + bytes(
    c for y in range(H) for x in range(W) for c in BLOCKS[(y // 8) * 3 + x // 8])
source = os.path.join(tmp, "source.ppm")
with open(source, "wb") as f:
    f.write(ppm)


def s15(v):
    return struct.pack(">i", round(v * 65536))


def p3_profile(curve_points=0):
    """A matrix/curve ICC v2 profile with Display P3's primaries (adapted to D50). With
    `curve_points`, each curve is a table of that many points, which makes the profile large."""
    tags = []
    desc_text = b"Display P3 (Quillet test)\0"
    desc = b"desc\0\0\0\0" + struct.pack(">I", len(desc_text)) + desc_text + b"\0" * 12 + b"\0" * 67
    tags.append((b"desc", desc))
    tags.append((b"cprt", b"text\0\0\0\0" + b"No copyright, test data\0"))
    tags.append((b"wtpt", b"XYZ \0\0\0\0" + s15(0.9642) + s15(1.0) + s15(0.8249)))
    columns = {b"rXYZ": (0.5151, 0.2412, -0.0011), b"gXYZ": (0.2920, 0.6922, 0.0419),
               b"bXYZ": (0.1571, 0.0666, 0.7841)}
    for name, (x, y, z) in columns.items():
        tags.append((name, b"XYZ \0\0\0\0" + s15(x) + s15(y) + s15(z)))
    if curve_points:
        values = [round(65535 * (i / (curve_points - 1)) ** 2.2) for i in range(curve_points)]
        curve = b"curv\0\0\0\0" + struct.pack(">I", curve_points) + struct.pack(">%dH" % curve_points, *values)
    else:
        curve = b"curv\0\0\0\0" + struct.pack(">IH", 1, 0x0233)  # gamma 2.2
    for name in (b"rTRC", b"gTRC", b"bTRC"):
        tags.append((name, curve))
    table_size = 4 + 12 * len(tags)
    offset = 128 + table_size
    table = struct.pack(">I", len(tags))
    body = b""
    for name, data in tags:
        while len(data) % 4:
            data += b"\0"
        table += name + struct.pack(">II", offset + len(body), len(data))
        body += data
    size = 128 + len(table) + len(body)
    header = struct.pack(">I", size) + b"none" + bytes([2, 0x10, 0, 0]) + b"mntrRGB XYZ "
    header += struct.pack(">6H", 2026, 1, 1, 0, 0, 0) + b"acsp" + b"APPL" + b"\0" * 4
    header += b"\0" * 4 + b"\0" * 4 + b"\0" * 8 + struct.pack(">I", 0)
    header += s15(0.9642) + s15(1.0) + s15(0.8249) + b"none" + b"\0" * 44
    assert len(header) == 128
    return header + table + body


p3 = p3_profile()
p3_large = p3_profile(curve_points=12000)  # 72 KB: more than one APP2 marker holds
adobe = read("/usr/share/color/icc/colord/AdobeRGB1998.icc")
write("display-p3.icc", p3)
write("display-p3-large.icc", p3_large)
write("adobe-rgb.icc", adobe)


def jpeg(name, *options):
    run("cjpeg", "-quality", "95", *options, "-outfile", path(name), source)


def exif(order, entries0, entries1=None):
    """A TIFF structure behind "Exif\\0\\0": IFD0 with `entries0`, IFD1 (the thumbnail's) with
    `entries1`; entries are (tag, type, value)."""
    le = order == "II"
    h = "<" if le else ">"

    def ifd(entries, at, next_at):
        out = struct.pack(h + "H", len(entries))
        for tag, typ, value in entries:
            field = struct.pack(h + "H", value) + b"\0\0" if typ == 3 else struct.pack(h + "I", value)
            out += struct.pack(h + "HHI", tag, typ, 1) + field
        return out + struct.pack(h + "I", next_at)

    first = 8
    size0 = 2 + 12 * len(entries0) + 4
    second = first + size0 if entries1 else 0
    body = order.encode() + struct.pack(h + "HI", 42, first) + ifd(entries0, first, second)
    if entries1:
        body += ifd(entries1, second, 0)
    return b"Exif\0\0" + body


def with_app1(jpeg_bytes, *payloads):
    segments = b"".join(b"\xff\xe1" + struct.pack(">H", len(p) + 2) + p for p in payloads)
    return jpeg_bytes[:2] + segments + jpeg_bytes[2:]


XMP = b"http://ns.adobe.com/xap/1.0/\0<x:xmpmeta xmlns:x='adobe:ns:meta/'/>"
ORIENTATION, SHORT, LONG = 0x0112, 3, 4

jpeg("plain.jpg")
plain = read(path("plain.jpg"))
os.remove(path("plain.jpg"))
write("jpeg-exif-long.jpg", with_app1(plain, exif("II", [(ORIENTATION, LONG, 6)])))
write("jpeg-exif-big-endian.jpg", with_app1(plain, exif("MM", [(ORIENTATION, SHORT, 8)])))
write("jpeg-exif-after-xmp.jpg", with_app1(plain, XMP, exif("II", [(ORIENTATION, SHORT, 3)])))
write("jpeg-exif-thumbnail-only.jpg",
      with_app1(plain, exif("II", [(0x011A, 5, 0)], [(ORIENTATION, SHORT, 6)])))

# The same block in a WebP: LONG as well.
run("cwebp", "-quiet", "-lossless", "-exact", source, "-o", os.path.join(tmp, "plain.webp"))
with open(os.path.join(tmp, "exif.bin"), "wb") as f:
    f.write(exif("II", [(ORIENTATION, LONG, 6)]))
run("webpmux", "-set", "exif", os.path.join(tmp, "exif.bin"), os.path.join(tmp, "plain.webp"),
    "-o", path("webp-exif-long.webp"))

# Cut in the middle, an end marker put back: baseline and progressive.
scan = plain.index(b"\xff\xda")
write("jpeg-cut-end-marker.jpg", plain[: (scan + len(plain)) // 2] + b"\xff\xd9")
jpeg("progressive.jpg", "-progressive")
progressive = read(path("progressive.jpg"))
os.remove(path("progressive.jpg"))
write("jpeg-progressive-cut.jpg", progressive[: len(progressive) * 2 // 3])
write("jpeg-progressive-cut-end-marker.jpg", progressive[: len(progressive) * 2 // 3] + b"\xff\xd9")
# Cut between two scans, with its end marker: every scan sound, the picture not whole.
sos = [i for i in range(len(progressive) - 1) if progressive[i:i + 2] == b"\xff\xda"]
write("jpeg-progressive-cut-between-scans.jpg", progressive[: sos[len(sos) // 2]] + b"\xff\xd9")
write("jpeg-no-end-marker.jpg", plain[:-2])

# Colour profiles.
jpeg("icc-display-p3.jpg", "-icc", path("display-p3.icc"))
jpeg("icc-adobe-rgb.jpg", "-icc", path("adobe-rgb.icc"))
jpeg("icc-display-p3-large.jpg", "-icc", path("display-p3-large.icc"))
run("webpmux", "-set", "icc", path("display-p3.icc"), os.path.join(tmp, "plain.webp"),
    "-o", path("icc-display-p3.webp"))
run("avifenc", "-l", "--icc", path("display-p3.icc"), path("icc-display-p3.jpg"),
    path("icc-display-p3.avif"))
run("heif-enc", "-L", "-o", path("icc-display-p3.heic"), path("icc-display-p3.jpg"))
# TIFF: PIL writes the tag, tiffcp writes the file as libtiff does.
from PIL import Image  # noqa: E402  (python3-pil)
Image.open(source).save(os.path.join(tmp, "icc.tif"), icc_profile=adobe)
run("tiffcp", "-c", "lzw", os.path.join(tmp, "icc.tif"), path("icc-adobe-rgb.tif"))
# PNG: ImageMagick writes the profile's iCCP chunk, exiftool the eXIf chunk.
run("convert", source, "-profile", path("display-p3.icc"), path("png-icc-display-p3.png"))
run("convert", source, path("png-exif-6.png"))
run("exiftool", "-q", "-overwrite_original", "-Orientation#=6", path("png-exif-6.png"))

# AVIF: the container's 'ispe' claims 12000 x 12000 for the 24 x 16 frame it codes; libavif
# would scale the frame up to the claim.
with open(os.path.join(tmp, "plain.jpg"), "wb") as f:
    f.write(plain)
run("avifenc", "-s", "10", os.path.join(tmp, "plain.jpg"), os.path.join(tmp, "plain.avif"))
avif = bytearray(read(os.path.join(tmp, "plain.avif")))
at = avif.find(b"ispe")
avif[at + 8:at + 16] = struct.pack(">II", 12000, 12000)
write("avif-claims-more-than-coded.avif", bytes(avif))
