#!/usr/bin/env bash
# Whole runs of the tool beside their floor: tesselane_limits (bench/limits.c) reads the same
# input and writes, syncs and renames as many bytes as the tool's output has, and does nothing
# else. Medians of hyperfine -N (RUNS runs after a warm-up), in milliseconds.
# Usage: bench/floors.sh [BUILD_DIR] [INPUT] [RUNS]
#   BUILD_DIR needs tools/tesselane and bench/tesselane_limits (-DTESSELANE_BUILD_BENCHMARKS=ON);
#   INPUT defaults to a 4000 x 3000 BMP painted by tesselane_paint_sample.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
tool="$build/tools/tesselane"
limits="$build/bench/tesselane_limits"
[ -x "$tool" ] && [ -x "$limits" ] || { echo "build first: $tool, $limits" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "needs hyperfine" >&2; exit 1; }
runs=${3:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
input=${2:-}
if [ -z "$input" ]; then
    input="$work/in.bmp"
    "$build/tools/tesselane_paint_sample" "$input" 4000 3000
fi

median_ms() {
    hyperfine -N --runs "$runs" --warmup 1 --export-json "$work/times.json" "$@" >/dev/null 2>&1
    python3 -c 'import json, sys
print(" ".join("%.0f" % (r["median"] * 1000) for r in json.load(open(sys.argv[1]))["results"]))' \
        "$work/times.json"
}

printf '%-36s %9s %9s %9s %7s\n' "run" "1 thread" "2 threads" "floor" "1/2"
while IFS='|' read -r name steps; do
    "$tool" $steps "$input" "$work/out.bmp"
    bytes=$(stat -c %s "$work/out.bmp")
    read -r one two floor < <(median_ms \
        "$tool --threads 1 $steps $input $work/out.bmp" \
        "$tool --threads 2 $steps $input $work/out.bmp" \
        "$limits $input $work/out.bmp $bytes")
    printf '%-36s %6s ms %6s ms %6s ms %6.2fx\n' "$name" "$one" "$two" "$floor" \
        "$(echo "$one / $two" | bc -l)"
done <<'EOF'
round trip (brightness 1)|brightness 1
rotate 30, bilinear|sample-mode bilinear rotate 30
scale 2 2, bilinear|sample-mode bilinear scale 2 2
scale 2 2|scale 2 2
EOF
