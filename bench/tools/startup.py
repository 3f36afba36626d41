#!/usr/bin/python3
"""Start-up of quillet-batch beside djpeg, whole processes, from the same run.

  quillet-batch --version                        CPU and wall time, shared libraries loaded
  quillet-batch --outline photo.jpg lines.png    one 1440 x 960 JPEG, CPU and wall time
  djpeg -outfile /dev/null photo.jpg             the same file's decode alone, the peer

Each figure is the median of RUNS processes, the commands taking turns so that a busy machine
weighs on all alike. The libraries are every shared object the dynamic linker initialised
(LD_DEBUG=libs), those loaded later by dlopen included; the format libraries among them are named.
The picture is made once with ImageMagick, as bench/tools/many_pictures.py makes its own.

    bench/tools/startup.py --batch build/tools/quillet-batch [--cache build/bench-cache] [--runs 50]
"""

import argparse
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from many_pictures import HEIGHT, WIDTH, make_pictures  # noqa: E402

# The libraries a run loads only when a file needs them.
FORMAT_LIBRARIES = ["libheif", "libavif", "libtiff", "libwebp", "libpotrace", "libcairo",
                    "qt6/plugins"]


def run_once(command):
    """Wall and CPU milliseconds of one process, its output thrown away."""
    start = time.perf_counter()
    proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit(f"{' '.join(command)} failed with status {proc.returncode}")
    return 1000 * wall, 1000 * (usage.ru_utime + usage.ru_stime)


def libraries(command):
    """The shared objects the process initialised, by path."""
    with tempfile.TemporaryDirectory() as folder:
        log = os.path.join(folder, "ld")
        env = dict(os.environ, LD_DEBUG="libs", LD_DEBUG_OUTPUT=log)
        subprocess.run(command, check=True, env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        loaded = set()
        for name in os.listdir(folder):
            with open(os.path.join(folder, name), errors="replace") as text:
                for line in text:
                    if "calling init:" in line:
                        loaded.add(line.split("calling init:", 1)[1].strip())
        return sorted(loaded)


def describe(loaded):
    heavy = sorted({lib for lib in FORMAT_LIBRARIES for path in loaded if lib in path})
    return f"{len(loaded)} shared libraries, format libraries: {', '.join(heavy) or 'none'}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--batch", required=True, help="the quillet-batch to measure")
    parser.add_argument("--cache", default=None, help="where the picture is kept")
    parser.add_argument("--runs", type=int, default=50)
    args = parser.parse_args()
    batch = str(pathlib.Path(args.batch).resolve())
    djpeg = shutil.which("djpeg")
    if not djpeg or not shutil.which("convert"):
        sys.exit("needs djpeg (libjpeg-turbo-progs) and convert (imagemagick)")
    cache = pathlib.Path(args.cache or pathlib.Path(batch).parents[1] / "bench-cache")
    photo = str(make_pictures(cache / f"jpeg-{WIDTH}x{HEIGHT}", 1)[0])

    with tempfile.TemporaryDirectory() as out:
        commands = {
            "version": [batch, "--version"],
            "djpeg version": [djpeg, "-version"],
            "outline": [batch, "--outline", photo, os.path.join(out, "lines.png")],
            "djpeg": [djpeg, "-outfile", os.devnull, photo],
        }
        for command in commands.values():
            run_once(command)  # into the page cache
        times = {name: [] for name in commands}
        for _ in range(args.runs):
            for name, command in commands.items():
                times[name].append(run_once(command))
        loaded = {name: libraries(commands[name]) for name in ("version", "outline", "djpeg")}

    def median(name, which):
        return statistics.median(t[which] for t in times[name])

    load = os.getloadavg()
    print(f"machine: {os.cpu_count()} cores, load {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}; "
          f"medians of {args.runs} runs taking turns")
    print(f"  quillet-batch --version   {median('version', 1):6.1f} ms CPU "
          f"{median('version', 0):6.1f} ms wall  (goal <= 15 ms CPU)")
    print(f"      {describe(loaded['version'])}")
    print(f"  djpeg -version            {median('djpeg version', 1):6.1f} ms CPU "
          f"{median('djpeg version', 0):6.1f} ms wall")
    print(f"one {WIDTH}x{HEIGHT} JPEG, the whole process:")
    print(f"  quillet-batch --outline   {median('outline', 1):6.1f} ms CPU "
          f"{median('outline', 0):6.1f} ms wall")
    print(f"      {describe(loaded['outline'])}")
    print(f"  djpeg -outfile /dev/null  {median('djpeg', 1):6.1f} ms CPU "
          f"{median('djpeg', 0):6.1f} ms wall")
    print(f"      {describe(loaded['djpeg'])}")
    print(f"  --outline / djpeg: {median('outline', 0) / median('djpeg', 0):.2f}x wall, "
          f"{median('outline', 1) / median('djpeg', 1):.2f}x CPU  (goal <= 2x)")


if __name__ == "__main__":
    main()
