"""Quillet's line pictures from Python.

The operations of the Quillet program on NumPy arrays, and its codecs on files::

    import quillet
    pixels = quillet.load("photo.jpg")            # height x width x 3 uint8, RGB
    lines = quillet.outline(pixels, threshold=40, gauss=True)
    quillet.save("lines.png", quillet.open(lines))

Arrays are height x width x 3 or 4 ``uint8``; ``order`` says where the channels are ("RGB",
"BGR", "RGBA", "BGRA"; by default RGB, or RGBA for four channels). The operations return a new
array and never change their argument. The work runs in the program's own code with the
interpreter lock released, so threads run in parallel.

``quillet.convert`` does for one file exactly what ``quillet-batch INPUT OUTPUT`` does, and
``quillet.dask.convert`` does it for many files on a Dask cluster.

A file that cannot be read or written raises ``quillet.Error``, an ``OSError``. The warnings of
the libraries underneath (Qt's image readers, libpng) never reach standard error: they are logged
to the ``quillet`` logger at debug level, shown by ``logging.basicConfig(level=logging.DEBUG)``.
Where the program has left SIGTERM and SIGHUP at their default, a kill or a hang-up removes any
file half-written before it ends the program; like Ctrl+C, it is taken when the call in hand
returns, or at once when that call runs on another thread than the main one (a Dask worker).
"""

import atexit
import logging
import operator
import os
import signal
import threading

from . import _quillet

__all__ = ["Error", "outline", "open", "close", "thicken", "thin", "despeckle", "fill_holes",
           "load", "save", "convert", "book"]
__version__ = _quillet.version

_OPERATIONS = ("outline", "open", "close")
# The line controls, each given with its N as a pair: ("thicken", 2).
_CONTROLS = ("thicken", "thin", "despeckle", "fill-holes")
_log = logging.getLogger(__name__)

# Threads still writing when the interpreter ends vanish with it: their files go first.
atexit.register(_quillet.remove_temporaries)


def _end_by(number, frame):
    """A kill or hang-up that would have ended the program: so it does, the files being written
    removed first."""
    _quillet.remove_temporaries()
    signal.signal(number, signal.SIG_DFL)
    os.kill(os.getpid(), number)


# Through Python's own signal handling, so that the host can see, replace and restore the handler
# as any other; only the main thread may set one.
if threading.current_thread() is threading.main_thread():
    for _number in (signal.SIGTERM, signal.SIGHUP):
        if signal.getsignal(_number) == signal.SIG_DFL:
            signal.signal(_number, _end_by)


def _one_line(text):
    # The program's own escaping, so that a name or reason prints on one line as the batch
    # command prints it; names that are not UTF-8 keep their bytes.
    return os.fsdecode(_quillet.one_line(os.fsencode(text)))


class Error(OSError):
    """A file that could not be read or written.

    ``file`` (also ``filename``) is the file, ``reason`` (also ``strerror``) says why, and
    ``errno`` is the system's error number where the system gave one (``None`` for a damaged
    picture, say). Both are kept as given; the message shows them on one line, control
    characters escaped.
    """

    def __init__(self, file, reason, errno=None):
        super().__init__(errno, reason, file)
        self.file = file
        self.reason = reason

    def __str__(self):
        return f"{_one_line(self.file)}: {_one_line(self.reason)}"

    def __reduce__(self):
        return type(self), (self.file, self.reason, self.errno)


def _call(function, *args):
    """Calls into the module and logs what the libraries said meanwhile."""
    try:
        return function(*args)
    finally:
        for message in _quillet.take_messages():
            _log.debug("%s", message)


def _order_of(pixels, order):
    if order is not None:
        return order
    shape = getattr(pixels, "shape", ())
    return "RGBA" if len(shape) == 3 and shape[2] == 4 else "RGB"


def _threshold(threshold):
    # Any whole number, NumPy's too; bool is one to Python, but True is no threshold.
    try:
        if isinstance(threshold, bool):
            raise TypeError
        value = operator.index(threshold)
    except TypeError:
        raise TypeError("threshold must be a whole number from 0 to 100, not "
                        f"{type(threshold).__name__}") from None
    if not 0 <= value <= 100:
        raise ValueError(f"threshold {value} is not from 0 to 100")
    return value


def _amount(name, amount):
    try:
        if isinstance(amount, bool):
            raise TypeError
        return operator.index(amount)
    except TypeError:
        raise TypeError(f"{name} needs a whole number, not {type(amount).__name__}") from None


def _operations(operations):
    """The steps as (name, N) pairs for the module, N 0 for outline, open and close."""
    usage = "operations must be a list of names, such as ['outline', 'open', ('thicken', 2)]"
    if isinstance(operations, (str, bytes)):
        raise TypeError(usage)
    try:
        items = list(operations)
    except TypeError:
        raise TypeError(f"{usage}, not {type(operations).__name__}") from None
    steps = []
    for item in items:
        if isinstance(item, str):
            if item in _CONTROLS:
                raise ValueError(f"{item} needs its N: ({item!r}, N)")
            if item not in _OPERATIONS:
                raise ValueError(f"unknown operation {item!r} (outline, open, close, or "
                                 "('thicken', N), ('thin', N), ('despeckle', N), "
                                 "('fill-holes', N))")
            steps.append((item, 0))
        elif isinstance(item, tuple) and len(item) == 2 and isinstance(item[0], str):
            name, amount = item
            if name not in _CONTROLS:
                raise ValueError(f"unknown line control {name!r} (thicken, thin, despeckle or "
                                 "fill-holes)")
            steps.append((name, _amount(name, amount)))
        else:
            raise TypeError(f"operations must be names such as 'outline' or pairs such as "
                            f"('thicken', 2), not {type(item).__name__}")
    return steps


def _run(pixels, operations, threshold, gauss, order):
    return _call(_quillet.run, pixels, _order_of(pixels, order), operations,
                 _threshold(threshold), bool(gauss))


def outline(pixels, threshold=50, gauss=False, order=None):
    """Black lines on white where the strongest channel's Sobel edge passes the threshold.

    ``threshold`` is in per cent, 0 to 100 (higher gives more lines); ``gauss`` smooths with a
    3x3 Gaussian first. Alpha, when there is one, comes back 255.
    """
    return _run(pixels, [("outline", 0)], threshold, gauss, order)


def open(pixels, order=None):  # noqa: A001 - the operation's name
    """Removes black specks and thin black lines (a 3x3 vote filter)."""
    return _run(pixels, [("open", 0)], 50, False, order)


def close(pixels, order=None):
    """Fills white specks and thin white gaps (a 3x3 vote filter)."""
    return _run(pixels, [("close", 0)], 50, False, order)


def thicken(pixels, n, order=None):
    """Grows every black line by ``n`` pixels on each side (a disc of radius n, 1 to 20).

    Like all the line controls it takes pixels darker than mid-grey for black and changes only
    the pixels it turns black or white."""
    return _run(pixels, _operations([("thicken", n)]), 50, False, order)


def thin(pixels, n, order=None):
    """The reverse of thicken (1 to 20): may break a line, and lines narrower than 2n+1 vanish."""
    return _run(pixels, _operations([("thin", n)]), 50, False, order)


def despeckle(pixels, n, order=None):
    """Black specks (8-connected regions) of fewer than ``n`` pixels become white."""
    return _run(pixels, _operations([("despeckle", n)]), 50, False, order)


def fill_holes(pixels, n, order=None):
    """White holes of fewer than ``n`` pixels inside black (4-connected, away from the edge)
    become black."""
    return _run(pixels, _operations([("fill-holes", n)]), 50, False, order)


def load(path, order=None):
    """Reads a picture file into a new height x width x channels uint8 array.

    With no ``order`` a picture with alpha comes as RGBA, any other as RGB; "RGB" or "BGR" drop
    alpha, "RGBA" or "BGRA" give 255 where the picture has none. The content decides the format,
    under the program's limits (QUILLET_MAX_MEGAPIXELS, file size); raises Error with the reason.
    """
    pixels, reason, errno = _call(_quillet.load, os.fsencode(path), order)
    if pixels is None:
        raise Error(os.fsdecode(path), os.fsdecode(reason), errno)
    return pixels


def save(path, pixels, order=None):
    """Writes the pixels to a file whose extension chooses the format (png, jpg, bmp, ...).

    Three channels are written as colour, four as colour with alpha. An existing file is replaced
    only by a complete new one; raises Error with the reason.
    """
    failure = _call(_quillet.save, os.fsencode(path), pixels, _order_of(pixels, order))
    if failure is not None:
        reason, errno = failure
        raise Error(os.fsdecode(path), os.fsdecode(reason), errno)


def _page(page, dpi, margin):
    if not isinstance(page, str) or not isinstance(margin, str):
        raise TypeError("page and margin are text, such as 'a4' and '10mm'")
    if isinstance(dpi, bool):
        raise TypeError("dpi must be a whole number, not bool")
    try:
        dpi = operator.index(dpi)
    except TypeError:
        raise TypeError(f"dpi must be a whole number, not {type(dpi).__name__}") from None
    return page, dpi, margin


def convert(input, output, operations=(), threshold=50, gauss=False, transparent=False,
            page="a4", dpi=300, margin="10mm"):
    """Does what ``quillet-batch [operations] INPUT OUTPUT`` does, byte for byte.

    ``operations`` run in order: names, "outline", "open", "close", and the line controls as
    pairs with their N, ("thicken", N), ("thin", N), ("despeckle", N), ("fill-holes", N).
    ``transparent`` writes white as transparent (--transparent; refused for JPEG). A ``.pdf``
    output is one page: ``page`` ("a4", "letter" or "WIDTHxHEIGHTmm"), ``dpi`` and ``margin``
    ("10mm", "1cm", "0.5in", "36pt") as the batch command's --page, --dpi and --margin. Nothing
    is written unless every step before the write succeeded; raises Error naming the file at
    fault.
    """
    failure = _call(_quillet.convert, os.fsencode(input), os.fsencode(output),
                    _operations(operations), _threshold(threshold), bool(gauss),
                    bool(transparent), *_page(page, dpi, margin))
    if failure is not None:
        file, reason, errno = failure
        raise Error(os.fsdecode(file), os.fsdecode(reason), errno)


def book(inputs, output, operations=(), threshold=50, gauss=False, transparent=False,
         page="a4", dpi=300, margin="10mm"):
    """One PDF with a page for each input, in order: ``quillet-batch INPUT... -o BOOK.pdf``.

    The settings are those of ``convert``. An input that fails is left out and the book is still
    written with the others; the failures come back as a list of ``Error``, empty when every page
    was made (nothing is written when no page is left). Raises ``Error`` when the book itself
    cannot be written.
    """
    if isinstance(inputs, (str, bytes, os.PathLike)):
        raise TypeError("inputs must be a list of files")
    names = [os.fsencode(file) for file in inputs]
    target = os.fsencode(output)
    failures = _call(_quillet.book, names, target, _operations(operations),
                     _threshold(threshold), bool(gauss), bool(transparent),
                     *_page(page, dpi, margin))
    errors = [Error(os.fsdecode(file), os.fsdecode(reason), errno)
              for file, reason, errno in failures]
    for error in errors:
        if os.fsencode(error.file) == target:
            raise error
    return errors


def __getattr__(name):
    # quillet.dask needs Dask, which the rest does not: imported when first asked for.
    if name == "dask":
        import importlib

        return importlib.import_module(".dask", __name__)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
