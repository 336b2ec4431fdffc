#!/usr/bin/env bash
# Regenerates the gallery: every line of docs/gallery.txt applied by the tool to the sample
# picture (or to another picture tools/paint_sample.cpp paints), as docs/gallery/NAME.png, and
# docs/gallery.md showing each beside its source with the command that made it.
# Usage: docs/make_gallery.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
tool="$build/tools/tesselane"
paint="$build/tools/tesselane_paint_sample"
[ -x "$tool" ] && [ -x "$paint" ] || { echo "build the tool first: $tool not found" >&2; exit 1; }
rm -rf docs/gallery
mkdir -p docs/gallery
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 docs/bmp_to_png.py samples/sample.bmp docs/gallery/sample.png
cp samples/sample.bmp "$work/sample.bmp"
# The other sources: a portrait and a square picture, and the sample in a white margin (a
# 24-bit file, so its white loads with alpha 0, as a scan's does).
"$paint" "$work/portrait.bmp" 180 320
"$paint" "$work/square.bmp" 240 240
"$paint" "$work/bordered.bmp" 320 240 30
for source in portrait square bordered; do
    python3 docs/bmp_to_png.py "$work/$source.bmp" "docs/gallery/$source.png"
done
{
    echo "# Gallery"
    echo
    echo "Every operation of the tool on the sample picture (\`samples/sample.bmp\`) and on a"
    echo "portrait, a square and a white-bordered picture, all painted by \`tools/paint_sample.cpp\`."
    echo "Made by \`docs/make_gallery.sh\` from \`docs/gallery.txt\`."
    echo
    echo "| command | before | after |"
    echo "|---|---|---|"
} > docs/gallery.md
while IFS='|' read -r name operations source; do
    case "$name" in ''|'#'*) continue ;; esac
    source=${source:-sample}
    # shellcheck disable=SC2086  # the operations are words of the command line
    "$tool" -q --seed 1 $operations "$work/$source.bmp" "$work/$name.bmp"
    python3 docs/bmp_to_png.py "$work/$name.bmp" "docs/gallery/$name.png"
    echo "| \`tesselane --seed 1 $operations $source.bmp out.bmp\` | ![$source](gallery/$source.png) | ![$name](gallery/$name.png) |" >> docs/gallery.md
    echo "docs/gallery/$name.png: $operations"
done < docs/gallery.txt
