#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer + UndefinedBehaviorSanitizer) and
# runs each for a bounded time from its seeds and every input that once failed: the BMP reader,
# the module, the toolkit, and the PNG, JPEG, WebP, GIF, TIFF and HEIF/AVIF readers of the
# codecs component (which must be built: its libraries are installed here).
# Usage: .ci/fuzz.sh [SECONDS_EACH]   (default 30)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
.ci/need.sh build clang++:clang formats
cmake --preset fuzz
cmake --build --preset fuzz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The seeds of the codecs' readers are the test files of their format (the HEIF reader's, HEIF
# and AVIF) and the hostile files of fuzz/corpus/NAME (a JPEG's scans that cover the picture
# hundreds of times for a few bytes, a lossless WebP of 16384x16384 in 28 bytes, ...).
declare -A extensions=([png]=png [jpeg]=jpg [webp]=webp [gif]=gif [tiff]=tif [heif]="heic avif")
# One fuzzer, its output into $work/NAME.log: 0, or 1 when it found a failing input.
fuzz_one() {
    local fuzzer=$1 name=${1##*/tesselane_fuzz_}
    local seeds=fuzz/corpus/$name log=$work/$name.log
    if [ -n "${extensions[$name]:-}" ]; then
        seeds=$work/seeds-$name
        mkdir -p "$seeds"
        for extension in ${extensions[$name]}; do
            cp tests/data/formats/*."$extension" "$seeds/"
        done
        if [ -d "fuzz/corpus/$name" ]; then cp fuzz/corpus/"$name"/* "$seeds/"; fi
    fi
    [ -d "$seeds" ] || seeds=fuzz/corpus/bmp
    mkdir -p "$work/$name" "$work/artifacts-$name"
    echo "== $name: ${seconds}s" > "$log"
    # The budget of one input. The JPEG and WebP readers have a tighter one: the fuzzers read
    # pictures of 4 Mpx at most (16 MiB of pixels) and a decode holds the picture and its
    # codec's full-size buffers within 4 bytes a pixel of that and 16 MiB, so no allocation
    # passes 64 MiB; and their decodes of 4 Mpx take a fraction of a second even under the
    # sanitizers, so work the file's size does not bound (a JPEG whose empty scans each cost
    # a pass over the picture, seconds for its hundreds) shows as a timeout (libFuzzer looks
    # every second: one of 2 s at the latest).
    local budget=(-rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=10)
    case $name in
        jpeg | webp) budget=(-rss_limit_mb=512 -malloc_limit_mb=64 -timeout=1) ;;
    esac
    # New inputs go to the scratch folder; a failing input leaves crash-*, leak-*, timeout-*
    # or oom-* in the fuzzer's own artifacts folder.
    "$fuzzer" "$work/$name" "$seeds" "fuzz/regressions/$name" -max_total_time="$seconds" \
        "${budget[@]}" -artifact_prefix="$work/artifacts-$name/" \
        -print_final_stats=1 2>&1 | grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|==|SUMMARY|Done)' >> "$log" || true
    if [ -n "$(ls -A "$work/artifacts-$name")" ]; then
        echo "$name found a failing input; add it to fuzz/regressions/$name:" >> "$log"
        ls "$work/artifacts-$name"/* >> "$log"
        return 1
    fi
}

# Two fuzzers at a time, one a core; each one's lines printed together when it ends.
failed=0
running=()
finish() {
    local pid=${running[0]%%:*} name=${running[0]#*:}
    running=("${running[@]:1}")
    wait "$pid" || failed=1
    cat "$work/$name.log"
}
for fuzzer in build-fuzz/fuzz/tesselane_fuzz_*; do
    [ "${#running[@]}" -lt 2 ] || finish
    fuzz_one "$fuzzer" &
    running+=("$!:${fuzzer##*/tesselane_fuzz_}")
done
while [ "${#running[@]}" -gt 0 ]; do finish; done
[ "$failed" = 0 ] || { echo "a fuzzer found a failing input" >&2; exit 1; }
