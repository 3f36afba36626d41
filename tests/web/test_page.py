"""The page in headless chromium against quillet-batch: the same pictures, the same buttons, the
same pixels."""

import struct
import zlib

import numpy as np
import pytest
from PIL import Image

from conftest import RUNS, Page, assert_same_pixels, batch_result, photo_like, run_and_compare


@pytest.mark.parametrize("name", ["photo", "alpha", "grey", "one", "square", "row", "column",
                                  "palette", "palette-alpha", "grey-alpha", "bilevel", "deep",
                                  "deep-grey", "interlaced"])
def test_buttons_give_the_batch_commands_pixels(page, pictures, tmp_path, name):
    opened = page.choose_file(pictures[name])
    assert opened["name"] == "quillet-opened", opened
    runs = RUNS if name in ("photo", "alpha", "palette") else RUNS[:4]
    run_and_compare(page, pictures[name], tmp_path, runs)


def test_a_dropped_picture_opens_and_runs(page, pictures, tmp_path):
    opened = page.drop_file(pictures["photo"])
    assert opened["name"] == "quillet-opened", opened
    assert opened["detail"] == {"width": 61, "height": 47}
    run_and_compare(page, pictures["photo"], tmp_path, RUNS[1:2])


def test_the_download_holds_the_result(page, pictures, downloads, tmp_path):
    page.choose_file(pictures["alpha"])
    page.set_outline(40, True)
    page.press("outline")
    page.press("opening")
    page.expect("quillet-saved")
    page.driver.find_element("id", "save").click()
    saved = page.await_event()["detail"]["name"]
    assert saved == "alpha-quillet.png"
    target = downloads / saved
    # The download is written by the browser's own process: wait for the finished file.
    page.wait(lambda d: target.exists() and not any(downloads.glob("*.crdownload")))
    with Image.open(target) as image:
        assert image.format == "PNG"
        got = image.convert("RGBA")
    assert_same_pixels(got, batch_result(pictures["alpha"], ["outline", "opening"], 40, True,
                                         tmp_path), "downloaded PNG")


def test_a_jpeg_is_worked_on_the_browsers_own_pixels(page, tmp_path):
    # The browser's JPEG decoder may round otherwise than libjpeg-turbo, so the reference is
    # quillet-batch on the pixels the page decoded, saved losslessly.
    source = tmp_path / "photo.jpg"
    photo_like((57, 41), "RGB", seed=9).save(source, quality=80)
    assert page.choose_file(source)["name"] == "quillet-opened"
    decoded = tmp_path / "decoded.png"
    page.shown().convert("RGB").save(decoded)
    run_and_compare(page, decoded, tmp_path, RUNS[:3])


def test_the_portable_engine_gives_the_same_pixels(browser, site, pictures, tmp_path):
    page = Page(browser, site)
    page.load()
    # Debian's chromium has WebAssembly SIMD; the page picks that module by itself.
    assert page.engine() == "simd"
    page.load("?engine=portable")
    assert page.engine() == "portable"
    page.choose_file(pictures["photo"])
    run_and_compare(page, pictures["photo"], tmp_path, RUNS[:5])
    page.load()


def huge_png(path, width, height):
    """A real, valid grey PNG of that size: zero rows deflate to almost nothing."""
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    compressor = zlib.compressobj(9)
    row = bytes(width + 1)
    data = b"".join(compressor.compress(row) for _ in range(height)) + compressor.flush()
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height,
                     8, 0, 0, 0, 0)) + chunk(b"IDAT", data) + chunk(b"IEND", b""))


def test_refusals_say_why_and_keep_the_picture(page, pictures, tmp_path):
    page.choose_file(pictures["photo"])
    page.press("closing")
    before = page.shown().tobytes()

    large = tmp_path / "large.png"
    huge_png(large, 8100, 8000)
    failed = page.choose_file(large)
    assert failed["name"] == "quillet-failed"
    assert failed["detail"]["text"] == ("图片“large.png”有 8100 × 8000 像素，"
                                         "超出了此页面能处理的 6400 万像素。")
    assert page.message() == failed["detail"]["text"]
    page.dismiss_message()

    broken = tmp_path / "broken.png"
    broken.write_bytes(pictures["photo"].read_bytes()[:60])
    failed = page.choose_file(broken)
    assert failed["detail"]["text"] == "无法将文件“broken.png”作为图片打开。"
    page.dismiss_message()

    # The picture, its undo copy and the buttons are as they were.
    assert page.shown().tobytes() == before
    assert page.driver.execute_script("return document.body.dataset.undo") == "1"
    page.undo()
    assert_same_pixels(page.shown(), Image.open(pictures["photo"]).convert("RGBA"), "undone")


def test_a_large_picture_is_shared_between_workers(page, tmp_path):
    # Past a megapixel a worker each: the bands meet in the middle of the picture, where each
    # worker reads the rows of its neighbour's band.
    rng = np.random.default_rng(3)
    width, height = 1901, 1111
    y, x = np.mgrid[0:height, 0:width]
    rgb = np.stack([x * 255 // width, y * 255 // height, (x ^ y) & 255], axis=-1)
    rgb = np.clip(rgb + rng.integers(-60, 61, (height, width, 3)), 0, 255).astype(np.uint8)
    rgb[rng.random((height, width)) < 0.05] = 0
    source = tmp_path / "large.png"
    Image.fromarray(rgb).save(source, compress_level=1)
    assert page.choose_file(source)["name"] == "quillet-opened"
    page.driver.execute_script(
        """window.__progress = [];
           window.addEventListener('quillet-progress', (e) => window.__progress.push(e.detail.done));""")
    for operations, threshold, gauss in [(["outline"], 45, True), (["closing"], 50, False)]:
        page.set_outline(threshold, gauss)
        for op in operations:
            done = page.press(op)
            assert done["workers"] >= 2
            # Each worker reports each of its stripes: the bar moves on to the end.
            progress = page.driver.execute_script("return window.__progress.splice(0)")
            assert len(progress) >= 4 and progress == sorted(progress) and progress[-1] == 1, progress
        assert_same_pixels(page.shown(), batch_result(source, operations, threshold, gauss,
                                                      tmp_path), f"{operations} in bands")
        page.undo()


def test_cancel_leaves_the_picture_and_the_next_run_works(page, pictures, tmp_path):
    page.choose_file(pictures["photo"])
    before = page.shown().tobytes()
    # Both presses in one task of the page, so that the run cannot end before 取消 is pressed.
    page.expect("quillet-cancelled", "quillet-done", "quillet-failed")
    page.driver.execute_script("document.getElementById('outline').click();"
                               "document.getElementById('cancel').click();")
    assert page.await_event()["name"] == "quillet-cancelled"
    assert page.shown().tobytes() == before
    assert page.driver.execute_script("return document.body.dataset.undo") == "0"
    # The workers started afresh run the next press as ever.
    run_and_compare(page, pictures["photo"], tmp_path, RUNS[1:2])
