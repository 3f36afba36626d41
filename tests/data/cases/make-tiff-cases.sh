#!/usr/bin/env bash
# Makes the TIFF cases of cases.tsv with libtiff's own tools (raw2tiff, tiffset, tiffcp) from
# raw samples written here, so that every sample's value is known. Run from this folder.
set -euo pipefail
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# raw W H SAMPLES DEPTH(byte|short) PHOTOMETRIC OUT values...
raw() {
    local w=$1 h=$2 b=$3 d=$4 p=$5 out=$6
    shift 6
    if [ "$d" = short ]; then
        /usr/bin/python3 -c 'import struct,sys; sys.stdout.buffer.write(b"".join(struct.pack("<H", int(v)) for v in sys.argv[1:]))' "$@" >"$tmp/s.raw"
    else
        /usr/bin/python3 -c 'import sys; sys.stdout.buffer.write(bytes(int(v) for v in sys.argv[1:]))' "$@" >"$tmp/s.raw"
    fi
    raw2tiff -w "$w" -l "$h" -b "$b" -d "$d" -p "$p" -i pixel -L -c none "$tmp/s.raw" "$out" >/dev/null
}

# Grey 47 and 200 at alpha 128 and 255, unassociated alpha.
raw 2 1 2 byte minisblack tiff-grey-alpha.tif 47 128 200 255
tiffset -s 338 1 2 tiff-grey-alpha.tif
# RGB with a fourth sample marked unspecified: not alpha.
raw 2 1 4 byte rgb tiff-rgb-extra-unmarked.tif 10 20 30 0 40 50 60 7
tiffset -s 338 1 0 tiff-rgb-extra-unmarked.tif
# Unassociated alpha at 3 of 255: the colours stay exact.
raw 2 1 4 byte rgb tiff-rgba-unassociated.tif 200 100 50 3 1 2 3 0
tiffset -s 338 1 2 tiff-rgba-unassociated.tif
# Associated alpha: 200, 100, 50 at alpha 128 stored premultiplied (100, 50, 25).
raw 2 1 4 byte rgb tiff-rgba-associated.tif 100 50 25 128 0 0 0 0
tiffset -s 338 1 1 tiff-rgba-associated.tif
# 16 bits a sample, grey and RGB: values either side of the halfway points.
raw 4 1 1 short minisblack tiff-grey16.tif 0 128 385 65535
raw 2 1 3 short rgb tiff-rgb16.tif 0 128 129 385 386 65535
# Small tiles, uncompressed: 37 x 23 in 16 x 16 tiles.
/usr/bin/python3 -c 'import sys; sys.stdout.buffer.write(bytes(((x * 7 + y * 11 + c * 50) % 256) for y in range(23) for x in range(37) for c in range(3)))' >"$tmp/g.raw"
raw2tiff -w 37 -l 23 -b 3 -d byte -p rgb -i pixel -c none "$tmp/g.raw" "$tmp/g.tif" >/dev/null
tiffcp -c none -t -w 16 -l 16 "$tmp/g.tif" tiff-tiles-uncompressed.tif
# A header that claims 12000 x 12000 pixels over the few bytes of a small file.
cp tiff-grey16.tif tiff-header-claims-more.tif
tiffset -s 256 12000 tiff-header-claims-more.tif
tiffset -s 257 12000 tiff-header-claims-more.tif
