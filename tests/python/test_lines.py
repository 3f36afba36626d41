"""The line controls and transparency from Python, against the batch command."""

import subprocess

import numpy as np
import pytest

import quillet
from conftest import CORPUS, SAMPLE, run_batch

# A real photo, whose outline has specks and holes of every size.
PHOTO = CORPUS / "jpeg" / "jpegdecoder_mjpeg.jpg"

CONTROLS = [
    (quillet.thicken, "thicken", 2),
    (quillet.thin, "thin", 1),
    (quillet.despeckle, "despeckle", 30),
    (quillet.fill_holes, "fill-holes", 12),
]


@pytest.mark.parametrize("function,name,n", CONTROLS, ids=[c[1] for c in CONTROLS])
def test_controls_on_arrays_and_files_are_the_batch_commands(tmp_path, function, name, n):
    assert run_batch("--outline", f"--{name}", str(n), PHOTO, tmp_path / "batch.png") == (0, [])
    quillet.convert(PHOTO, tmp_path / "python.png", ["outline", (name, n)])
    assert (tmp_path / "python.png").read_bytes() == (tmp_path / "batch.png").read_bytes()

    lines = quillet.outline(quillet.load(PHOTO))
    result = function(lines, n)
    np.testing.assert_array_equal(result, quillet.load(tmp_path / "batch.png"))
    assert not np.array_equal(result, lines), "the control changed nothing on the photo"


def test_transparent_png_and_the_refusal_for_jpeg(tmp_path):
    quillet.convert(SAMPLE, tmp_path / "clear.png", ["outline"], transparent=True)
    assert run_batch("--outline", "--transparent", SAMPLE, tmp_path / "batch.png") == (0, [])
    assert (tmp_path / "clear.png").read_bytes() == (tmp_path / "batch.png").read_bytes()
    clear = quillet.load(tmp_path / "clear.png")
    assert clear.shape[2] == 4
    colours = {tuple(int(c) for c in p) for p in np.unique(clear.reshape(-1, 4), axis=0)}
    assert colours == {(0, 0, 0, 255), (255, 255, 255, 0)}

    with pytest.raises(quillet.Error) as raised:
        quillet.convert(SAMPLE, tmp_path / "lines.jpg", ["outline"], transparent=True)
    assert raised.value.reason == "cannot save as .jpg with transparency: the format has none"
    assert not (tmp_path / "lines.jpg").exists()


@pytest.mark.parametrize("operations,error,text", [
    ([("thicken", 0)], ValueError, "thicken '0' is not a whole number from 1 to 20"),
    ([("thin", 21)], ValueError, "from 1 to 20"),
    ([("despeckle", 0)], ValueError, "of at least 1"),
    (["thicken"], ValueError, r"thicken needs its N"),
    ([("blur", 2)], ValueError, "unknown line control 'blur'"),
    ([("thicken", 1.5)], TypeError, "thicken needs a whole number, not float"),
    ([("thicken", True)], TypeError, "not bool"),
    ([("thicken", 1, 2)], TypeError, "pairs such as"),
])
def test_mistakes_in_the_controls_say_what_is_wrong(tmp_path, operations, error, text):
    with pytest.raises(error, match=text):
        quillet.convert(SAMPLE, tmp_path / "out.png", operations)
    assert not (tmp_path / "out.png").exists()


def pdf_pages(path):
    done = subprocess.run(["pdfinfo", path], capture_output=True, text=True, check=True)
    return int(next(line.split()[1] for line in done.stdout.splitlines()
                    if line.startswith("Pages:")))


def test_a_pdf_page_and_a_book_are_the_batch_commands(tmp_path):
    options = ["--page", "letter", "--dpi", "150", "--margin", "0.5in"]
    quillet.convert(PHOTO, tmp_path / "page.pdf", ["outline"], page="letter", dpi=150,
                    margin="0.5in")
    assert run_batch("--outline", *options, PHOTO, tmp_path / "batch.pdf") == (0, [])
    assert (tmp_path / "page.pdf").read_bytes() == (tmp_path / "batch.pdf").read_bytes()

    inputs = [PHOTO, tmp_path / "missing.png", SAMPLE]
    failures = quillet.book(inputs, tmp_path / "book.pdf", ["outline", ("thicken", 1)])
    assert [(f.file, f.reason) for f in failures] == [(str(inputs[1]), "file not found")]
    status, errors = run_batch("--outline", "--thicken", "1", *inputs, "-o",
                               tmp_path / "batch-book.pdf")
    assert (status, len(errors)) == (1, 1)
    assert (tmp_path / "book.pdf").read_bytes() == (tmp_path / "batch-book.pdf").read_bytes()
    assert pdf_pages(tmp_path / "book.pdf") == 2


@pytest.mark.parametrize("kwargs,error,text", [
    ({"page": "a5"}, ValueError, "page 'a5' is not a4, letter or WIDTHxHEIGHTmm"),
    ({"dpi": 20}, ValueError, "dpi 20 is not from 72 to 1200"),
    ({"dpi": 300.0}, TypeError, "dpi must be a whole number, not float"),
    ({"margin": "2"}, ValueError, "margin '2' is not a length"),
    ({"margin": 10}, TypeError, "page and margin are text"),
])
def test_mistakes_in_the_page_say_what_is_wrong(tmp_path, kwargs, error, text):
    with pytest.raises(error, match=text):
        quillet.book([PHOTO], tmp_path / "book.pdf", **kwargs)
    with pytest.raises(error, match=text):
        quillet.convert(PHOTO, tmp_path / "page.pdf", **kwargs)
    assert list(tmp_path.iterdir()) == []
