"""quillet.dask on a local cluster of two worker processes, held to quillet-batch --out-dir."""

import os
import shutil

import pytest
from distributed import Client, LocalCluster

import quillet
import quillet.dask
from conftest import CORPUS, SAMPLE, failure_lines, run_batch


@pytest.fixture(scope="module")
def client():
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                      dashboard_address=":0") as cluster, Client(cluster) as client:
        yield client


@pytest.fixture
def pictures(tmp_path, broken_jpeg):
    """Good pictures, a broken one, a missing one and two inputs that want the same result."""
    folder = tmp_path / "in"
    (folder / "other").mkdir(parents=True)
    names = []
    for source in [SAMPLE, CORPUS / "jpeg" / "pillow_hopper.jpg",
                   CORPUS / "png" / "pillow_pil123rgba.png", CORPUS / "bmp" / "bmpsuite_g_pal8.bmp",
                   CORPUS / "jpeg" / "jpegdecoder_rgb.jpg"]:
        shutil.copy(source, folder / source.name)
        names.append(folder / source.name)
    shutil.copy(broken_jpeg, folder / "broken.jpg")
    shutil.copy(SAMPLE, folder / "other" / "sample.jpg")  # a PNG by its content
    return names + [folder / "broken.jpg", folder / "missing.png", folder / "other" / "sample.jpg"]


def contents(folder):
    return {path.name: path.read_bytes() for path in sorted(folder.iterdir())}


@pytest.mark.parametrize("operations,threshold,gauss,options,format", [
    (["outline", "open"], 40, True, ["--gauss", "-t", "40", "--outline", "--open"], "png"),
    (["close"], 50, False, ["--close"], "bmp"),
    (["outline", ("despeckle", 9)], 50, False, ["--outline", "--despeckle", "9"], "pdf"),
])
def test_results_and_failures_are_the_batch_commands(tmp_path, client, pictures, operations,
                                                     threshold, gauss, options, format):
    ours, theirs = tmp_path / "dask", tmp_path / "batch"
    ours.mkdir()
    theirs.mkdir()
    failures = quillet.dask.convert([str(p) for p in pictures], ours, operations, threshold, gauss,
                                    client=client, format=format, progress=False)
    status, errors = run_batch(*options, "--out-dir", theirs, "--format", format, "--jobs", "2",
                               *pictures)
    assert status == 1
    expected = [(file, reason.replace(str(theirs), str(ours)))
                for file, reason in failure_lines(errors)]
    assert sorted(failures) == sorted(expected)
    assert [file for file, _ in failures] == [str(p) for p in pictures[-3:]]
    assert failures[0][1].startswith("damaged JPEG file")
    assert failures[1][1] == "file not found"
    assert "already comes from" in failures[2][1]

    assert contents(ours) == contents(theirs)
    assert sorted(contents(ours)) == sorted(f"{p.stem}.{format}" for p in pictures[:5])


def test_a_glob_and_relative_names_are_taken_as_the_batch_command_takes_them(
        tmp_path, client, pictures, monkeypatch, capsys):
    monkeypatch.chdir(pictures[0].parent)
    out = tmp_path / "out"
    out.mkdir()
    failures = quillet.dask.convert("*.jpg", os.path.relpath(out), ["outline"], client=client)
    assert [file for file, _ in failures] == ["broken.jpg"]
    assert failures[0][1].startswith("damaged JPEG file")
    assert "100% Completed" in capsys.readouterr().out  # Dask's own bar
    assert sorted(p.name for p in out.iterdir()) == ["jpegdecoder_rgb.png", "pillow_hopper.png"]


def test_without_a_client_a_local_cluster_does_the_work(tmp_path, pictures):
    out = tmp_path / "out"
    out.mkdir()
    assert quillet.dask.convert(pictures[:2], out, ["outline"], progress=False) == []
    assert sorted(p.name for p in out.iterdir()) == ["pillow_hopper.png", "sample.png"]


@pytest.mark.parametrize("kwargs,error,text", [
    ({"operations": ["blur"]}, ValueError, "blur"),
    ({"threshold": 200}, ValueError, "200"),
    ({"format": "xyz"}, ValueError, "xyz"),
    ({"inputs": "nothing-here-*.png"}, ValueError, "no file matches"),
    ({"out_dir": "no-such-folder"}, quillet.Error, "no such folder"),
])
def test_mistakes_are_refused_before_any_task_runs(tmp_path, monkeypatch, kwargs, error, text):
    monkeypatch.chdir(tmp_path)
    arguments = {"inputs": [str(SAMPLE)], "out_dir": str(tmp_path), "operations": ["outline"],
                 **kwargs}
    client = object()  # never asked for anything
    with pytest.raises(error, match=text):
        quillet.dask.convert(client=client, progress=False, **arguments)
    assert list(tmp_path.iterdir()) == []


def test_files_go_in_consecutive_groups_that_keep_every_worker_busy(tmp_path):
    sizes = [5 << 20, 1, 3 << 20, 3 << 20, 3 << 20, 0, 9 << 20, 2, 2, 2]
    tasks = []
    for index, size in enumerate(sizes):
        file = tmp_path / f"f{index}.jpg"
        file.write_bytes(b"x" * size)
        tasks.append((index, file, None, str(file), None))
    tasks.append((len(sizes), "gone.jpg", None, str(tmp_path / "gone.jpg"), None))
    for workers in (1, 2, 8):
        groups = quillet.dask._group(tasks, workers)
        assert [task for group in groups for task in group] == tasks
        share = max(sum(sizes) // (workers * quillet.dask._GROUPS_PER_WORKER), 1)
        limit = min(quillet.dask._GROUP_BYTES, share)
        for group in groups:
            total = sum(sizes[task[0]] if task[0] < len(sizes) else 0 for task in group)
            assert len(group) == 1 or total <= limit
    small = []
    for index in range(96):
        file = tmp_path / f"s{index}.jpg"
        file.write_bytes(b"x" * 1000)
        small.append((index, file, None, str(file), None))
    # Small files share tasks, a few for each worker.
    assert len(quillet.dask._group(small, 2)) == 2 * quillet.dask._GROUPS_PER_WORKER
