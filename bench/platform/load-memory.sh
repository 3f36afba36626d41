#!/usr/bin/env bash
# Peak memory of loading one 144-megapixel picture (12000 x 12000) per format, measured with GNU
# time (-f %M, the peak resident set) around the decode-table tool, which loads and hashes the
# picture and nothing else. Prints: format, the file's size, the decoded picture's own size, the
# peak, their ratio, and the size the tool read (a failed load shows there).
#   bench/platform/load-memory.sh BUILD_DIR [FORMAT...]
#   (png8 png16 bmp jpeg jpeg-progressive tiff tiff-raw webp gif heif avif; all by default)
# The test pictures take minutes to encode: they are made once into BUILD_DIR/load-memory-cache
# and reused (delete the folder to make them again).
set -euo pipefail
build="${1:?usage: load-memory.sh BUILD_DIR [FORMAT...]}"
shift
[ $# -gt 0 ] && formats=("$@") || formats=(png8 png16 bmp jpeg jpeg-progressive tiff tiff-raw webp gif heif avif)
tool="$build/tests/platform/quillet_decode_table"
cache="$build/load-memory-cache"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$cache"
side=12000

# A picture with detail, so that no encoder shrinks it to nothing: written row by row.
make() {
    python3 - "$1" "$2" "$side" <<'PY'
import struct, sys, zlib
kind, path, side = sys.argv[1], sys.argv[2], int(sys.argv[3])
def row(y, depth=8):
    base = bytes(((x * 7 + y * 3) ^ (x >> 3)) & 255 for x in range(side * 3))
    return base if depth == 8 else b"".join(bytes((v, v)) for v in base)
def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
with open(path, "wb") as f:
    if kind in ("png8", "png16"):
        depth = 8 if kind == "png8" else 16
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, depth, 2, 0, 0, 0)))
        z = zlib.compressobj(1)
        data = bytearray()
        for y in range(side):
            data += z.compress(b"\0" + row(y, depth))
            if len(data) > 1 << 22:
                f.write(chunk(b"IDAT", bytes(data))); data.clear()
        data += z.flush()
        f.write(chunk(b"IDAT", bytes(data)) + chunk(b"IEND", b""))
    elif kind == "bmp":  # 24-bit, bottom-up
        stride = (side * 3 + 3) & ~3
        f.write(b"BM" + struct.pack("<IHHI", 54 + stride * side, 0, 0, 54))
        f.write(struct.pack("<IiiHHIIiiII", 40, side, side, 1, 24, 0, stride * side, 0, 0, 0, 0))
        for y in range(side):
            f.write(row(y) + b"\0" * (stride - side * 3))
    elif kind == "ppm":
        f.write(b"P6\n%d %d\n255\n" % (side, side))
        for y in range(side):
            f.write(row(y))
    elif kind == "tiff":  # uncompressed RGB, 16 rows a strip; the directory after the pixels
        rows, strips = 16, (side + 15) // 16
        f.write(b"II*\0" + struct.pack("<I", 0))
        offsets, counts = [], []
        for top in range(0, side, rows):
            offsets.append(f.tell())
            band = b"".join(row(y) for y in range(top, min(side, top + rows)))
            counts.append(len(band)); f.write(band)
        def array(values):
            at = f.tell(); f.write(struct.pack("<%dI" % len(values), *values)); return at
        at_offsets, at_counts = array(offsets), array(counts)
        at_bits = f.tell(); f.write(struct.pack("<3H", 8, 8, 8))
        entries = [(256, 4, 1, side), (257, 4, 1, side), (258, 3, 3, at_bits), (259, 3, 1, 1),
                   (262, 3, 1, 2), (273, 4, strips, at_offsets), (277, 3, 1, 3), (278, 4, 1, rows),
                   (279, 4, strips, at_counts), (284, 3, 1, 1)]
        ifd = f.tell()
        f.write(struct.pack("<H", len(entries)))
        for tag, kind_, count, value in entries:
            f.write(struct.pack("<HHII", tag, kind_, count, value))
        f.write(struct.pack("<I", 0))
        f.seek(4); f.write(struct.pack("<I", ifd))
    elif kind == "gif":
        # 256 greys; every code a literal (9 bits), a clear code before each 250, so that the
        # picture's own bytes are coded whole. Sixteen rows' patterns repeat: their codes are
        # packed once.
        f.write(b"GIF89a" + struct.pack("<HHBBB", side, side, 0xF7, 0, 0))
        f.write(b"".join(bytes((i, i, i)) for i in range(256)))
        f.write(b"\x2c" + struct.pack("<HHHHB", 0, 0, side, side, 0) + b"\x08")
        def packed(y):
            codes = []
            pixels = row(y)[0::3]
            for i in range(0, side, 250):
                codes.append(256); codes.extend(pixels[i:i + 250])
            bits = 0; count = 0; out = bytearray()
            for c in codes:
                bits |= c << count; count += 9
                while count >= 8:
                    out.append(bits & 255); bits >>= 8; count -= 8
            assert count == 0, "a row's codes fill whole bytes"
            return bytes(out)
        patterns = [packed(y) for y in range(16)]
        pending = bytearray()
        for y in range(side):
            pending += patterns[y % 16]
            if y == side - 1:
                pending += bytes((0x01, 0x01))  # the end code (257) in 9 bits, padded
            while len(pending) >= 255 or (y == side - 1 and pending):
                block = pending[:255]; del pending[:255]
                f.write(bytes((len(block),)) + block)
        f.write(b"\0\x3b")
PY
}

# The cached file of a format, made when missing.
picture() {
    local format="$1" file
    case "$format" in
    png8 | png16) file="$cache/picture-$format.png" ;;
    tiff-raw) file="$cache/picture-raw.tif" ;;
    jpeg-progressive) file="$cache/picture-progressive.jpeg" ;;
    *) file="$cache/picture.$format" ;;
    esac
    if [ ! -s "$file" ]; then
        case "$format" in
        png8 | png16 | bmp | gif) make "$format" "$file.part" ;;
        tiff-raw) make tiff "$file.part" ;;
        # The other encoders start from the same picture.
        jpeg) picture ppm >/dev/null && cjpeg -quality 90 "$cache/picture.ppm" >"$file.part" ;;
        jpeg-progressive) picture ppm >/dev/null &&
            cjpeg -quality 90 -progressive "$cache/picture.ppm" >"$file.part" ;;
        tiff) picture tiff-raw >/dev/null && tiffcp -c lzw:2 "$cache/picture-raw.tif" "$file.part" ;;
        webp) picture png8 >/dev/null && cwebp -quiet -q 80 "$cache/picture-png8.png" -o "$file.part" ;;
        heif) picture png8 >/dev/null &&
            heif-enc -q 60 "$cache/picture-png8.png" -o "$file.part.heic" >/dev/null &&
            mv "$file.part.heic" "$file.part" ;;
        avif) picture png8 >/dev/null &&
            avifenc -j 6 -s 10 "$cache/picture-png8.png" "$file.part.avif" >/dev/null &&
            mv "$file.part.avif" "$file.part" ;;
        ppm) make ppm "$file.part" ;;
        *) echo "unknown format $format" >&2; return 1 ;;
        esac
        mv "$file.part" "$file"
    fi
    echo "$file"
}

printf 'format\tfile MB\tpicture MB\tpeak MB\tpeak / picture\tloaded\n'
for format in "${formats[@]}"; do
    file="$(picture "$format")" || continue
    rm -rf "$work/in" && mkdir "$work/in" && ln -s "$file" "$work/in/$(basename "$file")"
    peak_kb="$(/usr/bin/time -f %M "$tool" "$work/in" 2>&1 >"$work/table.tsv" | tail -1)"
    file_mb=$(($(stat -L -c %s "$file") / 1000000))
    picture_mb=$((side * side * 3 / 1000000))
    peak_mb=$((peak_kb * 1024 / 1000000))
    ratio="$(awk -v p="$peak_mb" -v q="$picture_mb" 'BEGIN { printf "%.2f", p / q }')"
    loaded="$(tail -1 "$work/table.tsv" | cut -f2-4 | tr '\t' ' ')"
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$format" "$file_mb" "$picture_mb" "$peak_mb" "$ratio" "$loaded"
done
