"""The documentation site's start page in headless Chromium, opened from file://, saved as a
PNG: python3 .ci/site_screenshot.py SITE_DIR PNG. Fails when the page does not show its title
or when its scripts report an error."""

import pathlib
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "web"))
import browser  # noqa: E402

site = pathlib.Path(sys.argv[1]).resolve()
png = pathlib.Path(sys.argv[2]).resolve()
with tempfile.TemporaryDirectory(prefix="tesselane-site-") as folder:
    driver = browser.start(folder)
    try:
        driver.get((site / "index.html").as_uri())
        browser.wait_for(lambda: driver.execute_script("return document.readyState") == "complete",
                         what="the start page")
        title = driver.title
        assert "Tesselane" in title, title
        errors = [entry for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]
        assert not errors, errors
        driver.save_screenshot(str(png))
    finally:
        driver.quit()
print(f"{png}: the start page, {title!r}")
