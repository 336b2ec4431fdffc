/*
 * Computes grid Bilinear samples a row at a time in two stages. scaleColumns scales the pixel each
 * output column reads from one source row by that column's weight, and combineRows or
 * combineRowsBy sum four such scaled rows by two row weights, capping each channel at 255. Each
 * entry point chooses a kernel at run time from simd::active(): AVX2, SSE2 or NEON blocks first,
 * then a scalar loop for the rest. The 16-bit vector paths use multipliers checked by
 * simd::multiplierFor against 256-entry tables of floor(k * w + 0.5). weightMultipliers finds
 * these per distinct column weight, and combineRows finds them per call for the row weights. Where
 * no multiplier agrees, columns fall back to double arithmetic and rows to the tables.
 */
#include "tesselane/geometry/detail/bilinear_rows.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "tesselane/geometry/detail/sampler.h"
#include "tesselane/support/multiplier.h"
#include "tesselane/support/simd.h"

namespace tesselane::sampling {
namespace {

// floor(k * weight + 0.5) for k = 0..255, as floorSmall takes it.
struct Table {
    uint16_t value[256];

    // Example: weight 0.5 gives value[1] = floor(1.0) = 1, value[3] = floor(2.0) = 2 and
    // value[255] = floor(128.0) = 128; for weights in 0..1 every entry lies in 0..255.
    explicit Table(double weight) {
        for (int32_t k = 0; k < 256; ++k) {
            value[k] = static_cast<uint16_t>(scaleSmall(static_cast<double>(k), weight));
        }
    }
};

// combineRows pixel by pixel from begin on, with the terms T(k) = top(k), U(k) = bottom(k).
template <typename Top, typename Bottom>
void combineEach(const Pixel* topLeft, const Pixel* topRight, const Pixel* bottomLeft,
                 const Pixel* bottomRight, Top top, Bottom bottom, size_t begin, size_t count,
                 Pixel* out) {
    // Four terms of at most 255 give at most 1020; std::min caps that at 255, as the saturating
    // packs of the vector kernels do.
    const auto channel = [&](uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
        const int32_t sum = top(a) + top(b) + bottom(c) + bottom(d);
        return static_cast<uint8_t>(std::min(sum, 255));
    };
    // count is the end index, not a length: combineRowsBy passes as begin the first pixel its
    // vector kernels left undone.
    for (size_t i = begin; i < count; ++i) {
        const Pixel a = topLeft[i];
        const Pixel b = topRight[i];
        const Pixel c = bottomLeft[i];
        const Pixel d = bottomRight[i];
        out[i] = Pixel{channel(a.r, b.r, c.r, d.r), channel(a.g, b.g, c.g, d.g),
                       channel(a.b, b.b, c.b, d.b), channel(a.a, b.a, c.a, d.a)};
    }
}

#if defined(TESSELANE_SSE2)
// Four pixels at a time while multipliers agree with both tables; returns how many were done.
size_t combineSse2(const Pixel* topLeft, const Pixel* topRight, const Pixel* bottomLeft,
                   const Pixel* bottomRight, int32_t top, int32_t bottom, size_t count,
                   Pixel* out) {
    const __m128i zero = _mm_setzero_si128();
    // One multiplier fills every 16-bit lane, so all channels of a term are scaled alike.
    const __m128i t = _mm_set1_epi16(static_cast<short>(top));
    const __m128i u = _mm_set1_epi16(static_cast<short>(bottom));
    const auto load = [](const Pixel* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    size_t i = 0;
    // Whole blocks of four pixels (16 bytes) only; the 0 to 3 left over are reported through the
    // returned i.
    for (; i + 4 <= count; i += 4) {
        const __m128i a = load(topLeft + i);
        const __m128i b = load(topRight + i);
        const __m128i c = load(bottomLeft + i);
        const __m128i d = load(bottomRight + i);
        __m128i sums[2];
        // half 0 widens the bytes of pixels 0 and 1 to 16-bit lanes, half 1 those of pixels 2 and
        // 3; a sum of four terms of at most 255 is at most 1020, which 16-bit lanes hold.
        for (int half = 0; half < 2; ++half) {
            const auto widen = [&](__m128i v) {
                return half == 0 ? _mm_unpacklo_epi8(v, zero) : _mm_unpackhi_epi8(v, zero);
            };
            sums[half] =
                _mm_add_epi16(_mm_add_epi16(simd::scaled(widen(a), t), simd::scaled(widen(b), t)),
                              _mm_add_epi16(simd::scaled(widen(c), u), simd::scaled(widen(d), u)));
        }
        // packus holds each sum at 255.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(sums[0], sums[1]));
    }
    return i;
}
#endif

// Whether columns begin..begin + n - 1 all have a multiplier.
[[maybe_unused]] inline bool allExact(const WeightMultipliers* multipliers, size_t begin,
                                      size_t n) {
    // A null pointer means no column takes a multiplier path. exact must hold begin + n entries;
    // scaleColumns drops any WeightMultipliers whose size differs from count.
    if (multipliers == nullptr) return false;
    for (size_t k = 0; k < n; ++k) {
        if (multipliers->exact[begin + k] == 0) return false;
    }
    return true;
}

#if defined(TESSELANE_SSE2)
// scaleColumns with two channels to a register: the floor by adding and taking away
// 1.5 x 2^52, then 1 off where that went up (exact for the values here, 0..256). Four columns
// that all have a multiplier go through 16-bit lanes at once instead, as combineSse2's terms.
void scaleColumnsSse2(const Pixel* row, const int32_t* columns, const double* weights,
                      const WeightMultipliers* multipliers, size_t count, Pixel* out) {
    const __m128d half = _mm_set1_pd(0.5);
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d big = _mm_set1_pd(6755399441055744.0);
    const __m128i zero = _mm_setzero_si128();
    const auto wordAt = [&](size_t i) {
        int32_t word;
        // columns[i] must index a pixel within row; memcpy reads that pixel as one 32-bit word.
        std::memcpy(&word, row + columns[i], sizeof word);
        return word;
    };
    for (size_t i = 0; i < count;) {
        // A block of four is taken only when all four columns are exact; otherwise one column goes
        // the double way, and the test is made again from i + 1.
        if (i + 4 <= count && allExact(multipliers, i, 4)) {
            const __m128i pixels =
                _mm_set_epi32(wordAt(i + 3), wordAt(i + 2), wordAt(i + 1), wordAt(i));
            // Each uint64_t holds one column's multiplier four times, once per channel. The first
            // two line up with the bytes unpacklo widens (pixels i and i + 1), and the next two
            // with unpackhi's (pixels i + 2 and i + 3).
            const auto* lanes = reinterpret_cast<const __m128i*>(multipliers->lanes.data() + i);
            const __m128i low =
                simd::scaled(_mm_unpacklo_epi8(pixels, zero), _mm_loadu_si128(lanes));
            const __m128i high =
                simd::scaled(_mm_unpackhi_epi8(pixels, zero), _mm_loadu_si128(lanes + 1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(low, high));
            i += 4;
            continue;
        }
        // Channels R, G, B, A end up in four 32-bit lanes; shuffle 0x0E brings B and A down for
        // the second conversion to double.
        const __m128i channels =
            _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(wordAt(i)), zero), zero);
        const __m128d weight = _mm_set1_pd(weights[i]);
        __m128i whole[2];
        for (int k = 0; k < 2; ++k) {
            const __m128d c =
                _mm_cvtepi32_pd(k == 0 ? channels : _mm_shuffle_epi32(channels, 0x0E));
            const __m128d v = _mm_add_pd(_mm_mul_pd(c, weight), half);
            // Example: v = 61.5 rounds, ties to even, to r = 62; that is above v, so 1 comes off
            // and the floor is 61. v = 60.5 rounds to 60, not above v, and stays 60.
            const __m128d r = _mm_sub_pd(_mm_add_pd(v, big), big);
            whole[k] = _mm_cvttpd_epi32(_mm_sub_pd(r, _mm_and_pd(_mm_cmpgt_pd(r, v), one)));
        }
        const __m128i rgba = _mm_unpacklo_epi64(whole[0], whole[1]);
        // The four whole numbers already lie in 0..255; they are narrowed to 16 bits and then to
        // 8, and the pixel is the low 32 bits.
        const int32_t word = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(rgba, rgba), rgba));
        std::memcpy(static_cast<void*>(out + i), &word, sizeof word);
        ++i;
    }
}
#endif

#if defined(TESSELANE_AVX2)
TESSELANE_TARGET_AVX2 size_t combineAvx2(const Pixel* topLeft, const Pixel* topRight,
                                         const Pixel* bottomLeft, const Pixel* bottomRight,
                                         int32_t top, int32_t bottom, size_t count, Pixel* out) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i t = _mm256_set1_epi16(static_cast<short>(top));
    const __m256i u = _mm256_set1_epi16(static_cast<short>(bottom));
    size_t i = 0;
    // Eight pixels (32 bytes) per step; the fewer than 8 left are handled by the SSE2 and scalar
    // steps in combineRowsBy.
    for (; i + 8 <= count; i += 8) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(topLeft + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(topRight + i));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottomLeft + i));
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottomRight + i));
        // Unpacking works within each 128-bit half, and packing puts the halves back.
        const __m256i low =
            _mm256_add_epi16(_mm256_add_epi16(simd::scaled(_mm256_unpacklo_epi8(a, zero), t),
                                              simd::scaled(_mm256_unpacklo_epi8(b, zero), t)),
                             _mm256_add_epi16(simd::scaled(_mm256_unpacklo_epi8(c, zero), u),
                                              simd::scaled(_mm256_unpacklo_epi8(d, zero), u)));
        const __m256i high =
            _mm256_add_epi16(_mm256_add_epi16(simd::scaled(_mm256_unpackhi_epi8(a, zero), t),
                                              simd::scaled(_mm256_unpackhi_epi8(b, zero), t)),
                             _mm256_add_epi16(simd::scaled(_mm256_unpackhi_epi8(c, zero), u),
                                              simd::scaled(_mm256_unpackhi_epi8(d, zero), u)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_packus_epi16(low, high));
    }
    return i;
}

// scaleColumns, one pixel's four channels to a register; the floor of a value in 0..256 is
// exact whichever way it is taken. Eight columns that all have a multiplier are gathered into
// one register and scaled in 16-bit lanes instead, as combineAvx2's terms.
TESSELANE_TARGET_AVX2 void scaleColumnsAvx2(const Pixel* row, const int32_t* columns,
                                            const double* weights,
                                            const WeightMultipliers* multipliers, size_t count,
                                            Pixel* out) {
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256i zero = _mm256_setzero_si256();
    // The gather reads row as 32-bit words, one Pixel per index, with each column index scaled by
    // 4 bytes.
    const auto* words = reinterpret_cast<const int*>(row);
    for (size_t i = 0; i < count;) {
        if (i + 8 <= count && allExact(multipliers, i, 8)) {
            const __m256i pixels = _mm256_i32gather_epi32(
                words, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(columns + i)), 4);
            const auto* lanes = reinterpret_cast<const __m256i*>(multipliers->lanes.data() + i);
            // first holds the multipliers of columns i..i + 3 and second those of i + 4..i + 7,
            // four 16-bit copies per column.
            const __m256i first = _mm256_loadu_si256(lanes);
            const __m256i second = _mm256_loadu_si256(lanes + 1);
            // Unpacking works within each 128-bit half: columns 0, 1, 4, 5 low, 2, 3, 6, 7 high,
            // and packing puts them back in order.
            const __m256i low = simd::scaled(_mm256_unpacklo_epi8(pixels, zero),
                                             _mm256_permute2x128_si256(first, second, 0x20));
            // Selector 0x20 pairs the low halves of first and second (columns 0, 1 and 4, 5) for
            // low; 0x31 pairs their high halves (columns 2, 3 and 6, 7) for high.
            const __m256i high = simd::scaled(_mm256_unpackhi_epi8(pixels, zero),
                                              _mm256_permute2x128_si256(first, second, 0x31));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                                _mm256_packus_epi16(low, high));
            i += 8;
            continue;
        }
        int32_t word;
        std::memcpy(&word, row + columns[i], sizeof word);
        const __m256d c = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(word)));
        const __m256d v =
            _mm256_floor_pd(_mm256_add_pd(_mm256_mul_pd(c, _mm256_set1_pd(weights[i])), half));
        const __m128i whole = _mm256_cvttpd_epi32(v);
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(whole, whole), whole);
        word = _mm_cvtsi128_si32(bytes);
        std::memcpy(static_cast<void*>(out + i), &word, sizeof word);
        ++i;
    }
}
#endif

#if defined(TESSELANE_NEON)
TESSELANE_TARGET_NEON size_t combineNeon(const Pixel* topLeft, const Pixel* topRight,
                                         const Pixel* bottomLeft, const Pixel* bottomRight,
                                         int32_t top, int32_t bottom, size_t count, Pixel* out) {
    const uint16x4_t t = vdup_n_u16(static_cast<uint16_t>(top));
    const uint16x4_t u = vdup_n_u16(static_cast<uint16_t>(bottom));
    const auto bytes = [](const Pixel* p) { return reinterpret_cast<const uint8_t*>(p); };
    size_t i = 0;
    // Two pixels (8 bytes) per step, so at most one pixel is left for combineEach.
    for (; i + 2 <= count; i += 2) {
        const uint16x8_t sum =
            vaddq_u16(vaddq_u16(simd::scaled(vld1_u8(bytes(topLeft + i)), t),
                                simd::scaled(vld1_u8(bytes(topRight + i)), t)),
                      vaddq_u16(simd::scaled(vld1_u8(bytes(bottomLeft + i)), u),
                                simd::scaled(vld1_u8(bytes(bottomRight + i)), u)));
        // vqmovn_u16 narrows with saturation, which caps each sum at 255.
        vst1_u8(reinterpret_cast<uint8_t*>(out + i), vqmovn_u16(sum));
    }
    return i;
}

// scaleColumns for two columns at a time that both have a multiplier, as combineNeon's terms;
// the others as the plain loop. Returns nothing: every column is done.
TESSELANE_TARGET_NEON void scaleColumnsNeon(const Pixel* row, const int32_t* columns,
                                            const double* weights,
                                            const WeightMultipliers* multipliers, size_t count,
                                            Pixel* out) {
    for (size_t i = 0; i < count;) {
        // Pairs only: an unpaired last column, or a column without a multiplier, takes the double
        // path below on its own.
        if (i + 2 <= count && allExact(multipliers, i, 2)) {
            uint32_t words[2];
            std::memcpy(&words[0], row + columns[i], sizeof words[0]);
            std::memcpy(&words[1], row + columns[i + 1], sizeof words[1]);
            const uint16x8_t lanes =
                vld1q_u16(reinterpret_cast<const uint16_t*>(multipliers->lanes.data() + i));
            // The two pixel words become eight bytes widened to 16 bits: the channels of column i,
            // then those of column i + 1, matching the order of the multiplier lanes.
            const uint16x8_t k = vmovl_u8(vreinterpret_u8_u32(vld1_u32(words)));
            // vmull_u16 forms 32-bit products, and vrshrn_n_u32 by 15 adds 2^14 before it shifts
            // and narrows, giving (c m + 2^14) >> 15 as in combineRowsBy's scalar terms.
            const uint16x8_t scaled =
                vcombine_u16(vrshrn_n_u32(vmull_u16(vget_low_u16(k), vget_low_u16(lanes)), 15),
                             vrshrn_n_u32(vmull_u16(vget_high_u16(k), vget_high_u16(lanes)), 15));
            vst1_u8(reinterpret_cast<uint8_t*>(out + i), vqmovn_u16(scaled));
            i += 2;
            continue;
        }
        const Pixel p = row[columns[i]];
        const double w = weights[i];
        const auto channel = [w](uint8_t c) {
            return static_cast<uint8_t>(scaleSmall(static_cast<double>(c), w));
        };
        out[i] = Pixel{channel(p.r), channel(p.g), channel(p.b), channel(p.a)};
        ++i;
    }
}
#endif

}  // namespace

WeightMultipliers weightMultipliers(const double* weights, size_t count) {
    WeightMultipliers found;
    // Only the vector paths use them.
    if (simd::active() == simd::Isa::Scalar) return found;
    found.lanes.assign(count, 0);
    found.exact.assign(count, 0);
    // A grid's weights repeat (a whole factor has two): each is tried once.
    std::unordered_map<double, int32_t> tried;
    for (size_t i = 0; i < count; ++i) {
        const double weight = weights[i];
        auto at = tried.find(weight);
        // Each new weight costs one Table and one simd::multiplierFor search. A negative result,
        // meaning no multiplier agrees, is cached as well, so that weight is not searched again.
        if (at == tried.end())
            at = tried.emplace(weight, simd::multiplierFor(Table(weight).value, weight)).first;
        if (at->second < 0) continue;
        // Multiplying by 0x0001000100010001 copies a multiplier below 2^16 into each 16-bit
        // quarter, one per channel; m = 0x4000 gives 0x4000400040004000.
        found.lanes[i] = static_cast<uint64_t>(at->second) * 0x0001000100010001u;
        found.exact[i] = 1;
    }
    return found;
}

void scaleColumns(const Pixel* row, const int32_t* columns, const double* weights,
                  const WeightMultipliers* multipliers, size_t count, Pixel* out) {
    // A WeightMultipliers built for another count, or an empty one, is treated as none, so
    // allExact never reads past the end of exact.
    if (multipliers != nullptr && multipliers->exact.size() != count) multipliers = nullptr;
#if defined(TESSELANE_AVX2)
    if (simd::active() >= simd::Isa::Avx2) {
        scaleColumnsAvx2(row, columns, weights, multipliers, count, out);
        return;
    }
#endif
#if defined(TESSELANE_SSE2)
    // In an SSE2 build every call that did not take AVX2 ends here, so the scalar loop below runs
    // only in builds without SSE2.
    scaleColumnsSse2(row, columns, weights, multipliers, count, out);
    return;
#endif
#if defined(TESSELANE_NEON)
    if (simd::active() == simd::Isa::Neon) {
        scaleColumnsNeon(row, columns, weights, multipliers, count, out);
        return;
    }
#endif
    const auto channel = [](uint8_t c, double w) {
        return static_cast<uint8_t>(scaleSmall(static_cast<double>(c), w));
    };
    for (size_t i = 0; i < count; ++i) {
        const Pixel p = row[columns[i]];
        const double w = weights[i];
        out[i] = Pixel{channel(p.r, w), channel(p.g, w), channel(p.b, w), channel(p.a, w)};
    }
}

void combineRowsBy(const Pixel* topLeft, const Pixel* topRight, const Pixel* bottomLeft,
                   const Pixel* bottomRight, int32_t top, int32_t bottom, size_t count,
                   Pixel* out) {
    // done counts the pixels finished from the start of the row; each vector kernel returns a
    // multiple of its block size.
    size_t done = 0;
#if defined(TESSELANE_AVX2)
    if (simd::active() >= simd::Isa::Avx2) {
        done = combineAvx2(topLeft, topRight, bottomLeft, bottomRight, top, bottom, count, out);
    }
#endif
#if defined(TESSELANE_SSE2)
    // Example: count = 21 with AVX2. AVX2 does 16 pixels, SSE2 does pixels 16..19 and returns 4,
    // done becomes 20, and combineEach does pixel 20. Without AVX2, SSE2 does 20 of the 21 from 0.
    done += combineSse2(topLeft + done, topRight + done, bottomLeft + done, bottomRight + done, top,
                        bottom, count - done, out + done);
#endif
#if defined(TESSELANE_NEON)
    if (simd::active() == simd::Isa::Neon) {
        done = combineNeon(topLeft, topRight, bottomLeft, bottomRight, top, bottom, count, out);
    }
#endif
    // The last few pixels by the same multipliers, which agree with the tables.
    combineEach(
        topLeft, topRight, bottomLeft, bottomRight,
        [top](uint8_t k) { return (k * top + 16384) >> 15; },
        [bottom](uint8_t k) { return (k * bottom + 16384) >> 15; }, done, count, out);
}

void combineRows(const Pixel* topLeft, const Pixel* topRight, const Pixel* bottomLeft,
                 const Pixel* bottomRight, double top, double bottom, size_t count, Pixel* out) {
    // Both tables are built on every call: multiplierFor checks candidate multipliers against
    // them, and the fallback reads them directly.
    const Table t(top);
    const Table u(bottom);
#if defined(TESSELANE_SSE2) || defined(TESSELANE_NEON)
    if (simd::active() != simd::Isa::Scalar) {
        const int32_t m = simd::multiplierFor(t.value, top);
        // n is searched for only when m was found, since the multiplier path needs both.
        const int32_t n = m >= 0 ? simd::multiplierFor(u.value, bottom) : -1;
        if (m >= 0 && n >= 0) {
            combineRowsBy(topLeft, topRight, bottomLeft, bottomRight, m, n, count, out);
            return;
        }
    }
#endif
    // Reached when no vector path is active or either weight lacks an agreeing multiplier; it
    // covers the whole row from 0.
    combineEach(
        topLeft, topRight, bottomLeft, bottomRight,
        [&t](uint8_t k) { return static_cast<int32_t>(t.value[k]); },
        [&u](uint8_t k) { return static_cast<int32_t>(u.value[k]); }, 0, count, out);
}

}  // namespace tesselane::sampling
