#include "tesselane/effects/filters/convolve.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "tesselane/core/colour.h"
#include "tesselane/support/parallel.h"
#include "tesselane/support/simd.h"

namespace tesselane {
namespace {

// The built-in weights are k / 256 with k in 0..256. For such a weight, scaleChannel(c, k / 256)
// is floor(c * k / 256 + 0.5) with every step exact in double, which is (c * k + 128) >> 8: the
// filters below work on those k ("units") in integers, with the same results.
using Units = std::array<int32_t, 25>;

constexpr int32_t unitsOf(double weight) {
    for (int32_t k = 0; k <= 256; ++k) {
        if (k / 256.0 == weight) return k;
    }
    return -1;
}

constexpr Units unitsOfKernel(const Kernel& kernel) {
    Units units{};
    for (std::size_t i = 0; i < units.size(); ++i) units[i] = unitsOf(kernel[i]);
    return units;
}

constexpr bool allInUnits(const Units& units) {
    for (int32_t k : units) {
        if (k < 0) return false;
    }
    return true;
}

template <int32_t Kind>
struct BuiltIn;
template <>
struct BuiltIn<2> {
    static constexpr Units units = unitsOfKernel(KernelBox2x2);
};
template <>
struct BuiltIn<3> {
    static constexpr Units units = unitsOfKernel(KernelBinomial3x3);
};
template <>
struct BuiltIn<4> {
    static constexpr Units units = unitsOfKernel(KernelSmooth4x4);
};
template <>
struct BuiltIn<5> {
    static constexpr Units units = unitsOfKernel(KernelBinomial5x5);
};
static_assert(allInUnits(BuiltIn<2>::units) && allInUnits(BuiltIn<3>::units) &&
                  allInUnits(BuiltIn<4>::units) && allInUnits(BuiltIn<5>::units),
              "every built-in weight is a whole number of 256ths in 0..1");

constexpr int32_t unitAt(const Units& units, int32_t dx, int32_t dy) {
    return units[kernelIndex(dx, dy)];
}

// scaleChannel(c, k / 256) for k in 0..256.
inline int32_t scaled(uint8_t c, int32_t k) { return (int32_t{c} * k + 128) >> 8; }

inline uint8_t saturated(int32_t sum) { return static_cast<uint8_t>(std::min(sum, 255)); }

// Coordinate of a neighbour along one axis: the centre's own when the neighbour lies outside.
inline int32_t neighbour(int32_t centre, int32_t offset, int32_t size) {
    const int64_t n = int64_t{centre} + offset;
    return n < 0 || n >= size ? centre : static_cast<int32_t>(n);
}

inline std::size_t indexOf(int32_t x, int32_t y, int32_t width) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
           static_cast<std::size_t>(x);
}

// The convolution of (x, y) anywhere in the picture, borders included.
template <int32_t Kind>
Pixel smoothedAnywhere(const Pixel* pixels, int32_t width, int32_t height, int32_t x, int32_t y) {
    constexpr const Units& units = BuiltIn<Kind>::units;
    int32_t r = 0;
    int32_t g = 0;
    int32_t b = 0;
    for (int32_t dx = -2; dx <= 2; ++dx) {
        const int32_t nx = neighbour(x, dx, width);
        for (int32_t dy = -2; dy <= 2; ++dy) {
            const int32_t k = unitAt(units, dx, dy);
            if (k == 0) continue;
            const Pixel p = pixels[indexOf(nx, neighbour(y, dy, height), width)];
            r += scaled(p.r, k);
            g += scaled(p.g, k);
            b += scaled(p.b, k);
        }
    }
    return Pixel{saturated(r), saturated(g), saturated(b), 255};
}

// The sharpening blend lerpChannel(s, o, 1.5) of a smoothed value s and the original o, each
// 0..255: -0.5 s + 1.5 o + 0.5 is exact in double, so its floor is (3 o - s + 1) >> 1, taken
// here on a value made positive by adding 256 (so that the shift floors whatever its kind). The
// result, in -127..383, replaces o; every path clamps it to 0..255 as it stores it.
//
// Every path blends through this one line: Lanes is int32_t for one channel, Sse2Lanes, or the
// compiler's own vector of 16-bit lanes on the AVX2 and NEON paths (its operators work lane by
// lane). Inlined into a function built for wider instructions, the vector forms become those
// instructions. The vectors come by reference: a function built without AVX cannot take a 256-bit
// vector by value.
template <class Lanes>
inline void sharpenLanes(Lanes& o, const Lanes& s) {
    o = ((3 * o - s + 257) >> 1) - 128;
}

inline uint8_t sharpenedChannel(uint8_t s, uint8_t o) {
    int32_t v = o;
    sharpenLanes(v, int32_t{s});
    return static_cast<uint8_t>(std::min(std::max(v, 0), 255));
}

inline Pixel sharpenedPixel(Pixel s, Pixel o) {
    return Pixel{sharpenedChannel(s.r, o.r), sharpenedChannel(s.g, o.g), sharpenedChannel(s.b, o.b),
                 sharpenedChannel(s.a, o.a)};
}

// Filters (x, y) on the scalar path, which reads neighbours anywhere in the picture.
template <int32_t Kind, bool Sharpen>
inline void filterAnywhere(Pixel* pixels, int32_t width, int32_t height, int32_t x, int32_t y) {
    Pixel& centre = pixels[indexOf(x, y, width)];
    const Pixel s = smoothedAnywhere<Kind>(pixels, width, height, x, y);
    centre = Sharpen ? sharpenedPixel(s, centre) : s;
}

// Whether the 5x5 window of (x, y) lies inside the picture: then no neighbour is replaced, and
// the vector paths read the window straight from the rows.
inline bool windowInside(int32_t x, int32_t y, int32_t width, int32_t height) {
    return x >= 2 && y >= 2 && x < width - 2 && y < height - 2;
}

[[maybe_unused]] constexpr uint32_t kOpaqueBits = 0xFF000000u;  // alpha, the fourth byte

#if defined(TESSELANE_SSE2)

// 16-bit lanes of an SSE2 register with the operators sharpenLanes uses; a struct of intrinsics
// rather than the compiler's vector type, so that every compiler with SSE2 takes this path.
struct Sse2Lanes {
    __m128i v;
};
inline Sse2Lanes operator+(Sse2Lanes a, int32_t k) {
    return {_mm_add_epi16(a.v, _mm_set1_epi16(static_cast<short>(k)))};
}
inline Sse2Lanes operator-(Sse2Lanes a, int32_t k) {
    return {_mm_sub_epi16(a.v, _mm_set1_epi16(static_cast<short>(k)))};
}
inline Sse2Lanes operator-(Sse2Lanes a, Sse2Lanes b) { return {_mm_sub_epi16(a.v, b.v)}; }
inline Sse2Lanes operator*(int32_t k, Sse2Lanes a) {
    return {_mm_mullo_epi16(_mm_set1_epi16(static_cast<short>(k)), a.v)};
}
inline Sse2Lanes operator>>(Sse2Lanes a, int32_t bits) { return {_mm_srai_epi16(a.v, bits)}; }

inline __m128i scaledLanes(__m128i values, __m128i units) {
    const __m128i rounding = _mm_set1_epi16(128);
    return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(values, units), rounding), 8);
}

inline __m128i unitLanes(int32_t low, int32_t high) {
    const auto l = static_cast<short>(low);
    const auto h = static_cast<short>(high);
    return _mm_set_epi16(h, h, h, h, l, l, l, l);
}

// The rounded contributions of row y + Dy, pixels x - 2..x + 2, as 16-bit lanes: two pixels of
// four channels per register, summed into acc.
template <int32_t Kind, int32_t Dy>
inline __m128i addRow(__m128i acc, const Pixel* centre, std::ptrdiff_t width) {
    constexpr const Units& units = BuiltIn<Kind>::units;
    constexpr int32_t left2 = unitAt(units, -2, Dy);
    constexpr int32_t left1 = unitAt(units, -1, Dy);
    constexpr int32_t mid = unitAt(units, 0, Dy);
    constexpr int32_t right1 = unitAt(units, 1, Dy);
    constexpr int32_t right2 = unitAt(units, 2, Dy);
    const Pixel* row = centre + Dy * width;
    const __m128i zero = _mm_setzero_si128();
    if constexpr (left2 != 0 || left1 != 0 || mid != 0 || right1 != 0) {
        const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row - 2));
        if constexpr (left2 != 0 || left1 != 0) {
            const __m128i lanes = _mm_unpacklo_epi8(four, zero);
            acc = _mm_add_epi16(acc, scaledLanes(lanes, unitLanes(left2, left1)));
        }
        if constexpr (mid != 0 || right1 != 0) {
            const __m128i lanes = _mm_unpackhi_epi8(four, zero);
            acc = _mm_add_epi16(acc, scaledLanes(lanes, unitLanes(mid, right1)));
        }
    }
    if constexpr (right2 != 0) {
        int32_t bits = 0;
        std::memcpy(&bits, row + 2, sizeof bits);
        const __m128i lanes = _mm_unpacklo_epi8(_mm_cvtsi32_si128(bits), zero);
        acc = _mm_add_epi16(acc, scaledLanes(lanes, unitLanes(right2, 0)));
    }
    return acc;
}

// Sums of the 25 rounded contributions for a pixel at least two pixels inside every edge, in
// lanes 0..3 (R, G, B, A; each at most 25 x 255, so 16 bits hold them).
template <int32_t Kind>
inline __m128i interiorSums(const Pixel* centre, std::ptrdiff_t width) {
    __m128i acc = _mm_setzero_si128();
    acc = addRow<Kind, -2>(acc, centre, width);
    acc = addRow<Kind, -1>(acc, centre, width);
    acc = addRow<Kind, 0>(acc, centre, width);
    acc = addRow<Kind, 1>(acc, centre, width);
    acc = addRow<Kind, 2>(acc, centre, width);
    return _mm_add_epi16(acc, _mm_srli_si128(acc, 8));
}

inline __m128i pixelLanes(const Pixel* p) {
    int32_t bits = 0;
    std::memcpy(&bits, p, sizeof bits);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(bits), _mm_setzero_si128());
}

inline void storeLanes(Pixel* p, __m128i lanes, uint32_t orBits) {
    const uint32_t bits =
        static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(lanes, lanes))) | orBits;
    std::memcpy(static_cast<void*>(p), &bits, sizeof bits);
}

template <int32_t Kind, bool Sharpen>
inline void filterInterior(Pixel* centre, std::ptrdiff_t width) {
    const __m128i sums = interiorSums<Kind>(centre, width);
    if constexpr (!Sharpen) {
        // packus clamps each sum to 255; alpha is stored as 255.
        storeLanes(centre, sums, kOpaqueBits);
    } else {
        // Smoothed value: sums clamped to 255, alpha 255 (forced by setting its low bits).
        const Sse2Lanes s{_mm_min_epi16(_mm_or_si128(sums, _mm_set_epi16(0, 0, 0, 0, 255, 0, 0, 0)),
                                        _mm_set1_epi16(255))};
        Sse2Lanes o{pixelLanes(centre)};
        sharpenLanes(o, s);
        storeLanes(centre, o.v, 0u);  // packus clamps to 0..255
    }
}

#endif

// Visits every pixel once, in an order that gives the result of column order (x outer, y inner)
// for an in-place filter whose pixel (x, y) reads only positions (x + dx, y + dy) with |dx| and
// |dy| at most 2. Strips of kStrip columns go left to right; within a strip, step t has column
// x0 + j handle row t - 3j. What (x, y) reads left of its column (rows up to y + 2) and above it
// in its column was visited in an earlier step; what it reads right of its column (rows from
// y - 2) and below it comes in a later step; so it sees exactly the values column order gives,
// and the pixels of one step never read each other. A step touches about 3 x kStrip rows, which
// stay in the cache for the next steps, and a stored pixel is read again only a step later.
//
// With threads, strips are a wavefront: each strip is taken by the next free thread and follows
// the strip on its left, handling row r of its first column only once that strip's last column
// has done row r + 2. That is the order above for every pair of pixels two columns apart or
// less, across the strips' border: (x, r) must come after (x - 1, r + 2), which it reads new,
// and after every pixel that reads it old, the furthest down being (x - 1, r + 2) again.
constexpr int64_t kStrip = 32;
constexpr int64_t kLag = 3;

// The steps of one strip, each after wait(t) returns and followed by done(t + 1); step t is
// visit(x0, t, first, last): columns x0 + j, rows t - kLag j, for j = first..last.
template <class Visit, class Wait, class Done>
void visitStrip(int64_t x0, int32_t width, int32_t height, Visit& visit, Wait&& wait, Done&& done) {
    const int64_t columns = std::min<int64_t>(kStrip, width - x0);
    const int64_t lastStep = (height - 1) + kLag * (columns - 1);
    for (int64_t t = 0; t <= lastStep; ++t) {
        wait(t);
        const int64_t first = t < height ? 0 : (t - height + kLag) / kLag;
        const int64_t last = std::min(columns - 1, t / kLag);
        visit(x0, t, first, last);
        done(t + 1);
    }
}

template <class Visit>
void visitLikeColumnOrder(int32_t width, int32_t height, Threads threads, Visit&& visit) {
    const int64_t strips = (width + kStrip - 1) / kStrip;
    const int32_t parts =
        parallel::partsFor(threads, strips, parallel::rowsPerPart(kStrip * height));
    std::unique_ptr<parallel::Progress[]> progress;
    if (parts > 1)
        progress.reset(new (std::nothrow) parallel::Progress[static_cast<size_t>(strips)]);
    if (!progress) {
        for (int64_t x0 = 0; x0 < width; x0 += kStrip) {
            visitStrip(
                x0, width, height, visit, [](int64_t) {}, [](int64_t) {});
        }
        return;
    }
    // Steps of a full strip, which every strip but the last is.
    const int64_t fullSteps = height + kLag * (kStrip - 1);
    parallel::forEachInTurn(parts, strips, [&](int64_t strip) {
        const auto index = static_cast<size_t>(strip);
        parallel::Progress& mine = progress[index];
        const parallel::Progress* left = index > 0 ? &progress[index - 1] : nullptr;
        visitStrip(
            strip * kStrip, width, height, visit,
            [&](int64_t t) {
                // Step t starts row t of the first column: the left strip's last column must
                // have done row t + 2, which it does in its step t + 2 + kLag (kStrip - 1).
                if (left != nullptr)
                    left->waitFor(std::min(t + 3 + kLag * (kStrip - 1), fullSteps));
            },
            [&](int64_t steps) { mine.publish(steps); });
    });
}

// Pixels at least two inside every edge never need a neighbour replaced and take the vector
// path; the frame, and every pixel where SSE2 is missing, take the scalar one.
#if defined(TESSELANE_AVX2)
// Sixteen 16-bit lanes, for sharpenLanes.
using Avx2Lanes = int16_t __attribute__((vector_size(32)));

// unitLanes for both halves.
TESSELANE_TARGET_AVX2 inline __m256i unitLanesPair(int32_t low, int32_t high) {
    const auto l = static_cast<short>(low);
    const auto h = static_cast<short>(high);
    return _mm256_set_epi16(h, h, h, h, l, l, l, l, h, h, h, h, l, l, l, l);
}

// addRow for two pixels at once, a in the low and b in the high half of each register.
template <int32_t Kind, int32_t Dy>
TESSELANE_TARGET_AVX2 inline __m256i addRowPair(__m256i acc, const Pixel* a, const Pixel* b,
                                                std::ptrdiff_t width) {
    constexpr const Units& units = BuiltIn<Kind>::units;
    constexpr int32_t left2 = unitAt(units, -2, Dy);
    constexpr int32_t left1 = unitAt(units, -1, Dy);
    constexpr int32_t mid = unitAt(units, 0, Dy);
    constexpr int32_t right1 = unitAt(units, 1, Dy);
    constexpr int32_t right2 = unitAt(units, 2, Dy);
    const Pixel* rowA = a + Dy * width;
    const Pixel* rowB = b + Dy * width;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i rounding = _mm256_set1_epi16(128);
    if constexpr (left2 != 0 || left1 != 0 || mid != 0 || right1 != 0) {
        const __m256i four = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rowA - 2))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(rowB - 2)), 1);
        if constexpr (left2 != 0 || left1 != 0) {
            const __m256i v =
                _mm256_mullo_epi16(_mm256_unpacklo_epi8(four, zero), unitLanesPair(left2, left1));
            acc = _mm256_add_epi16(acc, _mm256_srli_epi16(_mm256_add_epi16(v, rounding), 8));
        }
        if constexpr (mid != 0 || right1 != 0) {
            const __m256i v =
                _mm256_mullo_epi16(_mm256_unpackhi_epi8(four, zero), unitLanesPair(mid, right1));
            acc = _mm256_add_epi16(acc, _mm256_srli_epi16(_mm256_add_epi16(v, rounding), 8));
        }
    }
    if constexpr (right2 != 0) {
        int32_t bitsA = 0;
        int32_t bitsB = 0;
        std::memcpy(&bitsA, rowA + 2, sizeof bitsA);
        std::memcpy(&bitsB, rowB + 2, sizeof bitsB);
        const __m256i pair = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_cvtsi32_si128(bitsA)), _mm_cvtsi32_si128(bitsB), 1);
        const __m256i v =
            _mm256_mullo_epi16(_mm256_unpacklo_epi8(pair, zero), unitLanesPair(right2, 0));
        acc = _mm256_add_epi16(acc, _mm256_srli_epi16(_mm256_add_epi16(v, rounding), 8));
    }
    return acc;
}

// filterInterior for two interior pixels that do not read each other.
template <int32_t Kind, bool Sharpen>
TESSELANE_TARGET_AVX2 inline void filterInteriorPair(Pixel* a, Pixel* b, std::ptrdiff_t width) {
    __m256i acc = _mm256_setzero_si256();
    acc = addRowPair<Kind, -2>(acc, a, b, width);
    acc = addRowPair<Kind, -1>(acc, a, b, width);
    acc = addRowPair<Kind, 0>(acc, a, b, width);
    acc = addRowPair<Kind, 1>(acc, a, b, width);
    acc = addRowPair<Kind, 2>(acc, a, b, width);
    const __m256i sums = _mm256_add_epi16(acc, _mm256_srli_si256(acc, 8));
    __m256i lanes = sums;  // packus clamps each sum to 255; alpha is stored as 255
    uint32_t orBits = kOpaqueBits;
    if constexpr (Sharpen) {
        const __m256i s = _mm256_min_epi16(
            _mm256_or_si256(sums,
                            _mm256_set_epi16(0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0)),
            _mm256_set1_epi16(255));
        int32_t bitsA = 0;
        int32_t bitsB = 0;
        std::memcpy(&bitsA, a, sizeof bitsA);
        std::memcpy(&bitsB, b, sizeof bitsB);
        auto o = reinterpret_cast<Avx2Lanes>(_mm256_unpacklo_epi8(
            _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_cvtsi32_si128(bitsA)),
                                    _mm_cvtsi32_si128(bitsB), 1),
            _mm256_setzero_si256()));
        sharpenLanes(o, reinterpret_cast<Avx2Lanes>(s));
        lanes = reinterpret_cast<__m256i>(o);  // packus clamps to 0..255
        orBits = 0;
    }
    const __m256i bytes = _mm256_packus_epi16(lanes, lanes);
    const uint32_t wordA = static_cast<uint32_t>(_mm256_extract_epi32(bytes, 0)) | orBits;
    const uint32_t wordB = static_cast<uint32_t>(_mm256_extract_epi32(bytes, 4)) | orBits;
    std::memcpy(static_cast<void*>(a), &wordA, sizeof wordA);
    std::memcpy(static_cast<void*>(b), &wordB, sizeof wordB);
}

// One step of a strip: neighbouring pixels of the step (column x + 1, three rows up) are
// independent, so interior ones go two at a time.
template <int32_t Kind, bool Sharpen>
TESSELANE_TARGET_AVX2 void filterStepAvx2(Pixel* pixels, int32_t width, int32_t height, int64_t x0,
                                          int64_t t, int64_t first, int64_t last) {
    for (int64_t j = first; j <= last;) {
        const auto x = static_cast<int32_t>(x0 + j);
        const auto y = static_cast<int32_t>(t - kLag * j);
        Pixel* centre = pixels + indexOf(x, y, width);
        const bool inside = windowInside(x, y, width, height);
        if (inside && j < last && windowInside(x + 1, y - int32_t{kLag}, width, height)) {
            filterInteriorPair<Kind, Sharpen>(centre, centre + 1 - kLag * width, width);
            j += 2;
            continue;
        }
        if (inside) {
            filterInterior<Kind, Sharpen>(centre, width);
        } else {
            filterAnywhere<Kind, Sharpen>(pixels, width, height, x, y);
        }
        ++j;
    }
}
#endif

#if defined(TESSELANE_NEON)
// filterInterior with NEON: the same 16-bit arithmetic, two pixels' worth of lanes per row in
// two registers, the fifth pixel in a third.
TESSELANE_TARGET_NEON inline uint16x8_t unitPairNeon(int32_t low, int32_t high) {
    return vcombine_u16(vdup_n_u16(static_cast<uint16_t>(low)),
                        vdup_n_u16(static_cast<uint16_t>(high)));
}

TESSELANE_TARGET_NEON inline uint16x8_t scaledNeon(uint16x8_t values, uint16x8_t units) {
    return vshrq_n_u16(vaddq_u16(vmulq_u16(values, units), vdupq_n_u16(128)), 8);
}

template <int32_t Kind, int32_t Dy>
TESSELANE_TARGET_NEON inline uint16x8_t addRowNeon(uint16x8_t acc, const Pixel* centre,
                                                   std::ptrdiff_t width) {
    constexpr const Units& units = BuiltIn<Kind>::units;
    constexpr int32_t left2 = unitAt(units, -2, Dy);
    constexpr int32_t left1 = unitAt(units, -1, Dy);
    constexpr int32_t mid = unitAt(units, 0, Dy);
    constexpr int32_t right1 = unitAt(units, 1, Dy);
    constexpr int32_t right2 = unitAt(units, 2, Dy);
    const auto* row = reinterpret_cast<const uint8_t*>(centre + Dy * width);
    if constexpr (left2 != 0 || left1 != 0 || mid != 0 || right1 != 0) {
        const uint8x16_t four = vld1q_u8(row - 8);
        if constexpr (left2 != 0 || left1 != 0) {
            acc =
                vaddq_u16(acc, scaledNeon(vmovl_u8(vget_low_u8(four)), unitPairNeon(left2, left1)));
        }
        if constexpr (mid != 0 || right1 != 0) {
            acc =
                vaddq_u16(acc, scaledNeon(vmovl_u8(vget_high_u8(four)), unitPairNeon(mid, right1)));
        }
    }
    if constexpr (right2 != 0) {
        uint32_t bits = 0;
        std::memcpy(&bits, row + 8, sizeof bits);
        const uint8x8_t pixel = vreinterpret_u8_u32(vdup_n_u32(bits));
        acc = vaddq_u16(acc, scaledNeon(vmovl_u8(pixel), unitPairNeon(right2, 0)));
    }
    return acc;
}

template <int32_t Kind, bool Sharpen>
TESSELANE_TARGET_NEON inline void filterInteriorNeon(Pixel* centre, std::ptrdiff_t width) {
    uint16x8_t acc = vdupq_n_u16(0);
    acc = addRowNeon<Kind, -2>(acc, centre, width);
    acc = addRowNeon<Kind, -1>(acc, centre, width);
    acc = addRowNeon<Kind, 0>(acc, centre, width);
    acc = addRowNeon<Kind, 1>(acc, centre, width);
    acc = addRowNeon<Kind, 2>(acc, centre, width);
    const uint16x4_t sums = vadd_u16(vget_low_u16(acc), vget_high_u16(acc));
    uint32_t word = 0;
    if constexpr (!Sharpen) {
        const uint8x8_t bytes = vqmovn_u16(vcombine_u16(sums, sums));
        word = vget_lane_u32(vreinterpret_u32_u8(bytes), 0) | kOpaqueBits;
    } else {
        const uint16x4_t opaque = vcreate_u16(uint64_t{255} << 48);
        const int16x4_t s = vreinterpret_s16_u16(vmin_u16(vorr_u16(sums, opaque), vdup_n_u16(255)));
        uint32_t bits = 0;
        std::memcpy(&bits, centre, sizeof bits);
        int16x4_t o =
            vreinterpret_s16_u16(vget_low_u16(vmovl_u8(vreinterpret_u8_u32(vdup_n_u32(bits)))));
        sharpenLanes(o, s);  // int16x4_t is the compiler's vector type; vqmovun clamps to 0..255
        word = vget_lane_u32(vreinterpret_u32_u8(vqmovun_s16(vcombine_s16(o, o))), 0);
    }
    std::memcpy(static_cast<void*>(centre), &word, sizeof word);
}

// One step of a strip, interior pixels through NEON.
template <int32_t Kind, bool Sharpen>
TESSELANE_TARGET_NEON void filterStepNeon(Pixel* pixels, int32_t width, int32_t height, int64_t x0,
                                          int64_t t, int64_t first, int64_t last) {
    for (int64_t j = first; j <= last; ++j) {
        const auto x = static_cast<int32_t>(x0 + j);
        const auto y = static_cast<int32_t>(t - kLag * j);
        Pixel* centre = pixels + indexOf(x, y, width);
        if (windowInside(x, y, width, height)) {
            filterInteriorNeon<Kind, Sharpen>(centre, width);
            continue;
        }
        filterAnywhere<Kind, Sharpen>(pixels, width, height, x, y);
    }
}
#endif

template <int32_t Kind, bool Sharpen>
void filterBuiltIn(Image& image, Threads threads) {
    Pixel* pixels = image.pixels.get();
    const int32_t width = image.width;
    const int32_t height = image.height;
#if defined(TESSELANE_AVX2)
    if (simd::active() >= simd::Isa::Avx2) {
        visitLikeColumnOrder(
            width, height, threads, [&](int64_t x0, int64_t t, int64_t first, int64_t last) {
                filterStepAvx2<Kind, Sharpen>(pixels, width, height, x0, t, first, last);
            });
        return;
    }
#endif
#if defined(TESSELANE_NEON)
    if (simd::active() == simd::Isa::Neon) {
        visitLikeColumnOrder(
            width, height, threads, [&](int64_t x0, int64_t t, int64_t first, int64_t last) {
                filterStepNeon<Kind, Sharpen>(pixels, width, height, x0, t, first, last);
            });
        return;
    }
#endif
    visitLikeColumnOrder(
        width, height, threads, [&](int64_t x0, int64_t t, int64_t first, int64_t last) {
            for (int64_t j = first; j <= last; ++j) {
                const auto x = static_cast<int32_t>(x0 + j);
                const auto y = static_cast<int32_t>(t - kLag * j);
#if defined(TESSELANE_SSE2)
                Pixel* centre = pixels + indexOf(x, y, width);
                if (windowInside(x, y, width, height)) {
                    filterInterior<Kind, Sharpen>(centre, width);
                    continue;
                }
#endif
                filterAnywhere<Kind, Sharpen>(pixels, width, height, x, y);
            }
        });
}

template <bool Sharpen>
void filterByKind(Image& image, int32_t kind, Threads threads) {
    if (kind <= 1) return;  // no kernel; the sharpening blend of a pixel with itself keeps it
    switch (kind) {
        case 2:
            filterBuiltIn<2, Sharpen>(image, threads);
            break;
        case 3:
            filterBuiltIn<3, Sharpen>(image, threads);
            break;
        case 4:
            filterBuiltIn<4, Sharpen>(image, threads);
            break;
        default:
            filterBuiltIn<5, Sharpen>(image, threads);
            break;
    }
}

}  // namespace

void convolveAt(Image& image, int32_t x, int32_t y, const Kernel& kernel) {
    if (!image.inBounds(x, y)) return;
    Pixel a{0, 0, 0, 255};
    for (int32_t dx = -2; dx <= 2; ++dx) {
        const int32_t nx = neighbour(x, dx, image.width);
        for (int32_t dy = -2; dy <= 2; ++dy) {
            const double weight = kernel[kernelIndex(dx, dy)];
            a = addPixels(a, scalePixel(image.pixelAt(nx, neighbour(y, dy, image.height)), weight));
        }
    }
    image.pixelAt(x, y) = a;
}

void convolveKernel(Image& image, int32_t kind, Threads threads) {
    filterByKind<false>(image, kind, threads);
}

void sharpen(Image& image, int32_t kind, Threads threads) {
    filterByKind<true>(image, kind, threads);
}

}  // namespace tesselane
