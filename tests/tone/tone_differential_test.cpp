#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tesselane/effects/tone/adjust.h"
#include "tesselane/effects/tone/dither.h"
#include "tests/helpers/images.h"
#include "tests/helpers/variants.h"
#include "tests/reference/tone_reference.h"

// The optimised operations against their plain transcriptions, byte for byte, on random
// pictures of awkward sizes with ordinary and awkward arguments.

namespace tesselane {
namespace {

using testing::awkwardSizes;
using testing::randomImage;
using testing::sameImage;

std::vector<double> realArguments() {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> reals = {0.0,
                                 -0.0,
                                 1.0,
                                 0.5,
                                 1.5,
                                 -0.5,
                                 -1.0,
                                 2.0,
                                 0.25,
                                 0.7,
                                 3.75,
                                 1e-9,
                                 -1e-9,
                                 255.0,
                                 1e9,
                                 -1e9,
                                 1e300,
                                 -1e300,
                                 std::numeric_limits<double>::max(),
                                 -std::numeric_limits<double>::max(),
                                 std::numeric_limits<double>::denorm_min(),
                                 inf,
                                 -inf,
                                 std::numeric_limits<double>::quiet_NaN()};
    std::mt19937 generator(17);
    std::uniform_real_distribution<double> ordinary(-4.0, 4.0);
    for (int i = 0; i < 8; ++i) reals.push_back(ordinary(generator));
    return reals;
}

std::vector<int32_t> bitsArguments() {
    return {INT32_MIN, -7, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 31, 32, 100, INT32_MAX};
}

using testing::forEachVariant;

using Operation = std::function<void(Image&, Threads)>;
using Plain = std::function<void(Image&)>;

// Runs both on the same random picture of every awkward size, each after srand(seed), the
// optimised one in every variant, and wants the same pixels and the generator left at the same
// place.
void expectSame(const std::string& what, const Operation& fast, const Plain& plain,
                std::vector<std::pair<int32_t, int32_t>> sizes = awkwardSizes()) {
    uint32_t pictureSeed = 1;
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(::testing::Message() << what << " on " << width << "x" << height);
        auto expected = randomImage(width, height, pictureSeed);
        const auto source = randomImage(width, height, pictureSeed);
        ++pictureSeed;
        std::srand(pictureSeed);
        plain(*expected);
        const int plainNext = std::rand();
        forEachVariant([&](Threads threads) {
            Image actual(*source);
            std::srand(pictureSeed);
            fast(actual, threads);
            const int fastNext = std::rand();
            ASSERT_TRUE(sameImage(*expected, actual));
            ASSERT_EQ(fastNext, plainNext) << "the generator was advanced differently";
        });
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(ToneDifferential, RealArgumentOperations) {
    for (const double value : realArguments()) {
        const std::string arg = ::testing::PrintToString(value);
        expectSame(
            "scaleBrightness " + arg, [&](Image& i, Threads t) { scaleBrightness(i, value, t); },
            [&](Image& i) { reference::scaleBrightness(i, value); });
        expectSame(
            "adjustContrast " + arg, [&](Image& i, Threads t) { adjustContrast(i, value, t); },
            [&](Image& i) { reference::adjustContrast(i, value); });
        expectSame(
            "adjustSaturation " + arg, [&](Image& i, Threads t) { adjustSaturation(i, value, t); },
            [&](Image& i) { reference::adjustSaturation(i, value); });
        expectSame(
            "addNoise " + arg, [&](Image& i, Threads) { addNoise(i, value); },
            [&](Image& i) { reference::addNoise(i, value); });
    }
}

TEST(ToneDifferential, BitsOperations) {
    for (const int32_t bits : bitsArguments()) {
        const std::string arg = std::to_string(bits);
        expectSame(
            "posterize " + arg, [&](Image& i, Threads t) { posterize(i, bits, t); },
            [&](Image& i) { reference::posterize(i, bits); });
        expectSame(
            "posterizeWithNoise " + arg, [&](Image& i, Threads) { posterizeWithNoise(i, bits); },
            [&](Image& i) { reference::posterizeWithNoise(i, bits); });
        expectSame(
            "orderedDither " + arg, [&](Image& i, Threads t) { orderedDither(i, bits, t); },
            [&](Image& i) { reference::orderedDither(i, bits); });
        expectSame(
            "errorDiffusionDither " + arg,
            [&](Image& i, Threads t) { errorDiffusionDither(i, bits, t); },
            [&](Image& i) { reference::errorDiffusionDither(i, bits); });
        expectSame(
            "signedErrorDiffusionDither " + arg,
            [&](Image& i, Threads t) { signedErrorDiffusionDither(i, bits, t); },
            [&](Image& i) { reference::signedErrorDiffusionDither(i, bits); });
    }
}

TEST(ToneDifferential, MakeOpaque) { expectSame("makeOpaque", makeOpaque, reference::makeOpaque); }

TEST(ToneDifferential, Negate) { expectSame("negate", negate, reference::negate); }

TEST(ToneDifferential, IsolateChannel) {
    for (const int32_t channel : {INT32_MIN, -1, 0, 1, 2, 3, 4, 5, 255, INT32_MAX}) {
        expectSame(
            "isolateChannel " + std::to_string(channel),
            [&](Image& i, Threads t) { isolateChannel(i, channel, t); },
            [&](Image& i) { reference::isolateChannel(i, channel); });
    }
}

TEST(ToneDifferential, NoiseOnTallPictures) {
    // Columns longer than the stretch of draws taken at a time.
    const std::vector<std::pair<int32_t, int32_t>> tall = {{1, 1025}, {3, 2500}, {2, 4097}};
    expectSame(
        "addNoise 0.8", [](Image& i, Threads) { addNoise(i, 0.8); },
        [](Image& i) { reference::addNoise(i, 0.8); }, tall);
    expectSame(
        "posterizeWithNoise 3", [](Image& i, Threads) { posterizeWithNoise(i, 3); },
        [](Image& i) { reference::posterizeWithNoise(i, 3); }, tall);
}

// The overloads that draw from a Random against the plain rules drawing from rand() seeded
// alike: the same pixels, and the Random left where rand() is. Where rand() is the GNU C
// library's, whose sequence Random follows.
TEST(ToneDifferential, NoiseFromARandom) {
#if !defined(__GLIBC__)
    GTEST_SKIP() << "this C library's rand() is not Random's sequence";
#endif
    std::vector<std::pair<int32_t, int32_t>> sizes = awkwardSizes();
    sizes.push_back({3, 2500});
    uint32_t seed = 100;
    for (const auto& [width, height] : sizes) {
        for (const double amount : {0.8, 0.0, -1.0}) {
            SCOPED_TRACE(::testing::Message()
                         << "addNoise " << amount << " on " << width << "x" << height);
            auto expected = randomImage(width, height, seed);
            auto actual = randomImage(width, height, seed);
            std::srand(++seed);
            reference::addNoise(*expected, amount);
            Random random(seed);
            addNoise(*actual, amount, random);
            EXPECT_TRUE(sameImage(*expected, *actual));
            EXPECT_EQ(random.next(), std::rand());
        }
        SCOPED_TRACE(::testing::Message() << "posterizeWithNoise on " << width << "x" << height);
        auto expected = randomImage(width, height, seed);
        auto actual = randomImage(width, height, seed);
        std::srand(++seed);
        reference::posterizeWithNoise(*expected, 3);
        Random random(seed);
        posterizeWithNoise(*actual, 3, random);
        EXPECT_TRUE(sameImage(*expected, *actual));
        EXPECT_EQ(random.next(), std::rand());
    }
}

// With a Random the columns are split into bands between threads, each drawing from a jumped
// copy, and drawn a group of columns and a stretch of rows at a time: against the plain rules
// drawing from a Random by next(), on pictures whose columns fit a stretch and on taller ones,
// in every variant and with 3 threads too, the generator left at the same place; addNoise at
// amounts it scales in vector lanes and at those it looks up.
TEST(ToneDifferential, NoiseFromARandomOnThreads) {
    std::vector<std::pair<int32_t, int32_t>> sizes = awkwardSizes();
    sizes.insert(sizes.end(), {{37, 53}, {1, 300}, {300, 1}, {40, 257}, {3, 2500}, {17, 600}});
    using Fast = std::function<void(Image&, Random&, Threads)>;
    using Slow = std::function<void(Image&, Random&)>;
    struct Case {
        std::string what;
        Fast fast;
        Slow slow;
    };
    std::vector<Case> cases = {
        {"posterizeWithNoise 3",
         [](Image& i, Random& r, Threads t) { posterizeWithNoise(i, 3, r, t); },
         [](Image& i, Random& r) { reference::posterizeWithNoise(i, 3, r); }},
    };
    // Amounts in 0..1 whose noise a multiplication in vector lanes gives (0.5 exactly half,
    // 0.001 and 0.999 at the ends), and those that take the tables: above 1, where the noise
    // caps at 255, and those that only draw (0, negative, NaN).
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const double amount :
         {0.0, 0.001, 0.2, 0.5, 0.8, 0.999, 1.0, 1.5, -0.3, 3.0, nan, 1e300}) {
        cases.push_back({"addNoise " + std::to_string(amount),
                         [amount](Image& i, Random& r, Threads t) { addNoise(i, amount, r, t); },
                         [amount](Image& i, Random& r) { reference::addNoise(i, amount, r); }});
    }
    // The generator's next results, enough to cover every word it keeps.
    const auto following = [](Random& random) {
        std::vector<int32_t> results(40);
        for (int32_t& r : results) r = random.next();
        return results;
    };
    uint32_t seed = 4000000000u;
    for (const auto& [width, height] : sizes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.what << " on " << width << "x" << height);
            const auto source = randomImage(width, height, ++seed);
            Image expected(*source);
            Random slow(seed);
            c.slow(expected, slow);
            const std::vector<int32_t> slowNext = following(slow);
            forEachVariant([&](Threads threads) {
                for (const Threads t : {threads, Threads{3}}) {
                    SCOPED_TRACE(::testing::Message() << t.count << " thread(s)");
                    Image actual(*source);
                    Random fast(seed);
                    c.fast(actual, fast, t);
                    ASSERT_TRUE(sameImage(expected, actual));
                    ASSERT_EQ(following(fast), slowNext)
                        << "the generator was advanced differently";
                }
            });
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

TEST(ToneDifferential, DiffusionOnRowsLongerThanARun) {
    // The signed diffusion works in runs of 256 pixels: rows that end inside, at and past the
    // end of one, and runs of one or two pixels at a row's end.
    const std::vector<std::pair<int32_t, int32_t>> wide = {{255, 3}, {256, 3}, {257, 4}, {258, 2},
                                                           {511, 3}, {513, 5}, {1000, 2}};
    for (const int32_t bits : {1, 2, 4, 7}) {
        expectSame(
            "signedErrorDiffusionDither " + std::to_string(bits),
            [&](Image& i, Threads t) { signedErrorDiffusionDither(i, bits, t); },
            [&](Image& i) { reference::signedErrorDiffusionDither(i, bits); }, wide);
        expectSame(
            "errorDiffusionDither " + std::to_string(bits),
            [&](Image& i, Threads t) { errorDiffusionDither(i, bits, t); },
            [&](Image& i) { reference::errorDiffusionDither(i, bits); }, wide);
    }
}

TEST(ToneDifferential, DitherOnSmoothPictures) {
    // Smooth gradients carry error across long runs, where random pictures mostly saturate.
    for (const int32_t bits : {1, 2, 3, 5, 6, 7}) {
        for (const auto& [width, height] : awkwardSizes()) {
            SCOPED_TRACE(::testing::Message()
                         << "bits " << bits << " on " << width << "x" << height);
            Image expected(width, height);
            for (int32_t y = 0; y < height; ++y) {
                for (int32_t x = 0; x < width; ++x) {
                    expected.pixelAt(x, y) = Pixel{static_cast<uint8_t>((x * 7 + y * 3) % 256),
                                                   static_cast<uint8_t>((x * 2 + y * 11) % 256),
                                                   static_cast<uint8_t>((x + y) % 256), 200};
                }
            }
            const Image source(expected);
            Image expectedOrdered(expected);
            Image expectedSigned(expected);
            reference::signedErrorDiffusionDither(expectedSigned, bits);
            reference::errorDiffusionDither(expected, bits);
            reference::orderedDither(expectedOrdered, bits);
            forEachVariant([&](Threads threads) {
                Image actual(source);
                errorDiffusionDither(actual, bits, threads);
                ASSERT_TRUE(sameImage(expected, actual));
                Image actualOrdered(source);
                orderedDither(actualOrdered, bits, threads);
                ASSERT_TRUE(sameImage(expectedOrdered, actualOrdered));
                Image actualSigned(source);
                signedErrorDiffusionDither(actualSigned, bits, threads);
                ASSERT_TRUE(sameImage(expectedSigned, actualSigned));
            });
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

}  // namespace
}  // namespace tesselane
