"""quillet on arrays and files, held to what the built quillet-batch does with the same input."""

import concurrent.futures
import errno
import os
import pickle
import shutil
import subprocess
import sys

import numpy as np
import pytest

import quillet
from conftest import CORPUS, ROOT, SAMPLE, run_batch

# Pictures the decoder gives as 24- or 32-bit colour: load, operations and save write the batch
# command's bytes. Table and 16-bit pictures are worked at their own depth by the batch command and
# in full colour as arrays; quillet.convert is the file-level path for those.
COLOUR_INPUTS = [
    SAMPLE,
    CORPUS / "jpeg" / "pillow_hopper.jpg",
    CORPUS / "jpeg" / "jpegdecoder_rgb.jpg",
    CORPUS / "jpeg" / "pillow_hopper_orientation_2.jpg",
    CORPUS / "png" / "imagepng_rgba.png",
    CORPUS / "png" / "pillow_pil123rgba.png",
    CORPUS / "png" / "libjpegturbo_monkey16.png",
    CORPUS / "bmp" / "bmpsuite_g_rgb24.bmp",
]
TABLE_INPUTS = [
    CORPUS / "png" / "pillow_p_16.png",
    CORPUS / "bmp" / "bmpsuite_g_pal8.bmp",
    CORPUS / "bmp" / "bmpsuite_g_pal1.bmp",
    CORPUS / "bmp" / "bmpsuite_g_rgb16.bmp",
    CORPUS / "jpeg" / "pillow_hopper_gray.jpg",
]

# (operations, threshold, gauss) and the batch command's options for them.
RUNS = [
    (["outline"], 50, False, ["--outline"]),
    (["outline"], 30, True, ["--gauss", "--threshold", "30", "--outline"]),
    (["open"], 50, False, ["--open"]),
    (["close"], 50, False, ["--close"]),
    (["outline", "open", "close", "outline"], 70, False,
     ["-t", "70", "--outline", "--open", "--close", "--outline"]),
]


def apply(pixels, operations, threshold, gauss, order=None):
    for operation in operations:
        if operation == "outline":
            pixels = quillet.outline(pixels, threshold=threshold, gauss=gauss, order=order)
        else:
            pixels = getattr(quillet, operation)(pixels, order=order)
    return pixels


def random_pixels(height, width, channels, seed):
    rng = np.random.default_rng(seed)
    # Few levels, so that edges, specks and gaps of every kind occur in small pictures.
    return (rng.integers(0, 4, (height, width, channels)) * 85).astype(np.uint8)


@pytest.mark.parametrize("height,width", [(1, 1), (2, 2), (1, 3), (3, 1), (13, 17)])
@pytest.mark.parametrize("order", ["RGB", "BGR", "RGBA", "BGRA"])
@pytest.mark.parametrize("operations,threshold,gauss,options", RUNS)
def test_operations_on_arrays_are_the_batch_commands(tmp_path, height, width, order, operations,
                                                     threshold, gauss, options):
    channels = len(order)
    rgb = random_pixels(height, width, channels, seed=height * 100 + width)
    if channels == 4:
        rgb[..., 3] = np.arange(height * width).reshape(height, width) % 256
    source = tmp_path / "in.png"
    quillet.save(source, rgb)
    status, errors = run_batch(*options, source, tmp_path / "out.png")
    assert (status, errors) == (0, [])
    expected = quillet.load(tmp_path / "out.png", order="RGBA" if channels == 4 else "RGB")

    # The caller's order as a strided view of the same pixels: no copy made on the way in.
    swap = [2, 1, 0] + ([3] if channels == 4 else [])
    given = rgb if order.startswith("RGB") else rgb[..., swap]
    result = apply(given, operations, threshold, gauss, order=order)
    if not order.startswith("RGB"):
        result = result[..., swap]
    np.testing.assert_array_equal(result, expected)


@pytest.mark.parametrize("source", COLOUR_INPUTS, ids=lambda p: p.name)
@pytest.mark.parametrize("operations,threshold,gauss,options", RUNS[:2] + RUNS[4:])
@pytest.mark.parametrize("extension", ["png", "bmp", "jpg"])
def test_load_operations_save_writes_the_batch_commands_bytes(tmp_path, source, operations,
                                                             threshold, gauss, options,
                                                             extension):
    ours = tmp_path / f"python.{extension}"
    theirs = tmp_path / f"batch.{extension}"
    quillet.save(ours, apply(quillet.load(source), operations, threshold, gauss))
    assert run_batch(*options, source, theirs) == (0, [])
    # Arrays hold pixels only: the colour profile the batch command carries over is all between.
    assert ours.read_bytes() == without_jpeg_profile(theirs.read_bytes())


def without_jpeg_profile(data):
    """The file without its APP2 ICC_PROFILE segments; anything but a JPEG as it is."""
    if data[:2] != b"\xff\xd8":
        return data
    out, at = bytearray(data[:2]), 2
    while at + 4 <= len(data) and data[at] == 0xFF and data[at + 1] != 0xDA:
        end = at + 2 + int.from_bytes(data[at + 2:at + 4], "big")
        if not (data[at + 1] == 0xE2 and data[at + 4:at + 16] == b"ICC_PROFILE\0"):
            out += data[at:end]
        at = end
    return bytes(out + data[at:])


# The formats whose libraries the module, like the batch command, loads only when a file needs
# them, read and written: the same bytes. PDF files carry their time of writing.
LOADED_ON_DEMAND = [
    (ROOT / "tests" / "data" / "formats" / "sample.heic", "png"),
    (ROOT / "tests" / "data" / "formats" / "sample.avif", "png"),
    (ROOT / "tests" / "data" / "formats" / "sample-tiled.tif", "png"),
    (ROOT / "tests" / "data" / "formats" / "sample.webp", "png"),
    (SAMPLE, "svg"),
]


@pytest.mark.parametrize("source,extension", LOADED_ON_DEMAND, ids=lambda p: str(p))
def test_formats_loaded_on_demand_convert_as_the_batch_command_does(tmp_path, source, extension):
    quillet.convert(source, tmp_path / f"python.{extension}", ["outline"])
    assert run_batch("--outline", source, tmp_path / f"batch.{extension}") == (0, [])
    ours = (tmp_path / f"python.{extension}").read_bytes()
    assert ours == (tmp_path / f"batch.{extension}").read_bytes()
    quillet.convert(source, tmp_path / "page.pdf", ["outline"])
    assert (tmp_path / "page.pdf").read_bytes().startswith(b"%PDF-")


@pytest.mark.parametrize("source", COLOUR_INPUTS + TABLE_INPUTS, ids=lambda p: p.name)
@pytest.mark.parametrize("operations,threshold,gauss,options", RUNS[1:2] + RUNS[4:])
def test_convert_writes_the_batch_commands_bytes(tmp_path, source, operations, threshold, gauss,
                                                 options):
    quillet.convert(source, tmp_path / "python.png", operations, threshold, gauss)
    assert run_batch(*options, source, tmp_path / "batch.png") == (0, [])
    assert (tmp_path / "python.png").read_bytes() == (tmp_path / "batch.png").read_bytes()


def test_operations_leave_their_argument_and_return_a_new_array():
    pixels = random_pixels(9, 11, 3, seed=1)
    before = pixels.copy()
    for result in (quillet.outline(pixels), quillet.open(pixels), quillet.close(pixels)):
        assert result is not pixels and not np.shares_memory(result, pixels)
        assert result.dtype == np.uint8 and result.shape == pixels.shape
        assert result.flags.c_contiguous
    np.testing.assert_array_equal(pixels, before)


def test_outline_gives_black_lines_on_white_and_opaque_alpha():
    pixels = np.zeros((8, 8, 4), np.uint8)
    pixels[:, 4:, :3] = 255
    pixels[..., 3] = 7
    result = quillet.outline(pixels)
    assert set(np.unique(result[..., :3])) == {0, 255}
    assert (result[..., 3] == 255).all()
    # The edge between the halves is black, the flat parts inside the border white.
    assert (result[1:-1, [1, 2, 5, 6], :3] == 255).all() and (result[:, [3, 4], :3] == 0).all()


def test_empty_arrays_give_empty_results():
    for shape in [(0, 5, 3), (5, 0, 4)]:
        assert quillet.outline(np.zeros(shape, np.uint8)).shape == shape


@pytest.mark.parametrize("call,error,text", [
    (lambda: quillet.outline(np.zeros((4, 4, 3), np.float32)), TypeError, "uint8"),
    (lambda: quillet.outline(np.zeros((4, 4), np.uint8)), ValueError, "height x width x 3"),
    (lambda: quillet.outline(np.zeros((4, 4, 2), np.uint8)), ValueError, "height x width x 3"),
    (lambda: quillet.outline(np.zeros((4, 4, 3), np.uint8), order="RGBA"), ValueError, "x 4"),
    (lambda: quillet.outline(np.zeros((4, 4, 3), np.uint8), order="rgb"), ValueError, "order"),
    (lambda: quillet.outline(np.zeros((4, 4, 3), np.uint8), threshold=101), ValueError, "101"),
    (lambda: quillet.outline(np.zeros((4, 4, 3), np.uint8), threshold=-1), ValueError, "-1"),
    (lambda: quillet.outline(np.zeros((4, 4, 3), np.uint8), threshold=50.5), TypeError, "float"),
    (lambda: quillet.outline(np.zeros((4, 4, 3), np.uint8), threshold=True), TypeError, "bool"),
    (lambda: quillet.outline(np.zeros((4, 4, 3), np.uint8), threshold="50"), TypeError, "str"),
    (lambda: quillet.outline(np.zeros((4, 4, 3), np.uint8), order=3), TypeError, "not int"),
    (lambda: quillet.load(SAMPLE, order=3), TypeError, "order must be .* not int"),
    (lambda: quillet.load(SAMPLE, order="rgb"), ValueError, "order must be .* not \"rgb\""),
    (lambda: quillet.load(3), TypeError, "not int"),
    (lambda: quillet.save("x.png", np.zeros((2, 2, 3), np.uint8), order=b"RGB"), TypeError,
     "not bytes"),
    (lambda: quillet.convert(SAMPLE, "x.png", ["blur"]), ValueError, "blur"),
    (lambda: quillet.convert(SAMPLE, "x.png", "outline"), TypeError, "list"),
    (lambda: quillet.convert(SAMPLE, "x.png", 3), TypeError, "list of names.* not int"),
    (lambda: quillet.convert(SAMPLE, "x.png", [3]), TypeError, "names .* not int"),
    (lambda: quillet.convert(SAMPLE, None), TypeError, "not NoneType"),
])
def test_mistakes_in_a_call_say_what_is_wrong(call, error, text):
    with pytest.raises(error, match=text):
        call()


# A whole picture where an array belongs: the message names the type and stays short.
@pytest.mark.parametrize("call", [
    lambda big: quillet.outline(big),
    lambda big: quillet.open(big, order="RGB"),
    lambda big: quillet.save("never.png", big),
    lambda big: quillet.save("never.png", big, order="RGB"),
])
def test_a_list_for_an_array_is_named_by_its_type(tmp_path, monkeypatch, call):
    monkeypatch.chdir(tmp_path)
    big = np.zeros((300, 300, 3), np.uint8).tolist()
    with pytest.raises(TypeError) as caught:
        call(big)
    assert str(caught.value) == "pixels must be a NumPy array, not list"
    assert list(tmp_path.iterdir()) == []


# The system would end the name at the NUL and use another file than the one named.
@pytest.mark.parametrize("call", [
    lambda folder: quillet.load(folder / "a.png\0junk"),
    lambda folder: quillet.load(os.fsencode(folder / "a.png") + b"\0junk"),
    lambda folder: quillet.save(f"{folder}/evil.txt\0.png", np.zeros((2, 2, 3), np.uint8)),
    lambda folder: quillet.convert(folder / "a.png", f"{folder}/evil.txt\0.png"),
    lambda folder: quillet.convert(f"{folder}/a.png\0junk", folder / "out.png"),
])
def test_names_with_a_nul_are_refused_as_open_refuses_them(tmp_path, call):
    shutil.copy(SAMPLE, tmp_path / "a.png")
    with pytest.raises(ValueError) as theirs:
        open(tmp_path / "a.png\0junk")
    with pytest.raises(ValueError) as ours:
        call(tmp_path)
    assert str(ours.value) == str(theirs.value) == "embedded null byte"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.png"]


def test_numpy_whole_numbers_are_thresholds():
    pixels = random_pixels(6, 6, 3, seed=2)
    np.testing.assert_array_equal(quillet.outline(pixels, threshold=np.int64(30)),
                                  quillet.outline(pixels, threshold=30))


@pytest.mark.parametrize("order,shape,first", [
    (None, (320, 480, 3), "rgb"),
    ("RGB", (320, 480, 3), "rgb"),
    ("BGR", (320, 480, 3), "bgr"),
    ("RGBA", (320, 480, 4), "rgb"),
    ("BGRA", (320, 480, 4), "bgr"),
])
def test_load_gives_the_channels_in_the_order_asked(order, shape, first):
    pixels = quillet.load(SAMPLE, order=order)
    assert pixels.shape == shape and pixels.dtype == np.uint8
    rgb = quillet.load(SAMPLE)
    colour = pixels[..., :3] if first == "rgb" else pixels[..., 2::-1]
    np.testing.assert_array_equal(colour, rgb)
    if shape[2] == 4:
        assert (pixels[..., 3] == 255).all()


def table_bmp_pixels(path):
    """A plain reading of an uncompressed 1-, 4- or 8-bit BMP: each index looked up in the table."""
    data = path.read_bytes()
    number = lambda at, size: int.from_bytes(data[at:at + size], "little", signed=True)
    offset, header, width, height, bits = number(10, 4), number(14, 4), number(18, 4), \
        number(22, 4), number(28, 2)
    colours = number(46, 4) or 1 << bits
    table = np.frombuffer(data, np.uint8, colours * 4, 14 + header).reshape(-1, 4)[:, 2::-1]
    stride = (width * bits + 31) // 32 * 4
    rows = np.frombuffer(data, np.uint8, stride * abs(height), offset).reshape(abs(height), -1)
    indices = np.unpackbits(rows, axis=1).reshape(abs(height), -1, bits)[:, :width]
    indices = indices.dot(1 << np.arange(bits - 1, -1, -1))
    return table[indices if height < 0 else indices[::-1]]


@pytest.mark.parametrize("name", ["pal1", "pal1bg", "pal4", "pal4gs", "pal8", "pal8gs",
                                  "pal8topdown"])
def test_table_pictures_load_as_their_table_colours(name):
    path = CORPUS / "bmp" / f"bmpsuite_g_{name}.bmp"
    np.testing.assert_array_equal(quillet.load(path), table_bmp_pixels(path))


def test_a_picture_with_alpha_loads_as_rgba_and_keeps_it_through_save(tmp_path):
    pixels = quillet.load(CORPUS / "png" / "pillow_pil123rgba.png")
    assert pixels.shape[2] == 4 and len(np.unique(pixels[..., 3])) > 1
    quillet.save(tmp_path / "copy.png", pixels)
    np.testing.assert_array_equal(quillet.load(tmp_path / "copy.png"), pixels)
    assert quillet.load(tmp_path / "copy.png", order="RGB").shape[2] == 3


@pytest.mark.parametrize("name,content,reason", [
    ("missing.png", None, "file not found"),
    ("empty.png", b"", "empty file"),
    ("text.png", b"no picture here\n", "unsupported format"),
    ("folder", "dir", "not a file"),
])
def test_load_failures_raise_the_programs_reason(tmp_path, name, content, reason):
    path = tmp_path / name
    if content == "dir":
        path.mkdir()
    elif content is not None:
        path.write_bytes(content)
    with pytest.raises(quillet.Error) as caught:
        quillet.load(path)
    assert (caught.value.file, caught.value.reason) == (str(path), reason)
    assert str(caught.value) == f"{path}: {reason}"
    # An OSError like open()'s, the system's number where it gave one.
    assert isinstance(caught.value, OSError)
    assert (caught.value.filename, caught.value.strerror) == (str(path), reason)
    assert caught.value.errno == (errno.ENOENT if content is None else None)


def test_load_keeps_the_programs_pixel_budget(monkeypatch):
    monkeypatch.setenv("QUILLET_MAX_MEGAPIXELS", "0.1")
    with pytest.raises(quillet.Error, match=r"picture too large \(480 x 320\)"):
        quillet.load(SAMPLE)


@pytest.mark.parametrize("name,pixels,reason", [
    ("out.xyz", np.zeros((2, 2, 3), np.uint8), "cannot save as .xyz"),
    ("out", np.zeros((2, 2, 3), np.uint8), "no file type in the name"),
    ("out.png", np.zeros((0, 2, 3), np.uint8), "no picture to save"),
    ("no-such-folder/out.png", np.zeros((2, 2, 3), np.uint8), "cannot write file ("),
])
def test_save_failures_raise_the_programs_reason_and_write_nothing(tmp_path, name, pixels,
                                                                   reason):
    with pytest.raises(quillet.Error) as caught:
        quillet.save(tmp_path / name, pixels)
    assert caught.value.reason.startswith(reason)
    assert caught.value.errno == (errno.ENOENT if name.startswith("no-such-folder") else None)
    assert list(tmp_path.iterdir()) == []


def test_error_is_an_oserror_that_survives_pickling(tmp_path):
    try:
        quillet.convert(tmp_path / "missing.jpg", tmp_path / "out.png", ["outline"])
    except OSError as error:
        caught = error
    assert isinstance(caught, quillet.Error) and caught.errno == errno.ENOENT
    copy = pickle.loads(pickle.dumps(caught))
    assert (type(copy), copy.file, copy.reason, copy.errno, str(copy)) == \
        (quillet.Error, caught.file, caught.reason, caught.errno, str(caught))


# Pictures refused while the PNG library says why in its own words.
@pytest.mark.parametrize("name,outcome", [
    ("pillow_broken_data_stream.png", "not a picture or damaged"),
    ("imagepng_x_issue-214.png", "not a picture or damaged"),
])
@pytest.mark.parametrize("level,shown", [("WARNING", False), ("DEBUG", True)])
def test_library_warnings_are_logged_not_printed(name, outcome, level, shown):
    script = ("import logging, sys, quillet\n"
              f"logging.basicConfig(level=logging.{level}, stream=sys.stdout)\n"
              "try:\n"
              "    print(quillet.load(sys.argv[1]).shape)\n"
              "except quillet.Error as error:\n"
              "    print(error.reason)\n")
    done = subprocess.run([sys.executable, "-c", script, CORPUS / "png" / name],
                          capture_output=True, text=True)
    assert (done.returncode, done.stderr) == (0, "")
    lines = done.stdout.splitlines()
    assert lines[-1] == outcome
    logged = [line for line in lines if line.startswith("DEBUG:quillet:")]
    assert bool(logged) == shown, done.stdout
    assert all("libspng" in line for line in logged), done.stdout


def test_convert_failures_name_the_file_at_fault_and_write_nothing(tmp_path, broken_jpeg):
    out = tmp_path / "out.png"
    with pytest.raises(quillet.Error) as caught:
        quillet.convert(broken_jpeg, out, ["outline"])
    assert caught.value.file == str(broken_jpeg)
    assert caught.value.reason.startswith("damaged JPEG file")
    with pytest.raises(quillet.Error) as caught:
        quillet.convert(SAMPLE, tmp_path / "out.xyz", ["outline"])
    assert caught.value.reason.startswith("cannot save as .xyz: not one of png")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["broken.jpg"]


@pytest.mark.parametrize("name,shown", [
    ("two\nlines.png", "two\\nlines.png"),
    ("esc\x1b[31m.png", "esc\\x1b[31m.png"),
    ("nel\x85 ls\u2028.png", "nel\\u0085 ls\\u2028.png"),
    (b"bytes\xff\n.png", "bytes\udcff\\n.png"),
])
def test_an_error_prints_on_one_line_as_the_batch_command_does(tmp_path, name, shown):
    path = os.path.join(os.fsencode(tmp_path) if isinstance(name, bytes) else tmp_path, name)
    with open(path, "wb") as garbage:
        garbage.write(b"no picture here")
    with pytest.raises(quillet.Error) as caught:
        quillet.load(path)
    # The file as given, the message on one line.
    assert caught.value.file == os.fsdecode(path)
    assert str(caught.value) == f"{os.fsdecode(tmp_path)}/{shown}: unsupported format"
    with pytest.raises(quillet.Error) as caught:
        quillet.save(tmp_path / "out.p\ng", np.zeros((2, 2, 3), np.uint8))
    assert caught.value.reason == "cannot save as .p\ng"
    assert str(caught.value).endswith("/out.p\\ng: cannot save as .p\\ng")


def test_names_in_any_script_are_read_and_written(tmp_path):
    name = tmp_path / "线条 café.png"
    quillet.save(name, quillet.load(SAMPLE))
    np.testing.assert_array_equal(quillet.load(name), quillet.load(SAMPLE))
    quillet.convert(name, tmp_path / "草图.bmp", ["outline"])
    assert (tmp_path / "草图.bmp").exists()


# The bytes reach the codecs unchanged; the codecs' file names still pass through QString.
@pytest.mark.xfail(reason="the codecs open files by QString names", strict=False)
def test_names_that_are_not_utf8_are_read_and_written(tmp_path):
    folder = os.fsencode(tmp_path)
    name = folder + b"/caf\xe9.png"  # Latin-1, not UTF-8
    quillet.save(name, quillet.load(SAMPLE))
    assert os.path.exists(name)
    np.testing.assert_array_equal(quillet.load(name), quillet.load(SAMPLE))
    np.testing.assert_array_equal(quillet.load(os.fsdecode(name)), quillet.load(SAMPLE))
    with pytest.raises(quillet.Error) as caught:
        quillet.load(folder + b"/gone\xff.png")
    assert os.fsencode(caught.value.file) == folder + b"/gone\xff.png"


def test_threads_working_at_once_get_what_one_thread_gets():
    pictures = [random_pixels(120 + i, 90, 3, seed=i) for i in range(8)]
    alone = [quillet.close(quillet.outline(p, gauss=True)) for p in pictures]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        together = list(pool.map(lambda p: quillet.close(quillet.outline(p, gauss=True)),
                                 pictures))
    for a, b in zip(alone, together):
        np.testing.assert_array_equal(a, b)


def test_import_and_codecs_need_no_display(tmp_path):
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    script = ("import sys, quillet; p = quillet.load(sys.argv[1]); "
              "quillet.save(sys.argv[2], quillet.outline(p)); print(p.shape)")
    done = subprocess.run([sys.executable, "-c", script, CORPUS / "jpeg" / "pillow_hopper.jpg",
                           tmp_path / "out.jpg"], env=env, capture_output=True, text=True)
    assert (done.returncode, done.stdout) == (0, "(128, 128, 3)\n"), done.stderr
    assert quillet.load(tmp_path / "out.jpg").shape == (128, 128, 3)
