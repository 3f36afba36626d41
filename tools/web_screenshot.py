#!/usr/bin/env python3
"""The page in headless chromium with a picture outlined, as a PNG for the README.

    web_screenshot.py SITE PICTURE OUT.png

Serves SITE on 127.0.0.1 for the time it takes, opens PICTURE through the page's file input,
ticks gauss, sets the slider to 40, presses 勾勒轮廓, drags the panel beside the picture and takes
the shot once the result is shown.
"""
import functools
import http.server
import pathlib
import sys
import threading

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import serve_web  # noqa: E402
import web_browser  # noqa: E402

WAIT_SECONDS = 120


class QuietHandler(serve_web.Handler):
    def log_message(self, *args):
        pass


def wait_for(driver, events, action):
    """Runs the action and waits, at most WAIT_SECONDS, for the first of the page's events."""
    driver.execute_script(
        """window.__next = new Promise((resolve) => { for (const name of arguments[0])
               window.addEventListener(name, (e) => resolve(name), {once: true}); });""", events)
    action()
    return driver.execute_async_script("window.__next.then(arguments[arguments.length - 1]);")


def main():
    site, picture, out = sys.argv[1:4]
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(QuietHandler, directory=site))
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    browser = None
    try:
        browser = web_browser.Chromium(width=900, height=600)
        driver = browser.driver
        driver.set_script_timeout(WAIT_SECONDS)
        driver.get(f"http://127.0.0.1:{server.server_address[1]}/")
        WebDriverWait(driver, WAIT_SECONDS).until(
            lambda d: d.execute_script("return document.body.dataset.engine || ''"))
        file_input = driver.find_element(By.ID, "file")
        opened = wait_for(driver, ["quillet-opened", "quillet-failed"],
                          lambda: file_input.send_keys(str(pathlib.Path(picture).resolve())))
        assert opened == "quillet-opened", opened
        driver.execute_script("document.getElementById('threshold').value = '40';")
        driver.find_element(By.ID, "gauss").click()
        outline = driver.find_element(By.ID, "outline")
        done = wait_for(driver, ["quillet-done", "quillet-failed"], outline.click)
        assert done == "quillet-done", done
        # The panel dragged by its body to the right of the picture, so that both show whole.
        panel = driver.find_element(By.ID, "panel")
        ActionChains(driver).move_to_element_with_offset(panel, -panel.size["width"] // 2 + 6,
                                                         -panel.size["height"] // 2 + 6) \
            .click_and_hold().move_by_offset(500, 40).release().perform()
        # Nothing hovered or focused: the shot shows the page at rest.
        driver.execute_script("document.activeElement.blur();")
        driver.save_screenshot(out)
    finally:
        if browser:
            browser.quit()
        server.shutdown()
        server.server_close()
        thread.join()


if __name__ == "__main__":
    main()
