#pragma once

// What the codecs' fuzzers share: arbitrary bytes through decodePicture give a
// picture or a refusal with a reason, never a crash, a hang, a print or an allocation out of
// proportion. Inputs that are not of the fuzzer's own format are passed over, so each fuzzer
// spends its time on its codec (the format is told by the first bytes, which the seeds give).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tesselane/codecs/codecs.h"

namespace tesselane::fuzz {

inline int decodeAs(FileFormat format, const uint8_t* data, size_t size) {
    if (sniffFormat(data, size) != format) return 0;
    // 4 Mpx (16 MiB of pixels): a few bytes of PNG or WebP can describe gigapixels, which
    // ReadOptions bounds for callers that take files from strangers.
    ReadOptions options;
    options.maxPixels = int64_t{1} << 22;
    Failure why;
    const auto image = decodePicture(data, size, &why, options);
    if (!image) {
        if (why.reason.empty()) std::abort();
        return 0;
    }
    if (image->width < 1 || image->height < 1 || image->pixelCount > options.maxPixels) {
        std::abort();
    }
    // Read every pixel, so that a short allocation shows up under the address sanitizer.
    uint32_t sum = 0;
    for (int32_t i = 0; i < image->pixelCount; ++i) {
        const Pixel p = image->pixels[i];
        sum += p.r + p.g + p.b + p.a;
    }
    volatile uint32_t sink = sum;
    (void)sink;
    return 0;
}

}  // namespace tesselane::fuzz
