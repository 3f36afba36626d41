"""What the page's browser tests share: the site served on 127.0.0.1 by Python's http.server,
Debian's chromium driven headless through chromedriver, and quillet-batch as the reference.

Every wait is for an event or a condition, bounded; every process started here is stopped here.
"""

import base64
import functools
import http.server
import io
import os
import pathlib
import random
import struct
import subprocess
import sys
import threading
import zlib

import pytest
from PIL import Image
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))
import serve_web  # noqa: E402  (tools/serve_web.py)
import web_browser  # noqa: E402  (tools/web_browser.py)

# Bounds of the waits: far beyond what a busy machine needs, short of a hung test.
WAIT_SECONDS = 120


def site_dir():
    site = os.environ.get("QUILLET_WEB_SITE")
    if not site:
        pytest.fail("QUILLET_WEB_SITE must name the built site (CTest sets it)")
    return pathlib.Path(site)


def batch_exe():
    exe = os.environ.get("QUILLET_BATCH")
    if not exe:
        pytest.fail("QUILLET_BATCH must name the built quillet-batch (CTest sets it)")
    return exe


class Site:
    """The site on a free port of 127.0.0.1, counting the requests that reach it."""

    def __init__(self):
        self.requests = []
        site = self

        class Counting(serve_web.Handler):
            def log_message(self, *args):
                site.requests.append(self.path)

        self.server = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(Counting, directory=str(site_dir())))
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.running = True

    def stop(self):
        if self.running:
            self.running = False
            self.server.shutdown()
            self.server.server_close()
            self.thread.join()


class Browser(web_browser.Chromium):
    def __init__(self, downloads):
        super().__init__(downloads)
        self.driver.set_script_timeout(WAIT_SECONDS)


class Page:
    """The page as a user works it, and what it shows read back."""

    def __init__(self, browser, site):
        self.driver = browser.driver
        self.site = site

    def load(self, query=""):
        self.driver.get(self.site.url + query)
        # The worker reports which engine it loaded once the module is ready.
        self.wait(lambda d: d.execute_script("return document.body.dataset.engine || ''"))

    def engine(self):
        return self.driver.execute_script("return document.body.dataset.engine")

    def wait(self, condition):
        return WebDriverWait(self.driver, WAIT_SECONDS).until(condition)

    def expect(self, *events):
        """Arms a listener for the first of the page's events; await_event() returns it."""
        self.driver.execute_script(
            """window.__quilletNext = new Promise((resolve) => {
                   for (const name of arguments[0])
                       window.addEventListener(name, (e) => resolve({name, detail: e.detail}),
                                               {once: true});
               });""", list(events))

    def await_event(self):
        return self.driver.execute_async_script(
            "window.__quilletNext.then(arguments[arguments.length - 1]);")

    def choose_file(self, path):
        """Opens a file through the file input, as the Open button's dialog would."""
        self.expect("quillet-opened", "quillet-failed")
        self.driver.find_element(By.ID, "file").send_keys(str(path))
        return self.await_event()

    def drop_file(self, path, type_="image/png"):
        """Drops a file on the view, as a file manager would."""
        data = base64.b64encode(pathlib.Path(path).read_bytes()).decode()
        self.expect("quillet-opened", "quillet-failed")
        self.driver.execute_script(
            """const [data, name, type] = arguments;
               const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
               const transfer = new DataTransfer();
               transfer.items.add(new File([bytes], name, {type}));
               const view = document.getElementById('view');
               for (const kind of ['dragenter', 'dragover', 'drop'])
                   view.dispatchEvent(new DragEvent(kind, {dataTransfer: transfer,
                                                           bubbles: true, cancelable: true}));""",
            data, pathlib.Path(path).name, type_)
        return self.await_event()

    def set_outline(self, threshold, gauss):
        slider = self.driver.find_element(By.ID, "threshold")
        self.driver.execute_script(
            "arguments[0].value = arguments[1];"
            "arguments[0].dispatchEvent(new Event('input', {bubbles: true}));"
            "arguments[0].dispatchEvent(new Event('change', {bubbles: true}));",
            slider, str(threshold))
        box = self.driver.find_element(By.ID, "gauss")
        if box.is_selected() != gauss:
            box.click()

    def press(self, button_id):
        """Clicks an operation button and waits for its run to end."""
        self.expect("quillet-done", "quillet-failed")
        self.driver.find_element(By.ID, button_id).click()
        event = self.await_event()
        assert event["name"] == "quillet-done", event
        return event["detail"]

    def undo(self):
        self.expect("quillet-undone")
        self.driver.find_element(By.ID, "undo").click()
        self.await_event()

    def message(self):
        return self.driver.execute_script("return document.body.dataset.message || ''")

    def dismiss_message(self):
        self.driver.find_element(By.ID, "message-ok").click()

    def shown(self):
        """The picture as the canvas shows it, as an RGBA PIL image."""
        width, height, data = self.driver.execute_script(
            """const c = document.getElementById('picture');
               const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
               let s = '';
               for (let i = 0; i < d.length; i += 0x8000)
                   s += String.fromCharCode.apply(null, d.subarray(i, i + 0x8000));
               return [c.width, c.height, btoa(s)];""")
        return Image.frombytes("RGBA", (width, height), base64.b64decode(data))


def batch_result(source, operations, threshold, gauss, folder):
    """quillet-batch's result for the file, written into the folder, as an RGBA PIL image."""
    out = pathlib.Path(folder) / (pathlib.Path(source).stem + "-batch.png")
    args = [batch_exe()]
    for op in operations:
        args.append({"outline": "--outline", "opening": "--open", "closing": "--close"}[op])
    args += ["--threshold", str(threshold)]
    if gauss:
        args.append("--gauss")
    args += [str(source), str(out)]
    done = subprocess.run(args, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    with Image.open(out) as image:
        return image.convert("RGBA")


def png_bytes(image):
    buffer = io.BytesIO()
    image.save(buffer, "PNG")
    return buffer.getvalue()


def photo_like(size, mode, seed):
    """Smooth shading, hard-edged blocks and noise: edges of every strength, specks both ways."""
    rng = random.Random(seed)
    width, height = size
    channels = {"RGB": 3, "RGBA": 4, "L": 1}[mode]
    data = bytearray()
    blocks = [(rng.randrange(width), rng.randrange(height), rng.randrange(1, 12),
               rng.randrange(1, 12), [rng.randrange(256) for _ in range(3)]) for _ in range(6)]
    for y in range(height):
        for x in range(width):
            colour = [(x * 255) // max(width - 1, 1), (y * 255) // max(height - 1, 1),
                      ((x + y) * 97) % 256]
            for bx, by, bw, bh, c in blocks:
                if bx <= x < bx + bw and by <= y < by + bh:
                    colour = list(c)
            colour = [max(0, min(255, v + rng.randrange(-40, 41))) for v in colour]
            if rng.random() < 0.08:
                colour = [0, 0, 0] if rng.random() < 0.5 else [255, 255, 255]
            if mode == "L":
                data.append(colour[1])
            else:
                data.extend(colour)
                if mode == "RGBA":
                    data.append(rng.choice([0, 1, 77, 128, 254, 255, 255, 255]))
    assert len(data) == width * height * channels
    return Image.frombytes(mode, size, bytes(data))


def write_png(path, width, height, colour_type, depth, samples, interlaced=False):
    """A PNG written sample by sample (PIL writes neither 16-bit colour nor Adam7): `samples`
    holds each pixel's channels in order, big-endian for 16 bits."""
    channels = {0: 1, 2: 3, 4: 2, 6: 4}[colour_type]
    pixel_bytes = channels * depth // 8

    def filtered(kind, line, previous):
        out = bytearray([kind])
        for i, x in enumerate(line):
            a = line[i - pixel_bytes] if i >= pixel_bytes else 0
            b = previous[i]
            c = previous[i - pixel_bytes] if i >= pixel_bytes else 0
            p = a + b - c
            paeth = min((abs(p - a), 0, a), (abs(p - b), 1, b), (abs(p - c), 2, c))[2]
            out.append((x - [0, a, b, (a + b) // 2, paeth][kind]) & 0xFF)
        return out

    def rows_of(columns, rows):
        # Every filter type in turn, row by row.
        out = bytearray()
        previous = bytes(len(columns) * pixel_bytes)
        for n, y in enumerate(rows):
            line = bytearray()
            for x in columns:
                at = (y * width + x) * pixel_bytes
                line += samples[at:at + pixel_bytes]
            out += filtered(n % 5, line, previous)
            previous = line
        return out

    if interlaced:
        raw = bytearray()
        for x0, y0, dx, dy in [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4),
                               (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]:
            columns, rows = range(x0, width, dx), range(y0, height, dy)
            if len(columns) and len(rows):
                raw += rows_of(columns, rows)
    else:
        raw = rows_of(range(width), range(height))

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, int(interlaced))
    pathlib.Path(path).write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                                   chunk(b"IDAT", zlib.compress(bytes(raw), 9)) +
                                   chunk(b"IEND", b""))


@pytest.fixture(scope="module")
def pictures(tmp_path_factory):
    """Small PNGs of every kind the page reads itself, from the photo-like pattern."""
    folder = tmp_path_factory.mktemp("pictures")
    made = {}
    for name, size, mode in [("photo", (61, 47), "RGB"), ("alpha", (40, 33), "RGBA"),
                             ("grey", (23, 19), "L"), ("one", (1, 1), "RGB"),
                             ("square", (2, 2), "RGB"), ("row", (3, 1), "RGB"),
                             ("column", (1, 3), "RGB")]:
        path = folder / f"{name}.png"
        photo_like(size, mode, seed=len(made) + 1).save(path)
        made[name] = path
    # A colour table without black or white: the operations write the nearest colours.
    colours = photo_like((29, 21), "RGB", seed=11)
    palette = colours.quantize(6, dither=Image.Dither.NONE)
    palette.save(folder / "palette.png")
    made["palette"] = folder / "palette.png"
    palette.save(folder / "palette-alpha.png", transparency=2)
    made["palette-alpha"] = folder / "palette-alpha.png"
    photo_like((17, 15), "RGBA", seed=12).convert("LA").save(folder / "grey-alpha.png")
    made["grey-alpha"] = folder / "grey-alpha.png"
    photo_like((26, 18), "L", seed=13).convert("1", dither=Image.Dither.NONE).save(
        folder / "bilevel.png")
    made["bilevel"] = folder / "bilevel.png"
    # 16-bit samples, one of them interlaced: the low byte must be narrowed as Qt narrows it.
    rng = random.Random(14)
    rgba8 = photo_like((19, 13), "RGBA", seed=15).tobytes()
    deep = bytearray()
    for value in rgba8:
        deep += struct.pack(">H", value * 257 + rng.randrange(-200, 201) if 0 < value < 255
                            else value * 257)
    write_png(folder / "deep.png", 19, 13, 6, 16, deep, interlaced=True)
    made["deep"] = folder / "deep.png"
    grey8 = photo_like((21, 11), "L", seed=16).tobytes()
    write_png(folder / "deep-grey.png", 21, 11, 0, 16,
              b"".join(struct.pack(">H", v * 256 + rng.randrange(256)) for v in grey8))
    made["deep-grey"] = folder / "deep-grey.png"
    write_png(folder / "interlaced.png", 33, 27, 2, 8,
              photo_like((33, 27), "RGB", seed=17).tobytes(), interlaced=True)
    made["interlaced"] = folder / "interlaced.png"
    return made


# Each run: the buttons pressed in order, with the panel's settings while they are pressed.
RUNS = [
    (["outline"], 50, False),
    (["outline"], 30, True),
    (["opening"], 50, False),
    (["closing"], 50, False),
    (["outline", "opening", "closing"], 70, True),
    (["closing", "outline"], 0, False),
    (["outline"], 100, True),
]

BUTTONS = {"outline": "outline", "opening": "opening", "closing": "closing"}


def assert_same_pixels(shown, expected, what):
    assert shown.size == expected.size, what
    if shown.tobytes() != expected.tobytes():
        diff = [(i % shown.size[0], i // shown.size[0])
                for i, (a, b) in enumerate(zip(shown.getdata(), expected.getdata())) if a != b]
        pytest.fail(f"{what}: {len(diff)} pixels differ, first at {diff[:5]}")


def run_and_compare(page, source, tmp_path, runs=RUNS):
    """Runs each sequence of buttons, compares with quillet-batch, then undoes it all."""
    for operations, threshold, gauss in runs:
        page.set_outline(threshold, gauss)
        for op in operations:
            page.press(BUTTONS[op])
        expected = batch_result(source, operations, threshold, gauss, tmp_path)
        assert_same_pixels(page.shown(), expected,
                           f"{source.name} {operations} threshold {threshold} gauss {gauss}")
        # Undo takes every run back, so the next one starts from the picture as opened.
        for _ in operations:
            page.undo()
    assert page.driver.execute_script("return document.body.dataset.undo") == "0"


@pytest.fixture(scope="module")
def site():
    served = Site()
    yield served
    served.stop()


@pytest.fixture(scope="module")
def downloads(tmp_path_factory):
    return tmp_path_factory.mktemp("downloads")


@pytest.fixture(scope="module")
def browser(downloads):
    started = Browser(downloads)
    yield started
    started.quit()


@pytest.fixture(scope="module")
def page(browser, site):
    opened = Page(browser, site)
    opened.load()
    return opened
