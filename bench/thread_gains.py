#!/usr/bin/env python3
"""The gain of a second thread for every parallel operation, in memory, as a Markdown table.

Runs the benchmark programs of a build made with -DTESSELANE_BUILD_BENCHMARKS=ON, keeps the
cases that take a thread count (their labels say "N thread(s), LEVEL"), and prints, per case, the
median wall time at 1 and at 2 threads at the machine's best vector level and their ratio.

    /usr/bin/python3 bench/thread_gains.py build-bench [REPETITIONS]
"""
import json
import re
import subprocess
import sys
from pathlib import Path

PROGRAMS = ["tone", "filters", "geometry", "patchwork"]
# Cases that measure something other than an operation (memory peaks, the plain references).
SKIP = re.compile(r"Reference|PeakMemory")


def medians(program, repetitions):
    out = subprocess.run(
        [str(program), "--benchmark_filter=/real_time", "--benchmark_format=json",
         f"--benchmark_repetitions={repetitions}", "--benchmark_report_aggregates_only=true"],
        check=True, capture_output=True, text=True).stdout
    for run in json.loads(out)["benchmarks"]:
        # Medians of repeated runs, or the single run when there is one.
        wanted = "median" if repetitions > 1 else None
        if run.get("aggregate_name") != wanted or SKIP.search(run["run_name"]):
            continue
        label = run.get("label", "")
        found = re.match(r"(\d+) thread\(s\), (\S+)", label)
        if not found:
            continue
        # The case without its last two arguments (thread count and level).
        parts = run["run_name"].split("/")
        case = "/".join(p for p in parts[:-3] if p != "real_time")
        yield case, int(found.group(1)), found.group(2), run["real_time"], run["time_unit"]


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else "build-bench")
    repetitions = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    rows = {}
    order = []
    for name in PROGRAMS:
        program = build / "bench" / f"tesselane_{name}_bench"
        if not program.exists():
            continue
        for case, threads, level, time, unit in medians(program, repetitions):
            if case not in rows:
                rows[case] = {}
                order.append(case)
            # The last level listed for a thread count is the best (the variants run floor, best).
            rows[case][threads] = (level, time, unit)
    print("| operation (benchmark) | level | 1 thread | 2 threads | 2 threads / 1 |")
    print("|---|---|---|---|---|")
    for case in order:
        one, two = rows[case].get(1), rows[case].get(2)
        if not one or not two:
            continue
        print(f"| `{case}` | {two[0]} | {one[1]:.1f} {one[2]} | {two[1]:.1f} {two[2]} | "
              f"{one[1] / two[1]:.2f}x |")


if __name__ == "__main__":
    main()
