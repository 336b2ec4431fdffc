/*
 * Tests convolveAt, convolveKernel, sharpen and convolveColumns, first on hand-worked pixels and
 * then against the slow versions in the reference namespace. The single-pixel cases fix the rules:
 * a neighbour outside the picture is read at the centre's coordinate on that axis alone, each
 * weighted share is rounded on its own, the sum is clamped to 0..255, and alpha becomes 255.
 * convolveKernel filters in place, so later pixels read neighbours already filtered; a lone white
 * pixel makes that order visible. The last tests run every SIMD level and several thread counts,
 * restoring the global switches through a destructor.
 */
#include "tesselane/effects/filters/convolve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tesselane/support/parallel.h"
#include "tesselane/support/simd.h"
#include "tests/filters/filter_fixtures.h"
#include "tests/helpers/images.h"
#include "tests/helpers/variants.h"
#include "tests/reference/filters_reference.h"

namespace tesselane {
namespace {

using testing::describe;
using testing::grey;
using testing::greyImage;
using testing::randomImage;
using testing::sameImage;

// A kernel with the single weight w at (dx, dy).
Kernel singleWeight(int32_t dx, int32_t dy, double w) {
    Kernel kernel{};
    // Index 5 (dx + 2) + (dy + 2): dx picks the group of five and dy the place within it, so
    // offset (-1, 0) is weight 7 and the centre is 12.
    kernel[static_cast<size_t>(5 * (dx + 2) + (dy + 2))] = w;
    return kernel;
}

// Every pixel of a 4x3 image different: (x, y) holds (10 x + y, 100 + y, 200 - x, 7).
std::unique_ptr<Image> numberedImage() {
    auto image = std::make_unique<Image>(4, 3);
    for (int32_t y = 0; y < 3; ++y) {
        for (int32_t x = 0; x < 4; ++x) {
            image->pixelAt(x, y) =
                Pixel{static_cast<uint8_t>(10 * x + y), static_cast<uint8_t>(100 + y),
                      static_cast<uint8_t>(200 - x), 7};
        }
    }
    return image;
}

TEST(ConvolveAt, ReplacesEachOutsideCoordinateByTheCentres) {
    // With one weight 1.0 the pixel becomes the neighbour read at that offset, alpha 255.
    const struct {
        int32_t x, y, dx, dy;
        int32_t readX, readY;
    } cases[] = {
        {1, 1, -1, 0, 0, 1},   // inside
        {1, 1, -2, 0, 1, 1},   // column -1 is outside: column 1, not the edge column 0
        {1, 1, -2, 1, 1, 2},   // replaced along x only
        {0, 0, -2, -2, 0, 0},  // outside on both axes: the centre itself
        {3, 0, 1, -1, 3, 0},  {2, 0, 1, -2, 3, 0}, {0, 2, 2, 2, 2, 2},
        {3, 2, 2, 1, 3, 2},   {2, 1, 1, 1, 3, 2},  {2, 1, -2, 2, 0, 1},
    };
    // Reading case {2, 1, -2, 2}: column 0 is inside but row 3 is not, so the row is replaced by
    // the centre's 1 and (0, 1) is read.
    for (const auto& c : cases) {
        SCOPED_TRACE("(" + std::to_string(c.x) + ", " + std::to_string(c.y) + ") offset (" +
                     std::to_string(c.dx) + ", " + std::to_string(c.dy) + ")");
        auto image = numberedImage();
        // Taken before the call, because convolveAt writes into the same image it reads.
        const Pixel read = image->pixelAt(c.readX, c.readY);
        convolveAt(*image, c.x, c.y, singleWeight(c.dx, c.dy, 1.0));
        // The source alpha 7 is dropped: the result's alpha is always expected to be 255.
        EXPECT_EQ(describe(image->pixelAt(c.x, c.y)), describe(Pixel{read.r, read.g, read.b, 255}));
    }
}

TEST(ConvolveAt, RoundsEachContributionAndSaturates) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        Pixel pixel;
        double weight;  // on the centre, all others 0
        Pixel expected;
    } cases[] = {
        {Pixel{101, 3, 255, 7}, 0.5, Pixel{51, 2, 128, 255}},
        {Pixel{127, 200, 0, 0}, 2.0, Pixel{254, 255, 0, 255}},
        {Pixel{100, 255, 1, 9}, -1.0, Pixel{0, 0, 0, 255}},
        {Pixel{100, 255, 1, 9}, 1e300, Pixel{255, 255, 255, 255}},
        {Pixel{100, 0, 1, 9}, inf, Pixel{255, 0, 255, 255}},  // 0 x inf is NaN: 0
        {Pixel{100, 255, 1, 9}, nan, Pixel{0, 0, 0, 255}},
    };
    // Halves round up: 101 × 0.5 = 50.5 gives 51, 3 × 0.5 = 1.5 gives 2, 255 × 0.5 = 127.5 gives
    // 128; 200 × 2 = 400 clamps to 255, and negatives and NaN give 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.pixel) + " by " + std::to_string(c.weight));
        Image image(1, 1);
        image.pixelAt(0, 0) = c.pixel;
        convolveAt(image, 0, 0, singleWeight(0, 0, c.weight));
        EXPECT_EQ(describe(image.pixelAt(0, 0)), describe(c.expected));
    }
    // Uniform 1/25 on a 1x1 of 200: 25 reads of 200 x 0.04 = 8, rounded one by one: 200.
    Kernel uniform{};
    uniform.fill(1 / 25.0);
    Image image(1, 1);
    image.pixelAt(0, 0) = grey(200, 0);
    convolveAt(image, 0, 0, uniform);
    EXPECT_EQ(describe(image.pixelAt(0, 0)), describe(grey(200)));
}

// Includes the int32 extremes, where adding a kernel offset to the position would overflow.
TEST(ConvolveAt, PositionOutsideThePictureChangesNothing) {
    const struct {
        int32_t x, y;
    } cases[] = {
        {-1, 0}, {0, -1}, {4, 0}, {0, 3}, {INT32_MIN, 0}, {0, INT32_MAX}, {INT32_MAX, INT32_MIN}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
        auto image = numberedImage();
        const auto before = numberedImage();
        convolveAt(*image, c.x, c.y, KernelBinomial5x5);
        EXPECT_TRUE(sameImage(*before, *image));
    }
}

// Weights from -0.3 to 1.2 push sums both below 0 and above 255; the 40 calls land one after
// another on the same image, so later calls read what earlier ones wrote and both images must
// agree after the whole run.
TEST(ConvolveAt, MatchesReferenceForArbitraryKernels) {
    std::mt19937 generator(41);
    std::uniform_real_distribution<double> weight(-0.3, 1.2);
    for (const auto& [w, h] : testing::filterSizes()) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        Kernel kernel{};
        for (double& k : kernel) k = weight(generator);
        auto fast = randomImage(w, h, static_cast<uint32_t>(w * 1000 + h));
        Image slow(*fast);
        std::uniform_int_distribution<int32_t> column(0, w - 1);
        std::uniform_int_distribution<int32_t> row(0, h - 1);
        for (int32_t i = 0; i < 40; ++i) {
            const int32_t x = column(generator);
            const int32_t y = row(generator);
            convolveAt(*fast, x, y, kernel);
            reference::convolveAt(slow, x, y, kernel);
        }
        EXPECT_TRUE(sameImage(slow, *fast));
    }
}

TEST(ConvolveKernel, OnePixelImageReadsItselfTwentyFiveTimes) {
    // kind 3 on 100: four contributions of 6 (1/16), four of 13 (1/8) and one of 25 (1/4): 101.
    const struct {
        uint8_t value;
        int32_t kind;
        uint8_t expected;
    } cases[] =
        {
            {100, 2, 100}, {100, 3, 101}, {100, 4, 100}, {100, 5, 98},  {100, 6, 98},
            {1, 2, 0},     {1, 3, 0},     {1, 4, 0},     {1, 5, 0},     {200, 2, 200},
            {200, 3, 202}, {200, 4, 204}, {200, 5, 204}, {255, 2, 255}, {255, 3, 255},
            {255, 4, 255}, {255, 5, 255},  // kind 3 adds up to 256
            {0, 5, 0},
        };
    // Every case runs at three input alphas with one expected pixel, so the input alpha has no
    // effect. A value of 1 gives 0 in every kind because each weighted share of it rounds to 0.
    for (uint8_t alpha : {uint8_t{0}, uint8_t{100}, uint8_t{255}}) {
        for (const auto& c : cases) {
            SCOPED_TRACE("value " + std::to_string(c.value) + " kind " + std::to_string(c.kind) +
                         " alpha " + std::to_string(alpha));
            Image image(1, 1);
            image.pixelAt(0, 0) = grey(c.value, alpha);
            convolveKernel(image, c.kind);
            EXPECT_EQ(describe(image.pixelAt(0, 0)), describe(grey(c.expected)));
        }
    }
}

TEST(ConvolveKernel, UniformThreeByThree) {
    const struct {
        int32_t kind;
        uint8_t expected;
    } cases[] = {{3, 101}, {5, 98}};
    for (const auto& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind));
        // Shares of 100 and 101 round alike under kind 3 (6, 13 and 25), so pixels already turned
        // to 101 give their neighbours the same 101.
        auto image = greyImage({{100, 100, 100}, {100, 100, 100}, {100, 100, 100}}, 30);
        convolveKernel(*image, c.kind);
        const auto expected = greyImage({{c.expected, c.expected, c.expected},
                                         {c.expected, c.expected, c.expected},
                                         {c.expected, c.expected, c.expected}});
        EXPECT_TRUE(sameImage(*expected, *image));
    }
}

TEST(ConvolveKernel, SingleWhitePixelShowsTheInPlaceOrder) {
    // Black 5x5, alpha 255, white at (2, 2). Rows y = 0..4, columns x = 0..4.
    const struct {
        int32_t kind;
        std::vector<std::vector<uint8_t>> expected;
    } cases[] = {
        // Box 2x2 reads only pixels not yet filtered: the four pixels whose box holds (2, 2).
        {2,
         {{0, 0, 0, 0, 0}, {0, 64, 64, 0, 0}, {0, 64, 64, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}},
        // Binomial 3x3 spreads filtered values rightwards and downwards: uneven.
        {3,
         {{0, 0, 1, 2, 1},
          {0, 16, 36, 10, 2},
          {0, 34, 75, 13, 4},
          {0, 20, 14, 9, 3},
          {0, 3, 3, 2, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind));
        auto image = greyImage({{0, 0, 0, 0, 0},
                                {0, 0, 0, 0, 0},
                                {0, 0, 255, 0, 0},
                                {0, 0, 0, 0, 0},
                                {0, 0, 0, 0, 0}});
        convolveKernel(*image, c.kind);
        EXPECT_TRUE(sameImage(*greyImage(c.expected), *image));
    }
}

TEST(ConvolveKernel, KindOneOrLessChangesNothing) {
    testing::expectKindOneOrLessChangesNothing(convolveKernel);
}

// The same seeded picture through a large kind and through kind 5 must come out identical.
TEST(ConvolveKernel, KindsAboveFiveUseTheBinomialFiveByFive) {
    for (int32_t kind : {6, 7, 100, INT32_MAX}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        auto image = randomImage(9, 8, 4);
        auto five = randomImage(9, 8, 4);
        convolveKernel(*image, kind);
        convolveKernel(*five, 5);
        EXPECT_TRUE(sameImage(*five, *image));
    }
}

TEST(ConvolveKernel, MatchesReferenceOnRandomImages) {
    testing::expectMatchesReferenceForEveryKind(convolveKernel, reference::convolveKernel);
}

TEST(ConvolveKernel, MatchesReferenceOnExtremeValues) {
    // Saturated and empty neighbourhoods: pictures of only 0 and 255 channels.
    std::mt19937 generator(5);
    for (int32_t kind = 2; kind <= 5; ++kind) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        auto fast = std::make_unique<Image>(37, 23);
        for (int32_t i = 0; i < fast->pixelCount; ++i) {
            // The low four bits choose 0 or 255 for each channel independently.
            const auto bits = static_cast<uint32_t>(generator());
            fast->pixels[i] = Pixel{
                static_cast<uint8_t>(bits & 1 ? 255 : 0), static_cast<uint8_t>(bits & 2 ? 255 : 0),
                static_cast<uint8_t>(bits & 4 ? 255 : 0), static_cast<uint8_t>(bits & 8 ? 255 : 0)};
        }
        Image slow(*fast);
        convolveKernel(*fast, kind);
        reference::convolveKernel(slow, kind);
        EXPECT_TRUE(sameImage(slow, *fast));
    }
}

TEST(InPlaceFilters, MatchReferenceAroundStripWidthsForEveryThreadCount) {
    // The strips are 32 columns wide on the plain and SSE2 paths and 64 on the AVX2 one; widths
    // just around them put the right frame at a strip's border, and heights of 1 to 5 leave no
    // pixel two rows inside. Three threads take strips in turns that two and seven do not.
    const std::pair<int32_t, int32_t> sizes[] = {
        {1, 40}, {40, 1}, {2, 3},   {62, 5},  {63, 2},  {64, 4},  {65, 3},  {66, 9},  {67, 1},
        {68, 6}, {96, 7}, {127, 5}, {128, 3}, {129, 4}, {130, 8}, {131, 2}, {132, 5}, {200, 11},
    };
    struct Filter {
        const char* name;
        void (*fast)(Image&, int32_t, Threads);
        void (*plain)(Image&, int32_t);
    };
    const Filter filters[] = {{"convolveKernel", convolveKernel, reference::convolveKernel},
                              {"sharpen", sharpen, reference::sharpen}};
    // The destructor runs on any exit from the test, including an early return from ASSERT_TRUE,
    // so the SIMD limit and small-work splitting are always reset for later tests.
    struct Restore {
        ~Restore() {
            simd::removeLimit();
            parallel::splitSmallWork(false);
        }
    } restore;
    parallel::splitSmallWork(true);
    for (const auto& [w, h] : sizes) {
        const auto source = randomImage(w, h, static_cast<uint32_t>(w * 53 + h));
        for (const Filter& filter : filters) {
            for (int32_t kind : {3, 5}) {
                SCOPED_TRACE(std::string(filter.name) + " kind " + std::to_string(kind) + " " +
                             std::to_string(w) + "x" + std::to_string(h));
                // The expected image is built once per filter and kind by the single-threaded
                // reference, and every SIMD level and thread count is checked against it.
                Image expected(*source);
                filter.plain(expected, kind);
                for (simd::Isa isa : simd::levels()) {
                    simd::limitTo(isa);
                    for (int32_t threads : {1, 2, 3, 7}) {
                        SCOPED_TRACE(std::string(simd::name(isa)) + ", " + std::to_string(threads) +
                                     " threads");
                        Image actual(*source);
                        filter.fast(actual, kind, Threads{threads});
                        ASSERT_TRUE(sameImage(expected, actual));
                    }
                }
            }
        }
    }
}

TEST(InPlaceFilters, ColumnRangesMatchReferenceAtEveryVariant) {
    // Random pictures and random column ranges, strip borders and the frame among them: the
    // columns outside the range are read as they are and left alone.
    std::mt19937 random(20261213);
    const auto uniform = [&](int32_t low, int32_t high) {
        return std::uniform_int_distribution<int32_t>(low, high)(random);
    };
    for (int32_t round = 0; round < 24; ++round) {
        // first lies in 0..w-1 and end in first+1..w, so the range holds at least one column; with
        // w = 1 it is always columns 0..0. Kind 1 is among the kinds drawn, and odd rounds
        // sharpen.
        const int32_t w = uniform(1, 200);
        const int32_t h = uniform(1, 24);
        const int32_t first = uniform(0, w - 1);
        const int32_t end = uniform(first + 1, w);
        const int32_t kind = uniform(1, 5);
        const bool sharpening = round % 2 == 1;
        const auto source = randomImage(w, h, static_cast<uint32_t>(round * 977 + w));
        SCOPED_TRACE(std::string(sharpening ? "sharpen" : "convolve") + " kind " +
                     std::to_string(kind) + " " + std::to_string(w) + "x" + std::to_string(h) +
                     " columns " + std::to_string(first) + ".." + std::to_string(end - 1));
        Image expected(*source);
        reference::filterColumns(expected, kind, first, end, sharpening);
        // Each variant filters a fresh copy of the source.
        testing::forEachVariant([&](Threads threads) {
            Image actual(*source);
            convolveColumns(actual, kind, first, end, sharpening, threads);
            ASSERT_TRUE(sameImage(expected, actual));
        });
    }
}

}  // namespace
}  // namespace tesselane
