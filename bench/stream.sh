#!/usr/bin/env bash
# The tool in bounded memory: peak memory (GNU time's maximum resident set size) and wall time
# of `tesselane` streaming a BMP file to a BMP file, of the same chain run on the whole picture
# (written to standard output, which does not stream), and of vips doing the same kind of work
# on its own .v files, for pictures of 16, 64, 256 and 1024 megapixels.
#
# Usage: bench/stream.sh BUILD_DIR [MEGAPIXELS...]     (default: 16 64 256 1024)
#   e.g. bench/stream.sh build-release 16 64
# Environment: TESSELANE_MEMORY=N passes --memory N to the streamed runs; WORK=DIR puts the
# pictures there (the 1024 MP case writes two 3 GB files and a 4 GB one for vips).
#
# The vips commands stand in for the tool's steps as closely as vips has them:
#   brightness 1.2      vips linear IN OUT 1.2 0 --uchar
#   blur binomial5      vips conv IN OUT binomial5.mat --precision integer (the 5x5 binomial,
#                       1 4 6 4 1 times itself, over 256)
#   patchwork           vips recomb IN OUT (a matrix keeping some channels of each pixel: a
#                       per-pixel channel shuffle, as extract_band and bandjoin would make)
#   resize 50%          vips resize IN OUT 0.5
#   the chain           each of them in turn through .v files, timed and measured together
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 1 ] || { sed -n 2,20p "$0" >&2; exit 2; }
build=$1
shift
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(16 64 256 1024)
tool="$build/tools/tesselane"
painter="$build/tools/tesselane_paint_sample"
[ -x "$tool" ] && [ -x "$painter" ] || { echo "build first: $tool not found" >&2; exit 1; }
command -v /usr/bin/time >/dev/null || { echo "needs GNU time (apt-get install time)" >&2; exit 1; }
have_vips=1
command -v vips >/dev/null || have_vips=0
memory=()
[ -n "${TESSELANE_MEMORY:-}" ] && memory=(--memory "$TESSELANE_MEMORY")
if [ -n "${WORK:-}" ]; then
    work=$WORK
    mkdir -p "$work"
    trap 'rm -f "$work"/*.bmp "$work"/*.v "$work"/*.mat' EXIT
else
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi

printf '5 5 256 0\n1 4 6 4 1\n4 16 24 16 4\n6 24 36 24 6\n4 16 24 16 4\n1 4 6 4 1\n' \
    >"$work/binomial5.mat"
# Red and green of each pixel from its green and red, blue kept: some channels of each.
printf '3 3\n0 1 0\n1 0 0\n0 0 1\n' >"$work/recomb.mat"

# "SECONDS PEAK_MIB" of a command line run by bash (a pipeline's peak is its largest process').
measure() {
    local line
    line=$(/usr/bin/time -f '%e %M' bash -c "$1" 2>&1 >/dev/null | tail -n 1)
    awk -v s="${line% *}" -v k="${line#* }" 'BEGIN { printf "%8.2f s %8.0f MiB", s, k / 1024 }'
}

row() {
    printf '%6s MP  %-34s' "$1" "$2"
    shift 2
    for cell in "$@"; do printf ' | %s' "$cell"; done
    printf '\n'
}

chains=("brightness 1.2" "blur binomial5" "patchwork" "resize 50%"
        "brightness 1.2 blur binomial5 patchwork resize 50%")
vips_of() {
    local in=$work/in.v out=$work/out.v
    case $1 in
        "brightness 1.2") echo "vips linear $in $out 1.2 0 --uchar" ;;
        "blur binomial5") echo "vips conv $in $out $work/binomial5.mat --precision integer" ;;
        "patchwork") echo "vips recomb $in $out $work/recomb.mat && vips cast $out $work/c.v uchar" ;;
        "resize 50%") echo "vips resize $in $out 0.5" ;;
        *) echo "vips linear $in $work/a.v 1.2 0 --uchar &&" \
                "vips conv $work/a.v $work/b.v $work/binomial5.mat --precision integer &&" \
                "vips recomb $work/b.v $work/c.v $work/recomb.mat &&" \
                "vips cast $work/c.v $work/d.v uchar && vips resize $work/d.v $out 0.5" ;;
    esac
}

echo "tesselane $("$tool" --version | head -n 1), $(nproc) cores, ${memory[*]:-default --memory}"
echo "vips: $([ $have_vips = 1 ] && vips --version || echo 'not installed')"
row size "chain" "streamed to a file   " "whole (to stdout)    " "vips                 "
for mp in "${sizes[@]}"; do
    side=$(awk -v mp="$mp" 'BEGIN { printf "%d", sqrt(mp * 1000000) / 4 * 4 }')
    if [ "$side" -le 20000 ]; then
        "$painter" "$work/in.bmp" "$side" "$side"
    else
        # The painter stops at 20000 a side: a quarter of the picture, scaled up by the tool.
        "$painter" "$work/small.bmp" $((side / 2)) $((side / 2))
        "$tool" scale 2 2 --limit-pixels none "$work/small.bmp" "$work/in.bmp"
        rm -f "$work/small.bmp"
    fi
    if [ $have_vips = 1 ]; then
        # The BMP's rows as vips raw pixels (bottom up, BGR: the same work either way).
        vips rawload "$work/in.bmp" "$work/raw.v" "$side" "$side" 3 --offset 54
        vips copy "$work/raw.v" "$work/in.v" --interpretation srgb
    fi
    for chain in "${chains[@]}"; do
        # Past 16384 x 16384 pixels (1024 MP) the default --limit-pixels refuses the picture.
        streamed=$(measure "$tool $chain --limit-pixels none ${memory[*]} $work/in.bmp $work/out.bmp")
        whole=$(measure "$tool $chain --limit-pixels none $work/in.bmp bmp:- >$work/whole.bmp")
        cmp -s "$work/out.bmp" "$work/whole.bmp" || echo "the streamed file differs: $chain" >&2
        theirs="-"
        [ $have_vips = 1 ] && theirs=$(measure "$(vips_of "$chain")")
        row "$mp" "$chain" "$streamed" "$whole" "$theirs"
        rm -f "$work/out.bmp" "$work/whole.bmp" "$work"/[a-d].v "$work/out.v"
    done
    rm -f "$work/in.bmp" "$work/in.v" "$work/raw.v"
done
