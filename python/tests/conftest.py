"""Shared by the tests of the Python package: random pictures, and the C++ library's results
for them from tesselane_python_oracle (TESSELANE_PYTHON_ORACLE names it; ctest sets it)."""

import os
import subprocess

import numpy as np
import pytest

import tesselane


def random_array(width, height, seed):
    """A (height, width, 4) uint8 array of random pixels, the same for the same seed."""
    return np.random.default_rng(seed).integers(0, 256, (height, width, 4), dtype=np.uint8)


def random_image(width, height, seed):
    return tesselane.Image(random_array(width, height, seed))


@pytest.fixture
def oracle(tmp_path):
    """oracle(image, operation, *args, mode=None, seed=None): what the C++ library makes of
    image, as a (height, width, 4) array."""
    program = os.environ.get("TESSELANE_PYTHON_ORACLE")
    if not program:
        pytest.skip("TESSELANE_PYTHON_ORACLE is not set (ctest sets it)")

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
