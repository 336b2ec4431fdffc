// The sampler and the geometric operations on a 4000x3000 noise picture, fast against the
// plain reference versions (full rotation canvas, one sample call per pixel, atan2 per
// pixel). The reference runs take seconds; a fixed iteration count is enough. The argument
// of each benchmark is the source's sample mode (BM_ResizeQuarter's, the filter).
//
// BM_RotatePeakMemory measures the peak resident memory of rotateImage itself: the peak is
// reset (Linux /proc/self/clear_refs) with the source already resident, and read back after.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/helpers/bench_images.h"
#include "bench/helpers/variants.h"
#include "tesselane/geometry/resize.h"
#include "tesselane/geometry/transform.h"
#include "tests/reference/geometry_reference.h"

namespace tesselane {
namespace {

// One noise picture is made on the first call and shared by every benchmark in this file. Each
// call sets its sample mode again, so the mode in force is always the latest caller's first
// argument.
Image& source(int64_t mode) {
    static const std::unique_ptr<Image> image = bench::noiseImage();
    image->setSampleMode(static_cast<int32_t>(mode));
    return *image;
}

// Runs make(source, threads) on the source in the mode given as first argument, the thread
// count and instruction set following (the reference ones have none); throughput in output
// pixels.
template <int kVariantArgument = 1, class Make>
void run(benchmark::State& state, Make make) {
    // Argument 0 always selects the source's mode. Every benchmark using run must therefore
    // register at least one argument, which is why even the mode-free ones pass Nearest.
    const Image& from = source(state.range(0));
    // kVariantArgument is the index of the thread count, with the instruction set right after it.
    // -1 leaves both unread and runs with default Threads. BM_Turn passes 2 because its arguments
    // are {mode, degrees, threads, isa}.
    const Threads threads =
        kVariantArgument >= 0 ? bench::applyVariant(state, kVariantArgument) : Threads{};
    // Only the last iteration's count is kept. It stays 0 when the loop is skipped, so the counter
    // then reads 0.
    int64_t pixels = 0;
    for (auto _ : state) {
        // The result is built, and freed at the end of the iteration, inside the timed region, so
        // allocation and release count toward each operation.
        std::unique_ptr<Image> result = make(from, threads);
        pixels = result->pixelCount;
        benchmark::DoNotOptimize(result->pixels.get());
        benchmark::ClobberMemory();
    }
    // The rate counter multiplies the per-iteration value by the iteration count and divides by
    // the time. A 12,000,000-pixel result at 40 ms per iteration reports 300 out_Mpx/s.
    state.counters["out_Mpx/s"] = benchmark::Counter(static_cast<double>(pixels) / 1e6,
                                                     benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Rotate30(benchmark::State& state) {
    run(state, [](const Image& s, Threads t) { return rotateImage(s, 30.0, t); });
}
void BM_Rotate30Reference(benchmark::State& state) {
    run<-1>(state, [](const Image& s, Threads) { return reference::rotateImage(s, 30.0); });
}
void BM_Scale2(benchmark::State& state) {
    run(state, [](const Image& s, Threads t) { return scaleImage(s, 2.0, 2.0, t); });
}
void BM_Scale2Reference(benchmark::State& state) {
    run<-1>(state, [](const Image& s, Threads) { return reference::scaleImage(s, 2.0, 2.0); });
}
void BM_ScaleHalf(benchmark::State& state) {
    run(state, [](const Image& s, Threads t) { return scaleImage(s, 0.5, 0.5, t); });
}
void BM_ScaleHalfReference(benchmark::State& state) {
    run<-1>(state, [](const Image& s, Threads) { return reference::scaleImage(s, 0.5, 0.5); });
}
// resize 25% through resizeImage: the argument is the filter (the source's sample mode, set
// by run, plays no part).
void BM_ResizeQuarter(benchmark::State& state) {
    const auto filter = static_cast<ResizeFilter>(state.range(0));
    run(state, [filter](const Image& s, Threads t) {
        // Integer division turns 4000 by 3000 into 1000 by 750.
        return resizeImage(s, s.width / 4, s.height / 4, filter, t);
    });
}
void BM_WarpSine(benchmark::State& state) {
    run(state, [](const Image& s, Threads t) { return warpImage(s, SineWave, t); });
}
void BM_WarpSineReference(benchmark::State& state) {
    run<-1>(state, [](const Image& s, Threads) { return reference::warpImage(s, SineWave); });
}
void BM_WarpPolarSquare(benchmark::State& state) {
    run(state, [](const Image& s, Threads t) { return warpImage(s, PolarSquare, t); });
}
void BM_WarpPolarSquareReference(benchmark::State& state) {
    run<-1>(state, [](const Image& s, Threads) { return reference::warpImage(s, PolarSquare); });
}
void BM_WarpPolarSameSize(benchmark::State& state) {
    run(state, [](const Image& s, Threads t) { return warpImage(s, PolarSameSize, t); });
}
void BM_WarpPolarSameSizeReference(benchmark::State& state) {
    run<-1>(state, [](const Image& s, Threads) { return reference::warpImage(s, PolarSameSize); });
}
// Exact moves, each against the copy of the picture into a new one that it cannot beat.
void BM_Copy(benchmark::State& state) {
    // run<-1> reads no thread or instruction-set arguments; the registration gives only the mode
    // argument.
    run<-1>(state, [](const Image& s, Threads) { return std::make_unique<Image>(s); });
}
void BM_Turn(benchmark::State& state) {
    // Argument 1 is the angle, one of 90, 180 or 270 as registered below.
    const auto degrees = static_cast<int32_t>(state.range(1));
    run<2>(state, [degrees](const Image& s, Threads t) { return turnImage(s, degrees, t); });
}
void BM_TurnReference(benchmark::State& state) {
    const auto degrees = static_cast<int32_t>(state.range(1));
    run<-1>(state, [degrees](const Image& s, Threads) { return reference::turnImage(s, degrees); });
}
void BM_Flip(benchmark::State& state) {
    run(state, [](const Image& s, Threads t) { return flipImage(s, t); });
}
void BM_FlipReference(benchmark::State& state) {
    run<-1>(state, [](const Image& s, Threads) { return reference::flipImage(s); });
}
void BM_Flop(benchmark::State& state) {
    run(state, [](const Image& s, Threads t) { return flopImage(s, t); });
}
void BM_FlopReference(benchmark::State& state) {
    run<-1>(state, [](const Image& s, Threads) { return reference::flopImage(s); });
}

void BM_TrimWhite(benchmark::State& state) {
    run(state, [](const Image& s, Threads t) { return trimWhite(s, t); });
}
void BM_TrimWhiteReference(benchmark::State& state) {
    run<-1>(state, [](const Image& s, Threads) { return reference::trimWhite(s); });
}

// A million positions over the picture, whole, half and arbitrary, some near the edges.
const std::vector<std::pair<double, double>>& positions() {
    // Built once on first use from a 32-bit linear congruential sequence seeded with 7, so every
    // run samples the same million points.
    static const std::vector<std::pair<double, double>> list = [] {
        std::vector<std::pair<double, double>> p;
        uint32_t state = 7;
        const auto next = [&] {
            state = state * 1664525u + 1013904223u;
            // The top 24 bits divided by 2^24 give a fraction in [0, 1) that never reaches 1.
            return static_cast<double>(state >> 8) / 16777216.0;
        };
        for (int k = 0; k < 1000000; ++k) {
            // Scaling by the size plus 2 and subtracting 1 spans [-1, 4001) across and [-1, 3001)
            // down, so some points fall up to a pixel outside the picture.
            p.push_back({next() * (bench::kWidth + 2) - 1, next() * (bench::kHeight + 2) - 1});
        }
        return p;
    }();
    return list;
}

template <class Sample>
void runSamples(benchmark::State& state, Sample sample) {
    // positions() is first called here, before the timed loop, so building the list is never
    // timed.
    const Image& from = source(state.range(0));
    const auto& list = positions();
    for (auto _ : state) {
        // Summing only the red channel keeps each sample call live. The largest possible sum,
        // 1,000,000 × 255 = 255,000,000, fits in uint32_t without wrapping.
        uint32_t sum = 0;
        for (const auto& [x, y] : list) sum += sample(from, x, y).r;
        benchmark::DoNotOptimize(sum);
    }
    state.counters["Msamples/s"] = benchmark::Counter(
        static_cast<double>(list.size()) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Sample(benchmark::State& state) {
    runSamples(state, [](const Image& s, double x, double y) { return s.sample(x, y); });
}
void BM_SampleReference(benchmark::State& state) {
    runSamples(state,
               [](const Image& s, double x, double y) { return reference::sample(s, x, y); });
}

// Peak resident kibibytes of this process since the last reset, or -1 off Linux.
long peakKib() {
    // Reads the VmHWM line, for example "VmHWM:   123456 kB". std::stol skips the spaces after the
    // six-character prefix and stops at " kB", giving 123456. A missing file or line returns -1.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

void resetPeak() {
    // On Linux, writing 5 to clear_refs resets the process's peak resident size to its current
    // size. Where the file cannot be opened nothing is reset, and the peak covers the whole
    // process so far.
    if (std::FILE* file = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", file);
        std::fclose(file);
    }
}

// Peak memory of make(source, threads), the second argument the thread count.
template <class Make>
void peakMemory(benchmark::State& state, Make make) {
    // The arguments are {mode, threads}. Unlike run, this reads no instruction-set argument and
    // does not call limitTo.
    const Image& from = source(state.range(0));
    const Threads threads{static_cast<int32_t>(state.range(1))};
    // Four bytes per pixel: 12,000,000 pixels give 48,000,000 bytes, about 45.8 MiB.
    const double sourceMib = static_cast<double>(from.pixelCount) * 4 / 1048576.0;
    double peakMib = 0;
    double resultMib = 0;
    for (auto _ : state) {
        resetPeak();
        // Read right after the reset, this is the resident size at that moment, with the source
        // already built by source() above.
        const long before = peakKib();
        std::unique_ptr<Image> result = make(from, threads);
        // Read while result is still alive, so the peak includes the finished output as well as
        // any scratch memory the operation used.
        peakMib = static_cast<double>(peakKib()) / 1024.0;
        resultMib = static_cast<double>(result->pixelCount) * 4 / 1048576.0;
        benchmark::DoNotOptimize(result->pixels.get());
        state.counters["resident_before_MiB"] = static_cast<double>(before) / 1024.0;
    }
    state.counters["peak_MiB"] = peakMib;
    state.counters["source_MiB"] = sourceMib;
    state.counters["result_MiB"] = resultMib;
    // This value is only reported; nothing compares peak_MiB with it. For a result the size of the
    // source it is 45.8 + 1.5 × 45.8 ≈ 114.4 MiB.
    state.counters["limit_MiB"] = sourceMib + 1.5 * resultMib;
}

void BM_RotatePeakMemory(benchmark::State& state) {
    peakMemory(state, [](const Image& s, Threads t) { return rotateImage(s, 30.0, t); });
}
void BM_ScalePeakMemory(benchmark::State& state) {
    peakMemory(state, [](const Image& s, Threads t) { return scaleImage(s, 2.0, 2.0, t); });
}

constexpr int64_t kModes[] = {Nearest, Bilinear, Gaussian5x5};

void allModes(benchmark::internal::Benchmark* b) {
    for (int64_t mode : kModes) b->Arg(mode);
}

void allModesAndVariants(benchmark::internal::Benchmark* b) {
    // Three modes times three variants give nine runs, each with arguments {mode, threads, isa}.
    bench::withVariants(b, {{Nearest}, {Bilinear}, {Gaussian5x5}});
}

// The variant runs report wall time, since the thread count is part of what they compare. The
// reference runs keep the default CPU time and a fixed iteration count.
BENCHMARK(BM_Rotate30)->Apply(allModesAndVariants)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rotate30Reference)->Apply(allModes)->Unit(benchmark::kMillisecond)->Iterations(1);
// Three modes by one and two threads give six runs. Each runs one iteration, since the peak is
// read once per iteration and the counters keep only the last.
BENCHMARK(BM_RotatePeakMemory)
    ->ArgsProduct({{Nearest, Bilinear, Gaussian5x5}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_ScalePeakMemory)
    ->ArgsProduct({{Nearest, Bilinear}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_Scale2)->Apply(allModesAndVariants)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scale2Reference)->Apply(allModes)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ScaleHalf)->Apply(allModesAndVariants)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScaleHalfReference)->Apply(allModes)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ResizeQuarter)
    ->Apply([](benchmark::internal::Benchmark* b) {
        // Here argument 0 is a ResizeFilter value rather than a sample mode. Three filters by
        // three variants give nine runs.
        bench::withVariants(b, {{Box}, {Triangle}, {Lanczos3}});
    })
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WarpSine)->Apply(allModesAndVariants)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WarpSineReference)->Apply(allModes)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WarpPolarSquare)
    ->Apply(allModesAndVariants)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WarpPolarSquareReference)
    ->Apply(allModes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_WarpPolarSameSize)
    ->Apply(allModesAndVariants)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WarpPolarSameSizeReference)
    ->Apply(allModes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
// The Nearest argument only satisfies run's read of argument 0.
BENCHMARK(BM_Copy)->Arg(Nearest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Turn)
    ->Apply([](auto* b) {
        // The arguments are {Nearest, angle, threads, isa}: three angles by three variants.
        bench::withVariants(b, {{Nearest, 90}, {Nearest, 180}, {Nearest, 270}});
    }) -> UseRealTime() -> Unit(benchmark::kMillisecond);
BENCHMARK(BM_TurnReference)
    ->ArgsProduct({{Nearest}, {90, 180, 270}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_Flip)->Apply([](auto* b) { bench::withVariants(b, {{Nearest}}); }) -> UseRealTime()
    -> Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlipReference)->Arg(Nearest)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Flop)->Apply([](auto* b) { bench::withVariants(b, {{Nearest}}); }) -> UseRealTime()
    -> Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlopReference)->Arg(Nearest)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TrimWhite)->Apply([](auto* b) {
                           bench::withVariants(b, {{Nearest}});
                       }) -> UseRealTime() -> Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrimWhiteReference)->Arg(Nearest)->Unit(benchmark::kMillisecond)->Iterations(1);
// runSamples reads only argument 0, so there is one run per mode and no thread or instruction-set
// variants.
BENCHMARK(BM_Sample)->Apply(allModes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SampleReference)->Apply(allModes)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tesselane
