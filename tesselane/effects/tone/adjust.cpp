#include "tesselane/effects/tone/adjust.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>

#include "tesselane/core/colour.h"
#include "tesselane/support/fatal.h"
#include "tesselane/support/multiplier.h"
#include "tesselane/support/parallel.h"
#include "tesselane/support/simd.h"

// Every adjustment here is, for a fixed argument, a function of each channel value (luma
// aside), so it runs through 256-entry tables filled by the colour arithmetic itself: the
// results are those of the per-pixel expressions, bit for bit, whatever the argument. addNoise
// with a Random scales its noise by a multiplication in vector lanes instead, where one is shown
// to give its table at every byte.

namespace tesselane {
namespace {

struct ChannelTables {
    uint8_t r[256];
    uint8_t g[256];
    uint8_t b[256];
    uint8_t a[256];
};

// work(pixels, count) over runs of consecutive pixels that cover the picture, in parallel.
template <typename Work>
void forPixelRuns(Image& image, Threads threads, Work&& work) {
    Pixel* const pixels = image.pixels.get();
    parallel::forRanges(threads, image.pixelCount, parallel::rowsPerPart(1),
                        [&](int64_t begin, int64_t end) {
                            work(pixels + begin, static_cast<size_t>(end - begin));
                        });
}

// Each pixel through the tables, in memory order: no pixel depends on another, so the order
// is free. The tables are copied to the stack so the compiler knows pixel stores miss them.
void mapChannels(Image& image, const ChannelTables& tables, Threads threads) {
    forPixelRuns(image, threads, [&tables](Pixel* pixels, size_t count) {
        const ChannelTables t = tables;
        for (size_t i = 0; i < count; ++i) {
            const Pixel p = pixels[i];
            pixels[i] = Pixel{t.r[p.r], t.g[p.g], t.b[p.b], t.a[p.a]};
        }
    });
}

// The draws of the noise operations: the C library's rand(), or a Random.
struct CLibraryDraws {
    void pixels(Pixel* out, size_t count) { randomPixels(out, count); }
    void skip(size_t count) {
        for (size_t i = 0; i < count; ++i) std::rand();
    }
};

struct GeneratorDraws {
    Random& random;
    Threads threads;
    void skip(size_t count) { random.jump(count); }
};

// Runs apply(pixel, noise) over the pixels column by column, top to bottom, noise being the
// pixel's random pixel. The draws are batched per stretch of a column but made in exactly
// the order of that traversal, so the generator sees the same sequence of calls.
template <typename Draws, typename Apply>
void forEachNoisyPixel(Image& image, Draws& draws, Apply apply) {
    constexpr int32_t kRows = 1024;
    Pixel noise[kRows];
    const int32_t width = image.width;
    const int32_t height = image.height;
    const size_t stride = static_cast<size_t>(width);
    for (int32_t x = 0; x < width; ++x) {
        for (int32_t y0 = 0; y0 < height; y0 += kRows) {
            const int32_t rows = std::min(kRows, height - y0);
            draws.pixels(noise, static_cast<size_t>(rows));
            Pixel* p =
                image.pixels.get() + static_cast<size_t>(x) + static_cast<size_t>(y0) * stride;
            for (int32_t i = 0; i < rows; ++i, p += stride) *p = apply(*p, noise[i]);
        }
    }
}

// The rows of a stretch of noisyColumns.
constexpr int32_t kNoiseRows = 256;

// The random pixel of the draws at d: A, B, G, R in that order.
Pixel noisePixel(const uint8_t* d) { return Pixel{d[3], d[2], d[1], d[0]}; }

// What noisyColumns does with the draws: prepare(draws, count) rewrites a column's stretch of
// draws in place once made (count a multiple of 4), and row(pixels, noise, stride, columns)
// rewrites columns consecutive pixels of a row, the prepared draws of the pixel of column c
// being the four at noise + c * stride.

// A rule apply(pixel, noise pixel) on the draws as made.
template <typename Apply>
struct PixelRule {
    const Apply& apply;
    void prepare(uint8_t*, size_t) const {}
    void row(Pixel* pixels, const uint8_t* noise, size_t stride, int32_t columns) const {
        for (int32_t c = 0; c < columns; ++c) {
            pixels[c] = apply(pixels[c], noisePixel(noise + static_cast<size_t>(c) * stride));
        }
    }
};

// forEachNoisyPixel's work on the columns x0..x1 - 1 with random at the draws of column x0,
// and left after those of column x1 - 1. The columns are taken kColumns at a time and
// rewritten a stretch of rows at a time, so that the pixels of a stretch share cache lines
// rather than each column walking its own: each column of a group has a generator of its own,
// jumped a column's draws (columnLeap) on from the one before. Columns no taller than a
// stretch are drawn one after another instead.
template <typename Rule>
void noisyColumns(Image& image, Random& random, const Random::Leap* columnLeap, int32_t x0,
                  int32_t x1, const Rule& rule) {
    constexpr int32_t kColumns = 16;
    constexpr int32_t kRows = kNoiseRows;
    // A column's draws of a stretch lie kColumnBytes apart: a cache line more than they take,
    // so that the columns read together do not all fall in one set of the cache.
    constexpr size_t kColumnBytes = 4 * kRows + 64;
    alignas(64) uint8_t noise[kColumns * kColumnBytes];
    const int32_t height = image.height;
    const size_t stride = static_cast<size_t>(image.width);
    Pixel* const pixels = image.pixels.get();
    if (height <= kRows) {
        const auto columnDraws = 4 * static_cast<size_t>(height);
        for (int32_t x = x0; x < x1; x += kColumns) {
            const int32_t columns = std::min(kColumns, x1 - x);
            const size_t count = columnDraws * static_cast<size_t>(columns);
            random.bytes(noise, count);
            rule.prepare(noise, count);
            for (int32_t y = 0; y < height; ++y) {
                rule.row(pixels + static_cast<size_t>(y) * stride + x,
                         noise + 4 * static_cast<size_t>(y), columnDraws, columns);
            }
        }
        return;
    }
    Random generators[kColumns];
    for (int32_t x = x0; x < x1; x += kColumns) {
        const int32_t columns = std::min(kColumns, x1 - x);
        generators[0] = random;
        for (int32_t c = 1; c < columns; ++c) {
            generators[c] = generators[c - 1];
            generators[c].jump(*columnLeap);
        }
        for (int32_t y0 = 0; y0 < height; y0 += kRows) {
            const int32_t rows = std::min(kRows, height - y0);
            for (int32_t c = 0; c < columns; ++c) {
                uint8_t* const draws = noise + static_cast<size_t>(c) * kColumnBytes;
                generators[c].bytes(draws, 4 * static_cast<size_t>(rows));
                rule.prepare(draws, 4 * static_cast<size_t>(rows));
            }
            for (int32_t y = 0; y < rows; ++y) {
                rule.row(pixels + static_cast<size_t>(y0 + y) * stride + x,
                         noise + 4 * static_cast<size_t>(y), kColumnBytes, columns);
            }
        }
        random = generators[columns - 1];
    }
}

// noisyColumns with the draws of a Random, the columns split into bands between threads:
// each band starts from a copy of the generator jumped to its first column's draws, and the
// generator is left where the last band's ended, 4 * width * height draws on.
template <typename Rule>
void noisyBands(Image& image, GeneratorDraws& draws, const Rule& rule) {
    const int32_t width = image.width;
    const int32_t height = image.height;
    if (image.pixelCount == 0) return;
    const auto columnDraws = 4 * static_cast<uint64_t>(height);
    std::optional<Random::Leap> columnLeap;
    if (height > kNoiseRows) columnLeap.emplace(columnDraws);
    const Random::Leap* const leap = columnLeap ? &*columnLeap : nullptr;
    const int32_t parts = parallel::partsFor(draws.threads, width, parallel::rowsPerPart(height));
    if (parts <= 1) {
        noisyColumns(image, draws.random, leap, 0, width, rule);
        return;
    }
    const Random start = draws.random;
    parallel::forParts(parts, [&](int32_t k) {
        const auto x0 = static_cast<int32_t>(int64_t{width} * k / parts);
        const auto x1 = static_cast<int32_t>(int64_t{width} * (k + 1) / parts);
        if (k == parts - 1) {
            // The caller's generator, which no other part reads, ends where this band does.
            draws.random = start;
            draws.random.jump(columnDraws * static_cast<uint64_t>(x0));
            noisyColumns(image, draws.random, leap, x0, x1, rule);
        } else {
            Random random = start;
            random.jump(columnDraws * static_cast<uint64_t>(x0));
            noisyColumns(image, random, leap, x0, x1, rule);
        }
    });
}

template <typename Apply>
void forEachNoisyPixel(Image& image, GeneratorDraws& draws, Apply apply) {
    noisyBands(image, draws, PixelRule<Apply>{apply});
}

// The draws of a piece of a picture: its pixel (x, y) is pixel (x0 + x, y0 + y) of a picture
// wholeHeight rows high, whose run starts from start.
struct PlacedDraws {
    const Random& start;
    int64_t x0;
    int64_t y0;
    int64_t wholeHeight;
    void skip(size_t) {}
};

// forEachNoisyPixel on a piece: each column's generator jumped to its first pixel's draws.
template <typename Apply>
void forEachNoisyPixel(Image& image, PlacedDraws& draws, Apply apply) {
    constexpr int32_t kRows = 1024;
    uint8_t noise[4 * kRows];
    const int32_t width = image.width;
    const int32_t height = image.height;
    const size_t stride = static_cast<size_t>(width);
    const auto columnDraws = 4 * static_cast<uint64_t>(draws.wholeHeight);
    const Random::Leap columnLeap(columnDraws);
    Random column = draws.start;
    column.jump(columnDraws * static_cast<uint64_t>(draws.x0) +
                4 * static_cast<uint64_t>(draws.y0));
    for (int32_t x = 0; x < width; ++x) {
        Random random = column;
        for (int32_t y0 = 0; y0 < height; y0 += kRows) {
            const int32_t rows = std::min(kRows, height - y0);
            random.bytes(noise, 4 * static_cast<size_t>(rows));
            Pixel* p =
                image.pixels.get() + static_cast<size_t>(x) + static_cast<size_t>(y0) * stride;
            for (int32_t i = 0; i < rows; ++i, p += stride) {
                *p = apply(*p, noisePixel(noise + 4 * static_cast<size_t>(i)));
            }
        }
        if (x + 1 < width) column.jump(columnLeap);
    }
}

// addNoise's rule with vector instructions, for an amount whose table of noise values the
// multiplier m gives (simd::multiplierFor): prepare scales the draws and puts each pixel's
// four in memory order (R, G, B, A, where they were drawn A, B, G, R), and row adds them to
// the pixels with saturation, four pixels to a register.
struct ScaledNoise {
    int32_t multiplier;
    simd::Isa isa;

    void prepare(uint8_t* draws, size_t count) const {
        size_t i = 0;
#if defined(TESSELANE_AVX2)
        if (isa >= simd::Isa::Avx2) i = prepareAvx2(draws, count);
#endif
#if defined(TESSELANE_SSE2)
        i += prepareSse2(draws + i, count - i);
#endif
#if defined(TESSELANE_NEON)
        if (isa == simd::Isa::Neon) i = prepareNeon(draws, count);
#endif
        for (; i < count; i += 4) {
            uint8_t scaled[4];
            for (size_t j = 0; j < 4; ++j) {
                scaled[3 - j] = static_cast<uint8_t>((draws[i + j] * multiplier + 16384) >> 15);
            }
            std::memcpy(draws + i, scaled, 4);
        }
    }

    void row(Pixel* pixels, const uint8_t* noise, size_t stride, int32_t columns) const {
        int32_t c = 0;
#if defined(TESSELANE_SSE2)
        c = rowSse2(pixels, noise, stride, columns);
#endif
#if defined(TESSELANE_NEON)
        if (isa == simd::Isa::Neon) c = rowNeon(pixels, noise, stride, columns);
#endif
        for (; c < columns; ++c) {
            Pixel n;
            std::memcpy(&n, noise + static_cast<size_t>(c) * stride, sizeof n);
            pixels[c] = addPixels(pixels[c], n);
        }
    }

#if defined(TESSELANE_SSE2)
    // Eight draws as 16-bit lanes, scaled and each pixel's four turned round.
    static __m128i turned(__m128i draws, __m128i m) {
        constexpr int kReverse = _MM_SHUFFLE(0, 1, 2, 3);
        return _mm_shufflehi_epi16(_mm_shufflelo_epi16(simd::scaled(draws, m), kReverse), kReverse);
    }

    size_t prepareSse2(uint8_t* draws, size_t count) const {
        const __m128i zero = _mm_setzero_si128();
        const __m128i m = _mm_set1_epi16(static_cast<short>(multiplier));
        size_t i = 0;
        for (; i + 16 <= count; i += 16) {
            auto* const at = reinterpret_cast<__m128i*>(draws + i);
            const __m128i d = _mm_loadu_si128(at);
            _mm_storeu_si128(at, _mm_packus_epi16(turned(_mm_unpacklo_epi8(d, zero), m),
                                                  turned(_mm_unpackhi_epi8(d, zero), m)));
        }
        return i;
    }

    static __m128i word(const uint8_t* noise) {
        int32_t w;
        std::memcpy(&w, noise, sizeof w);
        return _mm_cvtsi32_si128(w);
    }

    int32_t rowSse2(Pixel* pixels, const uint8_t* noise, size_t stride, int32_t columns) const {
        int32_t c = 0;
        for (; c + 4 <= columns; c += 4) {
            const uint8_t* const n = noise + static_cast<size_t>(c) * stride;
            const __m128i four =
                _mm_unpacklo_epi64(_mm_unpacklo_epi32(word(n), word(n + stride)),
                                   _mm_unpacklo_epi32(word(n + 2 * stride), word(n + 3 * stride)));
            auto* const at = reinterpret_cast<__m128i*>(pixels + c);
            _mm_storeu_si128(at, _mm_adds_epu8(_mm_loadu_si128(at), four));
        }
        return c;
    }
#endif

#if defined(TESSELANE_AVX2)
    TESSELANE_TARGET_AVX2 static __m256i turned(__m256i draws, __m256i m) {
        constexpr int kReverse = _MM_SHUFFLE(0, 1, 2, 3);
        return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(simd::scaled(draws, m), kReverse),
                                      kReverse);
    }

    // Unpacking works within each 128-bit half, and packing puts the halves back.
    TESSELANE_TARGET_AVX2 size_t prepareAvx2(uint8_t* draws, size_t count) const {
        const __m256i zero = _mm256_setzero_si256();
        const __m256i m = _mm256_set1_epi16(static_cast<short>(multiplier));
        size_t i = 0;
        for (; i + 32 <= count; i += 32) {
            auto* const at = reinterpret_cast<__m256i*>(draws + i);
            const __m256i d = _mm256_loadu_si256(at);
            _mm256_storeu_si256(at, _mm256_packus_epi16(turned(_mm256_unpacklo_epi8(d, zero), m),
                                                        turned(_mm256_unpackhi_epi8(d, zero), m)));
        }
        return i;
    }
#endif

#if defined(TESSELANE_NEON)
    TESSELANE_TARGET_NEON size_t prepareNeon(uint8_t* draws, size_t count) const {
        const uint16x4_t m = vdup_n_u16(static_cast<uint16_t>(multiplier));
        size_t i = 0;
        for (; i + 16 <= count; i += 16) {
            const uint8x16_t d = vld1q_u8(draws + i);
            const uint8x16_t scaled = vcombine_u8(vmovn_u16(simd::scaled(vget_low_u8(d), m)),
                                                  vmovn_u16(simd::scaled(vget_high_u8(d), m)));
            vst1q_u8(draws + i, vrev32q_u8(scaled));
        }
        return i;
    }

    TESSELANE_TARGET_NEON int32_t rowNeon(Pixel* pixels, const uint8_t* noise, size_t stride,
                                          int32_t columns) const {
        int32_t c = 0;
        for (; c + 4 <= columns; c += 4) {
            uint8_t four[16];
            for (size_t j = 0; j < 4; ++j) {
                std::memcpy(four + 4 * j, noise + (static_cast<size_t>(c) + j) * stride, 4);
            }
            auto* const at = reinterpret_cast<uint8_t*>(pixels + c);
            vst1q_u8(at, vqaddq_u8(vld1q_u8(at), vld1q_u8(four)));
        }
        return c;
    }
#endif
};

// addNoise with its draws: a picture the noise cannot change only consumes them.
template <typename Draws>
void addNoiseFrom(Image& image, double amount, Draws& draws) {
    uint8_t noise[256];
    bool changes = false;
    for (int32_t v = 0; v < 256; ++v) {
        noise[v] = scaleChannel(static_cast<uint8_t>(v), amount);
        changes = changes || noise[v] != 0;
    }
    if (!changes) {
        draws.skip(4 * static_cast<size_t>(image.pixelCount));
        return;
    }
    if constexpr (std::is_same_v<Draws, GeneratorDraws>) {
        const simd::Isa isa = simd::active();
        const int32_t m = isa == simd::Isa::Scalar ? -1 : simd::multiplierFor(noise, amount);
        if (m >= 0) {
            noisyBands(image, draws, ScaledNoise{m, isa});
            return;
        }
    }
    forEachNoisyPixel(image, draws, [&noise](Pixel p, Pixel n) {
        return Pixel{saturatingSum(p.r, noise[n.r]), saturatingSum(p.g, noise[n.g]),
                     saturatingSum(p.b, noise[n.b]), saturatingSum(p.a, noise[n.a])};
    });
}

// Each pixel's bytes as one word w become (w & keep) ^ flip, in memory order: the bits keep
// clears are cleared, then those of flip turned over (set, where keep cleared them).
void maskWords(Image& image, Pixel keep, Pixel flip, Threads threads) {
    uint32_t keepWord = 0;
    uint32_t flipWord = 0;
    std::memcpy(&keepWord, &keep, sizeof keepWord);
    std::memcpy(&flipWord, &flip, sizeof flipWord);
    forPixelRuns(image, threads, [keepWord, flipWord](Pixel* pixels, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            uint32_t word = 0;
            std::memcpy(&word, &pixels[i], sizeof word);
            word = (word & keepWord) ^ flipWord;
            std::memcpy(static_cast<void*>(&pixels[i]), &word, sizeof word);
        }
    });
}

// posterizePixel's R for every channel value (the same rule serves G and B).
void fillPosterizeTable(uint8_t (&table)[256], int32_t bits) {
    for (int32_t c = 0; c < 256; ++c) {
        const auto v = static_cast<uint8_t>(c);
        table[c] = posterizePixel(Pixel{v, v, v, 255}, bits).r;
    }
}

// posterizeWithNoise with its draws.
template <typename Draws>
void posterizeWithNoiseFrom(Image& image, int32_t bits, Draws& draws) {
    // half[v] is scaleChannel(v, 0.5); two halves sum to at most 256, which addPixels holds
    // at 255: level[s] is posterizePixel's value of that held sum.
    uint8_t half[256];
    uint8_t posterized[256];
    uint8_t level[257];
    for (int32_t v = 0; v < 256; ++v) half[v] = scaleChannel(static_cast<uint8_t>(v), 0.5);
    fillPosterizeTable(posterized, bits);
    for (int32_t s = 0; s < 257; ++s) level[s] = posterized[std::min(s, 255)];
    forEachNoisyPixel(image, draws, [&](Pixel p, Pixel n) {
        return Pixel{level[half[p.r] + half[n.r]], level[half[p.g] + half[n.g]],
                     level[half[p.b] + half[n.b]], 255};
    });
}

}  // namespace

void addNoise(Image& image, double amount) {
    CLibraryDraws draws;
    addNoiseFrom(image, amount, draws);
}

void addNoise(Image& image, double amount, Random& random, Threads threads) {
    GeneratorDraws draws{random, threads};
    addNoiseFrom(image, amount, draws);
}

void addNoiseAt(Image& image, double amount, const Random& atStart, int64_t x0, int64_t y0,
                int64_t wholeHeight) {
    PlacedDraws draws{atStart, x0, y0, wholeHeight};
    addNoiseFrom(image, amount, draws);
}

void scaleBrightness(Image& image, double factor, Threads threads) {
    ChannelTables tables;
    for (int32_t c = 0; c < 256; ++c) {
        const uint8_t v = scaleChannel(static_cast<uint8_t>(c), factor);
        tables.r[c] = tables.g[c] = tables.b[c] = tables.a[c] = v;
    }
    mapChannels(image, tables, threads);
}

void adjustContrast(Image& image, double weight, Threads threads) {
    ChannelTables tables;
    // The grey's colours are 123 and its alpha 255.
    for (int32_t c = 0; c < 256; ++c) {
        const auto v = static_cast<uint8_t>(c);
        tables.r[c] = tables.g[c] = tables.b[c] = lerpChannel(123, v, weight);
        tables.a[c] = lerpChannel(255, v, weight);
    }
    mapChannels(image, tables, threads);
}

bool tryAdjustSaturation(Image& image, double weight, Failure* failure, Threads threads) {
    // The grey depends on the pixel, so the colours take a table per luma value 0..254,
    // filled once per call. At 64 KB it lives on the heap: a caller's thread may have a
    // small stack. (Without the table, the per-channel sum and rounding take six times as
    // long.)
    const std::unique_ptr<uint8_t[][256]> blend(new (std::nothrow) uint8_t[255][256]);
    if (!blend) {
        failOutOfMemory(failure, image.width, image.height);
        return false;
    }
    uint8_t alpha[256];
    for (int32_t l = 0; l < 255; ++l) {
        for (int32_t c = 0; c < 256; ++c) {
            blend[l][c] = lerpChannel(static_cast<uint8_t>(l), static_cast<uint8_t>(c), weight);
        }
    }
    for (int32_t c = 0; c < 256; ++c) {
        alpha[c] = lerpChannel(static_cast<uint8_t>(c), static_cast<uint8_t>(c), weight);
    }
    forPixelRuns(image, threads, [&](Pixel* pixels, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            const Pixel p = pixels[i];
            const uint8_t* row = blend[luma(p)];
            pixels[i] = Pixel{row[p.r], row[p.g], row[p.b], alpha[p.a]};
        }
    });
    return true;
}

void adjustSaturation(Image& image, double weight, Threads threads) {
    if (!tryAdjustSaturation(image, weight, nullptr, threads)) failAllocating();
}

void makeOpaque(Image& image, Threads threads) {
    maskWords(image, Pixel{255, 255, 255, 0}, Pixel{0, 0, 0, 255}, threads);
}

void negate(Image& image, Threads threads) {
    // 255 - c is c with every bit turned over.
    maskWords(image, Pixel{255, 255, 255, 255}, Pixel{255, 255, 255, 0}, threads);
}

void isolateChannel(Image& image, int32_t channel, Threads threads) {
    if (channel < 0 || channel > 3) return;
    Pixel keep{0, 0, 0, 0};
    uint8_t* keepBytes[4] = {&keep.r, &keep.g, &keep.b, &keep.a};
    *keepBytes[channel] = 255;
    maskWords(image, keep, Pixel{0, 0, 0, 0}, threads);
}

void posterize(Image& image, int32_t bits, Threads threads) {
    ChannelTables tables;
    fillPosterizeTable(tables.r, bits);
    std::memcpy(tables.g, tables.r, sizeof tables.r);
    std::memcpy(tables.b, tables.r, sizeof tables.r);
    std::memset(tables.a, 255, sizeof tables.a);
    mapChannels(image, tables, threads);
}

void posterizeWithNoise(Image& image, int32_t bits) {
    CLibraryDraws draws;
    posterizeWithNoiseFrom(image, bits, draws);
}

void posterizeWithNoise(Image& image, int32_t bits, Random& random, Threads threads) {
    GeneratorDraws draws{random, threads};
    posterizeWithNoiseFrom(image, bits, draws);
}

void posterizeWithNoiseAt(Image& image, int32_t bits, const Random& atStart, int64_t x0, int64_t y0,
                          int64_t wholeHeight) {
    PlacedDraws draws{atStart, x0, y0, wholeHeight};
    posterizeWithNoiseFrom(image, bits, draws);
}

}  // namespace tesselane
