#!/usr/bin/env bash
# Installs from Debian's packages what the machine lacks, in one apt-get run.
# Usage: .ci/need.sh [CHECK:PACKAGE | GROUP]...
#
# CHECK is what PACKAGE provides:
#   /path/to/file    a file (a glob: any match will do)
#   import MODULE    a module Debian's Python (/usr/bin/python3) imports
#   NAME             a command on PATH
# A GROUP names pairs that several scripts need:
#   build            CMake and Ninja
#   formats          the codecs' libraries (libspng, zlib, libjpeg-turbo, libwebp, giflib, libtiff,
#                    libheif) and the programs the GIF, TIFF, HEIF and AVIF tests' files were
#                    checked with (libtiff's tools, heif-convert, avifdec)
#   python           the Python package's build and tests: Python's headers, pybind11, numpy,
#                    pytest, scikit-build, pip and venv, Pillow (the from_pil and to_pil tests)
#   docs             the documentation site: Sphinx with MyST Markdown and Read the Docs' theme,
#                    Doxygen for the C++ headers and Breathe that reads its XML into Sphinx
#   web              the WebAssembly build and its browser test: emscripten with node, Chromium
#                    driven by selenium, and the modules the test compares pictures with
set -euo pipefail

python=/usr/bin/python3

pairs=()
for argument in "$@"; do
    case $argument in
        *:*) pairs+=("$argument") ;;
        build) pairs+=(cmake:cmake ninja:ninja-build) ;;
        formats)
            pairs+=(/usr/include/spng.h:libspng-dev /usr/include/zlib.h:zlib1g-dev
                /usr/include/jpeglib.h:libjpeg62-turbo-dev /usr/include/webp/encode.h:libwebp-dev
                /usr/include/gif_lib.h:libgif-dev "/usr/include/*/tiffio.h:libtiff-dev"
                "/usr/include/*/libheif/heif.h:libheif-dev" heif-convert:libheif-examples
                avifdec:libavif-bin tiffcp:libtiff-tools
                /usr/include/lcms2.h:liblcms2-dev)
            ;;
        python)
            pairs+=("/usr/include/python3*/Python.h:python3-dev"
                /usr/include/pybind11/pybind11.h:pybind11-dev
                "import numpy:python3-numpy" "import pytest:python3-pytest"
                "import pybind11:python3-pybind11" "import skbuild:python3-skbuild"
                "import pip:python3-pip" "import ensurepip:python3-venv" "import PIL:python3-pil")
            ;;
        docs)
            pairs+=(sphinx-build:python3-sphinx "import myst_parser:python3-myst-parser"
                "import breathe:python3-breathe" doxygen:doxygen
                "import sphinx_rtd_theme:python3-sphinx-rtd-theme")
            ;;
        web)
            pairs+=(emcc:emscripten node:nodejs chromium:chromium chromedriver:chromium-driver
                "import selenium:python3-selenium" "import pytest:python3-pytest"
                "import numpy:python3-numpy" "import PIL:python3-pil")
            ;;
        *)
            echo "need.sh: $argument is neither CHECK:PACKAGE nor a group" >&2
            exit 2
            ;;
    esac
done

# True when the machine has what CHECK names.
has() {
    case $1 in
        /*) compgen -G "$1" >/dev/null ;;
        "import "*) [ -x "$python" ] && "$python" -c "$1" 2>/dev/null ;;
        *) command -v "$1" >/dev/null ;;
    esac
}

missing=()
for pair in "${pairs[@]}"; do
    package=${pair##*:}
    has "${pair%:*}" || [[ " ${missing[*]} " == *" $package "* ]] || missing+=("$package")
done
[ ${#missing[@]} -gt 0 ] || exit 0

printf '\n==== installing %s ====\n' "${missing[*]}"
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
