#!/usr/bin/python3
"""Throughput of quillet.dask.convert with one and with two worker processes.

Makes PICTURES photo-like JPEGs (the sample picture tiled to 1440 x 960, shifted and with noise,
so that no two are alike), then converts them all with --gauss --outline --open on local clusters
of 1 and 2 single-threaded worker processes, and with quillet-batch --jobs 1 and 2 for comparison.
The cluster's start is not timed; each figure is the best of REPEATS runs.

    PYTHONPATH=build/python /usr/bin/python3 bench/python/dask_throughput.py \
        [--pictures 200] [--repeats 3] [--batch build/tools/quillet-batch]
"""

import argparse
import os
import pathlib
import shutil
import subprocess
import tempfile
import time

import numpy as np
from distributed import Client, LocalCluster

import quillet
import quillet.dask

ROOT = pathlib.Path(__file__).resolve().parents[2]
OPERATIONS = ["outline", "open"]


def make_pictures(folder, count):
    base = np.tile(quillet.load(ROOT / "res" / "sample.png"), (3, 3, 1))
    rng = np.random.default_rng(1)
    files = []
    for i in range(count):
        picture = np.roll(base, (i * 7, i * 13), axis=(0, 1)).astype(np.int16)
        picture += rng.integers(-12, 13, picture.shape, dtype=np.int16)
        file = folder / f"photo{i:03d}.jpg"
        quillet.save(file, np.clip(picture, 0, 255).astype(np.uint8))
        files.append(file)
    return files


def best_of(repeats, run, out):
    times = []
    for _ in range(repeats):
        shutil.rmtree(out, ignore_errors=True)
        out.mkdir()
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pictures", type=int, default=200)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--batch", default=str(ROOT / "build" / "tools" / "quillet-batch"))
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as temp:
        temp = pathlib.Path(temp)
        (temp / "in").mkdir()
        files = make_pictures(temp / "in", args.pictures)
        out = temp / "out"
        size = quillet.load(files[0]).shape
        print(f"{len(files)} JPEGs of {size[1]} x {size[0]}, --gauss --outline --open, "
              f"{os.cpu_count()} cores, load {os.getloadavg()[0]:.1f}")

        seconds_of = {}
        for workers in (1, 2):
            with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                              dashboard_address=":0") as cluster, Client(cluster) as client:
                client.wait_for_workers(workers)

                def run():
                    failures = quillet.dask.convert(files, out, OPERATIONS, gauss=True,
                                                    client=client, progress=False)
                    assert failures == [], failures

                seconds = best_of(args.repeats, run, out)
            seconds_of[f"dask {workers}"] = seconds
            print(f"dask, {workers} worker{'s' if workers > 1 else ' '}: {seconds:6.2f} s  "
                  f"{len(files) / seconds:6.1f} pictures/s")

        if os.path.exists(args.batch):
            for jobs in (1, 2):
                def run():
                    subprocess.run([args.batch, "--gauss", "--outline", "--open", "--out-dir",
                                    out, "--jobs", str(jobs), *files], check=True)

                seconds = best_of(args.repeats, run, out)
                seconds_of[f"batch {jobs}"] = seconds
                print(f"quillet-batch --jobs {jobs}: {seconds:6.2f} s  "
                      f"{len(files) / seconds:6.1f} pictures/s")

        # Throughput ratios: the goals are dask 2 / batch 2 >= 0.9 and dask 2 / dask 1 >= 1.8.
        print(f"dask 2 workers / 1 worker: {seconds_of['dask 1'] / seconds_of['dask 2']:.2f}x")
        if "batch 2" in seconds_of:
            print(f"dask 2 workers / quillet-batch --jobs 2: "
                  f"{seconds_of['batch 2'] / seconds_of['dask 2']:.2f}x")


if __name__ == "__main__":
    main()
