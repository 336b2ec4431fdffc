"""The page in headless Chromium, opened from the disk: the sample picture through the file
input, chains of operations built with the page's controls and run in the page's worker, and
the files it downloads against the native tool's for the same command line; the busy mark and
Stop, the stale mark, typed chains, the command's names, GIF through the browser's decoder, and
the alpha rule: no file without alpha downloads or shows invisible."""

import io
import pathlib
import re
import subprocess
import sys

import numpy as np
import pytest
from PIL import Image
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import browser  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]
SAMPLE = ROOT / "samples" / "sample.bmp"


@pytest.fixture(scope="module")
def page(page_path, tmp_path_factory):
    driver = browser.start(tmp_path_factory.mktemp("chromium"))
    try:
        driver.get(page_path.as_uri())
        browser.wait_for(lambda: driver.execute_script("return document.body.dataset.ready"),
                         what="the module to start")
        driver.find_element(By.ID, "file-input").send_keys(str(SAMPLE))
        browser.wait_for(lambda: "320x240" in driver.find_element(By.ID, "picture-info").text,
                         what="the sample to load")
        yield driver
    finally:
        driver.quit()


def by_id(driver, name):
    return driver.find_element(By.ID, name)


def set_field(element, value):
    if element.tag_name == "select":
        Select(element).select_by_value(value)
    else:
        element.clear()
        element.send_keys(value)


def build_chain(driver, steps, seed=""):
    """Builds the chain with the page's controls: steps is a list of (operation, arguments,
    options), options mapping an option's name to its value, or to True for a switch."""
    for button in driver.find_elements(By.CSS_SELECTOR, '#steps [data-action="remove"]'):
        driver.find_element(By.CSS_SELECTOR, '#steps [data-action="remove"]').click()
    assert driver.find_elements(By.CSS_SELECTOR, "#steps .step") == []
    set_field(by_id(driver, "seed"), seed)
    for index, (name, args, options) in enumerate(steps):
        Select(by_id(driver, "add-op")).select_by_value(name)
        by_id(driver, "add-step").click()
        step = driver.find_element(By.CSS_SELECTOR, f'#steps .step[data-index="{index}"]')
        assert step.get_attribute("data-op") == name
        for i, value in enumerate(args):
            set_field(step.find_element(By.CSS_SELECTOR, f'[data-arg="{i}"]'), value)
        for option, value in options.items():
            step.find_element(By.CSS_SELECTOR, f'input[data-option="{option}"]').click()
            if value is not True:
                set_field(step.find_element(By.CSS_SELECTOR, f'[data-option-value="{option}"]'),
                          value)


def run_page(driver):
    """Runs the chain in the page's worker and waits for the result."""
    by_id(driver, "run").click()
    browser.wait_for(lambda: by_id(driver, "run-time").text or by_id(driver, "error").text,
                     what="the run")
    assert by_id(driver, "error").text == ""
    return by_id(driver, "run-time").text


def native(tool, words, tmp_path, output="out.bmp"):
    out = tmp_path / output
    done = subprocess.run([str(tool), *words, str(SAMPLE), str(out)], capture_output=True,
                          text=True)
    return done, out


CHAINS = [
    ([("patchwork", [], {})], "", ["patchwork"]),
    ([("sample-mode", ["bilinear"], {}), ("rotate", ["30"], {})], "",
     ["sample-mode", "bilinear", "rotate", "30"]),
    ([("blur", ["binomial5"], {})], "", ["blur", "binomial5"]),
    ([("crop", ["200x150+40+30"], {}), ("patchwork", [], {"--tile": "12", "--cover": True}),
      ("flop", [], {})], "7",
     ["--seed", "7", "crop", "200x150+40+30", "patchwork", "--tile", "12", "--cover", "flop"]),
    # Seeded noise draws the same numbers as the native tool on Linux.
    ([("noise", ["0.5"], {}), ("posterize-noise", ["3"], {})], "1",
     ["--seed", "1", "noise", "0.5", "posterize-noise", "3"]),
]


@pytest.mark.parametrize("steps,seed,words", CHAINS, ids=[" ".join(c[2]) for c in CHAINS])
def test_bmp_download_equals_native_tool(page, native_tool, tmp_path, screenshot_path, steps,
                                         seed, words):
    build_chain(page, steps, seed)
    assert by_id(page, "command-line").text == (
        "tesselane " + " ".join(words) + " sample.bmp sample-tesselane.bmp")
    assert run_page(page).endswith(" ms")
    by_id(page, "download-bmp").click()
    name, data = browser.take_download(page)
    assert name.endswith(".bmp")
    done, expected = native(native_tool, words, tmp_path)
    assert done.returncode == 0, done.stderr
    assert data == expected.read_bytes()
    if words == ["patchwork"] and screenshot_path:
        page.save_screenshot(screenshot_path)


def test_png_download_has_the_native_colours(page, native_tool, tmp_path):
    build_chain(page, [("patchwork", [], {"--tile": "30"})])
    run_page(page)
    by_id(page, "download-png").click()
    name, data = browser.take_download(page)
    assert name.endswith(".png")
    png = Image.open(io.BytesIO(data))
    # The sample has no alpha: every alpha 255, as the tool writes its PNG.
    pixels = np.asarray(png.convert("RGBA"))
    assert (pixels[:, :, 3] == 255).all()
    done, expected = native(native_tool, ["patchwork", "--tile", "30"], tmp_path)
    assert done.returncode == 0, done.stderr
    want = np.asarray(Image.open(expected).convert("RGB"))
    assert np.array_equal(pixels[:, :, :3], want)


@pytest.mark.parametrize("steps,words", [
    ([("posterize", ["9"], {})], ["posterize", "9"]),
    ([("patchwork", [], {"--tile": "0"})], ["patchwork", "--tile", "0"]),
    ([("scale", ["100", "100"], {})], ["scale", "100", "100"]),
], ids=["posterize 9", "patchwork --tile 0", "scale 100 100"])
def test_errors_are_the_tool_messages(page, native_tool, tmp_path, steps, words):
    build_chain(page, steps)
    done, _ = native(native_tool, words, tmp_path)
    assert done.returncode != 0
    message = done.stderr.strip()
    # The page names no file: the tool's line without its input's name.
    message = message.replace(f"tesselane: {SAMPLE}: ", "tesselane: ")
    error = by_id(page, "error")
    if words[0] == "scale":
        # Known only once the picture's size is: checked when the chain runs.
        assert error.text == ""
        by_id(page, "run").click()
        browser.wait_for(lambda: error.text, what="the error")
    else:
        assert by_id(page, "run").get_attribute("disabled") is not None
    assert error.text == message


def test_operations_are_the_tool_table(page, native_tool):
    listed = [o.get_attribute("value")
              for o in by_id(page, "add-op").find_elements(By.TAG_NAME, "option")]
    help_text = subprocess.run([str(native_tool), "--help"], capture_output=True,
                               text=True).stdout
    for name in listed:
        assert subprocess.run([str(native_tool), "help", name], capture_output=True).returncode == 0
    assert len(listed) == len(set(listed)) > 20
    assert all(name in help_text for name in listed)


def test_the_page_shows_the_version_of_the_cmake_project(page, native_tool):
    # The one place the version is written; the module has it from the same build.
    version = re.search(r"project\(Tesselane VERSION ([0-9.]+)",
                        (ROOT / "CMakeLists.txt").read_text()).group(1)
    assert by_id(page, "version").text == f"tesselane {version}"
    assert page.execute_script("return window.tesselanePage.api.version") == version
    native = subprocess.run([str(native_tool), "--version"], capture_output=True, text=True)
    assert native.stdout == f"tesselane {version}\n"


def load_sample(page):
    page.execute_script("document.getElementById('picture-info').textContent = ''")
    by_id(page, "load-sample").click()
    browser.wait_for(lambda: by_id(page, "picture-info").text, what="the sample")


def test_sample_button_loads_the_bundled_picture(page):
    load_sample(page)
    assert by_id(page, "picture-info").text == "sample.bmp: 320x240, 230454 bytes"
    assert by_id(page, "before-size").text == "320x240"


def load_in_page(page, path):
    page.execute_script("document.getElementById('picture-info').textContent = ''")
    page.find_element(By.ID, "file-input").send_keys(str(path))
    browser.wait_for(lambda: by_id(page, "picture-info").text or by_id(page, "error").text,
                     what="the picture to load")
    assert by_id(page, "error").text == ""
    rgba = page.execute_script(
        "return Array.from(window.tesselanePage.before.rgba())")
    before = page.execute_script("return window.tesselanePage.before")
    return np.array(rgba, dtype=np.uint8).reshape(before["height"], before["width"], 4)


def test_browser_formats_follow_the_alpha_rule(page, tmp_path):
    build_chain(page, [("flop", [], {})])  # an empty chain shows the tool's refusal
    sample = np.asarray(Image.open(SAMPLE).convert("RGB"))[:60, :80]
    # A file without alpha loads with alpha 0, as a 24-bit BMP does.
    Image.fromarray(sample).save(tmp_path / "rgb.png")
    pixels = load_in_page(page, tmp_path / "rgb.png")
    assert np.array_equal(pixels[:, :, :3], sample)
    assert (pixels[:, :, 3] == 0).all()
    Image.fromarray(sample).save(tmp_path / "photo.jpg", quality=90)
    assert (load_in_page(page, tmp_path / "photo.jpg")[:, :, 3] == 0).all()
    Image.fromarray(sample).save(tmp_path / "lossless.webp", lossless=True)
    pixels = load_in_page(page, tmp_path / "lossless.webp")
    assert np.array_equal(pixels[:, :, :3], sample)
    assert (pixels[:, :, 3] == 0).all()
    # A file with alpha brings it: opaque and clear pixels come exactly.
    alpha = np.where(np.arange(80)[None, :] < 40, 255, 0).repeat(60, axis=0).astype(np.uint8)
    Image.fromarray(np.dstack([sample, alpha])).save(tmp_path / "rgba.png")
    pixels = load_in_page(page, tmp_path / "rgba.png")
    assert np.array_equal(pixels[:, :, 3], alpha)
    assert np.array_equal(pixels[:, :40, :3], sample[:, :40])
    Image.fromarray(np.dstack([sample, alpha])).save(tmp_path / "alpha.webp", lossless=True)
    assert np.array_equal(load_in_page(page, tmp_path / "alpha.webp")[:, :, 3], alpha)


def download_png_alpha(page):
    by_id(page, "download-png").click()
    _, data = browser.take_download(page)
    return np.asarray(Image.open(io.BytesIO(data)).convert("RGBA"))[:, :, 3]


def shown_alpha(page, canvas):
    """The alpha of the page's view in canvas, as drawn."""
    values = page.execute_script(
        "const c = document.getElementById(arguments[0]);"
        "return Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data)",
        canvas)
    return np.array(values, dtype=np.uint8)[3::4]


def test_png_download_keeps_alpha_only_where_it_means_something(page, native_tool, tmp_path):
    sample = np.asarray(Image.open(SAMPLE).convert("RGB"))[:60, :80]
    alpha = np.where(np.arange(80)[None, :] < 30, 255, 0).repeat(60, axis=0).astype(np.uint8)
    Image.fromarray(np.dstack([sample, alpha])).save(tmp_path / "rgba.png")
    Image.fromarray(sample).save(tmp_path / "photo.jpg", quality=90)
    try:
        build_chain(page, [("flop", [], {})])
        # A file with alpha keeps it, as the tool writes PNG; --no-alpha drops it.
        load_in_page(page, tmp_path / "rgba.png")
        run_page(page)
        assert np.array_equal(download_png_alpha(page), alpha[:, ::-1])
        done = subprocess.run([str(native_tool), "flop", str(tmp_path / "rgba.png"),
                               str(tmp_path / "out.png")], capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
        native_alpha = np.asarray(Image.open(tmp_path / "out.png").convert("RGBA"))[:, :, 3]
        assert np.array_equal(native_alpha, alpha[:, ::-1])
        by_id(page, "png-no-alpha").click()
        assert (download_png_alpha(page) == 255).all()
        by_id(page, "png-no-alpha").click()
        by_id(page, "show-alpha").click()
        assert set(shown_alpha(page, "after-canvas")) == {0, 255}
        # A JPEG's alpha 0 is no transparency: the PNG is opaque, and so is the view.
        load_in_page(page, tmp_path / "photo.jpg")
        run_page(page)
        assert (download_png_alpha(page) == 255).all()
        assert (shown_alpha(page, "after-canvas") == 255).all()
        assert (shown_alpha(page, "before-canvas") == 255).all()
    finally:
        if by_id(page, "show-alpha").is_selected():
            by_id(page, "show-alpha").click()
        load_sample(page)


def test_the_command_line_is_safe_to_paste(page):
    load_sample(page)
    Select(by_id(page, "output-format")).select_by_value("bmp")  # a PNG download chose png
    files = " sample.bmp sample-tesselane.bmp"
    build_chain(page, [("resize", ["640x480>"], {})])
    assert by_id(page, "command-line").text == "tesselane resize '640x480>'" + files
    build_chain(page, [("scale", ["50%", "50%"], {})])
    assert by_id(page, "command-line").text == "tesselane scale '50%' '50%'" + files


def test_a_file_that_is_no_picture_is_refused(page, tmp_path):
    (tmp_path / "notes.txt").write_bytes(b"hello")
    page.find_element(By.ID, "file-input").send_keys(str(tmp_path / "notes.txt"))
    browser.wait_for(lambda: by_id(page, "error").text, what="the error")
    assert by_id(page, "error").text == (
        "tesselane: notes.txt: not a picture file")


def test_notes_are_the_tool_remarks(page, native_tool, tmp_path):
    load_sample(page)
    build_chain(page, [("trim", [], {})])
    run_page(page)
    done, _ = native(native_tool, ["trim"], tmp_path)
    assert done.returncode == 0
    remark = done.stderr.strip().replace(f"tesselane: {SAMPLE}: ", "tesselane: ")
    assert remark.startswith("tesselane: trim: no pixel is opaque")
    assert by_id(page, "notes").text == remark
    build_chain(page, [("opaque", [], {}), ("trim", [], {})])
    run_page(page)
    assert not by_id(page, "notes").is_displayed()


def test_a_typed_command_line_becomes_the_steps(page, native_tool, tmp_path):
    load_sample(page)
    words = ["--seed", "3", "crop", "10", "20", "150", "100", "resize", "200x100>",
             "patchwork", "--tile", "9"]
    line = "tesselane --seed 3 crop 10 20 150 100 resize '200x100>' patchwork --tile 9 a.bmp b.bmp"
    Select(by_id(page, "output-format")).select_by_value("bmp")  # a PNG download chose png
    field = by_id(page, "chain-words")
    field.clear()
    field.send_keys(line)
    by_id(page, "use-words").click()
    ops = [s.get_attribute("data-op") for s in page.find_elements(By.CSS_SELECTOR, "#steps .step")]
    assert ops == ["crop", "resize", "patchwork"]
    assert by_id(page, "command-line").text == line.replace("a.bmp b.bmp",
                                                           "sample.bmp sample-tesselane.bmp")
    run_page(page)
    by_id(page, "download-bmp").click()
    _, data = browser.take_download(page)
    done, expected = native(native_tool, words, tmp_path)
    assert done.returncode == 0, done.stderr
    assert data == expected.read_bytes()


def test_a_list_argument_typed_as_its_number_selects_the_word(page):
    load_sample(page)
    field = by_id(page, "chain-words")
    field.clear()
    field.send_keys("blur 5 dither-diffusion 2 --signed")
    by_id(page, "use-words").click()
    kind = page.find_element(By.CSS_SELECTOR, '#steps .step[data-index="0"] [data-arg="0"]')
    assert kind.tag_name == "select" and Select(kind).first_selected_option.text == "binomial5"
    assert by_id(page, "command-line").text.startswith("tesselane blur binomial5 dither-diffusion")


def test_the_command_names_the_files_and_the_output_format(page):
    load_sample(page)
    build_chain(page, [("flip", [], {})])
    assert by_id(page, "command-line").text == "tesselane flip sample.bmp sample-tesselane.bmp"
    Select(by_id(page, "output-format")).select_by_value("png")
    # A PNG carries the picture's alpha by default, as the tool's: no option on the line.
    assert by_id(page, "command-line").text == "tesselane flip sample.bmp sample-tesselane.png"
    by_id(page, "png-no-alpha").click()
    assert by_id(page, "command-line").text == (
        "tesselane --no-alpha flip sample.bmp sample-tesselane.png")
    by_id(page, "png-no-alpha").click()
    Select(by_id(page, "output-format")).select_by_value("bmp")


def test_a_result_is_marked_stale_once_the_chain_changes(page):
    load_sample(page)
    build_chain(page, [("rotate", ["30"], {})])
    stale = by_id(page, "after-stale")
    assert not stale.is_displayed()  # no result yet
    run_page(page)
    assert not stale.is_displayed()
    step = page.find_element(By.CSS_SELECTOR, '#steps .step[data-index="0"]')
    set_field(step.find_element(By.CSS_SELECTOR, '[data-arg="0"]'), "31")
    assert stale.is_displayed()
    assert page.execute_script("return document.body.dataset.stale") == "true"
    set_field(step.find_element(By.CSS_SELECTOR, '[data-arg="0"]'), "30")  # the chain it ran
    assert not stale.is_displayed()
    run_page(page)
    build_chain(page, [("rotate", ["30"], {}), ("flop", [], {})])
    assert stale.is_displayed()


# Seconds of work for the worker: 3200x2400 pixels through a Gaussian rotation and a warp.
SLOW = ["scale", "10", "10", "sample-mode", "gaussian", "rotate", "33", "warp", "polar-same"]


def type_chain(page, words):
    field = by_id(page, "chain-words")
    field.clear()
    field.send_keys(" ".join(words))
    by_id(page, "use-words").click()


def test_a_run_in_the_worker_leaves_the_page_working_and_stops(page, native_tool, tmp_path):
    load_sample(page)
    type_chain(page, SLOW)
    by_id(page, "run").click()
    # The page answers while the worker runs: its controls work, the indicator shows.
    assert page.execute_script("return document.body.dataset.running") == "true"
    assert by_id(page, "busy").is_displayed()
    assert by_id(page, "run").get_attribute("disabled") is not None
    Select(by_id(page, "output-format")).select_by_value("png")
    assert by_id(page, "command-line").text.endswith("sample-tesselane.png")
    Select(by_id(page, "output-format")).select_by_value("bmp")
    by_id(page, "stop").click()
    assert page.execute_script("return document.body.dataset.running") == "false"
    assert not by_id(page, "busy").is_displayed()
    assert by_id(page, "run-time").text == "stopped"
    assert by_id(page, "download-bmp").get_attribute("disabled") is not None
    # A fresh worker takes the next run, which loads the picture again and gives the tool's file.
    type_chain(page, ["rotate", "30"])
    run_page(page)
    by_id(page, "download-bmp").click()
    _, data = browser.take_download(page)
    done, expected = native(native_tool, ["rotate", "30"], tmp_path)
    assert done.returncode == 0, done.stderr
    assert data == expected.read_bytes()


def test_a_long_run_finishes_in_the_worker(page):
    load_sample(page)
    type_chain(page, SLOW)
    by_id(page, "run").click()
    browser.wait_for(lambda: by_id(page, "run-time").text, timeout=300, what="the slow run")
    assert by_id(page, "error").text == ""
    size = by_id(page, "after-size").text
    assert size and by_id(page, "run-time").text.startswith(size + " in ")
    assert page.execute_script("return document.body.dataset.running") == "false"


def test_gif_loads_through_the_browser_decoder(page, tmp_path):
    sample = Image.open(SAMPLE).convert("RGB").crop((0, 0, 80, 60))
    gif = sample.quantize(64)
    gif.save(tmp_path / "picture.gif")
    pixels = load_in_page(page, tmp_path / "picture.gif")
    want = np.asarray(Image.open(tmp_path / "picture.gif").convert("RGB"))
    assert np.array_equal(pixels[:, :, :3], want)
    assert (pixels[:, :, 3] == 0).all()  # no transparent entry: no alpha, as a 24-bit BMP
    assert by_id(page, "picture-info").text.startswith("picture.gif: 80x60")
    # A transparent entry brings alpha.
    clear = gif.copy()
    clear.info["transparency"] = int(np.asarray(gif)[0, 0])
    clear.save(tmp_path / "clear.gif", transparency=clear.info["transparency"])
    alpha = load_in_page(page, tmp_path / "clear.gif")[:, :, 3]
    assert alpha[0, 0] == 0 and (alpha == 255).any()
    assert page.execute_script("return window.tesselanePage.before.hasAlpha()") is True
