#include "tesselane/support/multiplier.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "tesselane/core/colour.h"

namespace tesselane {
namespace {

struct Noise {
    uint8_t value[256];
    explicit Noise(double amount) {
        for (int32_t k = 0; k < 256; ++k) value[k] = scaleChannel(static_cast<uint8_t>(k), amount);
    }
};

// The multiplier, when there is one, gives the table at every byte; amounts outside 0..1 and
// a table that is not a rounding of k times one weight have none.
TEST(Multiplier, AgreesWithTheTableOrIsMissing) {
    for (const double amount : {0.0, 0.001, 0.2, 0.5, 0.8, 0.999, 1.0}) {
        SCOPED_TRACE(amount);
        const Noise noise(amount);
        const int32_t m = simd::multiplierFor(noise.value, amount);
        ASSERT_GE(m, 0);
        for (int32_t k = 0; k < 256; ++k) EXPECT_EQ((k * m + 16384) >> 15, noise.value[k]) << k;
    }
    for (const double amount : {1.5, -0.3, 3.0, 1e300, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(amount);
        EXPECT_EQ(simd::multiplierFor(Noise(amount).value, amount), -1);
    }
    Noise odd(0.5);
    odd.value[200] = 99;
    EXPECT_EQ(simd::multiplierFor(odd.value, 0.5), -1);
}

}  // namespace
}  // namespace tesselane
