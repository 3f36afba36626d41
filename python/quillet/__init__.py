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
"""

import operator
import os

from . import _quillet

__all__ = ["Error", "outline", "open", "close", "load", "save", "convert"]
__version__ = _quillet.version

_OPERATIONS = ("outline", "open", "close")


def _one_line(text):
    # The program's own escaping, so that a name or reason prints on one line as the batch
    # command prints it; names that are not UTF-8 keep their bytes.
    return os.fsdecode(_quillet.one_line(os.fsencode(text)))


class Error(Exception):
    """A file that could not be read or written; ``file`` is the file, ``reason`` says why.

    Both are kept as given; the message shows them on one line, control characters escaped.
    """

    def __init__(self, file, reason):
        super().__init__(f"{_one_line(file)}: {_one_line(reason)}")
        self.file = file
        self.reason = reason


def _order_of(pixels, order):
    if order is not None:
        return order
    shape = getattr(pixels, "shape", ())
    return "RGBA" if len(shape) == 3 and shape[2] == 4 else "RGB"


def _threshold(threshold):
    # Any whole number, NumPy's too; bool is one to Python, but True is no threshold.
    try:
        value = None if isinstance(threshold, bool) else operator.index(threshold)
    except TypeError:
        value = None
    if value is None or not 0 <= value <= 100:
        raise ValueError(f"threshold {threshold!r} is not a whole number from 0 to 100")
    return value


def _operations(operations):
    if isinstance(operations, str):
        raise TypeError("operations must be a list of names, such as ['outline', 'open']")
    names = list(operations)
    for name in names:
        if name not in _OPERATIONS:
            raise ValueError(f"unknown operation {name!r} (outline, open or close)")
    return names


def _run(pixels, operations, threshold, gauss, order):
    return _quillet.run(pixels, _order_of(pixels, order), operations, _threshold(threshold),
                        bool(gauss))


def outline(pixels, threshold=50, gauss=False, order=None):
    """Black lines on white where the strongest channel's Sobel edge passes the threshold.

    ``threshold`` is in per cent, 0 to 100 (higher gives more lines); ``gauss`` smooths with a
    3x3 Gaussian first. Alpha, when there is one, comes back 255.
    """
    return _run(pixels, ["outline"], threshold, gauss, order)


def open(pixels, order=None):  # noqa: A001 - the operation's name
    """Removes black specks and thin black lines (a 3x3 vote filter)."""
    return _run(pixels, ["open"], 50, False, order)


def close(pixels, order=None):
    """Fills white specks and thin white gaps (a 3x3 vote filter)."""
    return _run(pixels, ["close"], 50, False, order)


def load(path, order=None):
    """Reads a picture file into a new height x width x channels uint8 array.

    With no ``order`` a picture with alpha comes as RGBA, any other as RGB; "RGB" or "BGR" drop
    alpha, "RGBA" or "BGRA" give 255 where the picture has none. The content decides the format,
    under the program's limits (QUILLET_MAX_MEGAPIXELS, file size); raises Error with the reason.
    """
    pixels, reason = _quillet.load(os.fsencode(path), order)
    if pixels is None:
        raise Error(os.fsdecode(path), os.fsdecode(reason))
    return pixels


def save(path, pixels, order=None):
    """Writes the pixels to a file whose extension chooses the format (png, jpg, bmp, ...).

    Three channels are written as colour, four as colour with alpha. An existing file is replaced
    only by a complete new one; raises Error with the reason.
    """
    reason = _quillet.save(os.fsencode(path), pixels, _order_of(pixels, order))
    if reason is not None:
        raise Error(os.fsdecode(path), os.fsdecode(reason))


def convert(input, output, operations=(), threshold=50, gauss=False):
    """Does what ``quillet-batch [operations] INPUT OUTPUT`` does, byte for byte.

    ``operations`` are names, "outline", "open", "close", run in order. Nothing is written unless
    every step before the write succeeded; raises Error naming the file at fault.
    """
    failure = _quillet.convert(os.fsencode(input), os.fsencode(output), _operations(operations),
                               _threshold(threshold), bool(gauss))
    if failure is not None:
        file, reason = failure
        raise Error(os.fsdecode(file), os.fsdecode(reason))


def __getattr__(name):
    # quillet.dask needs Dask, which the rest does not: imported when first asked for.
    if name == "dask":
        import importlib

        return importlib.import_module(".dask", __name__)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
