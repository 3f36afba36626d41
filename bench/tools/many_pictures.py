#!/usr/bin/python3
"""200 phone-sized pictures through quillet-batch, beside djpeg decoding the same files.

Makes PICTURES JPEGs of 1440 x 960 once with ImageMagick (plasma fractals, each of its own seed)
into CACHE, then times, each the median of REPEATS runs from the same run of this script:
  quillet-batch --jobs 1 --gauss --outline --open -d OUT *.jpg   one process for all
  quillet-batch --jobs 2 ...                                     two workers
  djpeg -outfile /dev/null FILE, one process a file               the decode floor
and prints --jobs 1 against djpeg and --jobs 2 against --jobs 1. The start-up of one process is
bench/tools/startup.py's.

    bench/tools/many_pictures.py --batch build/tools/quillet-batch [--cache build/bench-cache]
        [--pictures 200] [--repeats 3]
"""

import argparse
import os
import pathlib
import resource
import shutil
import statistics
import subprocess
import sys
import time

WIDTH, HEIGHT = 1440, 960
OPTIONS = ["--gauss", "--outline", "--open"]


def make_pictures(folder, count):
    folder.mkdir(parents=True, exist_ok=True)
    wanted = [folder / f"photo{i:03d}.jpg" for i in range(count)]
    missing = [f for f in wanted if not f.exists()]
    if missing:
        print(f"making {len(missing)} pictures of {WIDTH}x{HEIGHT} in {folder} (once)", flush=True)
    procs = []
    for file in missing:
        seed = int(file.stem[5:]) + 1
        # Written under another name first, so that a stopped run leaves no half file behind.
        part = file.with_suffix(".part.jpg")
        procs.append((subprocess.Popen(
            ["convert", "-size", f"{WIDTH}x{HEIGHT}", "-seed", str(seed), "plasma:fractal",
             "-blur", "0x1.5", "-quality", "90", str(part)]), part, file))
        if len(procs) >= 4:
            finish(procs.pop(0))
    for p in procs:
        finish(p)
    return wanted


def finish(job):
    proc, part, file = job
    if proc.wait() != 0:
        sys.exit(f"convert failed for {file}")
    part.rename(file)


def timed(command, **kwargs):
    """Wall seconds and the children's CPU seconds of one run."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, **kwargs)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def median_of(repeats, run):
    walls = []
    for _ in range(repeats):
        walls.append(run()[0])
    return statistics.median(walls), min(walls), max(walls)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--batch", required=True, help="the quillet-batch to measure")
    parser.add_argument("--cache", default=None, help="where the pictures are kept")
    parser.add_argument("--pictures", type=int, default=200)
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    batch = str(pathlib.Path(args.batch).resolve())
    djpeg = shutil.which("djpeg")
    if not djpeg or not shutil.which("convert"):
        sys.exit("needs djpeg (libjpeg-turbo-progs) and convert (imagemagick)")
    cache = pathlib.Path(args.cache or pathlib.Path(batch).parents[1] / "bench-cache")
    files = [str(f) for f in make_pictures(cache / f"jpeg-{WIDTH}x{HEIGHT}", args.pictures)]
    out = cache / "many-pictures-out"

    def run_batch(jobs):
        shutil.rmtree(out, ignore_errors=True)
        out.mkdir()
        return timed([batch, "--jobs", str(jobs), *OPTIONS, "-d", str(out), *files])

    def run_djpeg():
        loop = 'for f; do "$0" -outfile /dev/null "$f" || exit 1; done'
        return timed(["sh", "-c", loop, djpeg, *files])

    load = os.getloadavg()
    print(f"machine: {os.cpu_count()} cores, load {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}")
    print(f"{len(files)} JPEGs of {WIDTH}x{HEIGHT}, {' '.join(OPTIONS)} to PNG, "
          f"median of {args.repeats} (range)")
    one = median_of(args.repeats, lambda: run_batch(1))
    two = median_of(args.repeats, lambda: run_batch(2))
    floor = median_of(args.repeats, run_djpeg)
    n = len(files)
    for name, (mid, low, high) in [("quillet-batch --jobs 1", one), ("quillet-batch --jobs 2", two),
                                   ("djpeg, one process a file", floor)]:
        print(f"  {name:28s} {mid:6.2f} s  ({low:.2f}-{high:.2f})  "
              f"{1000 * mid / n:5.1f} ms a picture")
    print(f"  --jobs 1 / djpeg:   {one[0] / floor[0]:.2f}x  (goal <= 1.00x)")
    print(f"  --jobs 2 speed-up:  {one[0] / two[0]:.2f}x  (goal >= 1.80x)")

    shutil.rmtree(out, ignore_errors=True)


if __name__ == "__main__":
    main()
