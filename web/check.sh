#!/usr/bin/env bash
# The page's browser test: web/check.sh BUILD_WASM_DIR NATIVE_BUILD_DIR [SCREENSHOT.png]
#
# BUILD_WASM_DIR is a WebAssembly build folder such as the web preset's (its target
# tesselane_web is built if needed), NATIVE_BUILD_DIR a native one (its tool is built if
# needed). Opens BUILD_WASM_DIR/web/index.html from the disk in headless Chromium and compares
# what the page downloads with the native tool's files; runs go through the page's worker
# (Stop included), and results are checked to be marked stale once the chain changes. Needs chromium, chromium-driver,
# python3-selenium, python3-pytest, python3-numpy and python3-pil (Debian). Prints PASS or FAIL
# last; exits non-zero on failure.
set -u

here="$(cd "$(dirname "$0")/.." && pwd)"
if [ $# -lt 2 ]; then
    echo "usage: web/check.sh BUILD_WASM_DIR NATIVE_BUILD_DIR [SCREENSHOT.png]" >&2
    exit 2
fi
wasm_build="$(cd "$1" && pwd)" || { echo "FAIL: web: no folder $1"; exit 1; }
native_build="$(cd "$2" && pwd)" || { echo "FAIL: web: no folder $2"; exit 1; }
python=/usr/bin/python3
[ -x "$python" ] || python="$(command -v python3)"

fail() {
    echo "FAIL: web: $*"
    exit 1
}

for program in chromium chromedriver; do
    command -v "$program" > /dev/null || fail "$program is not installed"
done
"$python" -c "import selenium, pytest, numpy, PIL" 2> /dev/null ||
    fail "$python lacks selenium, pytest, numpy or PIL"

cmake --build "$wasm_build" --target tesselane_web -j2 || fail "building the page"
cmake --build "$native_build" --target tesselane_tool -j2 || fail "building the native tool"

arguments=(--wasm-build "$wasm_build" --native-tool "$native_build/tools/tesselane")
if [ $# -ge 3 ]; then
    arguments+=(--screenshot "$3")
fi
if "$python" -m pytest -p no:cacheprovider -q "$here/tests/web" "${arguments[@]}"; then
    echo "PASS: web"
else
    fail "the browser test failed"
fi
