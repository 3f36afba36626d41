#!/usr/bin/env bash
# Peak memory of loading one 144-megapixel picture (12000 x 12000) per format, measured with GNU
# time (-f %M, the peak resident set) around the decode-table tool, which loads and hashes the
# picture and nothing else. Prints: format, the decoded picture's own size, the peak, their ratio.
#   bench/platform/load-memory.sh BUILD_DIR [FORMAT...]   (png8 png16 bmp webp heif avif gif)
set -euo pipefail
build="${1:?usage: load-memory.sh BUILD_DIR [FORMAT...]}"
shift
[ $# -gt 0 ] && formats=("$@") || formats=(png8 png16 bmp webp heif avif)
tool="$build/tests/platform/quillet_decode_table"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
side=12000

# A picture with detail, so that no encoder shrinks it to nothing: written row by row.
make() {
    python3 - "$1" "$2" "$side" <<'PY'
import struct, sys, zlib
kind, path, side = sys.argv[1], sys.argv[2], int(sys.argv[3])
def row(y, depth):
    base = bytes(((x * 7 + y * 3) ^ (x >> 3)) & 255 for x in range(side * 3))
    return base if depth == 8 else b"".join(bytes((v, v)) for v in base)
if kind in ("png8", "png16"):
    depth = 8 if kind == "png8" else 16
    def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, depth, 2, 0, 0, 0)))
        z = zlib.compressobj(1)
        data = bytearray()
        for y in range(side):
            data += z.compress(b"\0" + row(y, depth))
            if len(data) > 1 << 22:
                f.write(chunk(b"IDAT", bytes(data))); data.clear()
        data += z.flush()
        f.write(chunk(b"IDAT", bytes(data)) + chunk(b"IEND", b""))
else:  # a 24-bit bitmap, bottom-up
    with open(path, "wb") as f:
        stride = (side * 3 + 3) & ~3
        f.write(b"BM" + struct.pack("<IHHI", 54 + stride * side, 0, 0, 54))
        f.write(struct.pack("<IiiHHIIiiII", 40, side, side, 1, 24, 0, stride * side, 0, 0, 0, 0))
        for y in range(side):
            f.write(row(y, 8) + b"\0" * (stride - side * 3))
PY
}

printf 'format\tpicture MB\tpeak MB\tpeak / picture\n'
for format in "${formats[@]}"; do
    dir="$work/$format"
    mkdir -p "$dir"
    case "$format" in
    png8 | png16 | bmp) make "$format" "$dir/picture.$format" ;;
    # The other encoders start from the same picture as a PNG.
    webp) make png8 "$work/p.png" && cwebp -quiet -q 80 "$work/p.png" -o "$dir/picture.webp" ;;
    heif) make png8 "$work/p.png" && heif-enc -q 60 "$work/p.png" -o "$dir/picture.heic" >/dev/null ;;
    avif) make png8 "$work/p.png" && avifenc -s 10 "$work/p.png" "$dir/picture.avif" >/dev/null ;;
    *) echo "unknown format $format" >&2; continue ;;
    esac
    peak_kb="$(/usr/bin/time -f %M "$tool" "$dir" 2>&1 >"$work/table.tsv" | tail -1)"
    picture_mb=$((side * side * 3 / 1000000))
    peak_mb=$((peak_kb * 1024 / 1000000))
    ratio="$(awk -v p="$peak_mb" -v q="$picture_mb" 'BEGIN { printf "%.2f", p / q }')"
    printf '%s\t%s\t%s\t%s\n' "$format" "$picture_mb" "$peak_mb" "$ratio"
    rm -rf "$dir" "$work/p.png"
done
