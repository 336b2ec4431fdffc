#!/usr/bin/env bash
# Whole runs that read a 4000 x 3000 photo-like picture and write it again in the same format,
# the tool (`tesselane brightness 1 in out`, which leaves the picture as it is) against
# ImageMagick 6, vips and Pillow at the same codec settings:
#   PNG  8-bit RGB, zlib level 6, each row's filter chosen adaptively among all five
#        (convert -quality 65 = level 6, filter 5; vips filter=all; Pillow's default);
#   JPEG quality 90, 4:2:0, integer DCT, standard Huffman tables (convert -sampling-factor
#        2x2 with jpeg:dct-method=islow and jpeg:optimize-coding=false; vips
#        subsample-mode=on; Pillow subsampling=2).
# The commands of a format take turns, one run each per round, so that the load of a shared
# machine falls on all of them alike (hyperfine runs one command's runs before the next's);
# GNU time gives each run's wall time, CPU time (user + system, every thread) and peak memory,
# and the medians are printed with the ratio to the tool's and the output's size. Peers run as
# users run them (ImageMagick's and vips's threads, and the tool's, on every core) unless
# THREADS=1.
# Usage: bench/formats_peers.sh [BUILD_DIR] [ROUNDS]   (needs GNU time, imagemagick,
# libvips-tools, python3-pil, python3-numpy and a build with the PNG, JPEG and WebP codecs)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-9}
tool="$PWD/$build/tools/tesselane"
[ -x "$tool" ] || { echo "build first: $tool not found" >&2; exit 1; }
grep -q "PNG, JPEG, WebP" <<<"$("$tool" --help)" ||
    { echo "$tool was built without the PNG, JPEG and WebP codecs" >&2; exit 1; }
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
    tool="$tool --threads 1"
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

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-6s %-12s %8s %7s %8s %7s %9s %7s\n' format tool wall_s x_tool cpu_s x_tool peak_MiB out_MB
for format in png jpeg; do
    cases | awk -F'|' -v f="$format" '$1 == f' >"$work/rows"
    rm -f "$work"/times.*
    for _ in $(seq "$runs"); do
        n=0
        while IFS='|' read -r _ _ command _; do
            n=$((n + 1))
            # shellcheck disable=SC2086  # the command is words
            /usr/bin/time -f '%e %U %S %M' -a -o "$work/times.$n" $command </dev/null >/dev/null
        done <"$work/rows"
    done
    n=0
    while IFS='|' read -r _ name _ output; do
        n=$((n + 1))
        wall=$(awk '{ print $1 }' "$work/times.$n" | median)
        cpu=$(awk '{ print $2 + $3 }' "$work/times.$n" | median)
        peak=$(awk '{ print $4 / 1024 }' "$work/times.$n" | median)
        [ "$n" = 1 ] && { toolWall=$wall; toolCpu=$cpu; }
        printf '%-6s %-12s %8.3f %7.2f %8.3f %7.2f %9.0f %7.2f\n' "$format" "$name" "$wall" \
            "$(awk -v a="$wall" -v b="$toolWall" 'BEGIN { print a / b }')" "$cpu" \
            "$(awk -v a="$cpu" -v b="$toolCpu" 'BEGIN { print a / b }')" "$peak" \
            "$(stat -c %s "$output" | awk '{ print $1 / 1e6 }')"
    done <"$work/rows"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
