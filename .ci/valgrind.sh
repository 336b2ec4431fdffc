#!/usr/bin/env bash
# The module (through a plain C host) and the tool under valgrind's memcheck on the sample
# picture, and the tool writing and reading it as PNG, JPEG and WebP when it has the formats
# component: no invalid access, no leak (memory the C runtime keeps to the end is not ours).
# Usage: .ci/valgrind.sh [BUILD_DIR]  (a Release build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
.ci/need.sh valgrind:valgrind
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
memcheck=(valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect,possible
          --errors-for-leak-kinds=definite,indirect,possible --track-origins=yes)
"${memcheck[@]}" "$build/tests/tesselane_module_host" "$build/tesselane/entry/libtesselane.so" \
    samples/sample.bmp "$work/module.bmp"
"${memcheck[@]}" "$build/tools/tesselane" patchwork samples/sample.bmp "$work/tool.bmp"
"${memcheck[@]}" "$build/tools/tesselane" patchwork --out-dir "$work/batch" -j 2 \
    samples/sample.bmp
cmp "$work/module.bmp" "$work/tool.bmp"
if grep -q "PNG, JPEG, WebP" <<<"$("$build/tools/tesselane" --help)"; then
    for format in png jpg webp; do
        "${memcheck[@]}" "$build/tools/tesselane" brightness 1 samples/sample.bmp "$work/sample.$format"
        "${memcheck[@]}" "$build/tools/tesselane" patchwork "$work/sample.$format" "$work/back.bmp"
    done
    echo "valgrind: PNG, JPEG and WebP written and read"
fi
echo "valgrind: clean"
