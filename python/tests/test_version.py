"""The package's version is the CMake project's: __version__ is compiled in from it, and an
installed package's metadata (setup.py reads CMakeLists.txt) says the same."""

import importlib.metadata
import pathlib
import re

import pytest

import tesselane

CMAKE_LISTS = pathlib.Path(__file__).resolve().parents[2] / "CMakeLists.txt"


def cmake_version():
    found = re.search(r"project\(Tesselane VERSION ([0-9.]+)", CMAKE_LISTS.read_text())
    assert found, f"no project(Tesselane VERSION ...) in {CMAKE_LISTS}"
    return found.group(1)


def test_version_is_the_cmake_project_version():
    assert tesselane.__version__ == cmake_version()
    assert re.fullmatch(r"\d+\.\d+\.\d+", tesselane.__version__)


def test_installed_metadata_has_the_same_version():
    try:
        distribution = importlib.metadata.distribution("tesselane")
    except importlib.metadata.PackageNotFoundError:
        pytest.skip("tesselane is imported from a build tree, not installed")
    imported = pathlib.Path(tesselane.__file__).resolve()
    if pathlib.Path(distribution.locate_file("tesselane/__init__.py")).resolve() != imported:
        pytest.skip(f"the installed distribution is not the imported {imported}")
    assert distribution.version == cmake_version()
