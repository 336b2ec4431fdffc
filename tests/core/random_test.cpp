#include "tesselane/core/random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

// The bulk draws and the jumps against calls of next(), which the C library's rand() tests
// (colour_test.cpp) tie to the GNU sequence.

namespace tesselane {
namespace {

const uint32_t kSeeds[] = {0, 1, 7, 2147483647u, 2147483648u, 4000000000u, 4294967295u};

// The next results of random, enough to cover every word it keeps.
std::vector<int32_t> following(Random& random) {
    std::vector<int32_t> results(70);
    for (int32_t& r : results) r = random.next();
    return results;
}

// A generator of seed with skew draws taken by next(), so that bulk runs start anywhere in
// the ring of words.
Random skewed(uint32_t seed, int skew) {
    Random random(seed);
    for (int i = 0; i < skew; ++i) random.next();
    return random;
}

TEST(Random, FillAndBytesGiveWhatNextGives) {
    for (const uint32_t seed : kSeeds) {
        for (const int skew : {0, 1, 17}) {
            for (const size_t count : {0, 1, 2, 3, 4, 30, 31, 32, 1025, 1026, 1027, 2052, 2977}) {
                SCOPED_TRACE(::testing::Message()
                             << "seed " << seed << ", skew " << skew << ", count " << count);
                Random slow = skewed(seed, skew);
                Random filled = skewed(seed, skew);
                Random bytes = skewed(seed, skew);
                std::vector<int32_t> results(count);
                std::vector<uint8_t> low(count);
                filled.fill(results.data(), count);
                bytes.bytes(low.data(), count);
                for (size_t i = 0; i < count; ++i) {
                    const int32_t expected = slow.next();
                    ASSERT_EQ(results[i], expected) << "result " << i;
                    ASSERT_EQ(low[i], expected & 0xFF) << "result " << i;
                }
                const std::vector<int32_t> next = following(slow);
                EXPECT_EQ(following(filled), next);
                EXPECT_EQ(following(bytes), next);
            }
        }
    }
}

TEST(Random, JumpLeavesItWhereThatManyDrawsDo) {
    // Both sides of the count below which a jump draws rather than multiplies polynomials.
    const uint64_t counts[] = {0,  1,    2,    3,    30,   31,    32,     61,
                               62, 1000, 4095, 4096, 4097, 12000, 1000003};
    for (const uint32_t seed : kSeeds) {
        for (const uint64_t count : counts) {
            SCOPED_TRACE(::testing::Message() << "seed " << seed << ", count " << count);
            Random slow = skewed(seed, 5);
            Random jumped = skewed(seed, 5);
            Random leapt = skewed(seed, 5);
            for (uint64_t i = 0; i < count; ++i) slow.next();
            jumped.jump(count);
            leapt.jump(Random::Leap(count));
            const std::vector<int32_t> next = following(slow);
            EXPECT_EQ(following(jumped), next);
            EXPECT_EQ(following(leapt), next);
        }
    }
}

TEST(Random, LargeJumpsAddUp) {
    // Past what a loop can check: jumps of a + b and of a then b agree.
    struct Case {
        uint64_t a;
        uint64_t b;
    };
    const Case cases[] = {{1ull << 40, 1ull << 40},
                          {(1ull << 62) + 5, (1ull << 62) - 3},
                          {123456789012345ull, 5000},
                          {~0ull - 7, 7}};
    for (const uint32_t seed : {1u, 4000000000u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "seed " << seed << ", " << c.a << " + " << c.b);
            Random once(seed);
            Random twice(seed);
            once.jump(c.a + c.b);
            twice.jump(c.a);
            twice.jump(Random::Leap(c.b));
            EXPECT_EQ(following(once), following(twice));
        }
    }
}

}  // namespace
}  // namespace tesselane
