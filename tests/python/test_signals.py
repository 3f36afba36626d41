"""A kill, a hang-up or Ctrl+C while quillet writes: no half-written file is left behind, in a
script and in a Dask worker, and the program ends as the signal says."""

import concurrent.futures
import os
import signal
import subprocess
import sys

import numpy as np
import pytest
from distributed import Client, LocalCluster

import quillet
import quillet.dask
from conftest import FolderWatch, temporaries

CONVERT = "import sys, quillet; quillet.convert(sys.argv[1], sys.argv[2])"


@pytest.fixture(scope="module")
def noise(tmp_path_factory):
    """36 MB of noise: writing it as PNG takes long enough to be caught in the middle."""
    path = tmp_path_factory.mktemp("noise") / "noise.bmp"
    rng = np.random.default_rng(7)
    quillet.save(path, rng.integers(0, 256, (3000, 4000, 3), np.uint8))
    return path


@pytest.fixture
def out(tmp_path):
    folder = tmp_path / "out"
    folder.mkdir()
    watch = FolderWatch(folder)
    yield folder, watch
    watch.close()


# Signals are Python's to take, between two steps of the script: the call in hand finishes its
# file, then the script ends with the signal's usual status.
@pytest.mark.parametrize("number", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP])
def test_a_signal_ends_the_script_after_the_file_in_hand_is_whole(noise, out, number):
    folder, watch = out
    script = subprocess.Popen([sys.executable, "-c", CONVERT, noise, folder / "lines.png"],
                              stderr=subprocess.DEVNULL)
    assert watch.wait_for_created("~")
    script.send_signal(number)
    assert script.wait(120) == -number
    assert temporaries(folder) == []
    assert quillet.load(folder / "lines.png").shape == (3000, 4000, 3)


# In a thread: the main thread takes the signal at once, and the file in hand goes.
@pytest.mark.parametrize("number", [signal.SIGTERM, signal.SIGHUP])
def test_a_kill_removes_what_threads_are_writing(noise, out, number):
    folder, watch = out
    script = ("import sys, threading, quillet\n"
              "for name in ('a.png', 'b.png'):\n"
              "    threading.Thread(target=quillet.convert, args=(sys.argv[1], sys.argv[2] + name),"
              " daemon=True).start()\n"
              "threading.Event().wait()\n")
    process = subprocess.Popen([sys.executable, "-c", script, noise, f"{folder}/"])
    assert watch.wait_for_created("~", 2)
    process.send_signal(number)
    assert process.wait(120) == -number
    assert temporaries(folder) == []


def test_a_dask_worker_killed_mid_task_leaves_nothing(noise, out):
    folder, watch = out
    with LocalCluster(n_workers=1, threads_per_worker=1, processes=True,
                      dashboard_address=":0") as cluster, Client(cluster) as client, \
            concurrent.futures.ThreadPoolExecutor(1) as caller:
        (worker,) = client.run(os.getpid).values()
        job = caller.submit(quillet.dask.convert, [noise], folder, [], client=client,
                            progress=False)
        assert watch.wait_for_created("~")
        os.kill(worker, signal.SIGTERM)  # as the nanny ends a worker
        # The task runs again on the worker the nanny starts in its place, or is given up.
        assert len(job.result(300)) <= 1
    assert temporaries(folder) == []
