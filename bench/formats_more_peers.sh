#!/usr/bin/env bash
# Whole runs of the tool reading and writing GIF, TIFF, HEIF and AVIF at 4000 x 3000 on a
# photo-like picture, against ImageMagick 6 (convert) and vips (vips copy), timed by hyperfine:
#   decoding: FORMAT in, a 24-bit BMP out (vips: its own .v file, as it writes no BMP itself);
#   encoding: the BMP (vips: the .v file) in, FORMAT out; TIFF deflate (ImageMagick and vips
#   with the horizontal predictor too), AVIF and HEIF quality 90 through libheif (all three use
#   the same libheif 1.15 with aom and x265). GIF and HEIF are only decoded here (the library
#   writes no GIF; HEIF encoding is x265's time).
# Usage: bench/formats_more_peers.sh [BUILD_DIR] [RUNS]   (needs hyperfine, imagemagick,
# libvips-tools, python3-pil, python3-numpy and a build with the GIF, TIFF and HEIF codecs)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-5}
tool="$PWD/$build/tools/tesselane"
[ -x "$tool" ] || { echo "build first: $tool not found" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
/usr/bin/python3 "$OLDPWD/bench/make_photo.py" in.bmp 4000 3000
vips copy in.bmp in.v
"$tool" brightness 1 in.bmp in.tif
"$tool" --quality 90 brightness 1 in.bmp in.avif
"$tool" --quality 90 brightness 1 in.bmp in.heic
/usr/bin/convert in.bmp -colors 256 in.gif
ls -l in.*

im=/usr/bin/convert-im6.q16
bench() {
    hyperfine --warmup 0 --runs "$runs" --export-markdown "$1.md" "${@:2}" >/dev/null
    cat "$1.md"
}
for format in gif tif heic avif; do
    echo "== decoding $format"
    bench "decode-$format" -n tesselane "$tool brightness 1 in.$format out.bmp" \
        -n convert "$im in.$format BMP3:out.bmp" -n vips "vips copy in.$format out.v"
done
echo "== encoding tif"
bench encode-tif -n tesselane "$tool brightness 1 in.bmp out.tif" \
    -n convert "$im in.bmp -compress zip -define tiff:predictor=2 out.tif" \
    -n vips "vips copy in.v out.tif[compression=deflate,predictor=horizontal]"
echo "== encoding avif"
bench encode-avif -n tesselane "$tool --quality 90 brightness 1 in.bmp out.avif" \
    -n convert "$im in.bmp -quality 90 out.avif" \
    -n vips "vips copy in.v out.avif[Q=90,compression=av1]"
ls -l out.*
