#!/usr/bin/python3
"""The figures of the Python package: what a call from Python costs over the same call in C++,
and a 12 MP PNG read, made into a patchwork and written, beside Pillow reading and writing it.

    bench/python_bench.py BUILD [--rounds N]

BUILD is a build folder configured with -DTESSELANE_BUILD_PYTHON=ON
-DTESSELANE_BUILD_BENCHMARKS=ON (the package in BUILD/python/package, the C++ side
BUILD/bench/tesselane_python_calls). Each call is timed alone (wall time, perf_counter in
Python, steady_clock in C++) and the median taken; the Python and the C++ runs take turns,
ROUNDS times, and the medians of the rounds are printed. Pillow and numpy are needed.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

# width, height, calls per round; 1x1 shows the fixed cost of a call
SIZES = [(1, 1, 20001), (640, 480, 201), (4000, 3000, 15)]
OPERATIONS = ["brightness", "sharpen", "patchwork"]


def photo(width, height):
    """The photo-like picture of bench/make_photo.py, opaque."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from make_photo import photo as painted
    rgb = painted(width, height, seed=1)
    return np.concatenate([rgb, np.full((height, width, 1), 255, np.uint8)], axis=-1)


def python_median(tesselane, image, operation, calls):
    call = {
        "brightness": lambda: tesselane.scale_brightness(image, 0.9),
        "sharpen": lambda: tesselane.sharpen(image, 3),
        "patchwork": lambda: tesselane.make_patchwork(image, 20),
    }[operation]
    seconds = []
    for _ in range(calls):
        start = time.perf_counter()
        call()
        seconds.append(time.perf_counter() - start)
    return statistics.median(seconds)


def cpp_median(program, raw, width, height, operation, calls):
    out = subprocess.run([program, raw, str(width), str(height), operation, str(calls)],
                         check=True, capture_output=True, text=True).stdout
    return float(out)


def overhead(build, tesselane, rounds, folder):
    program = os.path.join(build, "bench", "tesselane_python_calls")
    print("per call, medians of %d rounds (Python vs C++)" % rounds)
    print("| picture | operation | C++ | Python | overhead |")
    print("|---|---|---|---|---|")
    for width, height, calls in SIZES:
        pixels = photo(width, height)
        raw = os.path.join(folder, "picture.raw")
        pixels.tofile(raw)
        for operation in OPERATIONS:
            cpp, python = [], []
            for _ in range(rounds):
                cpp.append(cpp_median(program, raw, width, height, operation, calls))
                image = tesselane.Image(pixels)
                python.append(python_median(tesselane, image, operation, calls))
            c, p = statistics.median(cpp), statistics.median(python)
            print(f"| {width}x{height} | {operation} | {c * 1e3:.4f} ms | {p * 1e3:.4f} ms | "
                  f"{(p - c) * 1e6:+.2f} us ({(p / c - 1) * 100:+.1f}%) |")


def files(tesselane, rounds, folder):
    from PIL import Image as PilImage
    source = os.path.join(folder, "photo.png")
    tesselane.save(tesselane.Image(photo(4000, 3000)), source)
    out = os.path.join(folder, "out.png")

    steps = {"load": [], "make_patchwork": [], "save": []}

    def ours_patchwork():
        start = time.perf_counter()
        image = tesselane.load(source)
        loaded = time.perf_counter()
        patchwork = tesselane.make_patchwork(image, 20)
        made = time.perf_counter()
        tesselane.save(patchwork, out)
        steps["load"].append(loaded - start)
        steps["make_patchwork"].append(made - loaded)
        steps["save"].append(time.perf_counter() - made)

    def ours_copy():
        tesselane.save(tesselane.load(source), out)

    def pillow():
        with PilImage.open(source) as image:
            image.save(out, compress_level=6)

    runs = {"tesselane load + make_patchwork + save": ours_patchwork,
            "tesselane load + save": ours_copy,
            "Pillow open + save": pillow}
    seconds = {name: [] for name in runs}
    for _ in range(rounds):
        for name, run in runs.items():
            start = time.perf_counter()
            run()
            seconds[name].append(time.perf_counter() - start)
    print()
    print("4000x3000 PNG (%d MB), medians of %d runs" % (os.path.getsize(source) >> 20, rounds))
    print("| | wall |")
    print("|---|---|")
    for name, values in seconds.items():
        print(f"| {name} | {statistics.median(values):.2f} s |")
    print("| of which " + ", ".join(f"{name} {statistics.median(values):.3f} s"
                                   for name, values in steps.items()) + " | |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(os.path.abspath(args.build), "python", "package"))
    import tesselane
    print(f"load average {os.getloadavg()[0]:.1f}; tesselane {tesselane.__version__}")
    with tempfile.TemporaryDirectory(prefix="tesselane-bench-") as folder:
        overhead(args.build, tesselane, args.rounds, folder)
        files(tesselane, args.rounds, folder)


if __name__ == "__main__":
    main()
