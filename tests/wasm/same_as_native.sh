#!/usr/bin/env bash
# Runs every command of the gallery (docs/gallery.txt) with the native tool and with the
# WebAssembly tool under node, on the same pictures, and checks that the outputs are the same
# bytes. A few more commands cover what the gallery does not: BMP rewritten as it was read,
# a seeded noise with a seed past 2^31, and refusals, whose messages and exit codes must agree.
# Usage: tests/wasm/same_as_native.sh NATIVE_BUILD_DIR WASM_BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/../.."
native="$1/tools/tesselane"
paint="$1/tools/tesselane_paint_sample"
wasm="$2/tools/tesselane.js"
for program in "$native" "$paint" "$wasm"; do
    [ -e "$program" ] || { echo "not built: $program" >&2; exit 1; }
done
node=(node --no-experimental-fetch "$wasm")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp samples/sample.bmp "$work/sample.bmp"
"$paint" "$work/portrait.bmp" 180 320
"$paint" "$work/square.bmp" 240 240
"$paint" "$work/bordered.bmp" 320 240 30

failed=0 checked=0
# Runs one command line with both tools; the outputs (if any), standard error and exit codes
# must agree.
compare() {
    local name="$1" source="$2"
    shift 2
    local native_status=0 wasm_status=0
    "$native" "$@" "$work/$source.bmp" "$work/$name.native.bmp" 2> "$work/native.err" ||
        native_status=$?
    "${node[@]}" "$@" "$work/$source.bmp" "$work/$name.wasm.bmp" 2> "$work/wasm.err" ||
        wasm_status=$?
    checked=$((checked + 1))
    if [ "$native_status" != "$wasm_status" ]; then
        echo "FAIL $name: exit $native_status natively, $wasm_status under WebAssembly"
        failed=$((failed + 1))
    elif ! cmp -s "$work/native.err" "$work/wasm.err"; then
        echo "FAIL $name: the messages differ"
        diff "$work/native.err" "$work/wasm.err" || true
        failed=$((failed + 1))
    elif [ "$(test -e "$work/$name.native.bmp" && echo 1)" != \
           "$(test -e "$work/$name.wasm.bmp" && echo 1)" ]; then
        echo "FAIL $name: only one tool wrote a file"
        failed=$((failed + 1))
    elif [ -e "$work/$name.native.bmp" ] &&
         ! cmp -s "$work/$name.native.bmp" "$work/$name.wasm.bmp"; then
        echo "FAIL $name: the pictures differ"
        failed=$((failed + 1))
    else
        echo "ok   $name"
    fi
}

while IFS='|' read -r name operations source; do
    case "$name" in ''|'#'*) continue ;; esac
    # shellcheck disable=SC2086  # the operations are words of the command line
    compare "$name" "${source:-sample}" -q --seed 1 $operations
done < docs/gallery.txt
compare bmp-as-read sample brightness 1
compare noise-big-seed sample --seed 3000000000 noise 0.25 posterize-noise 3
compare bad-argument sample posterize 9
compare too-large sample --limit-pixels 1000 patchwork

echo "$checked commands, $failed differing"
[ "$failed" -eq 0 ]
