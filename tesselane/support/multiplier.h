#pragma once

// The vector paths scale bytes by a weight through a 15-bit multiplication in 16-bit lanes
// instead of a 256-entry table of the double arithmetic's roundings, where the two are shown
// to agree for every byte.

#include <algorithm>
#include <cstdint>

#include "tesselane/support/simd.h"

namespace tesselane::simd {

// A multiplier m in 0..2^15 with (k m + 2^14) >> 15 equal to table[k] for every k = 0..255,
// or -1 when no multiplier near weight is (a rounding of the table lies too close to a half,
// or weight is outside 0..1, NaN included). table holds the roundings of k * weight.
template <typename Value>
int32_t multiplierFor(const Value (&table)[256], double weight) {
    if (!(weight >= 0.0 && weight <= 1.0)) return -1;
    const auto guess = static_cast<int32_t>(weight * 32768.0);
    for (int32_t m = std::max(guess - 1, 0); m <= std::min(guess + 2, 32768); ++m) {
        bool agrees = true;
        for (int32_t k = 0; k < 256 && agrees; ++k) {
            agrees = ((k * m + 16384) >> 15) == table[k];
        }
        if (agrees) return m;
    }
    return -1;
}

// Lanes k of 16 bits, 0..255, scaled by the multiplier m of multiplierFor: (k m + 2^14) >> 15.
#if defined(TESSELANE_SSE2)
// Taken as ((k << 8) m >> 16 + 2^6) >> 7, which floors the same way.
inline __m128i scaled(__m128i k, __m128i m) {
    const __m128i high = _mm_mulhi_epu16(_mm_slli_epi16(k, 8), m);
    return _mm_srli_epi16(_mm_add_epi16(high, _mm_set1_epi16(64)), 7);
}
#endif
#if defined(TESSELANE_AVX2)
TESSELANE_TARGET_AVX2 inline __m256i scaled(__m256i k, __m256i m) {
    const __m256i high = _mm256_mulhi_epu16(_mm256_slli_epi16(k, 8), m);
    return _mm256_srli_epi16(_mm256_add_epi16(high, _mm256_set1_epi16(64)), 7);
}
#endif
#if defined(TESSELANE_NEON)
// Eight bytes k widened, the products widened to 32 bits and narrowed with rounding.
TESSELANE_TARGET_NEON inline uint16x8_t scaled(uint8x8_t bytes, uint16x4_t m) {
    const uint16x8_t k = vmovl_u8(bytes);
    return vcombine_u16(vrshrn_n_u32(vmull_u16(vget_low_u16(k), m), 15),
                        vrshrn_n_u32(vmull_u16(vget_high_u16(k), m), 15));
}
#endif

}  // namespace tesselane::simd
