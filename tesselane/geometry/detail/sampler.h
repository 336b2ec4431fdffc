#pragma once

// The pieces of Image::sample, inline: Image::sample is made of them, and the geometric
// operations use them to work out a column's or a row's share of a sample once (which pixels,
// which weights) and combine the two shares per pixel, so their results are its results; and a
// few helpers those operations share. Internal; not part of the library's surface.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "tesselane/core/image.h"
#include "tesselane/core/kernel.h"
#include "tesselane/core/pixel.h"
#include "tesselane/core/real.h"
#include "tesselane/support/parallel.h"
#include "tesselane/support/simd.h"

namespace tesselane::sampling {

// Every sample of a position outside the picture, in every mode.
constexpr Pixel kOpaqueWhite{255, 255, 255, 255};
// Every sample, inside or outside, of a picture whose sampleMode is not 0, 1 or 2.
constexpr Pixel kUnknownModeSample{0, 0, 0, 255};

// The range test on one axis: 0 <= v < size in double precision; false for NaN.
inline bool insideAxis(double v, int32_t size) { return v >= 0.0 && v < static_cast<double>(size); }

// floor(v), for a finite v whose floor lies in the int32_t range, from a guess within 1 of
// it: one step each way, without branches. Exact, since v is only compared with whole
// numbers, which convert to double exactly.
inline int32_t floorStep(double v, int32_t guess) {
    guess += static_cast<int32_t>(static_cast<double>(guess) + 1.0 <= v);
    guess -= static_cast<int32_t>(static_cast<double>(guess) > v);
    return guess;
}

// floor(v), for a finite v whose floor lies in the int32_t range, from a guess that is
// usually within 1 of it (the floor of a neighbouring position): floorStep, checked, and
// floorToInt32 when the guess was further off.
inline int32_t floorNear(double v, int32_t guess) {
    guess = floorStep(v, guess);
    if (static_cast<double>(guess) <= v && v < static_cast<double>(guess) + 1.0) return guess;
    return floorToInt32(v);
}

// floor(v) for 0 <= v < 2^51, kept in double precision and without branches (the part after
// the point is as likely under as over one half). Adding and taking away M = 1.5 x 2^52, where
// doubles lie one apart, rounds to a whole number exactly, ties to even: r = round(v); then
// d = v - r, in -0.5..0.5, is exact, and round(d - 0.5) is floor(d), -1 or 0 (the tie at
// d = 0 goes to the even 0).
inline double floorSmall(double v) {
    constexpr double kM = 6755399441055744.0;
    const double r = (v + kM) - kM;
    return r + (((v - r) - 0.5 + kM) - kM);
}

// scaleChannel(c, w) for a channel value c and a weight 0 <= w <= 1, kept as a double:
// floor(c * w + 0.5), in that order, which lies in 0..255 and so needs no clamp.
inline double scaleSmall(double c, double w) { return floorSmall(c * w + 0.5); }

// One axis of a Bilinear sample: the pair of columns (rows) and their weights, each in 0..1.
struct BilinearAxis {
    int32_t first;
    int32_t second;
    double firstWeight;
    double secondWeight;
};

// The pair for a position v with 0 <= v < size whose floor is v0. Inside, the pair is v0 and
// v0 + 1; in the last column (row) it moves one place back, to v0 - 1 and v0, with the weights
// as written. A picture one pixel across has no column before its last, so column 0 stands
// for both of the pair there: the result is the pixel scaled by 1 - v and by v, summed.
inline BilinearAxis bilinearAxis(double v, int32_t v0, int32_t size) {
    const double low = static_cast<double>(v0);
    if (v0 < size - 1) return BilinearAxis{v0, v0 + 1, static_cast<double>(v0 + 1) - v, v - low};
    return BilinearAxis{std::max(v0 - 1, 0), v0, (low - v) + 1.0, v - low};
}

// Bilinear sample from its two axes: four terms, each scaled by the column weight and then
// the row weight with rounding after each, summed and capped at 255, all four channels.
// kChecked also tells whether every rounding of the first scalings lies at least margin from
// a whole number, so that column weights off by less than margin / 255 give the same result;
// it returns false, with out unset, when one does not.
template <bool kChecked>
inline bool bilinearInto(const Image& image, const BilinearAxis& x, const BilinearAxis& y,
                         double margin, Pixel& out) {
    const size_t width = static_cast<size_t>(image.width);
    const Pixel* top = image.pixels.get() + static_cast<size_t>(y.first) * width;
    const Pixel* bottom = image.pixels.get() + static_cast<size_t>(y.second) * width;
    const double wl = x.firstWeight;
    const double wr = x.secondWeight;
    const double wt = y.firstWeight;
    const double wb = y.secondWeight;
    bool clear = true;
    // Each term as four channels side by side, which the compiler can take two at a time.
    double sum[4] = {0.0, 0.0, 0.0, 0.0};
    const auto term = [&](Pixel p, double column, double row) {
        const double c[4] = {static_cast<double>(p.r), static_cast<double>(p.g),
                             static_cast<double>(p.b), static_cast<double>(p.a)};
        for (int k = 0; k < 4; ++k) {
            const double v = c[k] * column + 0.5;
            const double first = floorSmall(v);
            if (kChecked) clear = clear && v - first >= margin && (first + 1.0) - v >= margin;
            sum[k] += scaleSmall(first, row);
        }
    };
    term(top[x.first], wl, wt);
    // A term with a zero weight is 0 whatever the pixel; sums of terms saturate in any order.
    if (wb != 0.0) term(bottom[x.first], wl, wb);
    if (wr != 0.0) term(top[x.second], wr, wt);
    if (wr != 0.0 && wb != 0.0) term(bottom[x.second], wr, wb);
    if (!clear) return false;
    const auto byte = [](double v) {
        return static_cast<uint8_t>(truncToInt32(std::min(v, 255.0)));
    };
    out = Pixel{byte(sum[0]), byte(sum[1]), byte(sum[2]), byte(sum[3])};
    return true;
}

inline Pixel bilinearPixel(const Image& image, const BilinearAxis& x, const BilinearAxis& y) {
    Pixel out;
    bilinearInto<false>(image, x, y, 0.0, out);
    return out;
}

#if defined(TESSELANE_SSE2)
// bilinearInto with two channels to a register, (R, G) and (B, A), the same arithmetic lane by
// lane. The floor is taken as in floorSmall but with a mask: round to whole by adding and
// taking away 1.5 x 2^52, then 1 off where that went up.
template <bool kChecked>
inline bool bilinearIntoWide(const Image& image, const BilinearAxis& x, const BilinearAxis& y,
                             double margin, Pixel& out) {
    const size_t width = static_cast<size_t>(image.width);
    const Pixel* top = image.pixels.get() + static_cast<size_t>(y.first) * width;
    const Pixel* bottom = image.pixels.get() + static_cast<size_t>(y.second) * width;
    const __m128d half = _mm_set1_pd(0.5);
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d big = _mm_set1_pd(6755399441055744.0);
    const __m128d least = _mm_set1_pd(margin);
    const auto floorOf = [&](__m128d v) {
        const __m128d r = _mm_sub_pd(_mm_add_pd(v, big), big);
        return _mm_sub_pd(r, _mm_and_pd(_mm_cmpgt_pd(r, v), one));
    };
    __m128d sumRg = _mm_setzero_pd();
    __m128d sumBa = _mm_setzero_pd();
    __m128d clear = _mm_cmpeq_pd(sumRg, sumRg);
    const auto term = [&](Pixel p, double column, double row) {
        int32_t word;
        std::memcpy(&word, &p, sizeof word);
        const __m128i zero = _mm_setzero_si128();
        const __m128i channels =
            _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero);
        const __m128d c[2] = {_mm_cvtepi32_pd(channels),
                              _mm_cvtepi32_pd(_mm_shuffle_epi32(channels, 0x0E))};
        __m128d* sums[2] = {&sumRg, &sumBa};
        const __m128d columnWeight = _mm_set1_pd(column);
        const __m128d rowWeight = _mm_set1_pd(row);
        for (int k = 0; k < 2; ++k) {
            const __m128d v = _mm_add_pd(_mm_mul_pd(c[k], columnWeight), half);
            const __m128d first = floorOf(v);
            if (kChecked) {
                clear = _mm_and_pd(clear, _mm_cmpge_pd(_mm_sub_pd(v, first), least));
                clear =
                    _mm_and_pd(clear, _mm_cmpge_pd(_mm_sub_pd(_mm_add_pd(first, one), v), least));
            }
            *sums[k] =
                _mm_add_pd(*sums[k], floorOf(_mm_add_pd(_mm_mul_pd(first, rowWeight), half)));
        }
    };
    const double wl = x.firstWeight;
    const double wr = x.secondWeight;
    const double wt = y.firstWeight;
    const double wb = y.secondWeight;
    term(top[x.first], wl, wt);
    if (wb != 0.0) term(bottom[x.first], wl, wb);
    if (wr != 0.0) term(top[x.second], wr, wt);
    if (wr != 0.0 && wb != 0.0) term(bottom[x.second], wr, wb);
    if (kChecked && _mm_movemask_pd(clear) != 3) return false;
    // Whole numbers in 0..255 after the cap, which the truncating conversion keeps exactly.
    const __m128d cap = _mm_set1_pd(255.0);
    const __m128i rgba = _mm_unpacklo_epi64(_mm_cvttpd_epi32(_mm_min_pd(sumRg, cap)),
                                            _mm_cvttpd_epi32(_mm_min_pd(sumBa, cap)));
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(rgba, rgba), rgba);
    uint32_t word;
    const int32_t packed = _mm_cvtsi128_si32(bytes);
    std::memcpy(&word, &packed, sizeof word);
    out = Pixel{static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
    return true;
}
#endif

#if defined(TESSELANE_AVX2)
// One term of bilinearIntoAvx2: the four channels of p scaled by column, each rounded, then by
// row, each rounded, added to sum; clear keeps whether every first rounding lay margin or more
// from a whole number. The floors are exact: the values lie in 0..256.
TESSELANE_TARGET_AVX2 inline void bilinearTermAvx2(Pixel p, double column, double row,
                                                   __m256d least, __m256d& sum, __m256d& clear) {
    int32_t word;
    std::memcpy(&word, &p, sizeof word);
    const __m256d c = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(word)));
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d v = _mm256_add_pd(_mm256_mul_pd(c, _mm256_set1_pd(column)), half);
    const __m256d first = _mm256_floor_pd(v);
    clear = _mm256_and_pd(clear, _mm256_cmp_pd(_mm256_sub_pd(v, first), least, _CMP_GE_OQ));
    clear = _mm256_and_pd(
        clear, _mm256_cmp_pd(_mm256_sub_pd(_mm256_add_pd(first, _mm256_set1_pd(1.0)), v), least,
                             _CMP_GE_OQ));
    sum = _mm256_add_pd(
        sum, _mm256_floor_pd(_mm256_add_pd(_mm256_mul_pd(first, _mm256_set1_pd(row)), half)));
}

// bilinearInto with the four channels in one AVX register, the same arithmetic lane by lane.
template <bool kChecked>
TESSELANE_TARGET_AVX2 inline bool bilinearIntoAvx2(const Image& image, const BilinearAxis& x,
                                                   const BilinearAxis& y, double margin,
                                                   Pixel& out) {
    const size_t width = static_cast<size_t>(image.width);
    const Pixel* top = image.pixels.get() + static_cast<size_t>(y.first) * width;
    const Pixel* bottom = image.pixels.get() + static_cast<size_t>(y.second) * width;
    const __m256d least = _mm256_set1_pd(margin);
    __m256d sum = _mm256_setzero_pd();
    __m256d clear = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    bilinearTermAvx2(top[x.first], x.firstWeight, y.firstWeight, least, sum, clear);
    if (y.secondWeight != 0.0) {
        bilinearTermAvx2(bottom[x.first], x.firstWeight, y.secondWeight, least, sum, clear);
    }
    if (x.secondWeight != 0.0) {
        bilinearTermAvx2(top[x.second], x.secondWeight, y.firstWeight, least, sum, clear);
    }
    if (x.secondWeight != 0.0 && y.secondWeight != 0.0) {
        bilinearTermAvx2(bottom[x.second], x.secondWeight, y.secondWeight, least, sum, clear);
    }
    if (kChecked && _mm256_movemask_pd(clear) != 15) return false;
    const __m128i whole = _mm256_cvttpd_epi32(_mm256_min_pd(sum, _mm256_set1_pd(255.0)));
    const int32_t packed =
        _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(whole, whole), whole));
    std::memcpy(static_cast<void*>(&out), &packed, sizeof packed);
    return true;
}

// One axis of four Bilinear samples, a position to a lane: bilinearAxis lane by lane, for
// positions v with 0 <= v < size (so the floor, taken exactly, lies in the int32_t range).
struct BilinearLanes {
    __m128i first;
    __m128i second;
    __m256d firstWeight;
    __m256d secondWeight;
};

TESSELANE_TARGET_AVX2 inline BilinearLanes bilinearLanes(__m256d v, int32_t size) {
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d low = _mm256_floor_pd(v);
    const __m128i v0 = _mm256_cvttpd_epi32(low);
    // v0 < size - 1: the pair v0, v0 + 1; else v0 - 1 (0 at least) and v0. As doubles, v0 + 1
    // is low + 1 exactly.
    const __m128i inner = _mm_cmplt_epi32(v0, _mm_set1_epi32(size - 1));
    const __m128i next = _mm_add_epi32(v0, _mm_set1_epi32(1));
    const __m128i before = _mm_max_epi32(_mm_sub_epi32(v0, _mm_set1_epi32(1)), _mm_setzero_si128());
    const __m256d innerLanes = _mm256_castsi256_pd(_mm256_cvtepi32_epi64(inner));
    return BilinearLanes{_mm_blendv_epi8(before, v0, inner), _mm_blendv_epi8(v0, next, inner),
                         _mm256_blendv_pd(_mm256_add_pd(_mm256_sub_pd(low, v), one),
                                          _mm256_sub_pd(_mm256_add_pd(low, one), v), innerLanes),
                         _mm256_sub_pd(v, low)};
}

// One term of bilinear4Avx2 for one channel (at bit shift) of four pixels: scaled by column,
// rounded, scaled by row, rounded, as bilinearInto's. The floors are exact: values in 0..256.
TESSELANE_TARGET_AVX2 inline __m256d bilinearTerm4Avx2(__m128i pixels, __m128i shift,
                                                       __m256d column, __m256d row) {
    const __m256d half = _mm256_set1_pd(0.5);
    const __m128i channel = _mm_and_si128(_mm_srl_epi32(pixels, shift), _mm_set1_epi32(255));
    const __m256d c = _mm256_cvtepi32_pd(channel);
    const __m256d first = _mm256_floor_pd(_mm256_add_pd(_mm256_mul_pd(c, column), half));
    return _mm256_floor_pd(_mm256_add_pd(_mm256_mul_pd(first, row), half));
}

// Four Bilinear samples, one to a lane, of positions (x, y) inside the source: bilinearInto
// channel by channel, each term and the sum in the same order. bilinearInto leaves out a term
// whose weight is 0; here it is made, and is 0 exactly (0.5 floored, twice), which leaves the
// sum as it is.
TESSELANE_TARGET_AVX2 inline __m128i bilinear4Avx2(const Image& source, __m256d x, __m256d y) {
    const BilinearLanes across = bilinearLanes(x, source.width);
    const BilinearLanes down = bilinearLanes(y, source.height);
    const __m128i width = _mm_set1_epi32(source.width);
    const __m128i topRow = _mm_mullo_epi32(down.first, width);
    const __m128i bottomRow = _mm_mullo_epi32(down.second, width);
    // Indices below pixelCount, which fits in int32_t.
    const auto* words = reinterpret_cast<const int*>(source.pixels.get());
    const __m128i topLeft = _mm_i32gather_epi32(words, _mm_add_epi32(topRow, across.first), 4);
    const __m128i bottomLeft =
        _mm_i32gather_epi32(words, _mm_add_epi32(bottomRow, across.first), 4);
    const __m128i topRight = _mm_i32gather_epi32(words, _mm_add_epi32(topRow, across.second), 4);
    const __m128i bottomRight =
        _mm_i32gather_epi32(words, _mm_add_epi32(bottomRow, across.second), 4);
    const __m256d cap = _mm256_set1_pd(255.0);
    __m128i result = _mm_setzero_si128();
    for (int k = 0; k < 4; ++k) {
        const __m128i shift = _mm_cvtsi32_si128(8 * k);
        __m256d sum = bilinearTerm4Avx2(topLeft, shift, across.firstWeight, down.firstWeight);
        sum = _mm256_add_pd(
            sum, bilinearTerm4Avx2(bottomLeft, shift, across.firstWeight, down.secondWeight));
        sum = _mm256_add_pd(
            sum, bilinearTerm4Avx2(topRight, shift, across.secondWeight, down.firstWeight));
        sum = _mm256_add_pd(
            sum, bilinearTerm4Avx2(bottomRight, shift, across.secondWeight, down.secondWeight));
        // A whole number in 0..255 after the cap, which the truncating conversion keeps.
        const __m128i channel = _mm256_cvttpd_epi32(_mm256_min_pd(sum, cap));
        result = _mm_or_si128(result, _mm_sll_epi32(channel, shift));
    }
    return result;
}

// The same as calls from code compiled for the floor.
bool bilinearCheckedAvx2(const Image& image, const BilinearAxis& x, const BilinearAxis& y,
                         double margin, Pixel& out);
Pixel bilinearPixelAvx2(const Image& image, const BilinearAxis& x, const BilinearAxis& y);
#endif

// bilinearInto in the widest form at hand (wide: AVX2 may be used); Image::sample keeps the
// plain one.
template <bool kChecked>
inline bool bilinearIntoFast(const Image& image, const BilinearAxis& x, const BilinearAxis& y,
                             double margin, Pixel& out, bool wide) {
#if defined(TESSELANE_AVX2)
    if (wide) {
        if constexpr (kChecked) return bilinearCheckedAvx2(image, x, y, margin, out);
        out = bilinearPixelAvx2(image, x, y);
        return true;
    }
#endif
    static_cast<void>(wide);
#if defined(TESSELANE_SSE2)
    return bilinearIntoWide<kChecked>(image, x, y, margin, out);
#else
    return bilinearInto<kChecked>(image, x, y, margin, out);
#endif
}

// scaleChannel(c, KernelBinomial5x5[k]) at [k][c], for the Gaussian5x5 window; built on first
// use.
using GaussianTerms = std::array<std::array<uint8_t, 256>, 25>;
const GaussianTerms& gaussianTerms();

// One axis of a Gaussian5x5 sample: the window starts at start = floor(v - 2.5) and is
// clipped to the pixels begin..end - 1.
struct GaussianAxis {
    int32_t start;
    int32_t begin;
    int32_t end;
};

// The window for a position inside the picture (so start >= -3 and start + 5 <= size + 2).
inline GaussianAxis gaussianAxis(int32_t start, int32_t size) {
    const int64_t end = std::min(int64_t{start} + 5, int64_t{size});
    return GaussianAxis{start, std::max(start, 0), static_cast<int32_t>(end)};
}

// Gaussian5x5 sample of a position inside the picture from its two axes: the rounded terms
// of the clipped window summed from opaque black and capped at 255; alpha is always 255.
inline Pixel gaussianPixel(const Image& image, const GaussianAxis& x, const GaussianAxis& y,
                           const GaussianTerms& terms) {
    const size_t width = static_cast<size_t>(image.width);
    int32_t r = 0;
    int32_t g = 0;
    int32_t b = 0;
    for (int32_t i = x.begin; i < x.end; ++i) {
        // The window's column i - x.start, its rows j - y.start: offsets from the centre less 2.
        const std::array<uint8_t, 256>* column = &terms[kernelIndex(i - x.start - 2, -2)];
        const Pixel* p = image.pixels.get() + static_cast<size_t>(i);
        for (int32_t j = y.begin; j < y.end; ++j) {
            const std::array<uint8_t, 256>& term = column[j - y.start];
            const Pixel q = p[static_cast<size_t>(j) * width];
            r += term[q.r];
            g += term[q.g];
            b += term[q.b];
        }
    }
    return Pixel{static_cast<uint8_t>(std::min(r, 255)), static_cast<uint8_t>(std::min(g, 255)),
                 static_cast<uint8_t>(std::min(b, 255)), 255};
}

// The three modes in one shape, for operations written once for all of them: axis(v, f,
// size) is the axis share of a position v inside 0..size, given f = floor(key(v)); combine
// joins a column's and a row's share into the sample.
struct NearestMode {
    using Axis = int32_t;
    const Image& image;
    static double key(double v) { return v; }
    static Axis axis(double, int32_t f, int32_t) { return f; }
    Pixel combine(Axis x, Axis y) const {
        return image.pixels[static_cast<size_t>(y) * static_cast<size_t>(image.width) +
                            static_cast<size_t>(x)];
    }
};

struct BilinearMode {
    using Axis = BilinearAxis;
    const Image& image;
    // Whether the AVX2 form may be used, asked once per operation.
    bool wide = simd::active() >= simd::Isa::Avx2 && simd::active() <= simd::Isa::Avx512;
    static double key(double v) { return v; }
    static Axis axis(double v, int32_t f, int32_t size) { return bilinearAxis(v, f, size); }
    Pixel combine(const Axis& x, const Axis& y) const {
        Pixel out;
        bilinearIntoFast<false>(image, x, y, 0.0, out, wide);
        return out;
    }
};

struct GaussianMode {
    using Axis = GaussianAxis;
    const Image& image;
    const GaussianTerms& terms = gaussianTerms();
    static double key(double v) { return v - 2.5; }
    static Axis axis(double, int32_t f, int32_t size) { return gaussianAxis(f, size); }
    Pixel combine(const Axis& x, const Axis& y) const { return gaussianPixel(image, x, y, terms); }
};

// Calls work(mode) with the mode object for image.sampleMode and returns true; false, calling
// nothing, for a mode other than 0, 1 and 2, whose every sample is kUnknownModeSample.
template <typename Work>
bool withMode(const Image& image, Work&& work) {
    switch (image.sampleMode) {
        case Nearest:
            work(NearestMode{image});
            return true;
        case Bilinear:
            work(BilinearMode{image});
            return true;
        case Gaussian5x5:
            work(GaussianMode{image});
            return true;
        default:
            return false;
    }
}

// The sample of mode's picture at (x, y): opaque white outside, NaN and infinities included.
template <typename Mode>
Pixel sampleAt(const Mode& mode, double x, double y) {
    const Image& image = mode.image;
    if (!insideAxis(x, image.width) || !insideAxis(y, image.height)) return kOpaqueWhite;
    // Inside, the floors lie in the int32_t range.
    return mode.combine(Mode::axis(x, floorToInt32(Mode::key(x)), image.width),
                        Mode::axis(y, floorToInt32(Mode::key(y)), image.height));
}

// Every pixel of image set to value, bands of rows in parallel.
inline void fillWith(Image& image, Pixel value, Threads threads) {
    const auto width = static_cast<size_t>(image.width);
    parallel::forRanges(threads, image.height, parallel::rowsPerPart(image.width),
                        [&](int64_t begin, int64_t end) {
                            std::fill_n(image.pixels.get() + static_cast<size_t>(begin) * width,
                                        static_cast<size_t>(end - begin) * width, value);
                        });
}

// Fills result by work(mode) for the source's sample mode, or with kUnknownModeSample, which
// every sample of another mode gives.
template <typename Work>
void fillBySampling(const Image& source, Image& result, Threads threads, Work&& work) {
    if (!withMode(source, work)) fillWith(result, kUnknownModeSample, threads);
}

}  // namespace tesselane::sampling
