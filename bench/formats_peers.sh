#!/usr/bin/env bash
# Whole runs that read a 4000 x 3000 photo-like picture and write it again in the same format,
# the tool (`tesselane brightness 1 in out`, which leaves the picture as it is) against
# ImageMagick 6, vips and Pillow at the same codec settings:
#   PNG  8-bit RGB, zlib level 6, each row's filter chosen adaptively among all five
#        (convert -quality 65 = level 6, filter 5; vips filter=all; Pillow's default);
#   JPEG quality 90, 4:2:0, integer DCT, standard Huffman tables (convert -sampling-factor
#        2x2 with jpeg:dct-method=islow and jpeg:optimize-coding=false; vips
#        subsample-mode=on; Pillow subsampling=2).
# One hyperfine call per format, so the ratios in a row come from the same minutes of a
# shared machine; peers run as users run them (ImageMagick's and vips's threads on every
# core) unless THREADS=1. Prints median seconds, the ratio to the tool, peak memory (GNU
# time) and the output's size.
# Usage: bench/formats_peers.sh [BUILD_DIR] [RUNS]   (needs hyperfine, imagemagick,
# libvips-tools, python3-pil, python3-numpy and a build with the formats component)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-10}
tool="$PWD/$build/tools/tesselane"
[ -x "$tool" ] || { echo "build first: $tool not found" >&2; exit 1; }
"$tool" --help | grep -q "PNG, JPEG, WebP" ||
    { echo "$tool was built without the formats component" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 bench/make_photo.py "$work/in.bmp" 4000 3000
"$tool" brightness 1 "$work/in.bmp" "$work/in.png"
"$tool" brightness 1 "$work/in.bmp" "$work/in.jpg"

im="convert-im6.q16"
vips="vips"
if [ "${THREADS:-}" = 1 ]; then
    im="env MAGICK_THREAD_LIMIT=1 $im"
    vips="env VIPS_CONCURRENCY=1 $vips"
fi
pillow="/usr/bin/python3 $PWD/bench/pil_codec.py"

cases() {  # format|name|command|output
    cat <<C
png|tesselane|$tool brightness 1 $work/in.png $work/t.png|$work/t.png
png|imagemagick|$im $work/in.png -quality 65 PNG24:$work/i.png|$work/i.png
png|vips|$vips copy $work/in.png $work/v.png[compression=6,filter=all]|$work/v.png
png|pillow|$pillow $work/in.png $work/p.png|$work/p.png
jpeg|tesselane|$tool brightness 1 $work/in.jpg $work/t.jpg|$work/t.jpg
jpeg|imagemagick|$im $work/in.jpg -define jpeg:dct-method=islow -define jpeg:optimize-coding=false -sampling-factor 2x2 -quality 90 $work/i.jpg|$work/i.jpg
jpeg|vips|$vips copy $work/in.jpg $work/v.jpg[Q=90,subsample-mode=on,optimize-coding=false]|$work/v.jpg
jpeg|pillow|$pillow $work/in.jpg $work/p.jpg|$work/p.jpg
C
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-6s %-12s %9s %8s %9s %9s\n' format tool median_s x_tool peak_MiB out_MB
for format in png jpeg; do
    cases | awk -F'|' -v f="$format" '$1 == f' >"$work/rows"
    set --
    while IFS='|' read -r _ _ command _; do set -- "$@" "$command"; done <"$work/rows"
    hyperfine -N --runs "$runs" --warmup 1 --export-json "$work/hf.json" "$@" >/dev/null
    /usr/bin/python3 -c 'import json, sys; [print(r["median"]) for r in json.load(open(sys.argv[1]))["results"]]' \
        "$work/hf.json" >"$work/medians"
    first=$(sed -n 1p "$work/medians")
    n=0
    while IFS='|' read -r _ name command output; do
        n=$((n + 1))
        median=$(sed -n "${n}p" "$work/medians")
        # shellcheck disable=SC2086  # the command is words
        peak=$(/usr/bin/time -v $command 2>&1 >/dev/null </dev/null |
            awk -F: '/Maximum resident/ {printf "%.0f", $2 / 1024}')
        size=$(stat -c %s "$output")
        printf '%-6s %-12s %9.3f %8.2f %9s %9.2f\n' "$format" "$name" "$median" \
            "$(echo "$median $first" | awk '{print $1 / $2}')" "$peak" "$(echo "$size" | awk '{print $1 / 1e6}')"
    done <"$work/rows"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
