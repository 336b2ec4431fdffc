// The C++ side of bench/python_bench.py: times one call of an operation, as the Python side
// times it, on a picture read from a raw file, and prints the median in seconds.
//     tesselane_python_calls IN.raw WIDTH HEIGHT OPERATION REPEATS
// OPERATION: brightness (scaleBrightness 0.9, in place), sharpen (kind 3, in place),
// patchwork (makePatchwork 20, a new picture).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tesselane/tesselane.h"

int main(int argc, char** argv) {
    using namespace tesselane;
    if (argc != 6) {
        std::fputs("usage: tesselane_python_calls IN.raw WIDTH HEIGHT OPERATION REPEATS\n", stderr);
        return 2;
    }
    const int32_t width = std::atoi(argv[2]);
    const int32_t height = std::atoi(argv[3]);
    const std::string operation = argv[4];
    const int repeats = std::atoi(argv[5]);
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    if (width < 1 || height < 1 || bytes.size() != size_t{4} * width * height || repeats < 1) {
        std::fputs("tesselane_python_calls: bad arguments\n", stderr);
        return 2;
    }
    Image image(width, height);
    std::memcpy(image.pixels.get(), bytes.data(), bytes.size());

    std::vector<double> seconds;
    for (int i = 0; i < repeats; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (operation == "brightness") {
            scaleBrightness(image, 0.9);
        } else if (operation == "sharpen") {
            sharpen(image, 3);
        } else if (operation == "patchwork") {
            // Built and released inside the timing, as Python drops the result.
            makePatchwork(image, 20).reset();
        } else {
            std::fprintf(stderr, "tesselane_python_calls: unknown operation %s\n", argv[4]);
            return 2;
        }
        seconds.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::nth_element(seconds.begin(), seconds.begin() + repeats / 2, seconds.end());
    std::printf("%.9f\n", seconds[static_cast<size_t>(repeats / 2)]);
    return 0;
}
