#!/usr/bin/env python3
"""The page's figures: the engine modules' size, outline with smoothing on a 12-megapixel
photo-like picture in headless chromium beside the native RunOperation on the same pixels, and
the page's time from the file chosen to the result shown.

    bench/web/bench_web.py [--build build] [--site build-web/site] [--repeats 5]

Needs a native build with bench_web_native (QUILLET_BUILD_BENCH=ON) and the site from
tools/build-web.sh. The browser's result is checked against the native one, byte for byte.
"""
import argparse
import functools
import gzip
import hashlib
import http.server
import pathlib
import statistics
import subprocess
import sys
import tempfile
import threading

import numpy as np
from PIL import Image
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))
import serve_web  # noqa: E402
import web_browser  # noqa: E402

WIDTH, HEIGHT = 4000, 3000
WAIT_SECONDS = 300


class QuietHandler(serve_web.Handler):
    def log_message(self, *args):
        pass


def photo(width, height):
    """Shading, a disc and bars of flat colour, and noise: the benchmarks' photo-like picture."""
    rng = np.random.default_rng(42)
    u = np.linspace(0, 1, width, endpoint=False)[None, :]
    v = np.linspace(0, 1, height, endpoint=False)[:, None]
    r = 200 * u + 30 * np.sin(v * 17) + 0 * v
    g = 80 + 120 * v + 25 * np.cos(u * 23) + 0 * u
    b = 150 - 100 * u * v
    disc = (u - 0.6) ** 2 + (v - 0.4) ** 2 < 0.04
    bars = ((u * 40).astype(int) % 7 == 0) & (v > 0.7)
    rgb = np.stack([r, g, b], axis=-1)
    rgb[disc] = (240, 200, 40)
    rgb[bars] = (20, 20, 20)
    rgb += rng.normal(0, 6, (height, width, 1))
    rgba = np.empty((height, width, 4), np.uint8)
    rgba[..., :3] = np.clip(rgb, 0, 255).round()
    rgba[..., 3] = 255
    return rgba


def sizes(site):
    print("== the engine's files (gzip -9: what a static host sends)")
    for name in sorted(site.glob("quillet-engine-*")):
        data = name.read_bytes()
        print(f"  {name.name:32} {len(data) / 1024:7.1f} KB  gzip {len(gzip.compress(data, 9)) / 1024:6.1f} KB")
    total = sum(len(gzip.compress(p.read_bytes(), 9)) for p in site.glob("quillet-engine-simd.*"))
    print(f"  SIMD module and its loader together, gzip: {total / 1024:.1f} KB (goal: 250 KB)")


def wait_for(driver, events, action):
    driver.execute_script(
        """window.__next = new Promise((resolve) => { for (const name of arguments[0])
               window.addEventListener(name, (e) => resolve({name, detail: e.detail}),
                                       {once: true}); });""", events)
    action()
    return driver.execute_async_script("window.__next.then(arguments[arguments.length - 1]);")


def marks(driver):
    return driver.execute_script(
        "const m = {}; for (const e of performance.getEntriesByType('mark')) m[e.name] = e.startTime;"
        "return m;")


def browser_runs(driver, url, query, png, repeats):
    driver.get(url + query)
    WebDriverWait(driver, WAIT_SECONDS).until(
        lambda d: d.execute_script("return document.body.dataset.engine || ''"))
    loaded = driver.execute_script("return document.body.dataset.engine")
    file_input = driver.find_element(By.ID, "file")
    opened = wait_for(driver, ["quillet-opened", "quillet-failed"],
                      lambda: file_input.send_keys(str(png)))
    assert opened["name"] == "quillet-opened", opened
    driver.find_element(By.ID, "gauss").click()
    outline = driver.find_element(By.ID, "outline")
    undo = driver.find_element(By.ID, "undo")
    kernel, pressed_to_shown = [], []
    first = None
    for i in range(repeats):
        if i:
            wait_for(driver, ["quillet-undone"], undo.click)
        done = wait_for(driver, ["quillet-done", "quillet-failed"], outline.click)
        assert done["name"] == "quillet-done", done
        m = marks(driver)
        if first is None:
            first = m
        kernel.append(done["detail"]["kernelMs"])
        workers = done["detail"]["workers"]
        pressed_to_shown.append(m["quillet-result-shown"] - m["quillet-run-start"])
    digest = driver.execute_async_script(
        """const done = arguments[arguments.length - 1];
           const c = document.getElementById('picture');
           const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
           crypto.subtle.digest('SHA-256', d).then((h) => done(
               [...new Uint8Array(h)].map((b) => b.toString(16).padStart(2, '0')).join('')));""")
    return {
        "engine": loaded,
        "workers": workers,
        "kernel": statistics.median(kernel),
        "pressed_to_shown": statistics.median(pressed_to_shown),
        "chosen_to_shown": first["quillet-picture-shown"] - first["quillet-file-chosen"],
        "digest": digest,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--site", default=str(ROOT / "build-web" / "site"))
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    site = pathlib.Path(args.site)
    native = pathlib.Path(args.build) / "bench" / "web" / "bench_web_native"
    sizes(site)

    with tempfile.TemporaryDirectory(prefix="quillet-web-bench-") as work:
        work = pathlib.Path(work)
        pixels = photo(WIDTH, HEIGHT)
        (work / "photo.rgba").write_bytes(pixels.tobytes())
        Image.fromarray(pixels[..., :3]).save(work / "photo.png", compress_level=1)

        print(f"== outline with smoothing (threshold 50) on {WIDTH} x {HEIGHT}, medians of "
              f"{args.repeats}")
        out = subprocess.run([str(native), str(work / "photo.rgba"), str(WIDTH), str(HEIGHT), "0",
                              "50", "1", str(args.repeats), str(work / "native.rgba")],
                             check=True, capture_output=True, text=True).stdout
        native_ms = {}
        for line in out.splitlines():
            name, ms, kernels = line.split()
            native_ms[name] = float(ms)
            print(f"  {name:28} {float(ms):8.1f} ms   ({kernels} kernels)")
        native_digest = hashlib.sha256((work / "native.rgba").read_bytes()).hexdigest()

        server = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(QuietHandler, directory=str(site)))
        thread = threading.Thread(target=server.serve_forever, daemon=True)
        thread.start()
        browser = None
        try:
            browser = web_browser.Chromium()
            browser.driver.set_script_timeout(WAIT_SECONDS)
            url = f"http://127.0.0.1:{server.server_address[1]}/"
            one = native_ms["native-1-thread-best"]
            every = native_ms["native-all-threads"]
            for query in ("?workers=1", "", "?engine=portable&workers=1"):
                r = browser_runs(browser.driver, url, query, work / "photo.png", args.repeats)
                same = "identical to native" if r["digest"] == native_digest else "DIFFERENT"
                print(f"  chromium, {r['engine']} wasm, {r['workers']} worker(s): "
                      f"{r['kernel']:.1f} ms in the engine (slowest worker), "
                      f"{r['pressed_to_shown']:.1f} ms from the press to the result shown; "
                      f"result {same}")
                print(f"    against native: {r['kernel'] / one:.2f}x one thread, "
                      f"{r['kernel'] / every:.2f}x all threads (engine); "
                      f"{r['pressed_to_shown'] / every:.2f}x all threads (press to shown)")
                print(f"    page: file chosen to picture shown {r['chosen_to_shown']:.0f} ms, "
                      f"then outline pressed to result shown {r['pressed_to_shown']:.0f} ms: "
                      f"{r['chosen_to_shown'] + r['pressed_to_shown']:.0f} ms in all")
        finally:
            if browser:
                browser.quit()
            server.shutdown()
            server.server_close()
            thread.join()


if __name__ == "__main__":
    main()
