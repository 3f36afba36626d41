"""What the Python tests share: the built quillet-batch and the repository's pictures."""

import ctypes
import os
import pathlib
import select
import struct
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


class FolderWatch:
    """Files made in one folder, as the system reports them (inotify): a test waits for the event,
    never for a time."""

    _IN_CREATE = 0x100

    def __init__(self, folder):
        libc = ctypes.CDLL(None, use_errno=True)
        self._fd = libc.inotify_init1(os.O_CLOEXEC)
        if self._fd < 0 or libc.inotify_add_watch(self._fd, os.fsencode(folder),
                                                  self._IN_CREATE) < 0:
            raise OSError(ctypes.get_errno(), "inotify")
        self._seen = 0

    def close(self):
        os.close(self._fd)

    def wait_for_created(self, suffix, count=1):
        """Waits until `count` files whose names end in `suffix` have been made; False when none
        comes for two minutes (the program is stuck or never writes)."""
        while self._seen < count:
            if not select.select([self._fd], [], [], 120)[0]:
                return False
            data = os.read(self._fd, 8192)
            at = 0
            while at < len(data):
                length = struct.unpack_from("iIII", data, at)[3]
                name = data[at + 16:at + 16 + length].rstrip(b"\0")
                self._seen += name.endswith(os.fsencode(suffix))
                at += 16 + length
        return True


def temporaries(folder):
    """The temporary files left in a folder by a write that never finished."""
    return sorted(p.name for p in pathlib.Path(folder).iterdir() if p.name.endswith("~"))
