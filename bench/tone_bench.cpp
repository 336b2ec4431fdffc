// Point adjustments and dithering on a 4000 x 3000 picture. Each in-place operation first
// restores its working picture with a memcpy of the prepared one, and BM_Memcpy times that
// memcpy alone, so "operation / memcpy" and "reference / operation" come from one run. The
// noisy operations are compared with BM_RandOnly, the 4 x width x height rand() calls alone,
// and run without the restoring copy (their cost does not depend on the pixel values); those
// drawing from a Random with BM_RandomNextOnly and BM_RandomBytesOnly, the same draws taken
// one at a time and in bulk.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/helpers/bench_images.h"
#include "bench/helpers/variants.h"
#include "tesselane/effects/tone/adjust.h"
#include "tesselane/effects/tone/dither.h"
#include "tests/reference/tone_reference.h"

namespace tesselane::bench {
namespace {

// The picture every in-place benchmark restores from. It is built once by noiseImage on the first
// call, and in this file it is only read, so every restore copies the same pixels.
const Image& prepared() {
    static const std::unique_ptr<Image> image = noiseImage();
    return *image;
}

// A second picture built by the same call, so operations can write into it while prepared() stays
// intact. It is shared by every benchmark in the process, so the noisy ones, which never restore
// it, start from whatever the previous benchmark left in it.
Image& working() {
    static const std::unique_ptr<Image> image = noiseImage();
    return *image;
}

// One memcpy of source.pixelCount times sizeof(Pixel) bytes. The target must hold at least that
// many pixels; prepared() and working() are both built by noiseImage.
void restore(Image& target, const Image& source) {
    std::memcpy(static_cast<void*>(target.pixels.get()), source.pixels.get(),
                static_cast<size_t>(source.pixelCount) * sizeof(Pixel));
}

// kIsIterationInvariantRate multiplies the value by the iteration count and divides by the elapsed
// time. With 12 Mpx per pass (4000 x 3000) and 40 ms a pass, the counter reads 12 / 0.04 = 300
// Mpx/s.
void setCounters(benchmark::State& state) {
    state.counters["Mpx/s"] = benchmark::Counter(prepared().pixelCount / 1e6,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

// memcpy of the prepared picture into the working one, then op on the working one.
template <bool kVariants = true, typename Op>
void runInPlace(benchmark::State& state, Op op) {
    const Image& source = prepared();
    Image& image = working();
    // With kVariants false, no variant is applied and a default Threads is passed, which is how
    // the reference runs and BM_Memcpy are called. Every benchmark that runs with kVariants true
    // is registered through withVariants.
    const Threads threads = kVariants ? applyVariant(state, 0) : Threads{};
    for (auto _ : state) {
        // The operations work in place, so without this copy each pass after the first would
        // process the previous pass's output instead of the same input.
        restore(image, source);
        op(image, threads);
        // DoNotOptimize on the pointer together with ClobberMemory makes the writes through it
        // observable, so the compiler cannot discard the operation as dead stores.
        benchmark::DoNotOptimize(image.pixels.get());
        benchmark::ClobberMemory();
    }
    // This runs once after the loop; the rate flag does the scaling by iterations.
    setCounters(state);
}

template <typename Op>
void runNoisy(benchmark::State& state, Op op) {
    Image& image = working();
    // Reseeding at the start of each benchmark gives every rand()-based benchmark, BM_RandOnly
    // included, the same sequence of draws. Across iterations the sequence continues rather than
    // restarting.
    std::srand(1);
    for (auto _ : state) {
        op(image);
        benchmark::DoNotOptimize(image.pixels.get());
        benchmark::ClobberMemory();
    }
    setCounters(state);
}

void BM_Memcpy(benchmark::State& state) {
    // A do-nothing op with kVariants false, so only the restore and the loop's barriers are timed.
    runInPlace<false>(state, [](Image&, Threads) {});
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

void BM_RandOnly(benchmark::State& state) {
    // Four draws per pixel, 48,000,000 for the 12 Mpx picture.
    const size_t draws = 4 * static_cast<size_t>(prepared().pixelCount);
    std::srand(1);
    for (auto _ : state) {
        // DoNotOptimize on each value keeps every call, so the loop cannot be folded away.
        for (size_t i = 0; i < draws; ++i) benchmark::DoNotOptimize(std::rand());
    }
    setCounters(state);
}
BENCHMARK(BM_RandOnly)->Unit(benchmark::kMillisecond);

void BM_ScaleBrightness(benchmark::State& state) {
    runInPlace(state, [](Image& image, Threads t) { scaleBrightness(image, 1.3, t); });
}
// UseRealTime reports wall time, which is what counts when a variant spreads the work over
// threads. CPU time would add up the time of all threads. The reference registrations have no
// Threads and omit it.
BENCHMARK(BM_ScaleBrightness)
    ->Apply([](auto* b) { withVariants(b); }) -> UseRealTime() -> Unit(benchmark::kMillisecond);

void BM_ScaleBrightnessReference(benchmark::State& state) {
    // Each reference benchmark passes the same arguments as its counterpart (here 1.3), so
    // "reference / operation" compares the same work.
    runInPlace<false>(state, [](Image& image, Threads) { reference::scaleBrightness(image, 1.3); });
}
BENCHMARK(BM_ScaleBrightnessReference)->Unit(benchmark::kMillisecond);

void BM_AdjustContrast(benchmark::State& state) {
    runInPlace(state, [](Image& image, Threads t) { adjustContrast(image, 1.5, t); });
}
BENCHMARK(BM_AdjustContrast)
    ->Apply([](auto* b) { withVariants(b); }) -> UseRealTime() -> Unit(benchmark::kMillisecond);

void BM_AdjustContrastReference(benchmark::State& state) {
    runInPlace<false>(state, [](Image& image, Threads) { reference::adjustContrast(image, 1.5); });
}
BENCHMARK(BM_AdjustContrastReference)->Unit(benchmark::kMillisecond);

void BM_AdjustSaturation(benchmark::State& state) {
    runInPlace(state, [](Image& image, Threads t) { adjustSaturation(image, 1.5, t); });
}
BENCHMARK(BM_AdjustSaturation)
    ->Apply([](auto* b) { withVariants(b); }) -> UseRealTime() -> Unit(benchmark::kMillisecond);

void BM_AdjustSaturationReference(benchmark::State& state) {
    runInPlace<false>(state,
                      [](Image& image, Threads) { reference::adjustSaturation(image, 1.5); });
}
BENCHMARK(BM_AdjustSaturationReference)->Unit(benchmark::kMillisecond);

void BM_IsolateChannel(benchmark::State& state) {
    runInPlace(state, [](Image& image, Threads t) { isolateChannel(image, 1, t); });
}
BENCHMARK(BM_IsolateChannel)
    ->Apply([](auto* b) { withVariants(b); }) -> UseRealTime() -> Unit(benchmark::kMillisecond);

void BM_IsolateChannelReference(benchmark::State& state) {
    runInPlace<false>(state, [](Image& image, Threads) { reference::isolateChannel(image, 1); });
}
BENCHMARK(BM_IsolateChannelReference)->Unit(benchmark::kMillisecond);

void BM_Posterize(benchmark::State& state) {
    runInPlace(state, [](Image& image, Threads t) { posterize(image, 3, t); });
}
BENCHMARK(BM_Posterize)
    ->Apply([](auto* b) { withVariants(b); }) -> UseRealTime() -> Unit(benchmark::kMillisecond);

void BM_PosterizeReference(benchmark::State& state) {
    runInPlace<false>(state, [](Image& image, Threads) { reference::posterize(image, 3); });
}
BENCHMARK(BM_PosterizeReference)->Unit(benchmark::kMillisecond);

void BM_OrderedDither(benchmark::State& state) {
    runInPlace(state, [](Image& image, Threads t) { orderedDither(image, 2, t); });
}
BENCHMARK(BM_OrderedDither)
    ->Apply([](auto* b) { withVariants(b); }) -> UseRealTime() -> Unit(benchmark::kMillisecond);

void BM_OrderedDitherReference(benchmark::State& state) {
    runInPlace<false>(state, [](Image& image, Threads) { reference::orderedDither(image, 2); });
}
BENCHMARK(BM_OrderedDitherReference)->Unit(benchmark::kMillisecond);

void BM_ErrorDiffusionDither(benchmark::State& state) {
    runInPlace(state, [](Image& image, Threads t) { errorDiffusionDither(image, 2, t); });
}
BENCHMARK(BM_ErrorDiffusionDither)
    ->Apply([](auto* b) { withVariants(b); }) -> UseRealTime() -> Unit(benchmark::kMillisecond);

void BM_ErrorDiffusionDitherReference(benchmark::State& state) {
    runInPlace<false>(state,
                      [](Image& image, Threads) { reference::errorDiffusionDither(image, 2); });
}
BENCHMARK(BM_ErrorDiffusionDitherReference)->Unit(benchmark::kMillisecond);

void BM_SignedErrorDiffusionDither(benchmark::State& state) {
    runInPlace(state, [](Image& image, Threads t) { signedErrorDiffusionDither(image, 2, t); });
}
BENCHMARK(BM_SignedErrorDiffusionDither)
    ->Apply([](auto* b) { withVariants(b); }) -> UseRealTime() -> Unit(benchmark::kMillisecond);

void BM_SignedErrorDiffusionDitherReference(benchmark::State& state) {
    runInPlace<false>(
        state, [](Image& image, Threads) { reference::signedErrorDiffusionDither(image, 2); });
}
BENCHMARK(BM_SignedErrorDiffusionDitherReference)->Unit(benchmark::kMillisecond);

void BM_MakeOpaque(benchmark::State& state) {
    runInPlace(state, [](Image& image, Threads t) { makeOpaque(image, t); });
}
BENCHMARK(BM_MakeOpaque)
    ->Apply([](auto* b) { withVariants(b); }) -> UseRealTime() -> Unit(benchmark::kMillisecond);

void BM_MakeOpaqueReference(benchmark::State& state) {
    runInPlace<false>(state, [](Image& image, Threads) { reference::makeOpaque(image); });
}
BENCHMARK(BM_MakeOpaqueReference)->Unit(benchmark::kMillisecond);

void BM_AddNoise(benchmark::State& state) {
    runNoisy(state, [](Image& image) { addNoise(image, 0.1); });
}
BENCHMARK(BM_AddNoise)->Unit(benchmark::kMillisecond);

void BM_AddNoiseReference(benchmark::State& state) {
    runNoisy(state, [](Image& image) { reference::addNoise(image, 0.1); });
}
BENCHMARK(BM_AddNoiseReference)->Unit(benchmark::kMillisecond);

// The noisy operations drawing from a Random, at 1 and 2 threads (they have no vector path).
template <typename Op>
void runNoisyFromRandom(benchmark::State& state, Op op) {
    Image& image = working();
    // Seeded once per benchmark; its sequence continues across iterations.
    Random random(1);
    // range(0) is the 1 or 2 given by Arg(1) and Arg(2). The label puts it into the report line.
    const Threads threads{static_cast<int32_t>(state.range(0))};
    state.SetLabel(std::to_string(threads.count) + " thread(s)");
    for (auto _ : state) {
        op(image, random, threads);
        benchmark::DoNotOptimize(image.pixels.get());
        benchmark::ClobberMemory();
    }
    setCounters(state);
}

void BM_AddNoiseFromRandom(benchmark::State& state) {
    runNoisyFromRandom(state,
                       [](Image& image, Random& r, Threads t) { addNoise(image, 0.1, r, t); });
}
BENCHMARK(BM_AddNoiseFromRandom)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PosterizeWithNoiseFromRandom(benchmark::State& state) {
    runNoisyFromRandom(
        state, [](Image& image, Random& r, Threads t) { posterizeWithNoise(image, 3, r, t); });
}
BENCHMARK(BM_PosterizeWithNoiseFromRandom)
    ->Arg(1)
    ->Arg(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The draws of one noisy pass alone: next() one at a time, and the bulk bytes().
void BM_RandomNextOnly(benchmark::State& state) {
    const size_t draws = 4 * static_cast<size_t>(prepared().pixelCount);
    Random random(1);
    for (auto _ : state) {
        // One next() call per draw, each kept by DoNotOptimize, as a per-pixel loop would call it.
        for (size_t i = 0; i < draws; ++i) benchmark::DoNotOptimize(random.next());
    }
    setCounters(state);
}
BENCHMARK(BM_RandomNextOnly)->Unit(benchmark::kMillisecond);

void BM_RandomBytesOnly(benchmark::State& state) {
    const size_t draws = 4 * static_cast<size_t>(prepared().pixelCount);
    Random random(1);
    // Allocated outside the timed loop, so only the draws are measured.
    std::vector<uint8_t> bytes(4096);
    for (auto _ : state) {
        for (size_t done = 0; done < draws; done += bytes.size()) {
            // The last chunk is shortened so that exactly draws bytes are taken. 48,000,000 bytes
            // are 11,718 full chunks of 4096 plus one of 3,072.
            random.bytes(bytes.data(), std::min(bytes.size(), draws - done));
            benchmark::DoNotOptimize(bytes.data());
        }
    }
    setCounters(state);
}
BENCHMARK(BM_RandomBytesOnly)->Unit(benchmark::kMillisecond);

void BM_PosterizeWithNoise(benchmark::State& state) {
    // Same rand()-based path as BM_AddNoise, with no restore and no Threads.
    runNoisy(state, [](Image& image) { posterizeWithNoise(image, 3); });
}
BENCHMARK(BM_PosterizeWithNoise)->Unit(benchmark::kMillisecond);

void BM_PosterizeWithNoiseReference(benchmark::State& state) {
    runNoisy(state, [](Image& image) { reference::posterizeWithNoise(image, 3); });
}
BENCHMARK(BM_PosterizeWithNoiseReference)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tesselane::bench
