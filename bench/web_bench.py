#!/usr/bin/python3
"""The page's figures: the patchwork and a 5x5 blur of a 12 MP picture (4000 x 3000, made by
bench/make_photo.py) run in headless Chromium through the page's JavaScript API, timed with
performance.now() around each run (the copy of the picture that every run makes included;
loading and drawing not). Then the page's own Run of a slow chain (sample-mode gaussian rotate
33 warp polar-same), which goes to its worker: the run's time, and the longest the page's
main thread went without answering a 10 ms timer meanwhile (a page that ran the chain itself
would not answer for the whole run).

    bench/web_bench.py BUILD_WASM_DIR [--runs N]

The page is BUILD_WASM_DIR/web/index.html, opened from the disk; the picture, the browser's
profile and everything else live in a temporary folder. Prints the median and the runs of each
chain in milliseconds. Needs Chromium, chromedriver, python3-selenium, numpy and Pillow.
"""

import argparse
import pathlib
import statistics
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "web"))
import browser  # noqa: E402

CHAINS = [["patchwork"], ["blur", "5"]]
SLOW = "sample-mode gaussian rotate 33 warp polar-same"


def page_run(driver):
    """The page's Run of SLOW through its worker: (the run's ms, the longest main-thread gap)."""
    field = driver.find_element("id", "chain-words")
    field.clear()
    field.send_keys(SLOW)
    driver.find_element("id", "use-words").click()
    driver.execute_script("""
        const page = window.tesselanePage;
        page.gap = 0;
        let last = performance.now();
        page.ticker = setInterval(() => {
          const now = performance.now();
          page.gap = Math.max(page.gap, now - last);
          last = now;
        }, 10);
        document.getElementById('run-time').textContent = '';
        document.getElementById('run').click();""")
    browser.wait_for(lambda: driver.find_element("id", "run-time").text, timeout=600,
                     what="the page's run")
    gap = driver.execute_script("""
        const page = window.tesselanePage;
        clearInterval(page.ticker);
        return page.gap;""")
    return float(driver.find_element("id", "run-time").get_attribute("data-ms")), gap


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    page = (pathlib.Path(args.build) / "web" / "index.html").resolve()
    with tempfile.TemporaryDirectory() as folder:
        picture = pathlib.Path(folder) / "photo.bmp"
        subprocess.run([sys.executable, str(ROOT / "bench" / "make_photo.py"), str(picture)],
                       check=True)
        driver = browser.start(pathlib.Path(folder) / "chromium")
        try:
            driver.get(page.as_uri())
            browser.wait_for(lambda: driver.execute_script("return document.body.dataset.ready"))
            driver.find_element("id", "file-input").send_keys(str(picture))
            browser.wait_for(lambda: "4000x3000" in driver.find_element("id", "picture-info").text,
                             timeout=300, what="the picture to load")
            for words in CHAINS:
                times = driver.execute_script("""
                    const [words, runs] = arguments;
                    const page = window.tesselanePage;
                    const times = [];
                    for (let i = 0; i < runs; ++i) {
                      const start = performance.now();
                      const result = page.api.run(page.before, words);
                      times.push(performance.now() - start);
                      result.free();
                    }
                    return times;""", words, args.runs)
                print(f"browser {' '.join(words)}: median {statistics.median(times):.0f} ms "
                      f"({', '.join(f'{t:.0f}' for t in times)})")
            took, gap = page_run(driver)
            print(f"page Run {SLOW}: {took:.0f} ms in the worker; the page's longest "
                  f"unanswered stretch meanwhile {gap:.0f} ms")
            print("browser:", driver.capabilities.get("browserVersion", "?"))
        finally:
            driver.quit()


if __name__ == "__main__":
    main()
