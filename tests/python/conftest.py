"""What the Python tests share: the built quillet-batch and the repository's pictures."""

import os
import pathlib
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
CORPUS = ROOT / "tests" / "data" / "corpus"
SAMPLE = ROOT / "res" / "sample.png"


def batch_exe():
    exe = os.environ.get("QUILLET_BATCH")
    if not exe:
        pytest.fail("QUILLET_BATCH must name the built quillet-batch (CTest sets it)")
    return exe


def run_batch(*args):
    """Runs quillet-batch; returns (exit status, standard error's lines)."""
    done = subprocess.run([batch_exe(), *map(os.fspath, args)], capture_output=True)
    return done.returncode, os.fsdecode(done.stderr).splitlines()


def failure_lines(lines):
    """The batch command's "quillet-batch: FILE: reason" lines as (file, reason)."""
    failures = []
    for line in lines:
        assert line.startswith("quillet-batch: "), line
        # The test's own file names hold no ": "; a reason may.
        file, reason = line[len("quillet-batch: "):].split(": ", 1)
        failures.append((file, reason))
    return failures


@pytest.fixture
def broken_jpeg(tmp_path):
    """A file named as a photo that holds no picture."""
    path = tmp_path / "broken.jpg"
    path.write_bytes(b"\xff\xd8 these are no JPEG segments\n" * 20)
    return path
