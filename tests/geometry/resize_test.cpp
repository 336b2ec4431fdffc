// resizeImage against its plain reference on random pictures, and what its filters must give:
// flat pictures stay flat, fine detail averages out, a gradient keeps its area averages.

#include "tesselane/geometry/resize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/helpers/images.h"
#include "tests/helpers/variants.h"
#include "tests/reference/geometry_reference.h"

namespace tesselane {
namespace {

constexpr ResizeFilter kFilters[] = {Box, Triangle, Lanczos3};

// The standard deviation of one channel over the picture.
double deviation(const Image& image, uint8_t Pixel::*channel) {
    double sum = 0, squares = 0;
    for (int32_t k = 0; k < image.pixelCount; ++k) {
        const double v = image.pixels[k].*channel;
        sum += v;
        squares += v * v;
    }
    const double mean = sum / image.pixelCount;
    return std::sqrt(std::max(0.0, squares / image.pixelCount - mean * mean));
}

TEST(Resize, SameBytesAsTheReferenceForEveryThreadCount) {
    // Shrinks and enlargements, one axis or both, whole and awkward ratios, 1-pixel pictures
    // and extreme ratios.
    const struct {
        int32_t width, height, toWidth, toHeight;
    } cases[] = {
        {41, 29, 21, 15}, {41, 29, 82, 58}, {45, 27, 15, 9}, {15, 9, 45, 27},  {1, 1, 13, 17},
        {13, 17, 1, 1},   {1, 7, 3, 21},    {7, 1, 7, 3},    {97, 5, 3, 5},    {3, 2, 97, 61},
        {300, 2, 1, 2},   {2, 300, 2, 1},   {1, 200, 50, 1}, {64, 64, 16, 16}, {17, 13, 18, 12},
        {5, 5, 5, 5},     {257, 3, 256, 4}, {2, 2, 1000, 1}, {20000, 1, 3, 1},
    };
    uint32_t seed = 40;
    for (const auto& c : cases) {
        const auto source = testing::randomImage(c.width, c.height, ++seed);
        for (const ResizeFilter filter : kFilters) {
            SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " to " << c.toWidth
                                              << "x" << c.toHeight << ", filter " << filter);
            const auto expected = reference::resizeImage(*source, c.toWidth, c.toHeight, filter);
            testing::forEachVariant([&](Threads threads) {
                const auto actual = resizeImage(*source, c.toWidth, c.toHeight, filter, threads);
                ASSERT_TRUE(actual);
                EXPECT_EQ(actual->sampleMode, Nearest);
                EXPECT_TRUE(testing::sameImage(*expected, *actual));
            });
        }
    }
}

TEST(Resize, WorkedValues) {
    // 0 and 255 side by side, shrunk to one pixel: every filter weighs them 2^21 each, and
    // (255 x 2^21 + 2^21) >> 22 = 128 (127.5 rounded up). Enlarged, box repeats the pixels.
    const auto pair = testing::uniformImage(2, 1, Pixel{0, 0, 0, 0});
    pair->pixelAt(1, 0) = Pixel{255, 255, 255, 255};
    for (const ResizeFilter filter : kFilters) {
        SCOPED_TRACE(filter);
        const auto one = resizeImage(*pair, 1, 1, filter);
        EXPECT_EQ(one->pixelAt(0, 0), (Pixel{128, 128, 128, 128}));
    }
    const auto wide = resizeImage(*pair, 4, 1, Box);
    const uint8_t boxed[] = {0, 0, 255, 255};
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(wide->pixelAt(x, 0).r, boxed[x]) << x;
    // Triangle doubling 0, 255: centres at -0.25, 0.25, 0.75, 1.25, read from the nearest two
    // pixels (the edges alone at the ends): 0, 64 (63.75), 191 (191.25), 255.
    const auto ramp = resizeImage(*pair, 4, 1, Triangle);
    const uint8_t ramped[] = {0, 64, 191, 255};
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(ramp->pixelAt(x, 0).r, ramped[x]) << x;
}

TEST(Resize, FlatPicturesStayFlatAndAlphaZeroKeepsItsColours) {
    // The weights of every result pixel sum to exactly 2^22, so nothing darkens at the edges;
    // alpha is resampled like a colour, so a picture whose alpha is 0 keeps its colours.
    const Pixel colours[] = {{200, 10, 77, 0}, {255, 255, 255, 255}, {0, 0, 0, 0}, {1, 254, 3, 99}};
    for (const Pixel colour : colours) {
        const auto flat = testing::uniformImage(23, 11, colour);
        for (const ResizeFilter filter : kFilters) {
            for (const auto& [w, h] :
                 std::vector<std::pair<int32_t, int32_t>>{{5, 3}, {1, 1}, {70, 40}, {23, 30}}) {
                SCOPED_TRACE(::testing::Message()
                             << testing::describe(colour) << " " << filter << " " << w << "x" << h);
                EXPECT_TRUE(testing::sameImage(*testing::uniformImage(w, h, colour),
                                               *resizeImage(*flat, w, h, filter)));
            }
        }
    }
}

TEST(Resize, OnePixelCheckerboardShrinksToEvenGrey) {
    // Detail finer than the result's pixels is filtered away, not sampled into stripes (the
    // nearest sampler gives all black).
    auto board = testing::uniformImage(64, 48, Pixel{0, 0, 0, 255});
    for (int32_t y = 0; y < 48; ++y) {
        for (int32_t x = 0; x < 64; ++x) {
            if ((x + y) % 2 == 1) board->pixelAt(x, y) = Pixel{255, 255, 255, 255};
        }
    }
    for (const ResizeFilter filter : {Box, Lanczos3}) {
        SCOPED_TRACE(filter);
        const auto small = resizeImage(*board, 16, 12, filter);
        EXPECT_LT(deviation(*small, &Pixel::r), 2.0);
        EXPECT_NEAR(small->pixelAt(7, 5).r, 128, 2);
    }
}

TEST(Resize, TriangleShrinkOfAGradientKeepsTheAreaAverage) {
    // A smooth ramp shrunk 5x: each result pixel within a level of the mean of its 5x5 block.
    auto ramp = testing::uniformImage(100, 50, Pixel{});
    for (int32_t y = 0; y < 50; ++y) {
        for (int32_t x = 0; x < 100; ++x) {
            ramp->pixelAt(x, y) =
                Pixel{static_cast<uint8_t>(x * 2 + 30), static_cast<uint8_t>(y * 4 + 20), 90, 255};
        }
    }
    const auto small = resizeImage(*ramp, 20, 10, Triangle);
    for (int32_t y = 1; y < 9; ++y) {
        for (int32_t x = 1; x < 19; ++x) {
            SCOPED_TRACE(::testing::Message() << x << ", " << y);
            double red = 0, green = 0;
            for (int32_t dy = 0; dy < 5; ++dy) {
                for (int32_t dx = 0; dx < 5; ++dx) {
                    red += ramp->pixelAt(5 * x + dx, 5 * y + dy).r;
                    green += ramp->pixelAt(5 * x + dx, 5 * y + dy).g;
                }
            }
            EXPECT_NEAR(small->pixelAt(x, y).r, red / 25, 1.0);
            EXPECT_NEAR(small->pixelAt(x, y).g, green / 25, 1.0);
        }
    }
}

TEST(Resize, HugeShrinksStillAverage) {
    // A ramp 40000 pixels long shrunk to one: no weight vanishes in rounding, so every filter
    // gives about the ramp's mean (127.5).
    auto ramp = testing::uniformImage(40000, 1, Pixel{});
    for (int32_t x = 0; x < 40000; ++x) {
        ramp->pixelAt(x, 0).r = static_cast<uint8_t>(x * 256 / 40000);
    }
    for (const ResizeFilter filter : kFilters) {
        SCOPED_TRACE(filter);
        EXPECT_NEAR(resizeImage(*ramp, 1, 1, filter)->pixelAt(0, 0).r, 127.5, 1.0);
    }
}

TEST(Resize, RefusesSizesItCannotBuild) {
    const auto source = testing::randomImage(3, 2, 7);
    const struct {
        int32_t width, height;
        const char* reason;
    } cases[] = {
        {0, 5, "the new size is below 1 pixel"},
        {5, -1, "the new size is below 1 pixel"},
        {65536, 32768, "the new size passes 2^31 - 1 pixels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        Failure failure;
        EXPECT_EQ(tryResizeImage(*source, c.width, c.height, Lanczos3, &failure), nullptr);
        EXPECT_EQ(failure.reason, c.reason);
    }
    // A filter value that names none counts as Lanczos3.
    EXPECT_TRUE(testing::sameImage(*resizeImage(*source, 7, 1, static_cast<ResizeFilter>(9)),
                                   *resizeImage(*source, 7, 1, Lanczos3)));
}

}  // namespace
}  // namespace tesselane
