// Decoding and encoding each file format in memory, at 4000 x 3000 on a photo-like picture,
// with the settings the library writes by default (PNG zlib level 6 with adaptive filters,
// JPEG quality 90 4:2:0, WebP lossy quality 90, TIFF deflate with the predictor, AVIF and
// HEIF quality 90 with libheif's aom and x265); BMP, which is little more than a copy, for
// scale. Whole runs of the tool against ImageMagick, vips and Pillow: bench/formats_peers.sh.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/helpers/bench_images.h"
#include "tesselane/codecs/codecs.h"
#include "tesselane/core/image.h"

namespace tesselane::bench {
namespace {

const Image& source() {
    static const std::unique_ptr<Image> image = photoImage();
    return *image;
}

WriteOptions optionsFor(bool lossless) {
    WriteOptions options;
    options.lossless = lossless;
    return options;
}

void setRates(benchmark::State& state, size_t fileBytes) {
    state.counters["Mpx/s"] = benchmark::Counter(source().pixelCount / 1e6,
                                                 benchmark::Counter::kIsIterationInvariantRate);
    state.counters["file_MB"] = static_cast<double>(fileBytes) / 1e6;
}

void BM_Encode(benchmark::State& state, FileFormat format, bool lossless) {
    const Image& image = source();
    std::vector<uint8_t> bytes;
    Failure why;
    for (auto _ : state) {
        if (!encodePicture(image, format, optionsFor(lossless), bytes, &why)) {
            state.SkipWithError(why.reason.c_str());
            break;
        }
        benchmark::DoNotOptimize(bytes.data());
    }
    setRates(state, bytes.size());
}

void BM_Decode(benchmark::State& state, FileFormat format, bool lossless) {
    std::vector<uint8_t> bytes;
    Failure why;
    if (!encodePicture(source(), format, optionsFor(lossless), bytes, &why)) {
        state.SkipWithError(why.reason.c_str());
        return;
    }
    for (auto _ : state) {
        const auto image = decodePicture(bytes.data(), bytes.size(), &why);
        if (!image) {
            state.SkipWithError(why.reason.c_str());
            break;
        }
        benchmark::DoNotOptimize(image->pixels.get());
    }
    setRates(state, bytes.size());
}

BENCHMARK_CAPTURE(BM_Decode, Bmp, FileFormat::Bmp, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, Bmp, FileFormat::Bmp, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, Png, FileFormat::Png, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, Png, FileFormat::Png, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, Jpeg, FileFormat::Jpeg, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, Jpeg, FileFormat::Jpeg, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, WebpLossy, FileFormat::WebP, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, WebpLossy, FileFormat::WebP, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, WebpLossless, FileFormat::WebP, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, WebpLossless, FileFormat::WebP, true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_Decode, Tiff, FileFormat::Tiff, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, Tiff, FileFormat::Tiff, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, Avif, FileFormat::Avif, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, Avif, FileFormat::Avif, false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_Decode, Heif, FileFormat::Heif, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, Heif, FileFormat::Heif, false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace tesselane::bench
