"""Headless Chromium through chromedriver, with its profile and downloads in a folder of its own."""

import pathlib
import shutil
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
CHROMEDRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"

# The network is closed here: without these Chromium waits on connections it cannot make.
FLAGS = [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--disable-dev-shm-usage", "--hide-scrollbars",
]


def start(folder, width=1280, height=900):
    """A driver whose browser keeps its profile in folder/profile and downloads to
    folder/downloads."""
    folder = pathlib.Path(folder)
    downloads = folder / "downloads"
    downloads.mkdir(parents=True, exist_ok=True)
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in FLAGS:
        options.add_argument(flag)
    options.add_argument(f"--user-data-dir={folder / 'profile'}")
    options.add_argument(f"--window-size={width},{height}")
    options.add_experimental_option("prefs", {
        "download.default_directory": str(downloads),
        "download.prompt_for_download": False,
    })
    service = Service(CHROMEDRIVER, log_path=str(folder / "chromedriver.log"))
    driver = webdriver.Chrome(service=service, options=options)
    driver.execute_cdp_cmd("Page.setDownloadBehavior",
                           {"behavior": "allow", "downloadPath": str(downloads)})
    # The page itself width x height, whatever room the headless window gives its frame.
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": width, "height": height, "deviceScaleFactor": 1,
                            "mobile": False})
    driver.downloads = downloads
    return driver


def wait_for(condition, timeout=60, what="the page"):
    """Polls condition until it returns something true, which it returns."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out waiting for {what}")
        time.sleep(0.05)


def take_download(driver, timeout=60):
    """The bytes of the one file downloaded, which is then removed."""
    def finished():
        files = [p for p in driver.downloads.iterdir()]
        if len(files) == 1 and not files[0].name.endswith(".crdownload") and files[0].stat().st_size:
            return files[0]
        return None
    path = wait_for(finished, timeout, "the download")
    data = path.read_bytes()
    path.unlink()
    return path.name, data
