#!/usr/bin/env bash
# The WebAssembly build (Debian's emscripten, the "web" preset): the library's test suites under
# node, the WebAssembly tool against the native one on every gallery command, then the page in
# headless Chromium against the native tool.
# Usage: .ci/web.sh [NATIVE_BUILD_DIR]   (default: build, the README's build)
set -euo pipefail
cd "$(dirname "$0")/.."
native=${1:-build}

.ci/need.sh build web
cmake --preset web
cmake --build --preset web
ctest --preset web
tests/wasm/same_as_native.sh "$native" build-wasm
web/check.sh build-wasm "$native" build-wasm/web-page.png
