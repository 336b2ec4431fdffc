"""Shared by the tests of the Python package: random pictures, and the C++ library's results
for them from tesselane_python_oracle, and the tool. ctest names both (TESSELANE_PYTHON_ORACLE,
TESSELANE_TOOL); elsewhere, with the library's sources around this folder, they are built once
a session with CMake (programs/CMakeLists.txt) into pytest's temporary folder."""

import os
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest

import tesselane


def random_array(width, height, seed):
    """A (height, width, 4) uint8 array of random pixels, the same for the same seed."""
    return np.random.default_rng(seed).integers(0, 256, (height, width, 4), dtype=np.uint8)


def random_image(width, height, seed):
    return tesselane.Image(random_array(width, height, seed))


PROGRAMS = Path(__file__).resolve().parent / "programs"
SOURCE = PROGRAMS.parents[2]  # the top of the clone


def _missing_tools():
    """Why the programs cannot be built here, or None when they can."""
    if not (PROGRAMS / "CMakeLists.txt").is_file() or not (SOURCE / "CMakeLists.txt").is_file():
        return f"the library's sources are not around {PROGRAMS.parent}"
    if not shutil.which("cmake"):
        return "CMake is not installed (Debian: apt-get install cmake)"
    compilers = [os.environ.get("CXX", ""), "c++", "g++", "clang++"]
    if not any(name and shutil.which(name) for name in compilers):
        return "no C++ compiler is installed (Debian: apt-get install g++)"
    return None


@pytest.fixture(scope="session")
def built_programs(tmp_path_factory):
    """The folder that tesselane_python_oracle and the tool are built into, from the sources
    around this folder; skips, saying why, where they cannot be built."""
    why = _missing_tools()
    if why:
        pytest.skip(f"the C++ programs the tests compare with cannot be built: {why}")
    build = tmp_path_factory.mktemp("programs")
    configure = ["cmake", "-S", str(PROGRAMS), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                 "-DTESSELANE_BUILD_MODULE=OFF", "-DTESSELANE_BUILD_TOOL=ON"]
    if shutil.which("ninja"):
        configure += ["-G", "Ninja"]
    steps = [configure, ["cmake", "--build", str(build), "--parallel", "2", "--target",
                         "tesselane_python_oracle", "tesselane_tool"]]
    for step in steps:
        done = subprocess.run(step, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if done.returncode != 0:
            pytest.fail(f"{' '.join(step)} failed:\n{done.stdout[-4000:]}", pytrace=False)
    return build / "bin"


def _program(request, variable, name):
    """The program the variable names; else, outside ctest, the one built from the sources."""
    program = os.environ.get(variable)
    if program:
        return program
    if os.environ.get("TESSELANE_PYTHON_ORACLE"):  # ctest, in a build without this program
        pytest.skip(f"{variable} is not set: this build has no {name}")
    return str(request.getfixturevalue("built_programs") / name)


@pytest.fixture
def tool_program(request):
    """The path of the command-line tool, tesselane."""
    return _program(request, "TESSELANE_TOOL", "tesselane")


@pytest.fixture
def oracle(request, tmp_path):
    """oracle(image, operation, *args, mode=None, seed=None): what the C++ library makes of
    image, as a (height, width, 4) array."""
    program = _program(request, "TESSELANE_PYTHON_ORACLE", "tesselane_python_oracle")

    def run(image, operation, *args, mode=None, seed=None):
        source = tmp_path / "in.raw"
        result = tmp_path / "out.raw"
        source.write_bytes(np.asarray(image).tobytes())
        command = [program, str(source), str(image.width), str(image.height), str(result)]
        if mode is not None:
            command += ["--mode", str(int(mode))]
        if seed is not None:
            command += ["--seed", str(seed)]
        command += [operation, *map(str, args)]
        subprocess.run(command, check=True)
        data = result.read_bytes()
        width = int.from_bytes(data[0:4], "little")
        height = int.from_bytes(data[4:8], "little")
        return np.frombuffer(data[8:], dtype=np.uint8).reshape(height, width, 4)

    return run
