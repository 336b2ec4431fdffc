#include "tesselane/effects/filters/convolve.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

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

// The convolution of (x, y) anywhere in the picture, borders included, reading the neighbour at
// column nx, row ny as at(nx, ny).
template <int32_t Kind, class At>
Pixel smoothedAnywhere(int32_t width, int32_t height, int32_t x, int32_t y, At&& at) {
    constexpr const Units& units = BuiltIn<Kind>::units;
    int32_t r = 0;
    int32_t g = 0;
    int32_t b = 0;
    for (int32_t dx = -2; dx <= 2; ++dx) {
        const int32_t nx = neighbour(x, dx, width);
        for (int32_t dy = -2; dy <= 2; ++dy) {
            const int32_t k = unitAt(units, dx, dy);
            if (k == 0) continue;
            const Pixel p = at(nx, neighbour(y, dy, height));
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
    const Pixel s = smoothedAnywhere<Kind>(width, height, x, y, [&](int32_t nx, int32_t ny) {
        return pixels[indexOf(nx, ny, width)];
    });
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
// With threads, strips are a wavefront (runStrips): each strip is taken by the next free thread
// and follows the strip on its left, handling row r of its first column only once that strip's
// last column has done row r + 2. That is the order above for every pair of pixels two columns
// apart or less, across the strips' border: (x, r) must come after (x - 1, r + 2), which it
// reads new, and after every pixel that reads it old, the furthest down being (x - 1, r + 2)
// again. The first is the data flowing rightwards and cannot be avoided; the second (a
// write-after-read) then holds by itself, so no copy of the border is needed.
constexpr int64_t kStrip = 32;
constexpr int64_t kLag = 3;

// A strip is some 3 x its width steps ahead of the one on its right, so it publishes its
// progress only every kPublishEvery steps (and at its end), and the strip on its right looks at
// it again only once it needs more than it last saw: the two threads then rarely touch the same
// cache line, and one that falls a little behind does not hold the other up.
constexpr int64_t kPublishEvery = 8;

// Runs strip(x0, wait, done) for the strips of stripWidth columns, left to right, or with
// threads as a wavefront. A strip calls wait(t) before its step t, which returns once the strip
// on its left has done min(t + lead, leftSteps) steps (leftSteps: the steps of a full strip,
// which every strip but the last is), and done(n, steps) after its step n - 1 of steps.
template <class Strip>
void runStrips(int32_t width, Threads threads, int64_t stripWidth, int64_t stripPixels,
               int64_t lead, int64_t leftSteps, Strip&& strip) {
    const int64_t strips = (width + stripWidth - 1) / stripWidth;
    const int32_t parts = parallel::partsFor(threads, strips, parallel::rowsPerPart(stripPixels));
    // Each strip's progress on a cache line of its own, so that neighbouring strips publishing
    // at once do not take the line from each other.
    struct alignas(64) Padded {
        parallel::Progress progress;
    };
    std::unique_ptr<Padded[]> progress;
    if (parts > 1) progress.reset(new (std::nothrow) Padded[static_cast<size_t>(strips)]);
    if (!progress) {
        for (int64_t x0 = 0; x0 < width; x0 += stripWidth)
            strip(
                x0, [](int64_t) {}, [](int64_t, int64_t) {});
        return;
    }
    parallel::forEachInTurn(parts, strips, [&](int64_t index) {
        parallel::Progress& mine = progress[static_cast<size_t>(index)].progress;
        const parallel::Progress* left =
            index > 0 ? &progress[static_cast<size_t>(index - 1)].progress : nullptr;
        int64_t seen = 0;  // the left strip's progress as last read
        strip(
            index * stripWidth,
            [&](int64_t t) {
                const int64_t needed = std::min(t + lead, leftSteps);
                if (left != nullptr && seen < needed) seen = left->waitFor(needed);
            },
            [&](int64_t done, int64_t steps) {
                if (done % kPublishEvery == 0 || done == steps) mine.publish(done);
            });
    });
}

// Calls visit(x0, t, first, last) for every step t of every strip: columns x0 + j, rows
// t - kLag j, for j = first..last.
template <class Visit>
void visitLikeColumnOrder(int32_t width, int32_t height, Threads threads, Visit&& visit) {
    // Step t starts row t of the first column: the left strip's last column must have done row
    // t + 2, which it does in its step t + 2 + kLag (kStrip - 1).
    runStrips(width, threads, kStrip, kStrip * height, 3 + kLag * (kStrip - 1),
              height + kLag * (kStrip - 1), [&](int64_t x0, auto&& wait, auto&& done) {
                  const int64_t columns = std::min<int64_t>(kStrip, width - x0);
                  const int64_t lastStep = (height - 1) + kLag * (columns - 1);
                  for (int64_t t = 0; t <= lastStep; ++t) {
                      wait(t);
                      const int64_t first = t < height ? 0 : (t - height + kLag) / kLag;
                      const int64_t last = std::min(columns - 1, t / kLag);
                      visit(x0, t, first, last);
                      done(t + 1, lastStep + 1);
                  }
              });
}

// Pixels at least two inside every edge never need a neighbour replaced and take the vector
// path; the frame, and every pixel where SSE2 is missing, take the scalar one.
#if defined(TESSELANE_AVX2)
// Sixteen 16-bit lanes, for sharpenLanes.
using Avx2Lanes = int16_t __attribute__((vector_size(32)));

// scaledAvx2(c, 128 k) is scaled(c, k) for 16-bit lanes c in 0..255 and k in 0..255 in one
// instruction: mulhrs gives (c (128 k) + 2^14) >> 15, which is (c k + 128) >> 8 exactly, 128 k
// being below 2^15.
constexpr bool unitsBelow256(const Units& units) {
    for (int32_t k : units) {
        if (k > 255) return false;
    }
    return true;
}
static_assert(unitsBelow256(BuiltIn<2>::units) && unitsBelow256(BuiltIn<3>::units) &&
                  unitsBelow256(BuiltIn<4>::units) && unitsBelow256(BuiltIn<5>::units),
              "128 k fits mulhrs's signed 16-bit factor for every built-in unit k");

TESSELANE_TARGET_AVX2 inline __m256i scaledAvx2(__m256i values, __m256i factors) {
    return _mm256_mulhrs_epi16(values, factors);
}

// The AVX2 and AVX-512 forms keep a strip's pixels skewed in a small ring: ring row q holds the
// pixels of step q, (x0 + j, q - kLag j) for j = -2..kRingStrip + 1 at index j + 2 (the two
// columns on either side read from the picture: final on the left, not yet filtered on the
// right). The pixels of a step then lie side by side, eight go through two registers at once
// (sixteen with AVX-512), and each of the 25 neighbours of the eight is one load from row
// q + dy + kLag dx at index j + dx + 2. A row is copied in from the picture kRingAhead steps
// before it is filtered (the furthest a step reads ahead), the rows before step 0 that hold
// pixels of the left columns too, and copied out as soon as it is filtered, so a ring of
// kRingRows rows holds what a step reads. Pixels of the frame are filtered one by one from the
// ring before the step's vectors, which leave them (and the positions of a step that are not in
// the picture) wrong; no pixel of the picture reads a position outside it. Nothing is filtered
// in the ring that column order would not: the ring only changes where a pixel is kept while its
// strip works. Across strips, the copy of the right strip's first columns is the old values the
// strip reads (the right strip waits for the rows it needs from this one, which come later than
// those copies), and the copy of the left strip's last columns is what the strip waits for.
constexpr int64_t kRingStrip = 64;  // a multiple of the eight pixels of a vector step
constexpr int64_t kRingAhead = 8;   // 2 + kLag * 2: the furthest row a step reads ahead
constexpr int64_t kRingRows = 64;   // rows kept, well above the 2 kRingAhead + 1 a step reads
constexpr int64_t kRingWidth = kRingStrip + 4;

// The rows kept lie one after the other, so that a neighbour is at a fixed distance from the
// pixel that reads it; when the last is used, the rows still needed move to the front.
struct alignas(64) Ring {
    Pixel pixels[kRingRows][kRingWidth] = {};
    int64_t front = -kRingAhead;  // the step of pixels[0]
    // Index j + 2 of the row holds column x0 + j.
    Pixel* row(int64_t q) { return pixels[static_cast<size_t>(q - front)]; }
    // Makes room for row q, keeping the 2 kRingAhead rows before it.
    Pixel* add(int64_t q) {
        if (q - front >= kRingRows) {
            std::memmove(static_cast<void*>(pixels[0]), row(q - 2 * kRingAhead),
                         sizeof pixels[0] * 2 * kRingAhead);
            front = q - 2 * kRingAhead;
        }
        return row(q);
    }
};

// floor(a / 3) and ceil(a / 3) for any a.
inline int64_t floorThird(int64_t a) { return a >= 0 ? a / 3 : -((2 - a) / 3); }
inline int64_t ceilThird(int64_t a) { return -floorThird(-a); }

// Copies the pixels of step q (those inside the picture; the others become 0) into the ring.
inline void copyIntoRing(Ring& ring, const Pixel* pixels, int32_t width, int32_t height, int64_t x0,
                         int64_t q) {
    Pixel* row = ring.add(q);
    const int64_t from = std::max({int64_t{-2}, -x0, ceilThird(q - height + 1)});
    const int64_t to = std::min({kRingStrip + 1, width - 1 - x0, floorThird(q)});
    int64_t j = -2;
    for (; j < from && j <= kRingStrip + 1; ++j) row[j + 2] = Pixel{};
    auto index = static_cast<std::ptrdiff_t>((q - kLag * j) * width + x0 + j);
    for (; j <= to; ++j, index -= kLag * width - 1) row[j + 2] = pixels[index];
    for (; j <= kRingStrip + 1; ++j) row[j + 2] = Pixel{};
}

// Adds the neighbour Tap (dx = Tap / 5 - 2, dy = Tap % 5 - 2) of the eight pixels from centre on
// to their sums, four pixels in lo and four in hi.
template <int32_t Kind, int Tap>
TESSELANE_TARGET_AVX2 __attribute__((always_inline)) inline void addRingTap(__m256i& lo,
                                                                            __m256i& hi,
                                                                            const Pixel* centre) {
    constexpr int32_t dx = Tap / 5 - 2;
    constexpr int32_t dy = Tap % 5 - 2;
    constexpr int32_t k = unitAt(BuiltIn<Kind>::units, dx, dy);
    if constexpr (k != 0) {
        const Pixel* p = centre + (dy + kLag * dx) * kRingWidth + dx;
        const __m256i factor = _mm256_set1_epi16(static_cast<short>(k * 128));
        const __m256i a =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        const __m256i b =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4)));
        lo = _mm256_add_epi16(lo, scaledAvx2(a, factor));
        hi = _mm256_add_epi16(hi, scaledAvx2(b, factor));
        // Keeps the additions in this order: regrouped into a tree, the products would all be
        // live at once and spill.
        asm("" : "+x"(lo), "+x"(hi));
    }
}

template <int32_t Kind, int... Taps>
TESSELANE_TARGET_AVX2 __attribute__((always_inline)) inline void addRingTaps(
    __m256i& lo, __m256i& hi, const Pixel* centre, std::integer_sequence<int, Taps...>) {
    (addRingTap<Kind, Taps>(lo, hi, centre), ...);
}

// Filters the ring's pixels j = from..to of step t, eight at a time (up to kRingStrip - 1 at
// most).
template <int32_t Kind, bool Sharpen>
TESSELANE_TARGET_AVX2 void filterRingStepAvx2(Ring& ring, int64_t t, int64_t from, int64_t to) {
    Pixel* row = ring.row(t) + 2;
    for (int64_t j = from & ~int64_t{7}; j <= to; j += 8) {
        Pixel* centre = row + j;
        __m256i lo = _mm256_setzero_si256();
        __m256i hi = _mm256_setzero_si256();
        addRingTaps<Kind>(lo, hi, centre, std::make_integer_sequence<int, 25>{});
        if constexpr (Sharpen) {
            // Smoothed values: sums clamped to 255, alpha 255 (forced by setting its low bits).
            const __m256i opaque = _mm256_set1_epi64x(int64_t{255} << 48);
            const __m256i most = _mm256_set1_epi16(255);
            const auto* o = reinterpret_cast<const __m128i*>(centre);
            auto oLo = reinterpret_cast<Avx2Lanes>(_mm256_cvtepu8_epi16(_mm_loadu_si128(o)));
            auto oHi = reinterpret_cast<Avx2Lanes>(_mm256_cvtepu8_epi16(_mm_loadu_si128(o + 1)));
            sharpenLanes(oLo, reinterpret_cast<Avx2Lanes>(
                                  _mm256_min_epi16(_mm256_or_si256(lo, opaque), most)));
            sharpenLanes(oHi, reinterpret_cast<Avx2Lanes>(
                                  _mm256_min_epi16(_mm256_or_si256(hi, opaque), most)));
            lo = reinterpret_cast<__m256i>(oLo);
            hi = reinterpret_cast<__m256i>(oHi);
        }
        // packus clamps to 0..255 and interleaves the halves: pixels 0, 1, 4, 5, 2, 3, 6, 7.
        __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8);
        if constexpr (!Sharpen)
            bytes = _mm256_or_si256(bytes, _mm256_set1_epi32(static_cast<int32_t>(kOpaqueBits)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(centre), bytes);
    }
}

// The same with AVX-512: sixteen pixels a step through two registers of eight.
using Avx512Lanes = int16_t __attribute__((vector_size(64)));

template <int32_t Kind, int Tap>
TESSELANE_TARGET_AVX512 __attribute__((always_inline)) inline void addRingTapAvx512(
    __m512i& lo, __m512i& hi, const Pixel* centre) {
    constexpr int32_t dx = Tap / 5 - 2;
    constexpr int32_t dy = Tap % 5 - 2;
    constexpr int32_t k = unitAt(BuiltIn<Kind>::units, dx, dy);
    if constexpr (k != 0) {
        const Pixel* p = centre + (dy + kLag * dx) * kRingWidth + dx;
        const __m512i factor = _mm512_set1_epi16(static_cast<short>(k * 128));
        const __m512i a =
            _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
        const __m512i b =
            _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 8)));
        lo = _mm512_add_epi16(lo, _mm512_mulhrs_epi16(a, factor));
        hi = _mm512_add_epi16(hi, _mm512_mulhrs_epi16(b, factor));
        asm("" : "+v"(lo), "+v"(hi));  // as in addRingTap
    }
}

template <int32_t Kind, int... Taps>
TESSELANE_TARGET_AVX512 __attribute__((always_inline)) inline void addRingTapsAvx512(
    __m512i& lo, __m512i& hi, const Pixel* centre, std::integer_sequence<int, Taps...>) {
    (addRingTapAvx512<Kind, Taps>(lo, hi, centre), ...);
}

template <int32_t Kind, bool Sharpen>
TESSELANE_TARGET_AVX512 void filterRingStepAvx512(Ring& ring, int64_t t, int64_t from, int64_t to) {
    Pixel* row = ring.row(t) + 2;
    for (int64_t j = from & ~int64_t{15}; j <= to; j += 16) {
        Pixel* centre = row + j;
        __m512i lo = _mm512_setzero_si512();
        __m512i hi = _mm512_setzero_si512();
        addRingTapsAvx512<Kind>(lo, hi, centre, std::make_integer_sequence<int, 25>{});
        if constexpr (Sharpen) {
            const __m512i opaque = _mm512_set1_epi64(int64_t{255} << 48);
            const __m512i most = _mm512_set1_epi16(255);
            const auto* o = reinterpret_cast<const __m256i*>(centre);
            auto oLo = reinterpret_cast<Avx512Lanes>(_mm512_cvtepu8_epi16(_mm256_loadu_si256(o)));
            auto oHi =
                reinterpret_cast<Avx512Lanes>(_mm512_cvtepu8_epi16(_mm256_loadu_si256(o + 1)));
            sharpenLanes(oLo, reinterpret_cast<Avx512Lanes>(
                                  _mm512_min_epi16(_mm512_or_si512(lo, opaque), most)));
            sharpenLanes(oHi, reinterpret_cast<Avx512Lanes>(
                                  _mm512_min_epi16(_mm512_or_si512(hi, opaque), most)));
            lo = reinterpret_cast<__m512i>(oLo);
            hi = reinterpret_cast<__m512i>(oHi);
        }
        // packus works in 128-bit lanes, giving pixels 0, 1, 8, 9, 2, 3, 10, 11, ...
        const __m512i order = _mm512_set_epi64(7, 5, 3, 1, 6, 4, 2, 0);
        // (The masked form, all lanes on: GCC 12 warns about the plain one's undefined operand.)
        __m512i bytes = _mm512_maskz_permutexvar_epi64(0xFF, order, _mm512_packus_epi16(lo, hi));
        if constexpr (!Sharpen)
            bytes = _mm512_or_si512(bytes, _mm512_set1_epi32(static_cast<int32_t>(kOpaqueBits)));
        _mm512_storeu_si512(centre, bytes);
    }
}

// One strip of the ring form: waits and publishes as runStrips asks, in steps of the ring.
template <int32_t Kind, bool Sharpen, bool Avx512, class Wait, class Done>
void filterStripAvx2(Pixel* pixels, int32_t width, int32_t height, int64_t x0, Wait&& wait,
                     Done&& done) {
    // On the stack (some 17 KiB): a strip must not throw once the wavefront runs.
    Ring ring;
    const int64_t columns = std::min<int64_t>(kRingStrip, width - x0);
    const int64_t lastStep = (height - 1) + kLag * (columns - 1);
    const int32_t frameRows[] = {0, 1, height - 2, height - 1};
    // The first row holding a pixel of the picture is that of (x0 - 2, 0).
    for (int64_t t = -kRingAhead - 2 * kLag; t <= lastStep; ++t) {
        wait(t);
        copyIntoRing(ring, pixels, width, height, x0, t + kRingAhead);
        if (t < 0) continue;
        const int64_t first = t < height ? 0 : (t - height + kLag) / kLag;
        const int64_t last = std::min(columns - 1, t / kLag);
        // The frame's pixels of the step, filtered from the ring while their neighbours still
        // hold what column order has them hold, and stored once the vectors are done.
        int64_t frameJ[8];
        Pixel frame[8];
        int32_t frames = 0;
        const auto inFrameColumn = [&](int64_t j) { return x0 + j < 2 || x0 + j >= width - 2; };
        const auto addFrame = [&](int64_t j) {
            for (int32_t i = 0; i < frames; ++i) {
                if (frameJ[i] == j) return;
            }
            const auto x = static_cast<int32_t>(x0 + j);
            const auto y = static_cast<int32_t>(t - kLag * j);
            const auto at = [&](int32_t nx, int32_t ny) {
                return ring.row(ny + kLag * (nx - x0))[nx - x0 + 2];
            };
            const Pixel s = smoothedAnywhere<Kind>(width, height, x, y, at);
            frameJ[frames] = j;
            frame[frames++] = Sharpen ? sharpenedPixel(s, at(x, y)) : s;
        };
        for (int64_t j = first; j <= last && j < 2 - x0; ++j) addFrame(j);
        for (int64_t j = std::max(first, width - 2 - x0); j <= last; ++j) addFrame(j);
        for (const int32_t y : frameRows) {
            if (y < 0 || (t - y) % kLag != 0) continue;
            const int64_t j = (t - y) / kLag;
            if (j >= first && j <= last && !inFrameColumn(j)) addFrame(j);
        }
        if constexpr (Avx512) {
            filterRingStepAvx512<Kind, Sharpen>(ring, t, first, last);
        } else {
            filterRingStepAvx2<Kind, Sharpen>(ring, t, first, last);
        }
        Pixel* row = ring.row(t) + 2;
        for (int32_t i = 0; i < frames; ++i) row[frameJ[i]] = frame[i];
        auto index = static_cast<std::ptrdiff_t>((t - kLag * first) * width + x0 + first);
        for (int64_t j = first; j <= last; ++j, index -= kLag * width - 1) pixels[index] = row[j];
        done(t + 1, lastStep + 1);
    }
}

template <int32_t Kind, bool Sharpen, bool Avx512>
void filterBuiltInAvx2(Pixel* pixels, int32_t width, int32_t height, Threads threads) {
    // Step t copies in the pixels of step t + kRingAhead, the left strip's last column at row
    // t + kRingAhead + kLag among them, which that strip filters in its step
    // t + kRingAhead + kLag kRingStrip.
    runStrips(width, threads, kRingStrip, kRingStrip * height, kRingAhead + kLag * kRingStrip + 1,
              height + kLag * (kRingStrip - 1), [&](int64_t x0, auto&& wait, auto&& done) {
                  filterStripAvx2<Kind, Sharpen, Avx512>(pixels, width, height, x0, wait, done);
              });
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
    if (simd::active() == simd::Isa::Avx512) {
        filterBuiltInAvx2<Kind, Sharpen, true>(pixels, width, height, threads);
        return;
    }
    if (simd::active() == simd::Isa::Avx2) {
        filterBuiltInAvx2<Kind, Sharpen, false>(pixels, width, height, threads);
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
    visitLikeColumnOrder(width, height, threads,
                         [&](int64_t x0, int64_t t, int64_t first, int64_t last) {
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

// Columns first..end - 1 in column order on the scalar path, the others only read.
template <int32_t Kind, bool Sharpen>
void filterColumns(Image& image, int32_t first, int32_t end) {
    for (int32_t x = std::max(first, 0); x < std::min(end, image.width); ++x) {
        for (int32_t y = 0; y < image.height; ++y) {
            filterAnywhere<Kind, Sharpen>(image.pixels.get(), image.width, image.height, x, y);
        }
    }
}

template <bool Sharpen>
void filterColumnsByKind(Image& image, int32_t kind, int32_t first, int32_t end) {
    if (kind <= 1) return;
    switch (kind) {
        case 2:
            filterColumns<2, Sharpen>(image, first, end);
            break;
        case 3:
            filterColumns<3, Sharpen>(image, first, end);
            break;
        case 4:
            filterColumns<4, Sharpen>(image, first, end);
            break;
        default:
            filterColumns<5, Sharpen>(image, first, end);
            break;
    }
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

void convolveColumns(Image& image, int32_t kind, int32_t first, int32_t end, bool sharpening) {
    if (sharpening) {
        filterColumnsByKind<true>(image, kind, first, end);
    } else {
        filterColumnsByKind<false>(image, kind, first, end);
    }
}

}  // namespace tesselane
