// The patchwork, alone and from file to file, each against a baseline that does the same
// allocation and memory traffic, measured in the same run.

#include "tesselane/effects/patchwork/patchwork.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/helpers/bench_images.h"
#include "bench/helpers/variants.h"
#include "tesselane/core/image.h"

namespace tesselane::bench {
namespace {

// Made on first use and shared by every in-memory benchmark below.
const Image& source() {
    static const std::unique_ptr<Image> image = noiseImage();
    return *image;
}

// Counts input pixels whatever the output size: the per-iteration value times the iteration count,
// divided by the time.
void setPixelRate(benchmark::State& state, const Image& image) {
    state.counters["Mpx/s"] =
        benchmark::Counter(image.pixelCount / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// Baseline: a new RGBA array of the picture's size from the plain allocator, the picture
// copied into it, and freed.
void BM_AllocateCopyFree(benchmark::State& state) {
    const Image& image = source();
    const size_t bytes = static_cast<size_t>(image.pixelCount) * sizeof(Pixel);
    for (auto _ : state) {
        // memcpy writes every byte of the fresh block and unique_ptr frees it at the end of each
        // iteration, both inside the timing.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes]);
        std::memcpy(copy.get(), image.pixels.get(), bytes);
        benchmark::DoNotOptimize(copy.get());
        benchmark::ClobberMemory();
    }
    setPixelRate(state, image);
}
BENCHMARK(BM_AllocateCopyFree)->Unit(benchmark::kMillisecond);

// The same with the library's own pixel allocator, for comparison.
void BM_AllocatePixelsCopyFree(benchmark::State& state) {
    const Image& image = source();
    for (auto _ : state) {
        // allocatePixels takes a pixel count, while the copy length counts four bytes per pixel.
        PixelArray copy = allocatePixels(static_cast<size_t>(image.pixelCount));
        std::memcpy(copy.get(), image.pixels.get(), static_cast<size_t>(image.pixelCount) * 4);
        benchmark::DoNotOptimize(copy.get());
        benchmark::ClobberMemory();
    }
    setPixelRate(state, image);
}
BENCHMARK(BM_AllocatePixelsCopyFree)->Unit(benchmark::kMillisecond);

void BM_Patchwork(benchmark::State& state) {
    const Image& image = source();
    // Argument 0 is the tile size, so the thread count and instruction set start at argument 1.
    const Threads threads = applyVariant(state, 1);
    for (auto _ : state) {
        // The result is freed at the end of each iteration, inside the timing.
        std::unique_ptr<Image> result = makePatchwork(image, static_cast<int32_t>(state.range(0)),
                                                      PatchworkRows::FromWidth, threads);
        benchmark::DoNotOptimize(result->pixels.get());
    }
    setPixelRate(state, image);
}
BENCHMARK(BM_Patchwork)->Apply([](auto* b) {
                           // Tile sizes 20, 3 and 1000, each with the three variants, give nine
                           // runs.
                           withVariants(b, {{20}, {3}, {1000}});
                       }) -> UseRealTime() -> Unit(benchmark::kMillisecond);

// Every tile row drawn; on this wider-than-tall picture only tile size 1000 leaves rows for
// FromWidth to skip.
void BM_PatchworkCover(benchmark::State& state) {
    const Image& image = source();
    for (auto _ : state) {
        // makePatchwork is called without a Threads argument, and no variant is registered for
        // this benchmark.
        std::unique_ptr<Image> result =
            makePatchwork(image, static_cast<int32_t>(state.range(0)), PatchworkRows::Cover);
        benchmark::DoNotOptimize(result->pixels.get());
    }
    setPixelRate(state, image);
}
BENCHMARK(BM_PatchworkCover)->Arg(20)->Arg(3)->Arg(1000)->Unit(benchmark::kMillisecond);

// A 24-bit BMP of the benchmark size on disk, made once.
const std::string& inputFile() {
    // Written once, on the first call, to $TMPDIR or /tmp. A failed save aborts the process, since
    // every file benchmark needs this file.
    static const std::string path = [] {
        std::string file = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                           "/tesselane-bench-input.bmp";
        auto image = noiseImage();
        if (!image->save(file.c_str())) std::abort();
        return file;
    }();
    return path;
}

// The output sits beside the input, and each iteration writes over it.
std::string outputFile() { return inputFile() + ".out.bmp"; }

void BM_FileToFile(benchmark::State& state) {
    const std::string input = inputFile();
    const std::string output = outputFile();
    // Only variant arguments are registered, so they start at argument 0.
    const Threads threads = applyVariant(state, 0);
    for (auto _ : state) {
        // Load, patchwork and save all fall inside the timing, disk access included.
        auto image = Image::tryLoad(input.c_str(), nullptr, threads);
        auto result = makePatchwork(*image, 20, PatchworkRows::FromWidth, threads);
        if (!result->save(output.c_str(), nullptr, threads)) state.SkipWithError("save failed");
    }
}
BENCHMARK(BM_FileToFile)
    ->Apply([](auto* b) { withVariants(b); }) -> UseRealTime() -> Unit(benchmark::kMillisecond);

// The file round trip alone: load and save.
void BM_LoadSave(benchmark::State& state) {
    const std::string input = inputFile();
    const std::string output = outputFile();
    const Threads threads = applyVariant(state, 0);
    for (auto _ : state) {
        // These are the same file steps as BM_FileToFile without the patchwork, so comparing the
        // two separates the patchwork's time from the file handling.
        auto image = Image::tryLoad(input.c_str(), nullptr, threads);
        if (!image->save(output.c_str(), nullptr, threads)) state.SkipWithError("save failed");
    }
}
BENCHMARK(BM_LoadSave)
    ->Apply([](auto* b) { withVariants(b); }) -> UseRealTime() -> Unit(benchmark::kMillisecond);

// Baseline: a minimal program that reads the whole BMP, unpacks it to an RGBA array, packs it
// back and writes it.
void BM_MinimalRoundTrip(benchmark::State& state) {
    const std::string input = inputFile();
    const std::string output = outputFile();
    for (auto _ : state) {
        FILE* in = std::fopen(input.c_str(), "rb");
        std::fseek(in, 0, SEEK_END);
        // The file size, found by seeking to the end, sizes both the read buffer and, later, the
        // packed output.
        const size_t size = static_cast<size_t>(std::ftell(in));
        std::fseek(in, 0, SEEK_SET);
        std::unique_ptr<uint8_t[]> file(new uint8_t[size]);
        if (std::fread(file.get(), 1, size, in) != size) state.SkipWithError("read failed");
        std::fclose(in);
        int32_t width = 0;
        int32_t height = 0;
        // Width and height come from the fixed BMP header offsets 18 and 22, stored little-endian.
        // Pixel rows start at offset 54, after the 14-byte file header and the 40-byte info
        // header.
        std::memcpy(&width, file.get() + 18, 4);
        std::memcpy(&height, file.get() + 22, 4);
        // Rows are padded to a multiple of four bytes. Width 5 gives 15 bytes, rounded up to 16;
        // width 4000 gives exactly 12000.
        const size_t rowBytes = (3 * static_cast<size_t>(width) + 3) / 4 * 4;
        const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
        std::unique_ptr<uint8_t[]> rgba(new uint8_t[4 * count]);
        for (int32_t y = 0; y < height; ++y) {
            // Rows are stored bottom-up, so picture row y is file row height − 1 − y.
            const uint8_t* row = file.get() + 54 + static_cast<size_t>(height - 1 - y) * rowBytes;
            uint8_t* to = rgba.get() + 4 * static_cast<size_t>(y) * static_cast<size_t>(width);
            for (int32_t x = 0; x < width; ++x) {
                // The file holds blue, green, red; they are reordered to red, green, blue with a
                // fourth byte of 0.
                to[4 * x] = row[3 * x + 2];
                to[4 * x + 1] = row[3 * x + 1];
                to[4 * x + 2] = row[3 * x];
                to[4 * x + 3] = 0;
            }
        }
        std::unique_ptr<uint8_t[]> packed(new uint8_t[size]);
        // The 54 header bytes are copied unchanged, since neither the size nor the layout changes.
        std::memcpy(packed.get(), file.get(), 54);
        for (int32_t y = 0; y < height; ++y) {
            uint8_t* row = packed.get() + 54 + static_cast<size_t>(height - 1 - y) * rowBytes;
            const uint8_t* from =
                rgba.get() + 4 * static_cast<size_t>(y) * static_cast<size_t>(width);
            for (int32_t x = 0; x < width; ++x) {
                row[3 * x] = from[4 * x + 2];
                row[3 * x + 1] = from[4 * x + 1];
                row[3 * x + 2] = from[4 * x];
            }
            // The padding bytes are zeroed so the written rows are fully defined.
            std::memset(row + 3 * static_cast<size_t>(width), 0,
                        rowBytes - 3 * static_cast<size_t>(width));
        }
        FILE* out = std::fopen(output.c_str(), "wb");
        if (std::fwrite(packed.get(), 1, size, out) != size) state.SkipWithError("write failed");
        std::fclose(out);
        // Keeps the unpacked array from being optimised away, since only packed reaches the file.
        benchmark::DoNotOptimize(rgba.get());
    }
}
BENCHMARK(BM_MinimalRoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tesselane::bench
