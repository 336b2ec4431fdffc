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
#include "tests/helpers/temp_dir.h"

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

// A 2x1 8-bit grey picture, (16, 32): its IDAT's CRC is the 4 bytes before the 12 of IEND.
std::vector<uint8_t> plainGrey() {
    PngFields fields;
    fields.width = 2;
    fields.colourType = 0;
    fields.rows = {16, 32};
    return buildPng(fields);
}

// The same file read from memory and from a file, which libspng reads as a stream.
std::unique_ptr<Image> decodeBothWays(const std::vector<uint8_t>& bytes, Failure* memory,
                                      Failure* file) {
    auto fromMemory = decodeBytes(bytes, memory);
    testing::TempDir dir;
    const std::string path = dir.file("case.png");
    EXPECT_TRUE(testing::writeFile(path, std::string(bytes.begin(), bytes.end())));
    auto fromFile = readPicture(path.c_str(), file);
    EXPECT_EQ(fromMemory != nullptr, fromFile != nullptr);
    if (fromMemory && fromFile) {
        EXPECT_TRUE(testing::sameImage(*fromMemory, *fromFile));
    }
    return fromMemory;
}

TEST(PngRead, ChunksAfterTheImageAreReadToIendAsLibpngReadsThem) {
    // libpng's png_read_end refuses a wrong CRC on a critical chunk (PngSuite's xcsn0g01, the
    // last IDAT's) and a file that ends before IEND is whole (Pillow's truncated_end_chunk);
    // it passes over an ancillary chunk's wrong CRC and bytes after IEND.
    const std::vector<uint8_t> good = plainGrey();
    const auto without = [&good](size_t count) {
        return std::vector<uint8_t>(good.begin(), good.end() - static_cast<ptrdiff_t>(count));
    };
    const auto flipped = [&good](size_t fromEnd) {
        std::vector<uint8_t> bytes = good;
        bytes[bytes.size() - fromEnd] ^= 1;
        return bytes;
    };
    std::vector<uint8_t> badText = without(12);
    const std::vector<uint8_t> text = pngChunk("tEXt", {'a', 0, 'b'});
    badText.insert(badText.end(), text.begin(), text.end());
    badText.back() ^= 1;
    const std::vector<uint8_t> end = pngChunk("IEND", {});
    badText.insert(badText.end(), end.begin(), end.end());
    std::vector<uint8_t> trailing = good;
    trailing.insert(trailing.end(), {'x', 'y', 'z'});
    const struct {
        const char* label;
        std::vector<uint8_t> bytes;
        const char* reason;  // empty: decoded
    } cases[] = {
        {"whole", good, ""},
        {"wrong CRC on the last IDAT", flipped(13), "corrupt PNG data (invalid chunk checksum)"},
        {"wrong CRC on IEND", flipped(1), "corrupt PNG data (invalid chunk checksum)"},
        {"IEND cut short", without(2), "truncated PNG"},
        {"IEND cut before its CRC", without(4), "truncated PNG"},
        {"no IEND", without(12), "truncated PNG"},
        {"ancillary chunk with a wrong CRC after the image", badText, ""},
        {"bytes after IEND", trailing, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Failure memory;
        Failure file;
        const auto image = decodeBothWays(c.bytes, &memory, &file);
        if (c.reason[0] == '\0') {
            ASSERT_TRUE(image) << memory.reason;
            EXPECT_EQ(image->pixelAt(0, 0), (Pixel{16, 16, 16, 0}));
            EXPECT_EQ(image->pixelAt(1, 0), (Pixel{32, 32, 32, 0}));
        } else {
            EXPECT_EQ(memory.reason, c.reason);
            EXPECT_EQ(file.reason, c.reason);
        }
    }
}

TEST(PngRead, GreyTransparencyIsTakenToTheBitDepth) {
    // The tRNS grey value keeps the bit depth's low bits, as libpng takes it: Pillow writes
    // 0x00FF for white in a 1-bit file. Rows: 1-bit 0, 1; 2-bit 0, 1, 2, 3; 4-bit 0, 15.
    const struct {
        uint8_t bitDepth;
        uint32_t width;
        uint8_t row;
        uint16_t key;
        std::vector<uint8_t> alphas;
    } cases[] = {
        {1, 2, 0x40, 0x00FF, {255, 0}},           {1, 2, 0x40, 0x0001, {255, 0}},
        {1, 2, 0x40, 0x0000, {0, 255}},           {1, 2, 0x40, 0x0002, {0, 255}},
        {2, 4, 0x1B, 0x00FF, {255, 255, 255, 0}}, {2, 4, 0x1B, 0x0002, {255, 255, 0, 255}},
        {4, 2, 0x0F, 0x00FF, {255, 0}},           {4, 2, 0x0F, 0x0010, {0, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << int{c.bitDepth} << "-bit, tRNS " << c.key);
        PngFields fields;
        fields.width = c.width;
        fields.bitDepth = c.bitDepth;
        fields.colourType = 0;
        std::vector<uint8_t> trns;
        appendU16(trns, c.key);
        fields.chunks = {pngChunk("tRNS", trns)};
        fields.rows = {c.row};
        const auto image = decodePng(fields);
        ASSERT_TRUE(image);
        for (uint32_t x = 0; x < c.width; ++x) {
            EXPECT_EQ(image->pixelAt(static_cast<int32_t>(x), 0).a, c.alphas[x]) << x;
        }
    }
    // 8 bits: 0x01FF is taken as 0xFF.
    PngFields eight;
    eight.width = 2;
    eight.colourType = 0;
    std::vector<uint8_t> trns;
    appendU16(trns, 0x01FF);
    eight.chunks = {pngChunk("tRNS", trns)};
    eight.rows = {0, 255};
    const auto image = decodePng(eight);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelAt(0, 0), (Pixel{0, 0, 0, 255}));
    EXPECT_EQ(image->pixelAt(1, 0), (Pixel{255, 255, 255, 0}));
}

TEST(PngRead, PaletteIndicesPastThePaletteAreRefused) {
    // Two palette entries; libspng and libpng would give index 2 and beyond opaque black.
    const std::vector<uint8_t> palette = {10, 20, 30, 40, 50, 60};
    const struct {
        uint8_t bitDepth;
        uint32_t width;
        std::vector<uint8_t> rows;
        bool refused;
    } cases[] = {
        {8, 2, {1, 2}, true},  {8, 2, {0, 1}, false}, {4, 2, {0x12}, true},  {4, 2, {0x01}, false},
        {2, 4, {0x01}, false}, {2, 4, {0x02}, true},  {1, 8, {0x25}, false}, {8, 1, {255}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << int{c.bitDepth} << "-bit, first byte " << int{c.rows[0]});
        PngFields fields;
        fields.width = c.width;
        fields.bitDepth = c.bitDepth;
        fields.colourType = 3;
        fields.chunks = {pngChunk("PLTE", palette)};
        fields.rows = c.rows;
        Failure why;
        const auto image = decodeBytes(buildPng(fields), &why);
        EXPECT_EQ(image == nullptr, c.refused);
        if (c.refused) {
            EXPECT_EQ(why.reason, "palette index past the palette");
        }
        if (image) {
            EXPECT_EQ(image->pixelAt(0, 0), (Pixel{10, 20, 30, 0}))
                << describe(image->pixelAt(0, 0));
        }
    }
    // With tRNS: the alphas it lists, 255 past them.
    PngFields fields;
    fields.width = 3;
    fields.bitDepth = 8;
    fields.colourType = 3;
    fields.chunks = {pngChunk("PLTE", {1, 2, 3, 4, 5, 6, 7, 8, 9}), pngChunk("tRNS", {77})};
    fields.rows = {0, 1, 2};
    const auto image = decodePng(fields);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelAt(0, 0), (Pixel{1, 2, 3, 77}));
    EXPECT_EQ(image->pixelAt(1, 0), (Pixel{4, 5, 6, 255}));
    EXPECT_EQ(image->pixelAt(2, 0), (Pixel{7, 8, 9, 255}));
}

}  // namespace
}  // namespace tesselane
