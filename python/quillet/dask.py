"""Many pictures on a Dask cluster, each file done as ``quillet-batch --out-dir`` does it.

On one machine (a local cluster of one worker process per core is started and stopped)::

    import quillet.dask

    if __name__ == "__main__":  # the worker processes start by importing the script
        failures = quillet.dask.convert("photos/*.jpg", "lines", ["outline", "open"])
        for file, reason in failures:
            print(f"{file}: {reason}")

On several machines, start ``dask scheduler`` on one and ``dask worker tcp://HOST:8786`` on each,
keep the pictures and the output folder on a folder every machine sees under the same path, and
pass ``client=distributed.Client("tcp://HOST:8786")``.
"""

import ctypes
import functools
import glob
import os
import uuid

from distributed import Client, LocalCluster, progress as _progress_bar, wait

import quillet

__all__ = ["convert"]


# Files go to a task in groups of about this many bytes of input: a task costs the scheduler and
# the worker about as much as converting a phone photo, so one task a file halves the throughput.
_GROUP_BYTES = 8 << 20
# Groups a worker gets at least, so that a slow group at the end keeps no other worker idle.
_GROUPS_PER_WORKER = 8


@functools.cache
def _keep_picture_memory():
    """Lets the worker's C library keep a freed picture's memory for the next picture.

    Dask's nanny starts workers with MALLOC_TRIM_THRESHOLD_ set, which also fixes glibc's mmap
    threshold at 128 KiB: every picture then lands in freshly mapped memory, faulted in page by
    page and handed back after it, a third of the work on phone photos."""
    try:
        libc = ctypes.CDLL(None)
        m_trim_threshold, m_mmap_threshold = -1, -3
        libc.mallopt(m_mmap_threshold, 32 << 20)  # glibc's most
        libc.mallopt(m_trim_threshold, 64 << 20)
    except (OSError, AttributeError):
        pass  # not glibc: its own ways stand


def _convert_group(pairs, settings):
    """The task: files in turn, on a worker, each next one started while the one before ends; for
    each, None when written, else (file at fault, reason) as bytes."""
    _keep_picture_memory()
    operations, threshold, gauss, transparent, page = settings
    failures = quillet._call(quillet._quillet.convert_all, pairs, operations, threshold, gauss,
                             transparent, *page)
    return [None if failure is None else failure[:2] for failure in failures]


def _group(tasks, workers):
    """The tasks in runs of consecutive files, each of about _GROUP_BYTES, or smaller so that every
    worker gets several."""
    sizes = []
    for task in tasks:
        try:
            sizes.append(os.path.getsize(task[3]))
        except OSError:
            sizes.append(0)  # the worker says why it cannot be read
    share = max(sum(sizes) // (max(workers, 1) * _GROUPS_PER_WORKER), 1)
    limit = min(_GROUP_BYTES, share)
    groups, current, bytes = [], [], 0
    for task, size in zip(tasks, sizes):
        if current and bytes + size > limit:
            groups.append(current)
            current, bytes = [], 0
        current.append(task)
        bytes += size
    if current:
        groups.append(current)
    return groups


def _expand(inputs):
    if isinstance(inputs, (str, bytes)):
        if glob.has_magic(inputs):
            files = sorted(glob.glob(inputs))
            if not files:
                raise ValueError(f"no file matches {os.fsdecode(inputs)!r}")
            return files
        return [inputs]
    return [os.fspath(file) for file in inputs]


def _format(format):
    extension = os.fsdecode(format)
    extension = extension[1:] if extension.startswith(".") else extension
    if not quillet._quillet.is_writable_extension(extension):
        raise ValueError(f"unknown output format {format!r}")
    return extension.lower()


def convert(inputs, out_dir, operations, threshold=50, gauss=False, client=None, format="png",
            progress=True, transparent=False, page="a4", dpi=300, margin="10mm"):
    """Runs the operations on every input file, in Dask tasks of a few files; returns the failures.

    ``inputs`` is a list of files or a glob pattern; ``operations`` run in order as the batch
    command's options are, as ``quillet.convert`` takes them (names, and the line controls as
    pairs such as ("thicken", 2)); ``transparent`` writes white as transparent. With
    ``format="pdf"`` each picture is one PDF page of ``page``, ``dpi`` and ``margin``. Each result is
    ``<out_dir>/<input's stem>.<format>``; an input whose result name another input already took,
    or whose result would replace the input itself, is refused as the batch command refuses it.
    A failed file writes nothing and stops no other: the result is a list of
    ``(file, reason)``, in the order of the inputs, empty when every result was written.

    ``client`` is a ``distributed.Client``; with none, a local cluster is started for the call.
    ``progress`` shows Dask's progress bar (text in a terminal, a widget in a notebook).
    Paths are made absolute here, so workers on other machines need the same folders at the same
    paths.
    """
    operations = quillet._operations(operations)
    threshold = quillet._threshold(threshold)
    gauss = bool(gauss)
    transparent = bool(transparent)
    page = quillet._page(page, dpi, margin)
    extension = _format(format)
    files = _expand(inputs)
    if not files:
        return []

    folder = os.fsencode(out_dir)
    refusal = quillet._quillet.out_dir_refusal(folder)  # a name holding a NUL is refused too
    if refusal is not None:
        raise quillet.Error(os.fsdecode(out_dir), os.fsdecode(refusal))

    names = [os.fsencode(file) for file in files]
    failures = {}  # index -> (file, reason)
    tasks = []  # (index, input as given, output as planned, absolute input, absolute output)
    for index, (given, output, refusal) in enumerate(quillet._quillet.plan(names, folder,
                                                                            extension)):
        if refusal:
            failures[index] = (os.fsdecode(given), os.fsdecode(refusal))
        else:
            tasks.append((index, given, output, os.path.abspath(given), os.path.abspath(output)))

    if tasks:
        if client is None:
            with LocalCluster(n_workers=os.cpu_count() or 1, threads_per_worker=1,
                              processes=True, dashboard_address=":0") as cluster, \
                    Client(cluster) as local:
                _run_tasks(local, tasks, (operations, threshold, gauss, transparent, page), progress,
                           failures)
        else:
            _run_tasks(client, tasks, (operations, threshold, gauss, transparent, page), progress,
                       failures)
    return [failures[index] for index in sorted(failures)]


def _show_progress(futures):
    """Dask's bar: text in a terminal, until the tasks end; a widget in a notebook."""
    try:
        widget = _progress_bar(futures)
    except ImportError:
        # A notebook without ipywidgets: the text bar works there too.
        widget = _progress_bar(futures, notebook=False)
    if widget is not None:
        # Dask expects the widget to end the cell; this call does not, so show it here.
        from IPython.display import display

        display(widget)


def _run_tasks(client, tasks, settings, progress, failures):
    batch = uuid.uuid4().hex
    groups = _group(tasks, sum(client.nthreads().values()))
    futures = [
        client.submit(_convert_group, [(task[3], task[4]) for task in group], settings,
                      key=f"quillet-convert-{batch}-{group[0][0]}", pure=False)
        for group in groups
    ]
    try:
        if progress:
            _show_progress(futures)
        wait(futures)
        for group, future in zip(groups, futures):
            if future.status != "finished":
                # The task itself never raises: a worker was lost or the cluster failed.
                cause = future.exception() if future.status == "error" else future.status
                for index, given, *_ in group:
                    failures[index] = (os.fsdecode(given), f"not converted: {cause}")
                continue
            for (index, given, output, absolute_input, absolute_output), failure in zip(
                    group, future.result()):
                if failure is None:
                    continue
                file, reason = failure
                # Named as the caller named it, not by the absolute path the worker got.
                shown = {absolute_input: given, absolute_output: output}.get(file, file)
                failures[index] = (os.fsdecode(shown), os.fsdecode(reason))
    finally:
        for future in futures:
            future.release()
