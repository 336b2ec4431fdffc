#!/usr/bin/env bash
# The Python package as a user installs it: a clone of the committed tree, a virtual
# environment over Debian's packages (numpy, pytest, scikit-build, pybind11), `pip install
# --no-build-isolation .` with no package index, `import tesselane`, the whole pytest suite
# against the installed package (its conftest builds the oracle program and the tool that the
# comparisons need from the clone's sources, with CMake), and `pip wheel`, whose wheel installs
# into a second environment.
set -euo pipefail
cd "$(dirname "$0")/.."

.ci/need.sh build g++:g++ git:git python
python=${PYTHON:-/usr/bin/python3}
work=$(mktemp -d /tmp/tesselane-python.XXXXXX)
trap 'rm -rf "$work"' EXIT

git clone -q . "$work/clone"
"$python" -m venv --system-site-packages "$work/venv"
pip() { "$1/bin/python" -m pip --disable-pip-version-check --no-input "${@:2}"; }

echo "pip install --no-build-isolation . (from a fresh clone)"
(cd "$work/clone" && pip "$work/venv" install -q --no-build-isolation --no-index .)

# Away from the clone, so that only the installed package can be imported.
cd "$work"
"$work/venv/bin/python" - <<'PY'
import numpy as np
import tesselane

image = tesselane.Image(np.zeros((30, 40, 3), np.uint8), alpha=255)
patchwork = tesselane.make_patchwork(image, 8)
assert patchwork.size == (40, 30) and np.asarray(patchwork)[0, 0, 3] == 0
assert {"bmp", "png", "jpeg", "webp", "gif", "tiff"} <= set(tesselane.formats), tesselane.formats
again = tesselane.load(tesselane.encode(patchwork, "png"))
assert (np.asarray(again)[..., :3] == np.asarray(patchwork)[..., :3]).all()
print("import tesselane:", tesselane.__version__, tesselane.__file__)
PY
"$work/venv/bin/python" -m pytest -q -p no:cacheprovider "$work/clone/python/tests"

echo "pip wheel --no-build-isolation --no-deps ."
pip "$work/venv" wheel -q --no-build-isolation --no-deps --no-index -w "$work/wheels" "$work/clone"
wheel=$(ls "$work"/wheels/tesselane-*.whl)
echo "$wheel"
"$python" -m venv --system-site-packages "$work/venv2"
pip "$work/venv2" install -q --no-index "$wheel"
# The wheel's name, its metadata and __version__ all carry the CMake project's version.
version=$(sed -n 's/^project(Tesselane VERSION \([0-9.]*\).*/\1/p' "$work/clone/CMakeLists.txt")
[[ "$(basename "$wheel")" == "tesselane-$version-"* ]] || { echo "the wheel is not $version" >&2; exit 1; }
"$work/venv2/bin/python" - "$version" <<'PY'
import importlib.metadata
import sys

import tesselane

version = sys.argv[1]
assert tesselane.__version__ == version, (tesselane.__version__, version)
assert importlib.metadata.version("tesselane") == version, importlib.metadata.version("tesselane")
print("the wheel imports:", tesselane.__file__, "version", version)
PY
