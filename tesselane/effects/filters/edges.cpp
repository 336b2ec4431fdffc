#include "tesselane/effects/filters/edges.h"

#include <cstddef>
#include <cstring>
#include <utility>

#include "tesselane/support/fatal.h"
#include "tesselane/support/parallel.h"
#include "tesselane/support/simd.h"

namespace tesselane {
namespace {

constexpr std::size_t kPixelBytes = sizeof(Pixel);

#if defined(TESSELANE_NEON)
// The vector part of laplacianRow with NEON, sixteen bytes at a time; returns where it stopped.
TESSELANE_TARGET_NEON std::size_t laplacianNeon(const uint8_t* above, const uint8_t* here,
                                                const uint8_t* below, uint8_t* out, std::size_t i,
                                                std::size_t end) {
    const uint8x16_t colours = vreinterpretq_u8_u32(vdupq_n_u32(0x00FFFFFF));
    for (; i + 16 <= end; i += 16) {
        const uint8x16_t v = vshlq_n_u8(vld1q_u8(here + i), 3);
        const uint8x16_t left =
            vaddq_u8(vaddq_u8(vld1q_u8(above + i - kPixelBytes), vld1q_u8(here + i - kPixelBytes)),
                     vld1q_u8(below + i - kPixelBytes));
        const uint8x16_t middle = vaddq_u8(vld1q_u8(above + i), vld1q_u8(below + i));
        const uint8x16_t right =
            vaddq_u8(vaddq_u8(vld1q_u8(above + i + kPixelBytes), vld1q_u8(here + i + kPixelBytes)),
                     vld1q_u8(below + i + kPixelBytes));
        const uint8x16_t sum = vaddq_u8(vaddq_u8(left, middle), right);
        vst1q_u8(out + i, vandq_u8(vsubq_u8(v, sum), colours));
    }
    return i;
}
#endif

// Writes the Laplacian of the interior bytes of one row, whose original rows above, here and
// below are given, into out (which may be the image's own row: none of the inputs is). Bytes
// are channels in R, G, B, A order; arithmetic on bytes wraps modulo 256, and alpha bytes get 0.
void laplacianRow(const uint8_t* above, const uint8_t* here, const uint8_t* below, uint8_t* out,
                  std::size_t bytes) {
    const std::size_t end = bytes - kPixelBytes;
    std::size_t i = kPixelBytes;
#if defined(TESSELANE_SSE2)
    const auto load = [](const uint8_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    const __m128i colours = _mm_set1_epi32(0x00FFFFFF);
    for (; i + 16 <= end; i += 16) {
        const __m128i c = load(here + i);
        const __m128i twice = _mm_add_epi8(c, c);
        const __m128i four = _mm_add_epi8(twice, twice);
        __m128i v = _mm_add_epi8(four, four);
        const __m128i left =
            _mm_add_epi8(_mm_add_epi8(load(above + i - kPixelBytes), load(here + i - kPixelBytes)),
                         load(below + i - kPixelBytes));
        const __m128i middle = _mm_add_epi8(load(above + i), load(below + i));
        const __m128i right =
            _mm_add_epi8(_mm_add_epi8(load(above + i + kPixelBytes), load(here + i + kPixelBytes)),
                         load(below + i + kPixelBytes));
        v = _mm_sub_epi8(v, _mm_add_epi8(_mm_add_epi8(left, middle), right));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_and_si128(v, colours));
    }
#elif defined(TESSELANE_NEON)
    if (simd::active() == simd::Isa::Neon) i = laplacianNeon(above, here, below, out, i, end);
#endif
    for (; i < end; ++i) {
        const std::size_t l = i - kPixelBytes;
        const std::size_t r = i + kPixelBytes;
        const int32_t v = 8 * here[i] - above[l] - above[i] - above[r] - here[l] - here[r] -
                          below[l] - below[i] - below[r];
        out[i] = i % kPixelBytes == kPixelBytes - 1 ? 0 : static_cast<uint8_t>(v & 0xFF);
    }
}

}  // namespace

bool tryLaplacianEdges(Image& image, Failure* failure, Threads threads) {
    const int32_t width = image.width;
    const int32_t height = image.height;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * kPixelBytes;
    auto* bytes = reinterpret_cast<uint8_t*>(image.pixels.get());
    const auto row = [&](int32_t y) { return bytes + static_cast<std::size_t>(y) * rowBytes; };
    if (width < 3 || height < 3) {
        std::memset(bytes, 0, static_cast<std::size_t>(image.pixelCount) * kPixelBytes);
        return true;
    }
    // Bands of the interior rows 1..height - 2 in parallel. A band needs the original rows just
    // above and below it, which its neighbours overwrite: each keeps copies of both, made
    // before any band starts; while it works, the original rows y - 1 and y, which row y's
    // results need after they are overwritten, take turns in two rows of its own (row y + 1
    // is still untouched in the image).
    const int32_t parts = parallel::partsFor(threads, height - 2, parallel::rowsPerPart(width));
    PixelArray saved =
        allocatePixels(3 * static_cast<std::size_t>(parts) * static_cast<std::size_t>(width));
    if (!saved) {
        failOutOfMemory(failure, width, height);
        return false;
    }
    auto* const savedBytes = reinterpret_cast<uint8_t*>(saved.get());
    const auto bandStart = [&](int32_t k) {
        return 1 + static_cast<int32_t>(int64_t{height - 2} * k / parts);
    };
    for (int32_t k = 0; k < parts; ++k) {
        uint8_t* own = savedBytes + 3 * static_cast<std::size_t>(k) * rowBytes;
        std::memcpy(own, row(bandStart(k) - 1), rowBytes);
        std::memcpy(own + 2 * rowBytes, row(bandStart(k + 1)), rowBytes);
    }
    parallel::forParts(parts, [&](int32_t k) {
        uint8_t* own = savedBytes + 3 * static_cast<std::size_t>(k) * rowBytes;
        uint8_t* above = own;
        uint8_t* here = own + rowBytes;
        const uint8_t* after = own + 2 * rowBytes;
        const int32_t end = bandStart(k + 1);
        for (int32_t y = bandStart(k); y < end; ++y) {
            std::memcpy(here, row(y), rowBytes);
            uint8_t* out = row(y);
            laplacianRow(above, here, y + 1 < end ? row(y + 1) : after, out, rowBytes);
            std::memset(out, 0, kPixelBytes);
            std::memset(out + rowBytes - kPixelBytes, 0, kPixelBytes);
            std::swap(above, here);
        }
    });
    std::memset(row(0), 0, rowBytes);
    std::memset(row(height - 1), 0, rowBytes);
    return true;
}

void laplacianEdges(Image& image, Threads threads) {
    if (!tryLaplacianEdges(image, nullptr, threads)) failAllocating();
}

}  // namespace tesselane
