// ImageMagick sizes and regions as the tool reads them, in-process: the size a geometry asks
// of a picture, the factors that give it, and how a region is clipped.

#include "tesselane/ops/geometry_args.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace tesselane::ops {
namespace {

Geometry parsed(const std::string& text, ArgKind kind) {
    Geometry geometry;
    Failure why;
    EXPECT_TRUE(parseGeometry(text, kind, geometry, &why)) << text << ": " << why.reason;
    return geometry;
}

TEST(ResizeTarget, GivesTheSizeImageMagickGives) {
    const struct {
        int64_t width, height;
        const char* size;
        int64_t expectedWidth, expectedHeight;
    } cases[] = {
        // Percentages, rounded halves up, at least 1.
        {41, 29, "50%", 21, 15},  // 20.5 -> 21, 14.5 -> 15
        {41, 29, "200%", 82, 58},
        {41, 29, "50%x200%", 21, 58},
        {41, 29, "x10%", 4, 3},  // one percentage for both sides
        {3, 3, "10%", 1, 1},     // 0.3 -> at least 1
        {1, 1, "1000%", 10, 10},
        // Fit inside, the side that decides exact, the other rounded halves up.
        {41, 29, "20x20", 20, 14},   // 29 x 20 / 41 = 14.15
        {41, 29, "100x20", 28, 20},  // height decides: 41 x 20 / 29 = 28.3
        {41, 29, "82x58", 82, 58},
        {40, 30, "3x100", 3, 2},    // 2.25
        {40, 30, "6x100", 6, 5},    // 4.5, halves up
        {1000, 1, "10x10", 10, 1},  // 0.01 -> at least 1
        {1, 1000, "10x10", 1, 10},
        // One side given.
        {41, 29, "82x", 82, 58},
        {41, 29, "x58", 82, 58},
        {41, 29, "10", 10, 7},  // 7.07
        {97, 89, "x1", 1, 1},   // primes down to a pixel
        {97, 89, "x8900", 9700, 8900},
        // Exactly.
        {41, 29, "7x3!", 7, 3},
        {41, 29, "1x1!", 1, 1},
        // Only shrink, only enlarge; the picture otherwise keeps its size.
        {41, 29, "20x20>", 20, 14},
        {41, 29, "100x100>", 41, 29},
        {41, 29, "41x29>", 41, 29},
        {41, 29, "100x100<", 100, 71},  // 2.44 x 29 = 70.7
        {41, 29, "20x20<", 41, 29},
        {41, 29, "100x20<", 41, 29},  // fitting inside would shrink
        {41, 29, "50%>", 21, 15},
        {41, 29, "50%<", 41, 29},
        {41, 29, "150%<", 62, 44},     // 61.5 -> 62, 43.5 -> 44
        {41, 29, "100x10!>", 41, 10},  // each side on its own with '!'
        {41, 29, "100x10!<", 100, 29},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.size);
        const Size target = resizeTarget(c.width, c.height, parsed(c.size, ArgKind::Size));
        EXPECT_EQ(target.width, c.expectedWidth);
        EXPECT_EQ(target.height, c.expectedHeight);
        EXPECT_FALSE(target.bound);
    }
}

// trunc(length x factor), as scaleImage works out the size of its result.
int64_t scaledLength(int32_t length, double factor) {
    return static_cast<int64_t>(std::trunc(static_cast<double>(length) * factor));
}

TEST(ExactFactor, GivesEverySizeExactly) {
    for (int32_t length = 1; length <= 300; ++length) {
        for (int32_t target = 1; target <= 300; ++target) {
            const double factor = exactFactor(length, target);
            ASSERT_EQ(scaledLength(length, factor), target) << length << " -> " << target;
            // The smallest such factor: one step less falls short.
            ASSERT_LT(scaledLength(length, std::nextafter(factor, 0.0)), target)
                << length << " -> " << target;
        }
    }
    for (const int32_t length : {1, 2, 3, 7919, 65521, 1 << 20, 2147483647}) {
        for (const int32_t target : {1, 2, 3, 7919, 65521, 2147483647}) {
            SCOPED_TRACE(std::to_string(length) + " -> " + std::to_string(target));
            EXPECT_EQ(scaledLength(length, exactFactor(length, target)), target);
        }
    }
}

TEST(ExactFactor, SamplesWholeRatiosExactly) {
    // Shrinking k times reads every k-th pixel; enlarging repeats each pixel k times: column
    // i samples i / factor, row j samples j x (1 / factor), as scaleImage does.
    for (int32_t length = 1; length <= 400; ++length) {
        for (const int32_t k : {2, 3, 5, 7}) {
            const double down = exactFactor(length * k, length);
            const double up = exactFactor(length, length * k);
            for (int32_t i = 0; i < length; ++i) {
                ASSERT_EQ(std::trunc(i / down), static_cast<double>(i * k)) << length << " / " << k;
                ASSERT_EQ(std::trunc(i * (1.0 / down)), static_cast<double>(i * k))
                    << length << " / " << k;
            }
            for (int32_t i = 0; i < length * k; ++i) {
                ASSERT_EQ(std::trunc(i / up), static_cast<double>(i / k)) << length << " x " << k;
                ASSERT_EQ(std::trunc(i * (1.0 / up)), static_cast<double>(i / k))
                    << length << " x " << k;
            }
        }
    }
}

TEST(ClipRegion, KeepsThePartInsideThePicture) {
    const struct {
        const char* region;
        bool inside;
        const char* clipped;  // as describeRegion writes it
    } cases[] = {
        {"10x10+0+0", true, "10x10+0+0"},
        {"41x29", true, "41x29+0+0"},
        {"100x100+0+0", true, "41x29+0+0"},
        {"10x10+35+25", true, "6x4+35+25"},
        {"10x10-5-3", true, "5x7+0+0"},
        {"1x1+40+28", true, "1x1+40+28"},
        {"100x100-50-50", true, "41x29+0+0"},
        {"2147483647x2147483647-2147483647-2147483647", false, ""},
        {"10x10+41+0", false, ""},
        {"10x10+0+29", false, ""},
        {"5x5-5+0", false, ""},
        {"2147483647x1+2147483647+0", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.region);
        const Geometry g = parsed(c.region, ArgKind::Region);
        Region region{g.x.value_or(0), g.y.value_or(0), static_cast<int64_t>(*g.width),
                      static_cast<int64_t>(*g.height)};
        EXPECT_EQ(clipRegion(41, 29, region), c.inside);
        if (c.inside) {
            EXPECT_EQ(describeRegion(region), c.clipped);
        }
    }
}

}  // namespace
}  // namespace tesselane::ops
