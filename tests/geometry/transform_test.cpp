/*
 * Checks scaling, free-angle rotation and white trimming, with their try-variants. Small numbered
 * pictures give worked results. Failure cases expect the try-variant to return null with a
 * non-empty reason, and the plain form to end the process. Random pictures are compared with the
 * reference transcriptions in every sample mode and in every threading variant that forEachVariant
 * runs. scaledSize is held to the size scaleImage really builds, and one test bounds the address
 * space so that working memory, and not just the result, can be too large.
 */
#include "tesselane/geometry/transform.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tesselane/core/image.h"
#include "tesselane/effects/tone/adjust.h"
#include "tests/geometry/geometry_fixtures.h"
#include "tests/helpers/images.h"
#include "tests/helpers/variants.h"
#include "tests/reference/geometry_reference.h"

namespace tesselane {
namespace {

using testing::expectSameImage;
using testing::fromRows;
using testing::kAllModes;
using testing::kOpaqueBlack;
using testing::kOpaqueWhite;
using testing::numbered;
using testing::uniformImage;

// Opaque white under a one-letter name, for the margins that rotation and trimming leave in the
// expected rows.
constexpr Pixel W = kOpaqueWhite;

TEST(ScaleImage, WorkedResults) {
    const auto two = numbered(2, 2);
    const auto four = numbered(4, 4);
    // The lambdas read pixels of the numbered sources, so each expected row can be written as
    // source coordinates.
    const auto s = [&](int32_t x, int32_t y) { return two->pixelAt(x, y); };
    const auto f = [&](int32_t x, int32_t y) { return four->pixelAt(x, y); };
    // Each source pixel fills a 2 x 2 block.
    expectSameImage(*fromRows({{s(0, 0), s(0, 0), s(1, 0), s(1, 0)},
                               {s(0, 0), s(0, 0), s(1, 0), s(1, 0)},
                               {s(0, 1), s(0, 1), s(1, 1), s(1, 1)},
                               {s(0, 1), s(0, 1), s(1, 1), s(1, 1)}}),
                    *scaleImage(*two, 2.0, 2.0));
    // Halving keeps every other pixel: destination column or row i reads source 2i, so 0 and 1
    // read 0 and 2.
    expectSameImage(*fromRows({{f(0, 0), f(2, 0)}, {f(0, 2), f(2, 2)}}),
                    *scaleImage(*four, 0.5, 0.5));
    // A factor of 1 maps each pixel onto itself, giving a copy of the source.
    expectSameImage(*four, *scaleImage(*four, 1.0, 1.0));
    // trunc(3 x 1.5) x trunc(5 x 0.7) = 4 x 3: columns i / 1.5 -> 0, 0, 1, 2; rows
    // j x (1 / 0.7) -> 0, 1, 2.
    const auto odd = numbered(3, 5);
    const auto o = [&](int32_t x, int32_t y) { return odd->pixelAt(x, y); };
    expectSameImage(*fromRows({{o(0, 0), o(0, 0), o(1, 0), o(2, 0)},
                               {o(0, 1), o(0, 1), o(1, 1), o(2, 1)},
                               {o(0, 2), o(0, 2), o(1, 2), o(2, 2)}}),
                    *scaleImage(*odd, 1.5, 0.7));
}

TEST(ScaleImage, KeepsTheSourceAndItsMode) {
    auto source = numbered(5, 3, Bilinear);
    // The copy is taken before the call, so any write scaleImage made to the source would show in
    // sameImage below.
    const Image before(*source);
    const auto scaled = scaleImage(*source, 1.7, 0.6);
    // The result is in Nearest mode even though the source samples Bilinear; the source keeps its
    // own mode.
    EXPECT_EQ(scaled->sampleMode, Nearest);
    EXPECT_EQ(source->sampleMode, Bilinear);
    EXPECT_TRUE(testing::sameImage(before, *source));
}

TEST(ScaleImage, OtherModesGiveOpaqueBlack) {
    const auto source = numbered(3, 2, 3);
    // Mode 3 is none of the named modes, so every pixel comes out opaque black; the size is still
    // trunc(3 x 2) by trunc(2 x 0.5), 6 x 1.
    expectSameImage(*uniformImage(6, 1, kOpaqueBlack), *scaleImage(*source, 2.0, 0.5));
}

TEST(ScaleImage, SizesThatCannotBeBuiltEndTheProcess) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each case gives a width or height below 1, a NaN or infinite factor, or a side or pixel
    // count past 2^31 - 1: 1.1e9 x 2 is 2.2e9, and 50000 x 50000 is 2.5e9.
    const struct {
        int32_t width, height;
        double sx, sy;
    } cases[] = {
        {2, 2, 0.4, 1.0},  // trunc(0.8) = 0
        {2, 2, 1.0, 0.0},         {2, 2, -1.0, 1.0},         {2, 2, nan, 1.0},  {2, 2, 1.0, nan},
        {2, 2, inf, 1.0},         {2, 2, 1.0, -inf},         {2, 2, 1e10, 1.0}, {2, 2, 1.0, 1.1e9},
        {1, 1, 50000.0, 50000.0}, {1, 1, 2147483648.0, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " by " +
                     std::to_string(c.sx) + ", " + std::to_string(c.sy));
        const auto source = numbered(c.width, c.height);
        Failure why;
        // The try-variant reports the failure through the out-parameter and returns null.
        EXPECT_EQ(tryScaleImage(*source, c.sx, c.sy, &why), nullptr);
        EXPECT_NE(why.reason, "");
        // The plain form is expected to end the process on the same input.
        EXPECT_ENDS_ALLOCATING(scaleImage(*source, c.sx, c.sy));
    }
    // The largest sizes that fit are built: 2^31 - 1 pixels would be 8 GiB, so only check
    // that the try-variant accepts a long row.
    const auto one = numbered(1, 1);
    // A null out-parameter is accepted; the 1e6 x 1 row is built and returned.
    EXPECT_NE(tryScaleImage(*one, 1e6, 1.0, nullptr), nullptr);
}

TEST(ScaledSize, GivesTheSizeScaleImageBuildsBeforeTheWork) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 2^31 is the side scaledSize reports for any side that does not fit int32: an infinite
    // factor, 1e10, and 2147483648 all give it.
    const int64_t beyond = int64_t{1} << 31;
    const struct {
        int32_t width, height;
        double sx, sy;
        int64_t expectedWidth, expectedHeight;
    } cases[] = {
        {3, 5, 1.5, 0.7, 4, 3},
        {2, 2, 0.4, 1.0, 0, 2},
        {2, 2, -1.0, nan, 0, 0},
        {2, 2, inf, 1.0, beyond, 2},
        {2, 2, 1e10, 1.0, beyond, 2},
        {1, 1, 50000.0, 50000.0, 50000, 50000},
        {1, 1, 2147483647.0, 1.0, 2147483647, 1},
        {1, 1, 2147483648.0, 1.0, beyond, 1},
        {7, 3, 1.0, 1.0, 7, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " by " +
                     std::to_string(c.sx) + ", " + std::to_string(c.sy));
        const auto source = numbered(c.width, c.height);
        // The size comes from the numbers alone: trunc(3 x 1.5) = 4 and trunc(5 x 0.7) = 3;
        // negative and NaN factors give 0.
        const ImageSize size = scaledSize(*source, c.sx, c.sy);
        EXPECT_EQ(size.width, c.expectedWidth);
        EXPECT_EQ(size.height, c.expectedHeight);
        // Only products under 100 pixels are built, so the sides of 2^31 and 50000 are checked by
        // number alone; the int64 product cannot overflow here.
        if (size.width * size.height < 100) {
            const auto scaled = tryScaleImage(*source, c.sx, c.sy, nullptr);
            // Building succeeds exactly when both predicted sides are at least 1, as with 0 x 2
            // for the factor 0.4.
            ASSERT_EQ(scaled != nullptr, size.width >= 1 && size.height >= 1);
            if (scaled) {
                EXPECT_EQ(scaled->width, size.width);
                EXPECT_EQ(scaled->height, size.height);
            }
        }
    }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A row of 5e7 pixels (200 MB) fits under the limit, its 400 MB of column positions do not:
// working memory that cannot be had ends the process like a picture that cannot be had. A
// 32-bit process (where an emulator may not apply the limit) takes 3e8 pixels: 1.2 GB of
// pixels and 2.4 GB of positions cannot both be had in its address space.
void limitAddressSpace(rlim_t bytes) {
    // Soft and hard limits are both set, so an unprivileged process cannot raise the limit again.
    const rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_AS, &limit);
}

TEST(ScaleImage, WorkingMemoryThatCannotBeHadEndsTheProcess) {
    const auto one = numbered(1, 1);
    // Pointers of 8 bytes or more pick the 64-bit length; narrower ones pick the 32-bit length.
    const double length = sizeof(void*) >= 8 ? 5e7 : 3e8;
    // 512 << 20 bytes is 512 MiB, applied within the checked statement just before the scale.
    EXPECT_ENDS_ALLOCATING(limitAddressSpace(rlim_t{512} << 20); scaleImage(*one, length, 1.0));
}
#endif

TEST(ScaleImage, MatchesReference) {
    const std::pair<double, double> factors[] = {
        {1.0, 1.0}, {2.0, 2.0}, {0.5, 0.5},        {3.0, 1.0 / 3.0},
        {0.7, 1.3}, {2.5, 0.4}, {1.0 / 3.0, 2.75}, {1.0000001, 0.9999999},
        {4.3, 4.3},
    };
    for (const auto& [w, h] : testing::awkwardSizes()) {
        auto source = testing::randomImage(w, h, static_cast<uint32_t>(w * 7 + h));
        for (const auto& [sx, sy] : factors) {
            // Factors that truncate a side to 0 are skipped, since that input ends the process
            // instead of giving a picture.
            if (std::trunc(w * sx) < 1 || std::trunc(h * sy) < 1) continue;
            for (int32_t mode : kAllModes) {
                SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " by " +
                             std::to_string(sx) + ", " + std::to_string(sy) + " mode " +
                             std::to_string(mode));
                source->setSampleMode(mode);
                const auto expected = reference::scaleImage(*source, sx, sy);
                // Plain copies of the structured bindings, which a lambda cannot capture before
                // C++20.
                const double x = sx;
                const double y = sy;
                testing::forEachVariant([&](Threads threads) {
                    expectSameImage(*expected, *scaleImage(*source, x, y, threads));
                });
            }
        }
    }
}

// Random pictures whose width lies around the vector widths (2, 4 and 8 pixels at a time) and
// whose height is 1, 2 or 9, scaled by factors whose column weights have an integer multiplier,
// have none, or mix both, and turned by angles on and just off the axes, in every mode.
TEST(ScaleAndRotate, MatchReferenceAroundVectorWidths) {
    // 7, 8, 9 and 15, 16, 17 straddle multiples of the vector widths; 33 leaves one pixel past
    // four groups of 8.
    const int32_t widths[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 33};
    const int32_t heights[] = {1, 2, 9};
    const std::pair<double, double> factors[] = {{0.3, 0.3}, {1.0, 1.0}, {2.0, 2.0}, {2.5, 2.5},
                                                 {7.0, 1.0}, {1.0, 7.0}, {2.5, 0.3}, {1.7, 3.1}};
    // 90.0000001 lies just off a quarter turn, where sine and cosine are nearly but not exactly 1
    // and 0.
    const double angles[] = {0.0, 30.0, 45.0, 90.0000001, -17.0};
    // A fixed seed makes the pictures the same on every run.
    std::mt19937 random(20261213);
    for (int32_t w : widths) {
        for (int32_t h : heights) {
            auto source = testing::randomImage(w, h, static_cast<uint32_t>(random()));
            for (int32_t mode : kAllModes) {
                source->setSampleMode(mode);
                for (const auto& [sx, sy] : factors) {
                    // With width 1 the factor 0.3 gives trunc(0.3) = 0, so that case is skipped.
                    if (std::trunc(w * sx) < 1 || std::trunc(h * sy) < 1) continue;
                    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " mode " +
                                 std::to_string(mode) + " by " + std::to_string(sx) + ", " +
                                 std::to_string(sy));
                    const auto expected = reference::scaleImage(*source, sx, sy);
                    const double x = sx;
                    const double y = sy;
                    testing::forEachVariant([&](Threads threads) {
                        expectSameImage(*expected, *scaleImage(*source, x, y, threads));
                    });
                }
                for (double degrees : angles) {
                    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " mode " +
                                 std::to_string(mode) + " turned " + std::to_string(degrees));
                    const auto expected = reference::rotateImage(*source, degrees);
                    testing::forEachVariant([&](Threads threads) {
                        expectSameImage(*expected, *rotateImage(*source, degrees, threads));
                    });
                }
            }
        }
    }
}

TEST(TrimWhite, WorkedResults) {
    const Pixel k = kOpaqueBlack;
    // Alpha 254 and alpha 0 keep white from counting as margin: only (255, 255, 255, 255) is cut.
    const Pixel almost{255, 255, 255, 254};
    const Pixel clear{255, 255, 255, 0};
    const struct {
        const char* name;
        std::vector<std::vector<Pixel>> picture;
        std::vector<std::vector<Pixel>> expected;
    } cases[] = {
        {"4x3, black at (1, 1)", {{W, W, W, W}, {W, k, W, W}, {W, W, W, W}}, {{k}}},
        {"1x3, black at the bottom", {{W}, {W}, {k}}, {{k}}},
        {"3x1, black at the right", {{W, W, k}}, {{k}}},
        {"no opaque white", {{k, clear}, {almost, k}}, {{k, clear}, {almost, k}}},
        // White below alpha 255 is picture; opaque white inside the rectangle stays.
        {"corners",
         {{W, W, W, W}, {W, almost, W, W}, {W, W, W, clear}, {W, W, W, W}},
         {{almost, W, W}, {W, W, clear}}},
        {"1x1 black", {{k}}, {{k}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Trimming keeps the smallest rectangle holding every pixel that is not opaque white; in
        // "corners" that is columns 1 to 3 and rows 1 to 2, 3 x 2.
        expectSameImage(*fromRows(c.expected), *trimWhite(*fromRows(c.picture)));
    }
}

// With every pixel opaque white no rectangle is left, so each awkward size must fail.
TEST(TrimWhite, OpaqueWhiteAllOverEndsTheProcess) {
    for (const auto& [w, h] : testing::awkwardSizes()) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const auto white = uniformImage(w, h, kOpaqueWhite);
        Failure why;
        EXPECT_EQ(tryTrimWhite(*white, &why), nullptr);
        EXPECT_NE(why.reason, "");
    }
    const auto white = uniformImage(5, 3, kOpaqueWhite);
    EXPECT_ENDS_ALLOCATING(trimWhite(*white));
}

TEST(TrimWhite, CutsTheWhiteOfAPictureWithoutAlphaOnceMadeOpaque) {
    // As loaded from a 24-bit file: alpha 0 everywhere, so no pixel is opaque white.
    const Pixel white{255, 255, 255, 0};
    const Pixel dark{10, 20, 30, 0};
    auto picture = fromRows(
        {{white, white, white, white}, {white, dark, dark, white}, {white, white, white, white}});
    // Before makeOpaque the white pixels have alpha 0, so none is margin and the picture comes
    // back whole.
    expectSameImage(*picture, *trimWhite(*picture));
    makeOpaque(*picture);
    const Pixel opaqueDark{10, 20, 30, 255};
    // Once every alpha is 255 the frame is opaque white and is cut, leaving only the two dark
    // pixels.
    expectSameImage(*fromRows({{opaqueDark, opaqueDark}}), *trimWhite(*picture));
}

TEST(TrimWhite, MatchesReference) {
    for (const auto& [w, h] : testing::awkwardSizes()) {
        for (const auto& picture : testing::testPictures(w, h, static_cast<uint32_t>(w + 3 * h))) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
            // A null result from the try-variant marks a picture with nothing to keep, which is
            // checked against the reference instead of compared.
            if (!tryTrimWhite(*picture, nullptr)) {
                // A frame with nothing inside: the reference ends the process the same way.
                EXPECT_ENDS_ALLOCATING(reference::trimWhite(*picture));
                continue;
            }
            const auto expected = reference::trimWhite(*picture);
            testing::forEachVariant([&](Threads threads) {
                expectSameImage(*expected, *trimWhite(*picture, threads));
            });
        }
    }
}

// 3 x 4 turned by 90 degrees: sin is 1 - 5.3e-14 and cos 3.3e-7, so offsets (a, b) sample
// about (-b + 3.3e-7 a, a - 5.3e-14 a): the rows b = -2, -1, 0 and the columns a = 0..4 hold
// picture. Row b = 0 samples y = a (1 - 5.3e-14), just below each whole number from a = 1
// on, so source row 0 comes twice; rows b = -1, -2 sample y = a - 3.3e-7 |b|, above 0 from
// a = 1 only.
TEST(RotateImage, QuarterTurnOfThreeByFour) {
    const auto source = numbered(3, 4);
    const auto s = [&](int32_t x, int32_t y) { return source->pixelAt(x, y); };
    expectSameImage(*fromRows({{W, s(2, 0), s(2, 1), s(2, 2), s(2, 3)},
                               {W, s(1, 0), s(1, 1), s(1, 2), s(1, 3)},
                               {s(0, 0), s(0, 0), s(0, 1), s(0, 2), s(0, 3)}}),
                    *rotateImage(*source, 90.0));
}

TEST(RotateImage, NoTurnGivesTheSource) {
    for (const auto& [w, h] : testing::awkwardSizes()) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const auto source = numbered(w, h);
        expectSameImage(*source, *rotateImage(*source, 0.0));
    }
}

// Black fills the whole canvas, so trimming white removes nothing and the full 2R + 1 = 11 square
// comes back.
TEST(RotateImage, OtherModesGiveTheWholeCanvasBlack) {
    // 3 x 4: R = trunc(5) = 5, a canvas of 11 x 11.
    for (int32_t mode : {3, -1}) {
        const auto source = numbered(3, 4, mode);
        expectSameImage(*uniformImage(11, 11, kOpaqueBlack), *rotateImage(*source, 30.0));
    }
}

// A NaN or infinite angle has NaN sine and cosine, so every sample position is NaN and, as
// sampling gives opaque white there, nothing is left after trimming.
TEST(RotateImage, NothingButWhiteEndsTheProcess) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const auto white = uniformImage(4, 3, kOpaqueWhite);
    const auto picture = numbered(4, 3);
    const struct {
        const char* name;
        const Image* source;
        double degrees;
    } cases[] = {
        {"white at 0", white.get(), 0.0},
        {"white at 33", white.get(), 33.0},
        {"angle NaN", picture.get(), nan},
        {"angle infinite", picture.get(), inf},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Failure why;
        EXPECT_EQ(tryRotateImage(*c.source, c.degrees, &why), nullptr);
        EXPECT_NE(why.reason, "");
        EXPECT_ENDS_ALLOCATING(rotateImage(*c.source, c.degrees));
    }
}

TEST(RotateImage, CanvasBeyondTheLimitEndsTheProcess) {
    // 23170 x 1: R = 23170, (2R + 1)^2 = 2147488281 > 2^31 - 1.
    const auto wide = numbered(23170, 1);
    Failure why;
    EXPECT_EQ(tryRotateImage(*wide, 10.0, &why), nullptr);
    EXPECT_NE(why.reason, "");
    EXPECT_ENDS_ALLOCATING(rotateImage(*wide, 10.0));
    // 23169 x 1: (2R + 1)^2 = 2147302921 fits, and the canvas is never built whole.
    const auto fits = numbered(23169, 1);
    // At 0 degrees the trimmed result is the source row itself.
    expectSameImage(*fits, *rotateImage(*fits, 0.0));
}

TEST(RotateImage, MatchesFullCanvasAndTrim) {
    // The angles include a whole turn minus 0.001, a tiny 1e-9, negatives and 123456.7, well past
    // one turn.
    const double angles[] = {0.0,   90.0,  180.0, 45.0,    -30.0,   1e-9,
                             270.0, -90.0, 12.5,  359.999, 123456.7};
    for (const auto& [w, h] : testing::awkwardSizes()) {
        const auto pictures = testing::testPictures(w, h, static_cast<uint32_t>(5 * w + h));
        for (size_t kind = 0; kind < pictures.size(); ++kind) {
            Image& source = *pictures[kind];
            for (int32_t mode : kAllModes) {
                source.setSampleMode(mode);
                for (double degrees : angles) {
                    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " picture " +
                                 std::to_string(kind) + " mode " + std::to_string(mode) + " by " +
                                 std::to_string(degrees));
                    // All-white pictures fail in the try-variant; the reference must end the
                    // process on them too.
                    if (!tryRotateImage(source, degrees, nullptr)) {
                        // All white: the reference ends the process the same way.
                        EXPECT_ENDS_ALLOCATING(reference::rotateImage(source, degrees));
                        continue;
                    }
                    const auto expected = reference::rotateImage(source, degrees);
                    testing::forEachVariant([&](Threads threads) {
                        expectSameImage(*expected, *rotateImage(source, degrees, threads));
                    });
                }
            }
        }
    }
}

}  // namespace
}  // namespace tesselane
