// PNG reading on files the tests lay out byte by byte: how samples become bytes, and where
// alpha comes from.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tesselane/codecs/codecs.h"
#include "tests/codecs/formats_fixtures.h"
#include "tests/helpers/images.h"
#include "tests/helpers/png_builder.h"

namespace tesselane {
namespace {

using testing::appendU16;
using testing::buildPng;
using testing::decodeBytes;
using testing::describe;
using testing::pngChunk;
using testing::PngFields;

std::unique_ptr<Image> decodePng(const PngFields& fields) {
    Failure why;
    auto image = decodeBytes(buildPng(fields), &why);
    EXPECT_TRUE(image) << why.reason;
    return image;
}

TEST(PngRead, SixteenBitSamplesRoundToTheNearestEightBitValue) {
    // Every 16-bit value once, v = 256 y + x in a 256x256 grey picture. The nearest 8-bit value
    // to v * 255 / 65535 = v / 257 (never halfway) is floor((2 v + 257) / 514).
    PngFields fields;
    fields.width = 256;
    fields.height = 256;
    fields.bitDepth = 16;
    fields.colourType = 0;
    for (uint32_t v = 0; v < 65536; ++v) appendU16(fields.rows, v);
    const auto image = decodePng(fields);
    ASSERT_TRUE(image);
    for (uint32_t v = 0; v < 65536; ++v) {
        const auto nearest = static_cast<uint8_t>((2 * v + 257) / 514);
        const Pixel p = image->pixels[v];
        ASSERT_EQ(p, (Pixel{nearest, nearest, nearest, 0})) << v << ": " << describe(p);
    }
    // Each 8-bit value written as 16 bits (b * 257, as converters widen) comes back as itself.
    for (uint32_t b = 0; b < 256; ++b) ASSERT_EQ(image->pixels[b * 257].r, b);
}

TEST(PngRead, SixteenBitChannelsKeepTheirPlaces) {
    // One RGBA pixel whose channels round to 4, 117, 255 and 1.
    PngFields fields;
    fields.bitDepth = 16;
    fields.colourType = 6;
    for (uint32_t v : {1000u, 30000u, 65535u, 300u}) appendU16(fields.rows, v);
    const auto image = decodePng(fields);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixels[0], (Pixel{4, 117, 255, 1}));
}

TEST(PngRead, AlphaComesFromTheFileOrIsZero) {
    // Two pixels per picture, worked by hand.
    const std::vector<uint8_t> palette = {10, 20, 30, 40, 50, 60, 70, 80, 90};
    const struct {
        const char* label;
        uint8_t colourType;
        uint8_t bitDepth;
        std::vector<uint8_t> rows;
        std::vector<std::vector<uint8_t>> chunks;
        Pixel first;
        Pixel second;
    } cases[] = {
        {"grey", 0, 8, {7, 200}, {}, {7, 7, 7, 0}, {200, 200, 200, 0}},
        {"grey with a transparent value",
         0,
         8,
         {7, 200},
         {pngChunk("tRNS", {0, 200})},
         {7, 7, 7, 255},
         {200, 200, 200, 0}},
        // 2-bit samples 1 and 3 are 85 and 255; the transparent value is the sample's, 1.
        {"2-bit grey with a transparent value",
         0,
         2,
         {0x70},
         {pngChunk("tRNS", {0, 1})},
         {85, 85, 85, 0},
         {255, 255, 255, 255}},
        {"RGB", 2, 8, {1, 2, 3, 4, 5, 6}, {}, {1, 2, 3, 0}, {4, 5, 6, 0}},
        {"RGB with a transparent colour",
         2,
         8,
         {1, 2, 3, 4, 5, 6},
         {pngChunk("tRNS", {0, 4, 0, 5, 0, 6})},
         {1, 2, 3, 255},
         {4, 5, 6, 0}},
        {"palette", 3, 8, {0, 2}, {pngChunk("PLTE", palette)}, {10, 20, 30, 0}, {70, 80, 90, 0}},
        // Entries past the tRNS chunk's are opaque.
        {"palette with alpha for its first entry",
         3,
         8,
         {0, 2},
         {pngChunk("PLTE", palette), pngChunk("tRNS", {33})},
         {10, 20, 30, 33},
         {70, 80, 90, 255}},
        // An index past the palette's entries is black, as libpng makes it too.
        {"index past the palette",
         3,
         8,
         {0, 3},
         {pngChunk("PLTE", palette)},
         {10, 20, 30, 0},
         {0, 0, 0, 0}},
        {"grey and alpha", 4, 8, {7, 0, 200, 99}, {}, {7, 7, 7, 0}, {200, 200, 200, 99}},
        {"RGBA", 6, 8, {1, 2, 3, 4, 5, 6, 7, 8}, {}, {1, 2, 3, 4}, {5, 6, 7, 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        PngFields fields;
        fields.width = 2;
        fields.colourType = c.colourType;
        fields.bitDepth = c.bitDepth;
        fields.rows = c.rows;
        fields.chunks = c.chunks;
        const auto image = decodePng(fields);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->pixels[0], c.first) << describe(image->pixels[0]);
        EXPECT_EQ(image->pixels[1], c.second) << describe(image->pixels[1]);
    }
}

TEST(PngRead, PhysicalSizeInMetresIsTheResolution) {
    const struct {
        uint8_t unit;
        int32_t expected;                 // x; y is one more
    } cases[] = {{1, 11811}, {0, 3780}};  // unit 0 gives only the aspect ratio: the default
    for (const auto& c : cases) {
        PngFields fields;
        fields.rows = {1, 2, 3};
        fields.chunks = {pngChunk("pHYs", {0, 0, 0x2E, 0x23, 0, 0, 0x2E, 0x24, c.unit})};
        const auto image = decodePng(fields);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->bitmap.xPixelsPerMeter, c.expected);
        EXPECT_EQ(image->bitmap.yPixelsPerMeter, c.unit == 1 ? c.expected + 1 : c.expected);
    }
}

TEST(PngRead, StructuralFaultsAreRefusedWithLibspngsWords) {
    const struct {
        const char* label;
        uint8_t colourType;
        uint8_t bitDepth;
        std::vector<std::vector<uint8_t>> chunks;
        const char* reason;
    } cases[] = {
        {"16-bit palette", 3, 16, {}, "corrupt PNG data (invalid bit depth)"},
        {"palette without PLTE", 3, 8, {}, "corrupt PNG data (missing PLTE for indexed image)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        PngFields fields;
        fields.colourType = c.colourType;
        fields.bitDepth = c.bitDepth;
        fields.rows = {5};
        fields.chunks = c.chunks;
        Failure why;
        EXPECT_FALSE(decodeBytes(buildPng(fields), &why));
        EXPECT_EQ(why.reason, c.reason);
    }
}

}  // namespace
}  // namespace tesselane
