"""Debian's chromium, headless through chromedriver, for the page's tests, benchmark and README
picture. Found on PATH, or where QUILLET_CHROMIUM and QUILLET_CHROMEDRIVER say.

Its background traffic is turned off (this page needs none, and the machines that run the tests
have no network); the sandbox only where chromium cannot have it, as root.
"""
import os
import shutil
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


def chromium_path():
    path = (os.environ.get("QUILLET_CHROMIUM") or shutil.which("chromium")
            or shutil.which("chromium-browser"))
    if not path:
        raise RuntimeError("chromium is not installed (tools/packages.txt has it)")
    return path


class Chromium:
    """A headless chromium with an empty profile of its own; quit() ends it and its driver."""

    def __init__(self, downloads=None, width=1100, height=760):
        self.profile = tempfile.mkdtemp(prefix="quillet-web-profile-")
        options = webdriver.ChromeOptions()
        options.binary_location = chromium_path()
        for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--hide-scrollbars", f"--window-size={width},{height}",
                     "--lang=zh-CN", f"--user-data-dir={self.profile}"):
            options.add_argument(flag)
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        if downloads:
            options.add_experimental_option("prefs", {
                "download.default_directory": str(downloads),
                "download.prompt_for_download": False,
            })
        driver_path = (os.environ.get("QUILLET_CHROMEDRIVER") or shutil.which("chromedriver")
                       or "/usr/bin/chromedriver")
        try:
            self.driver = webdriver.Chrome(service=Service(executable_path=driver_path),
                                           options=options)
        except Exception:
            shutil.rmtree(self.profile, ignore_errors=True)
            raise
        if downloads:
            self.driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                                        {"behavior": "allow", "downloadPath": str(downloads)})

    def quit(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)
