"""Every Python example in the README, saved as a script and run as a user would run it, in a
folder holding the pictures it names."""

import re
import shutil
import subprocess
import sys

import pytest

import quillet
from conftest import CORPUS, ROOT

EXAMPLES = re.findall(r"```python\n(.*?)```", (ROOT / "README.md").read_text(), re.S)
PHOTO = CORPUS / "jpeg" / "pillow_hopper.jpg"
ADDRESS = "tcp://HOST:8786"  # the example's own placeholders, filled in by the test
SHARED = "/srv/pictures"


def test_the_readme_shows_the_module_dask_and_a_cluster():
    assert len(EXAMPLES) == 3
    assert sum(ADDRESS in example for example in EXAMPLES) == 1


@pytest.fixture
def cluster(tmp_path):
    """A scheduler and a worker as the README starts them, on this machine alone."""
    address_file = tmp_path / "scheduler.json"
    started = [subprocess.Popen([sys.executable, "-m", "dask", "scheduler", "--host", "127.0.0.1",
                                 "--port", "0", "--no-dashboard", "--scheduler-file",
                                 address_file], cwd=tmp_path, stderr=subprocess.DEVNULL)]
    try:
        started.append(subprocess.Popen([sys.executable, "-m", "dask", "worker", "--nworkers",
                                         "1", "--nthreads", "1", "--no-dashboard",
                                         "--scheduler-file", address_file],
                                        cwd=tmp_path, stderr=subprocess.DEVNULL))
        yield address_file
    finally:
        for process in reversed(started):
            process.terminate()
            process.wait(60)


@pytest.mark.parametrize("index", range(len(EXAMPLES)))
def test_each_example_runs_as_a_script(tmp_path, request, index):
    example = EXAMPLES[index]
    work = tmp_path / "work"
    shared = tmp_path / "shared"
    for folder in [work / "photos", shared / "in", shared / "lines"]:
        folder.mkdir(parents=True)
    for name in ["photo.jpg", "photos/one.jpg", "photos/two.jpg"]:
        shutil.copy(PHOTO, work / name)
    shutil.copy(PHOTO, shared / "in" / "three.jpg")
    if ADDRESS in example:
        address_file = request.getfixturevalue("cluster")
        # The worker has joined once the scheduler has written where it is and a client sees it.
        from distributed import Client
        with Client(scheduler_file=str(address_file), timeout="120s") as client:
            client.wait_for_workers(1, timeout=120)
            address = client.scheduler.address
        example = example.replace(ADDRESS, address).replace(SHARED, str(shared))
    script = work / "example.py"
    script.write_text(example)

    # A script that hangs (Dask's workers running it again) fails here instead of forever.
    done = subprocess.run([sys.executable, script.name], cwd=work, capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr

    made = sorted(p.relative_to(tmp_path).as_posix() for p in tmp_path.rglob("*.png"))
    if ADDRESS in EXAMPLES[index]:
        assert made == ["shared/lines/three.png"]
    elif "quillet.dask" in example:
        assert made == ["work/lines/one.png", "work/lines/two.png"]
    else:
        assert made == ["work/clear.png", "work/lines.png"]
        assert sorted(p.name for p in work.glob("*.pdf")) == ["book.pdf", "page.pdf"]
    for path in made:
        channels = 4 if path.endswith("clear.png") else 3
        assert quillet.load(tmp_path / path).shape == (128, 128, channels)
