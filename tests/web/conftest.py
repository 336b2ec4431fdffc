"""Options of the page's browser test: where the WebAssembly build and the native tool are."""

import os
import pathlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


def pytest_addoption(parser):
    parser.addoption("--wasm-build", default=os.environ.get("TESSELANE_WASM_BUILD",
                                                             str(ROOT / "build-wasm")),
                     help="the WebAssembly build folder whose web/ holds the page")
    parser.addoption("--native-tool", default=os.environ.get("TESSELANE_NATIVE_TOOL",
                                                              str(ROOT / "build/tools/tesselane")),
                     help="the native tool, whose files the page's must equal")
    parser.addoption("--screenshot", default=os.environ.get("TESSELANE_SCREENSHOT"),
                     help="where to save a screenshot of the page after a patchwork run")


@pytest.fixture(scope="session")
def page_path(request):
    path = pathlib.Path(request.config.getoption("--wasm-build")).resolve() / "web" / "index.html"
    if not path.is_file():
        pytest.fail(f"{path} is missing: build the target tesselane_web first")
    return path


@pytest.fixture(scope="session")
def native_tool(request):
    path = pathlib.Path(request.config.getoption("--native-tool")).resolve()
    if not os.access(path, os.X_OK):
        pytest.fail(f"{path} is missing: build the native tool first")
    return path


@pytest.fixture(scope="session")
def screenshot_path(request):
    return request.config.getoption("--screenshot")
