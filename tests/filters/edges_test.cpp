/*
 * Tests laplacianEdges: each pixel with all eight neighbours gets, per channel, 8 times its value
 * minus the sum of those neighbours, stored modulo 256 with alpha 0, and the border ends
 * transparent black, so a picture with fewer than 3 rows or columns ends all zero. Hand-worked
 * grids fix the wrap-around and the channels' independence; random pictures compare it, and
 * tryLaplacianEdges, with the reference.
 */
#include "tesselane/effects/filters/edges.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/filters/filter_fixtures.h"
#include "tests/reference/filters_reference.h"
#include "tests/helpers/images.h"

namespace tesselane {
namespace {

using testing::greyImage;
using testing::randomImage;
using testing::sameImage;
using testing::uniformImage;

TEST(LaplacianEdges, UniformAndThinImagesBecomeTransparentBlack) {
    const struct {
        int32_t w, h;
        Pixel value;
    } cases[] = {
        {6, 5, Pixel{10, 200, 255, 255}},  // uniform: 8 c - 8 c = 0
        {3, 3, Pixel{1, 2, 3, 4}},
        {1, 1, Pixel{9, 9, 9, 9}},  // no interior pixels from here on
        {1, 7, Pixel{50, 60, 70, 80}},
        {8, 1, Pixel{50, 60, 70, 80}},
        {2, 2, Pixel{255, 255, 255, 255}},
        {2, 9, Pixel{255, 0, 255, 0}},
        {9, 2, Pixel{0, 255, 0, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        auto image = uniformImage(c.w, c.h, c.value);
        laplacianEdges(*image);
        EXPECT_TRUE(sameImage(*uniformImage(c.w, c.h, Pixel{0, 0, 0, 0}), *image));
    }
    // Thin pictures of random content too.
    const std::pair<int32_t, int32_t> thin[] = {{1, 5}, {5, 1}, {2, 6}, {6, 2}};
    // With 2 or fewer rows or columns no pixel has eight neighbours, so the random content cannot
    // change the all-zero result.
    for (const auto& [w, h] : thin) {
        auto image = randomImage(w, h, 9);
        laplacianEdges(*image);
        EXPECT_TRUE(sameImage(*uniformImage(w, h, Pixel{0, 0, 0, 0}), *image));
    }
}

TEST(LaplacianEdges, StoresModulo256) {
    const struct {
        const char* what;
        std::vector<std::vector<uint8_t>> input;
        std::vector<std::vector<uint8_t>> expected;  // grey, alpha 0
    } cases[] = {
        // 2040 = 8 x 255 gives 248; each neighbour -255 gives 1.
        {"single white pixel",
         {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 255, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
         {{0, 0, 0, 0, 0}, {0, 1, 1, 1, 0}, {0, 1, 248, 1, 0}, {0, 1, 1, 1, 0}, {0, 0, 0, 0, 0}}},
        {"101 among 100",
         {{100, 100, 100}, {100, 101, 100}, {100, 100, 100}},
         {{0, 0, 0}, {0, 8, 0}, {0, 0, 0}}},
        {"100 among 101: -8",
         {{101, 101, 101}, {101, 100, 101}, {101, 101, 101}},
         {{0, 0, 0}, {0, 248, 0}, {0, 0, 0}}},
        // -765 gives 3 on the last dark column, 765 gives 253 on the first bright one.
        {"vertical step",
         {{0, 0, 255, 255}, {0, 0, 255, 255}, {0, 0, 255, 255}, {0, 0, 255, 255}},
         {{0, 0, 0, 0}, {0, 3, 253, 0}, {0, 3, 253, 0}, {0, 0, 0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both input alphas must give the same grid with alpha 0, so the source alpha plays no
        // part.
        for (uint8_t alpha : {uint8_t{0}, uint8_t{255}}) {
            auto image = greyImage(c.input, alpha);
            laplacianEdges(*image);
            EXPECT_TRUE(sameImage(*greyImage(c.expected, 0), *image));
        }
    }
}

TEST(LaplacianEdges, ChannelsAreIndependent) {
    // 3x3: centre (10, 0, 255, 1) among (0, 20, 254, 0): R 80, G -160 = 96, B 2040 - 2032 = 8.
    auto image = uniformImage(3, 3, Pixel{0, 20, 254, 0});
    image->pixelAt(1, 1) = Pixel{10, 0, 255, 1};
    laplacianEdges(*image);
    auto expected = uniformImage(3, 3, Pixel{0, 0, 0, 0});
    expected->pixelAt(1, 1) = Pixel{80, 96, 8, 0};
    EXPECT_TRUE(sameImage(*expected, *image));
}

TEST(LaplacianEdges, MatchesReferenceOnRandomImages) {
    // Both the plain and the try entry points are held to the same reference on random pictures.
    testing::expectMatchesReference(laplacianEdges, reference::laplacianEdges, 0);
    // The try-variant is the same work, succeeding where memory allows.
    testing::expectMatchesReference(
        [](Image& image, Threads threads) {
            EXPECT_TRUE(tryLaplacianEdges(image, nullptr, threads));
        },
        reference::laplacianEdges, 0);
}

}  // namespace
}  // namespace tesselane
