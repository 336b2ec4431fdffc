"""The Python package tesselane: scikit-build runs the project's CMake with the Python
extension on and the C++ parts it does not need off, and installs the extension and its type
stubs into the package (python/tesselane). See pyproject.toml for how to install it."""

import re
from pathlib import Path

from skbuild import setup

HERE = Path(__file__).resolve().parent
# The version is the CMake project's, written once in CMakeLists.txt; the extension's
# __version__ is compiled in from the same line.
VERSION = re.search(r"project\(Tesselane VERSION ([0-9.]+)",
                    (HERE / "CMakeLists.txt").read_text()).group(1)

setup(
    name="tesselane",
    version=VERSION,
    description="Image effects on RGBA pictures as numpy arrays: patchwork, tone, dithering, "
                "filters, geometry; BMP, PNG, JPEG, WebP, GIF, TIFF, HEIF and AVIF",
    long_description=(HERE / "python" / "README.md").read_text(encoding="utf-8"),
    long_description_content_type="text/markdown",
    packages=["tesselane"],
    package_dir={"": "python"},
    package_data={"tesselane": ["py.typed", "__init__.pyi"]},
    cmake_source_dir=".",
    cmake_install_dir="python/tesselane",
    cmake_args=[
        "-DCMAKE_BUILD_TYPE=Release",
        "-DTESSELANE_BUILD_PYTHON=ON",
        "-DTESSELANE_PYTHON_INSTALL_DIR=.",
        "-DTESSELANE_FORMATS=ON",
        "-DTESSELANE_BUILD_TESTS=OFF",
        "-DTESSELANE_BUILD_TOOL=OFF",
        "-DTESSELANE_BUILD_MODULE=OFF",
        "-DTESSELANE_INSTALL=OFF",
    ],
    python_requires=">=3.8",
    install_requires=["numpy"],
    # tesselane.dask: pictures larger than memory and collections of files on a Dask cluster.
    extras_require={"dask": ["dask[array]", "distributed"]},
    zip_safe=False,
)
