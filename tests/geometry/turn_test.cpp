/*
 * Checks exact quarter turns, flips and EXIF orientation. turnImage takes degrees modulo 360, and
 * values off the quarter turns are refused. flipImage reverses the order of the rows and flopImage
 * reverses each row. Results are compared with worked grids, with rotateImage's direction, with
 * the reference transcriptions over awkward and tile-crossing sizes in every threading variant,
 * and with the laws of the square's symmetries. tryAutoOrient is held to the reference per
 * orientation, header and metadata included.
 */
#include "tesselane/geometry/turn.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tesselane/geometry/transform.h"
#include "tests/geometry/geometry_fixtures.h"
#include "tests/reference/geometry_reference.h"
#include "tests/helpers/images.h"
#include "tests/helpers/variants.h"

namespace tesselane {
namespace {

using testing::expectSameImage;
using testing::fromRows;
using testing::numbered;

TEST(TurnImage, WorkedResults) {
    // 3 x 2 source:  a b c
    //                d e f
    const auto source = numbered(3, 2);
    const auto p = [&](int32_t x, int32_t y) { return source->pixelAt(x, y); };
    const Pixel a = p(0, 0), b = p(1, 0), c = p(2, 0), d = p(0, 1), e = p(1, 1), f = p(2, 1);
    // Counter-clockwise: the right-hand column c f becomes the top row.
    expectSameImage(*fromRows({{c, f}, {b, e}, {a, d}}), *turnImage(*source, 90));
    // A half turn reverses both the row order and each row.
    expectSameImage(*fromRows({{f, e, d}, {c, b, a}}), *turnImage(*source, 180));
    // Clockwise: the left-hand column, read upward, becomes the top row.
    expectSameImage(*fromRows({{d, a}, {e, b}, {f, c}}), *turnImage(*source, 270));
    // Zero degrees gives a copy equal to the source.
    expectSameImage(*source, *turnImage(*source, 0));
    expectSameImage(*fromRows({{d, e, f}, {a, b, c}}), *flipImage(*source));
    expectSameImage(*fromRows({{c, b, a}, {f, e, d}}), *flopImage(*source));
}

TEST(TurnImage, TurnsTheWayRotateImageDoes) {
    // rotateImage is not exact at whole quarter turns (its half turn is 3.141592): it repeats
    // a row or a column of its picture. Every pixel of the source is its own, so holding the
    // turned picture as a block, in place or one pixel in, fixes the direction.
    for (const int32_t degrees : {90, 180, 270}) {
        for (const auto& [w, h] : {std::pair{1, 1}, std::pair{3, 4}, std::pair{5, 2},
                                   std::pair{8, 11}, std::pair{13, 7}}) {
            SCOPED_TRACE(std::to_string(degrees) + " degrees, " + std::to_string(w) + "x" +
                         std::to_string(h));
            const auto source = numbered(w, h);
            // The quarter-turn result also swaps width and height.
            const auto turned = turnImage(*source, degrees);
            const auto rotated = rotateImage(*source, degrees);
            bool held = false;
            // Offsets 0 and 1 are tried on each axis, four crops in all, stopping at the first
            // that matches.
            for (int32_t top = 0; top <= 1 && !held; ++top) {
                for (int32_t left = 0; left <= 1 && !held; ++left) {
                    // Offsets whose block would run past the rotated picture are skipped, so crop
                    // only gets rectangles inside it.
                    if (left + turned->width > rotated->width ||
                        top + turned->height > rotated->height) {
                        continue;
                    }
                    // crop takes left, top, width and height, cut to the turned picture's size.
                    const auto block = rotated->crop(left, top, turned->width, turned->height);
                    held = testing::sameImage(*turned, *block);
                }
            }
            EXPECT_TRUE(held);
        }
    }
}

TEST(TurnImage, MatchesReference) {
    // The awkward sizes are extended with sizes from 1 x 200 to 130 x 67 before the loop.
    std::vector<std::pair<int32_t, int32_t>> sizes = testing::awkwardSizes();
    // Beyond one tile of the transposition, with partial tiles and blocks of 4 at both ends.
    for (const auto& size : {std::pair{130, 67}, std::pair{67, 130}, std::pair{1, 200},
                             std::pair{200, 1}, std::pair{64, 64}, std::pair{65, 3}}) {
        sizes.push_back(size);
    }
    for (const auto& [w, h] : sizes) {
        auto source = testing::randomImage(w, h, static_cast<uint32_t>(w * 977 + h));
        source->setSampleMode(Bilinear);  // no sampling: the mode plays no part
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        for (const int32_t degrees : {0, 90, 180, 270}) {
            SCOPED_TRACE(size + " turned " + std::to_string(degrees));
            // One reference result serves every threading variant.
            const auto expected = reference::turnImage(*source, degrees);
            testing::forEachVariant([&](Threads threads) {
                expectSameImage(*expected, *turnImage(*source, degrees, threads));
            });
        }
        SCOPED_TRACE(size);
        const auto flipped = reference::flipImage(*source);
        const auto flopped = reference::flopImage(*source);
        testing::forEachVariant([&](Threads threads) {
            expectSameImage(*flipped, *flipImage(*source, threads));
            expectSameImage(*flopped, *flopImage(*source, threads));
        });
    }
}

// Each EXIF orientation against the pixel map it stands for; the result keeps the header
// values (resolutions swapped across a quarter turn) and metadata, its orientation 1.
TEST(OrientImage, EachOrientationMatchesReference) {
    // 5 x 3 and 3 x 5 make quarter turns change the shape; 67 x 130 spans several tiles.
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{5, 3}, std::pair{3, 5}, std::pair{67, 130}}) {
        auto source = testing::randomImage(w, h, static_cast<uint32_t>(w * 31 + h));
        source->bitmap.xPixelsPerMeter = 1000;
        source->bitmap.yPixelsPerMeter = 2000;
        source->bitmap.bitDepth = 32;
        source->metadata.iccProfile = {1, 2, 3};
        source->metadata.xmp = "<x/>";
        // Orientations 0 and 9 lie outside the EXIF range 1 to 8 and are handed to the reference
        // like the rest.
        for (int32_t orientation = 0; orientation <= 9; ++orientation) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " orientation " +
                         std::to_string(orientation));
            source->metadata.orientation = orientation;
            const auto expected = reference::orientImage(*source, orientation);
            testing::forEachVariant([&](Threads threads) {
                const auto upright = tryAutoOrient(*source, nullptr, threads);
                ASSERT_NE(upright, nullptr);
                expectSameImage(*expected, *upright);
                // Orientations 5 to 8 include a quarter turn, so the x resolution takes the
                // source's y value, 2000.
                const bool across = orientation >= 5 && orientation <= 8;
                EXPECT_EQ(upright->bitmap.xPixelsPerMeter, across ? 2000 : 1000);
                EXPECT_EQ(upright->bitmap.width, upright->width);
                // The result is expected to report alpha even though the source's metadata says
                // nothing about it.
                EXPECT_TRUE(upright->hasAlpha());
                EXPECT_EQ(upright->metadata.orientation, 1);
                EXPECT_EQ(upright->metadata.iccProfile, source->metadata.iccProfile);
                EXPECT_EQ(upright->metadata.xmp, "<x/>");
            });
        }
    }
}

TEST(TurnImage, DegreesCountModulo360) {
    const auto source = testing::randomImage(7, 5, 3);
    const struct {
        int32_t degrees, same;
    } cases[] = {
        {-90, 270},         {-180, 180}, {-270, 90}, {360, 0},
        {450, 90},          {-360, 0},   {720, 0},   {2147483610, 90},  // 5965232 x 360 + 90
        {-2147483610, 270},                                             // -(5965232 x 360) - 90
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.degrees);
        // The remainder must map negatives upward: -90 acts as 270, and -2147483610 leaves -90, so
        // it acts as 270 too.
        expectSameImage(*turnImage(*source, c.same), *turnImage(*source, c.degrees));
        Failure why;
        const auto result = tryTurnImage(*source, c.degrees, &why);
        ASSERT_NE(result, nullptr);
        expectSameImage(*turnImage(*source, c.same), *result);
    }
}

TEST(TurnImage, DegreesOffTheQuarterTurnsAreRefused) {
    const auto source = testing::randomImage(4, 6, 8);
    // INT32_MAX leaves 127 and INT32_MIN leaves -128 after whole turns of 360, so both are off the
    // quarter turns.
    for (const int32_t degrees : {1, 45, 89, 91, -1, 100, 359, INT32_MAX, INT32_MIN}) {
        SCOPED_TRACE(degrees);
        Failure why;
        EXPECT_EQ(tryTurnImage(*source, degrees, &why), nullptr);
        // The reason text and the Refused kind are checked exactly, and a null out-parameter still
        // gives null.
        EXPECT_EQ(why.reason, "a turn goes by 90, 180 or 270 degrees");
        EXPECT_EQ(why.kind, Failure::Kind::Refused);
        EXPECT_EQ(tryTurnImage(*source, degrees, nullptr), nullptr);
    }
    // The plain form ends the process where the try-variant refuses.
    EXPECT_ENDS_ALLOCATING(turnImage(*source, 45));
}

TEST(TurnImage, MovesComposeAsTheSquareSymmetries) {
    const auto source = testing::randomImage(37, 70, 12);
    // The lambda wraps turnImage so the calls below can be nested.
    const auto turn = [](const Image& image, int32_t degrees) { return turnImage(image, degrees); };
    const auto quarter = turn(*source, 90);
    expectSameImage(*turn(*source, 180), *turn(*quarter, 90));
    expectSameImage(*turn(*source, 270), *turn(*turn(*quarter, 90), 90));
    expectSameImage(*source, *turn(*turn(*source, 270), 90));
    // Reversing both rows and columns is the same move as a half turn.
    expectSameImage(*turn(*source, 180), *flipImage(*flopImage(*source)));
    expectSameImage(*source, *flipImage(*flipImage(*source)));
    expectSameImage(*source, *flopImage(*flopImage(*source)));
    // A quarter turn is a transposition and a mirror image.
    expectSameImage(*flipImage(*turn(*source, 270)), *flopImage(*turn(*source, 90)));
}

TEST(TurnImage, KeepsTheSourceAndGivesNearest) {
    auto source = testing::randomImage(9, 4, 5);
    source->setSampleMode(Gaussian5x5);
    const Image before(*source);
    // Every result samples Nearest, whatever the source's mode.
    for (const auto& result : {turnImage(*source, 90), flipImage(*source), flopImage(*source)}) {
        EXPECT_EQ(result->sampleMode, Nearest);
    }
    EXPECT_TRUE(testing::sameImage(before, *source));
    EXPECT_EQ(source->sampleMode, Gaussian5x5);
    const auto turned = turnImage(*source, 270);
    // The 9 x 4 source turned by 270 comes out 4 x 9.
    EXPECT_EQ(turned->width, 4);
    EXPECT_EQ(turned->height, 9);
}

}  // namespace
}  // namespace tesselane
