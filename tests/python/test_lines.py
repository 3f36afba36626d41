"""The line controls and transparency from Python, against the batch command."""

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
