#!/usr/bin/python3
"""A gigapixel scan streamed through quillet-batch, beside djpeg decoding the same file.

Makes, once, into CACHE: a 40000 x 25000 JPEG (1 GP, quality 90) pieced together from four
6000 x 4000 plasma fractals (ImageMagick), each piece a different one at a different offset so
that no row repeats, streamed through cjpeg; and a 15000 x 10000 one (150 MP) the same way. Then,
from the same run of this script:
  quillet-batch --gauss --outline --open big.jpg out.png     streamed: time and peak memory
  djpeg -outfile /dev/null big.jpg                           the decode floor
  the 150 MP picture streamed and held whole (QUILLET_STREAM_MEGAPIXELS above it), compared byte
  for byte

    bench/tools/gigapixel.py --batch build/tools/quillet-batch [--cache build/bench-cache]
"""

import argparse
import os
import pathlib
import subprocess
import sys
import tempfile
import time

TILE_W, TILE_H = 6000, 4000
OPTIONS = ["--gauss", "--outline", "--open"]


def tiles(cache):
    """Four plasma fractals as raw RGB bytes."""
    out = []
    for seed in range(1, 5):
        ppm = cache / f"tile{seed}.ppm"
        if not ppm.exists():
            part = ppm.with_suffix(".part.ppm")
            subprocess.run(["convert", "-size", f"{TILE_W}x{TILE_H}", "-seed", str(seed),
                            "plasma:fractal", "-blur", "0x1.5", str(part)], check=True)
            part.rename(ppm)
        data = ppm.read_bytes()
        # P6 W H 255 then the pixels.
        out.append(data[len(data) - TILE_W * TILE_H * 3:])
    return out


def make_jpeg(path, width, height, cache):
    if path.exists():
        return
    print(f"making {path.name}: {width} x {height} (once)", flush=True)
    sources = tiles(cache)
    row_bytes = TILE_W * 3
    part = path.with_suffix(".part.jpg")
    with open(part, "wb") as out:
        cjpeg = subprocess.Popen(["cjpeg", "-quality", "90"], stdin=subprocess.PIPE, stdout=out)
        cjpeg.stdin.write(f"P6\n{width} {height}\n255\n".encode())
        columns = (width + TILE_W - 1) // TILE_W
        for y in range(height):
            ty, r = divmod(y, TILE_H)
            pieces = []
            for tx in range(columns):
                source = sources[(tx * 3 + ty * 5 + tx * ty) % 4]
                offset = (tx * 977 + ty * 1553 + r) % TILE_H
                pieces.append(source[offset * row_bytes:(offset + 1) * row_bytes])
            cjpeg.stdin.write(b"".join(pieces)[:width * 3])
        cjpeg.stdin.close()
        if cjpeg.wait() != 0:
            sys.exit("cjpeg failed")
    part.rename(path)


def measured(command, env=None):
    """Wall seconds and peak resident megabytes of one run."""
    start = time.monotonic()
    proc = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    seconds = time.monotonic() - start
    if proc.returncode != 0:
        sys.exit(f"{command[0]} failed: {proc.stderr.strip()}")
    return seconds, int(proc.stderr.strip().splitlines()[-1]) / 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--batch", required=True)
    parser.add_argument("--cache", default="build/bench-cache")
    args = parser.parse_args()
    cache = pathlib.Path(args.cache)
    cache.mkdir(parents=True, exist_ok=True)
    big = cache / "gigapixel.jpg"
    mid = cache / "150mp.jpg"
    make_jpeg(big, 40000, 25000, cache)
    make_jpeg(mid, 15000, 10000, cache)

    with tempfile.TemporaryDirectory(dir=cache) as work:
        out = pathlib.Path(work) / "out.png"
        ours, ours_mb = measured([args.batch] + OPTIONS + [str(big), str(out)])
        floor, floor_mb = measured(["djpeg", "-outfile", os.devnull, str(big)])
        print(f"1 GP (40000 x 25000) JPEG, {' '.join(OPTIONS)} to a 1-bit PNG, streamed")
        print(f"  quillet-batch  {ours:6.2f} s  {ours_mb:6.0f} MB peak")
        print(f"  djpeg          {floor:6.2f} s  {floor_mb:6.0f} MB peak   (decode only)")
        print(f"  ratio          {ours / floor:6.2f}x djpeg (goal <= 1.5x, <= 300 MB)")

        streamed = pathlib.Path(work) / "streamed.png"
        whole = pathlib.Path(work) / "whole.png"
        s, s_mb = measured([args.batch] + OPTIONS + [str(mid), str(streamed)])
        env = dict(os.environ, QUILLET_STREAM_MEGAPIXELS="100000", QUILLET_MAX_MEGAPIXELS="200")
        w, w_mb = measured([args.batch] + OPTIONS + [str(mid), str(whole)], env)
        same = streamed.read_bytes() == whole.read_bytes()
        print("150 MP (15000 x 10000) JPEG, the same steps")
        print(f"  streamed       {s:6.2f} s  {s_mb:6.0f} MB peak")
        print(f"  held whole     {w:6.2f} s  {w_mb:6.0f} MB peak")
        print(f"  same bytes     {'yes' if same else 'NO'}")
        if not same:
            sys.exit(1)


if __name__ == "__main__":
    main()
