/*
 * Tests reading BMP data through readBmpBytes, readBmpMemory and readBmpFile. Each test fills a
 * BmpFields, turns it into file bytes with buildBmp, and packs pixel rows with packRows, bottom
 * row first unless the height is negative. The decoded picture always comes back top row first, so
 * expected pixels are written in that order. The tests cover indexed colours, bit-field masks,
 * every header size, row order, truncated rows, file against memory reads in each thread variant,
 * and how a failed read reports its reason. expectPicture is the shared check that most of them
 * end in.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tesselane/codecs/bmp.h"
#include "tests/helpers/bmp_builder.h"
#include "tests/helpers/images.h"
#include "tests/helpers/temp_dir.h"
#include "tests/helpers/variants.h"

namespace tesselane {
namespace {

using testing::BmpFields;
using testing::buildBmp;
using testing::describe;
using testing::packRows;
using testing::readBmpBytes;

// Colour-table entries; the fourth byte of an entry is its alpha.
constexpr Pixel kA{10, 20, 30, 0};
// The four constants all have different alphas, so a check also shows whether a table entry's
// fourth byte came through as alpha.
constexpr Pixel kB{200, 100, 50, 255};
constexpr Pixel kC{0, 0, 0, 128};
constexpr Pixel kD{255, 255, 255, 7};

// Both sides are widened to size_t before multiplying, so the count cannot overflow int32_t on
// large pictures. It requires pixels to hold at least width * height entries, which a successful
// read provides.
std::vector<Pixel> pixelsOf(const DecodedPicture& picture) {
    const size_t count =
        static_cast<size_t>(picture.header.width) * static_cast<size_t>(picture.header.height);
    return std::vector<Pixel>(picture.pixels.get(), picture.pixels.get() + count);
}

// Reads bytes and checks the picture: width x height, expected top row first.
void expectPicture(const std::vector<uint8_t>& bytes, int32_t width, int32_t height,
                   const std::vector<Pixel>& expected) {
    DecodedPicture picture;
    Failure why;
    // The failure reason is printed only when the read fails; every later check needs a decoded
    // picture.
    ASSERT_TRUE(readBmpBytes(bytes, picture, &why)) << why.reason;
    ASSERT_EQ(picture.header.width, width);
    ASSERT_EQ(picture.header.height, height);
    const std::vector<Pixel> actual = pixelsOf(picture);
    // This is an ASSERT and not an EXPECT so the loop below never indexes past the end of actual
    // when the sizes differ.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // Each wrong pixel is reported on its own with its index, rather than stopping at the
        // first one.
        EXPECT_EQ(actual[i], expected[i]) << "pixel " << i << " is " << describe(actual[i])
                                          << ", expected " << describe(expected[i]);
    }
}

// A 256-entry table whose entry i is (i, 255 - i, 7, i).
std::vector<Pixel> rampTable() {
    std::vector<Pixel> table;
    for (uint32_t i = 0; i < 256; ++i) {
        // Every entry is distinct, so any index maps back to exactly one colour; for example,
        // entry 128 is (128, 127, 7, 128).
        table.push_back(Pixel{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), 7,
                              static_cast<uint8_t>(i)});
    }
    return table;
}

// Rows are reversed between file and result. In the 1-bit case, the file's second row {0, 0, 1} is
// the top row and gives kA, kA, kB; the first row {1, 0, 1} gives kB, kA, kB. An index at or past
// the table's usable count comes out as kBlankPixel.
TEST(BmpRead, IndexedPixelsComeFromTheColourTable) {
    struct Case {
        const char* name;
        uint16_t bits;
        uint32_t coloursUsed;
        std::vector<Pixel> table;
        std::vector<std::vector<uint32_t>> fileRows;  // bottom row first
        std::vector<Pixel> expected;                  // top row first
    };
    const std::vector<Pixel> ramp = rampTable();
    const std::vector<Case> cases = {
        {"1 bit", 1, 0, {kA, kB}, {{1, 0, 1}, {0, 0, 1}}, {kA, kA, kB, kB, kA, kB}},
        {"2 bits", 2, 0, {kA, kB, kC, kD}, {{3, 2, 1}, {0, 1, 2}}, {kA, kB, kC, kD, kC, kB}},
        // Only 3 entries: indices 3 and 15 are past the table.
        {"4 bits, 3 colours used",
         4,
         3,
         {kA, kB, kC},
         {{2, 3, 15}, {0, 1, 2}},
         {kA, kB, kC, kC, kBlankPixel, kBlankPixel}},
        // 4 entries stored but 2 in use: index 2 is past the table all the same.
        {"8 bits, 2 colours used",
         8,
         2,
         {kA, kB, kC, kD},
         {{1, 2, 255}, {0, 1, 3}},
         {kA, kB, kBlankPixel, kB, kBlankPixel, kBlankPixel}},
        {"8 bits, full table",
         8,
         0,
         ramp,
         {{0, 128, 255}, {1, 2, 254}},
         {ramp[1], ramp[2], ramp[254], ramp[0], ramp[128], ramp[255]}},
        // 256 entries expected, but the file ends 3 entries after the table starts (the
        // pixel row itself is entry 2): entry 3 is missing.
        {"8 bits, table cut by the end of the file", 8, 0, {kA, kB}, {{3}}, {kBlankPixel}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BmpFields fields;
        // Width comes from the first row's length and height from the number of rows. A
        // coloursUsed of 0 leaves the table size to the bit count.
        fields.width = static_cast<int32_t>(c.fileRows[0].size());
        fields.height = static_cast<int32_t>(c.fileRows.size());
        fields.bitCount = c.bits;
        fields.coloursUsed = c.coloursUsed;
        fields.colourTable = c.table;
        // packRows packs each index into c.bits bits, padding each row as the file format
        // requires.
        fields.pixelData = packRows(c.bits, c.fileRows);
        expectPicture(buildBmp(fields), fields.width, fields.height, c.expected);
    }
}

// A 1x1 file holding value. Masks go where a file of that header size keeps them: inside
// headers of 52 bytes on (alpha from 56), the rest right after the header; compression 3
// stores no alpha mask unless the header has room for it.
std::vector<uint8_t> onePixelFile(uint32_t headerSize, uint16_t bits, uint32_t compression,
                                  const std::array<uint32_t, 4>& masks, uint32_t value) {
    BmpFields fields;
    fields.headerSize = headerSize;
    fields.bitCount = bits;
    fields.compression = compression;
    fields.masks = masks;
    if (compression == 3 || compression == 6) {
        // For example, a 52-byte header holds red, green and blue, so compression 3 stores nothing
        // after it, while compression 6 stores only alpha after it. A 40-byte header holds none,
        // so all stored masks follow it. A 56-byte header holds all four.
        const size_t inHeader = headerSize >= 56 ? 4 : headerSize >= 52 ? 3 : 0;
        const size_t stored = compression == 6 ? 4 : 3;
        for (size_t i = inHeader; i < stored; ++i) fields.masksAfterHeader.push_back(masks[i]);
    }
    // The file is a single row holding a single pixel, packed at the given bit count.
    fields.pixelData = packRows(bits, {{value}});
    return buildBmp(fields);
}

// Each channel is the masked field shifted down and scaled by 255 / (field maximum), truncated.
// For example, in 565 the value 0x0020 has green field 1 of 63, and 255 / 63 = 4.04 gives 4. Masks
// are used only with compression 3 or 6; with compression 0 they are ignored even when a large
// header stores them.
TEST(BmpRead, DirectColourPixels) {
    struct Case {
        const char* name;
        uint32_t headerSize;
        uint16_t bits;
        uint32_t compression;
        std::array<uint32_t, 4> masks;  // red, green, blue, alpha
        uint32_t value;                 // the stored pixel; 24 bits as 0xRRGGBB
        Pixel expected;
    };
    const std::array<uint32_t, 4> k555 = {0x7C00, 0x03E0, 0x001F, 0};
    const std::array<uint32_t, 4> k5551 = {0x7C00, 0x03E0, 0x001F, 0x8000};
    const std::array<uint32_t, 4> k565 = {0xF800, 0x07E0, 0x001F, 0};
    const std::array<uint32_t, 4> k4444 = {0x0F00, 0x00F0, 0x000F, 0xF000};
    const std::array<uint32_t, 4> kBgra = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    const std::array<uint32_t, 4> kRgb = {0xFF, 0xFF00, 0xFF0000, 0};
    const std::array<uint32_t, 4> k1010102 = {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000};
    const std::array<uint32_t, 4> kAllOnes = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    const std::vector<Case> cases = {
        {"24 bits: alpha 0", 40, 24, 0, {}, 0x102030, {0x10, 0x20, 0x30, 0}},
        // Plain 32 bits: B, G, R, A bytes, the fourth byte kept as alpha.
        {"32 bits plain", 40, 32, 0, {}, 0x80FF4020, {255, 64, 32, 128}},
        {"32 bits plain, header masks unused", 124, 32, 0, kRgb, 0x80FF4020, {255, 64, 32, 128}},
        // Plain 16 bits: 5-5-5 from the low bits, each field * 255 / 31 truncated.
        {"16 bits plain white", 40, 16, 0, {}, 0x7FFF, {255, 255, 255, 0}},
        {"16 bits plain, 16 of 31 is 131", 40, 16, 0, {}, 0x4210, {131, 131, 131, 0}},
        {"16 bits plain, 3 of 31 is 24, top bit unused", 40, 16, 0, {}, 0x8C63, {24, 24, 24, 0}},
        {"16 bits plain, header alpha mask unused", 124, 16, 0, k5551, 0x8000, {0, 0, 0, 0}},
        {"555 bit fields", 40, 16, 3, k555, 0x7FFF, {255, 255, 255, 0}},
        {"565 white", 40, 16, 3, k565, 0xFFFF, {255, 255, 255, 0}},
        {"565, 1 of 63 is 4", 40, 16, 3, k565, 0x0020, {0, 4, 0, 0}},
        {"565, 1 of 31 is 8", 40, 16, 3, k565, 0x0801, {8, 0, 8, 0}},
        {"5551 in a 124-byte header", 124, 16, 3, k5551, 0x801F, {0, 0, 255, 255}},
        {"5551, no alpha mask after a 40-byte header", 40, 16, 3, k5551, 0x801F, {0, 0, 255, 0}},
        // 4444: 2, 3, 4 and 1 of 15, times 17.
        {"4444, compression 6 after a 40-byte header", 40, 16, 6, k4444, 0x1234, {34, 51, 68, 17}},
        {"4444, compression 6 in a 52-byte header", 52, 16, 6, k4444, 0x1234, {34, 51, 68, 17}},
        {"32 bit fields, no alpha mask", 40, 32, 3, kBgra, 0x80FF4020, {255, 64, 32, 0}},
        {"32 bit fields, 52-byte header", 52, 32, 3, kBgra, 0x80FF4020, {255, 64, 32, 0}},
        {"32 bit fields, 56-byte header", 56, 32, 3, kBgra, 0x80FF4020, {255, 64, 32, 128}},
        {"32 bit fields, 108-byte header", 108, 32, 3, kBgra, 0x80FF4020, {255, 64, 32, 128}},
        {"32 bit fields, compression 6", 40, 32, 6, kBgra, 0x80FF4020, {255, 64, 32, 128}},
        {"32 bit fields, red in the low byte", 124, 32, 3, kRgb, 0x00112233, {0x33, 0x22, 0x11, 0}},
        // 1023, 512, 1 of 1023 and 2 of 3: 255, 127 (127.6), 0 (0.25), 170.
        {"10-10-10-2", 124, 32, 3, k1010102, 0xBFF80001, {255, 127, 0, 170}},
        {"zero masks give 0", 124, 32, 3, {0, 0, 0, 0}, 0xFFFFFFFF, {0, 0, 0, 0}},
        // 2^31 * 255 / (2^32 - 1) = 127.5
        {"32-bit-wide masks", 124, 32, 3, kAllOnes, 0x80000000, {127, 127, 127, 127}},
        {"32-bit-wide masks, all ones", 124, 32, 3, kAllOnes, 0xFFFFFFFF, {255, 255, 255, 255}},
        // Red 0b1010: (0x28 & 0xA) >> 1 = 4 of (0xA >> 1) = 5, so 204. Green 0b0101 keeps
        // nothing of 0x28. Blue 0xF0: 2 of 15, so 34.
        {"non-contiguous masks", 40, 16, 3, {0xA, 0x5, 0xF0, 0}, 0x0028, {204, 0, 34, 0}},
        // Red and green both read 0x80 of 0xFF; blue reads 0x18 of 0xFF.
        {"overlapping masks", 40, 16, 3, {0xFF, 0xFF, 0xFF0, 0}, 0x0180, {128, 128, 24, 0}},
        // 32768 * 255 / 65535 = 127.5
        {"16-bit-wide mask", 40, 16, 3, {0xFFFF, 0, 0, 0}, 0x8000, {127, 0, 0, 0}},
        {"red above 16 bits", 40, 16, 3, {0xFFFF0000, 0x03E0, 0x001F, 0}, 0xFFFF, {0, 255, 255, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case is a 1x1 picture, so the expected picture is that one pixel.
        expectPicture(onePixelFile(c.headerSize, c.bits, c.compression, c.masks, c.value), 1, 1,
                      {c.expected});
    }
}

TEST(BmpRead, EveryHeaderSizeReadsTheSamePicture) {
    // 2x2, bottom row first in the file: 8 bits through a table, and 24 bits.
    const std::vector<std::vector<uint32_t>> indexRows = {{0, 1}, {2, 3}};
    // The file's first row is the bottom one. So the expected top-first order is 0x708090,
    // 0xA0B0C0, then 0x102030, 0x405060, all with alpha 0.
    const std::vector<std::vector<uint32_t>> colourRows = {{0x102030, 0x405060},
                                                           {0x708090, 0xA0B0C0}};
    const std::vector<Pixel> colours = {
        {0x70, 0x80, 0x90, 0}, {0xA0, 0xB0, 0xC0, 0}, {0x10, 0x20, 0x30, 0}, {0x40, 0x50, 0x60, 0}};
    // The loop covers the 12-byte and 16-byte short headers as well as every longer header from 40
    // to 124 bytes.
    for (uint32_t headerSize : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u}) {
        for (uint16_t bits : {uint16_t{8}, uint16_t{24}}) {
            SCOPED_TRACE("header " + std::to_string(headerSize) + ", " + std::to_string(bits) +
                         " bits");
            BmpFields fields;
            fields.headerSize = headerSize;
            fields.width = 2;
            fields.height = 2;
            fields.bitCount = bits;
            fields.xPixelsPerMeter = 1000;
            fields.yPixelsPerMeter = 2000;
            std::vector<Pixel> expected = colours;
            if (bits == 8) {
                fields.colourTable = {kA, kB, kC, kD};
                fields.pixelData = packRows(8, indexRows);
                // Index rows {0, 1} bottom and {2, 3} top give kC, kD on top, then kA, kB.
                expected = {kC, kD, kA, kB};
                // 12-byte headers have 3-byte entries: no alpha byte, alpha 0.
                if (headerSize == 12) {
                    for (Pixel& p : expected) p.a = 0;
                }
            } else {
                fields.pixelData = packRows(24, colourRows);
            }
            const std::vector<uint8_t> bytes = buildBmp(fields);
            expectPicture(bytes, 2, 2, expected);

            DecodedPicture picture;
            // A second read with a null failure pointer checks the header fields, and also checks
            // that a null pointer is accepted on success.
            ASSERT_TRUE(readBmpBytes(bytes, picture, nullptr));
            EXPECT_EQ(picture.header.bitDepth, bits);
            // Headers without a resolution report the usual 3780 (96 dpi).
            const bool hasResolution = headerSize >= 40;
            EXPECT_EQ(picture.header.xPixelsPerMeter, hasResolution ? 1000 : 3780);
            EXPECT_EQ(picture.header.yPixelsPerMeter, hasResolution ? 2000 : 3780);
        }
    }
}

// A negative height marks a top-down file. The same rows stored bottom-up with a positive height
// must decode to identical pixels, and the header reports the height as positive.
TEST(BmpRead, TopDownAndBottomUpGiveTheSamePicture) {
    // 3x2 pictures, rows top first.
    struct Case {
        uint16_t bits;
        std::vector<std::vector<uint32_t>> rows;
    };
    const std::vector<Case> cases = {
        {1, {{1, 0, 0}, {0, 1, 1}}},
        {4, {{1, 2, 3}, {3, 2, 1}}},
        {8, {{0, 1, 2}, {3, 2, 1}}},
        {16, {{0x7C00, 0x03E0, 0x001F}, {0, 0x7FFF, 0x4210}}},
        {24, {{0xFF0000, 0x00FF00, 0x0000FF}, {0x010203, 0x040506, 0x070809}}},
        {32, {{0x01020304, 0x05060708, 0x090A0B0C}, {0x0D0E0F10, 0x11121314, 0x15161718}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits");
        BmpFields fields;
        fields.width = 3;
        fields.bitCount = c.bits;
        // The four-entry table covers every index used here: 0 to 3 for 4 and 8 bits, and 0 or 1
        // for 1 bit.
        if (c.bits <= 8) fields.colourTable = {kA, kB, kC, kD};
        fields.height = -2;
        fields.pixelData = packRows(c.bits, c.rows);
        DecodedPicture topDown;
        ASSERT_TRUE(readBmpBytes(buildBmp(fields), topDown, nullptr));

        fields.height = 2;
        // For the bottom-up file, the row order is swapped so that both files describe the same
        // picture.
        fields.pixelData = packRows(c.bits, {c.rows[1], c.rows[0]});
        DecodedPicture bottomUp;
        ASSERT_TRUE(readBmpBytes(buildBmp(fields), bottomUp, nullptr));

        EXPECT_EQ(topDown.header.height, 2);
        EXPECT_EQ(pixelsOf(topDown), pixelsOf(bottomUp));
    }
    // The first row of a top-down 24-bit file is the top row.
    BmpFields fields;
    fields.width = 1;
    fields.height = -2;
    fields.pixelData = packRows(24, {{0x112233}, {0x445566}});
    // Without this check, a reader that ignored the row order for both files would still pass the
    // comparison above.
    expectPicture(buildBmp(fields), 1, 2, {{0x11, 0x22, 0x33, 0}, {0x44, 0x55, 0x66, 0}});
}

// Rows of 3 pixels at 24 bits take 9 data bytes padded to 12; at 1 bit they take 1 byte padded to
// 4. A cut of 3 removes only the final padding and is accepted. A cut of 4 reaches a data byte and
// is rejected. Which row is the last stored row depends on the file's row order, and this holds
// either way.
TEST(BmpRead, OnlyTheLastRowMayLackItsPadding) {
    struct Case {
        const char* name;
        uint16_t bits;
        int32_t height;
        size_t cut;  // bytes removed from the end of the file
        bool accepted;
    };
    // 3 pixels a row: 24 bits store 9 bytes + 3 padding, 1 bit stores 1 byte + 3 padding.
    const std::vector<Case> cases = {
        {"24 bits whole", 24, 2, 0, true},
        {"24 bits without the last padding", 24, 2, 3, true},
        {"24 bits cut one byte into the last row", 24, 2, 4, false},
        {"24 bits missing a whole row", 24, 2, 12, false},
        {"24 bits top-down without the last padding", 24, -2, 3, true},
        {"24 bits top-down cut into the last row", 24, -2, 4, false},
        {"1 bit without the last padding", 1, 2, 3, true},
        {"1 bit cut into the last row", 1, 2, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BmpFields fields;
        fields.width = 3;
        fields.height = c.height;
        fields.bitCount = c.bits;
        if (c.bits == 1) fields.colourTable = {kA, kB};
        fields.pixelData = packRows(c.bits, {{0x010203, 0x040506, 1}, {0x0A0B0C, 0, 0x102030}});
        std::vector<uint8_t> bytes = buildBmp(fields);
        // Only the end of the file is shortened; the header still describes the full size.
        bytes.resize(bytes.size() - c.cut);
        DecodedPicture picture;
        Failure why;
        const bool status = readBmpBytes(bytes, picture, &why);
        if (c.accepted) {
            ASSERT_TRUE(status) << why.reason;
            // The uncut file is decoded here to give the reference pixels; its status is not
            // checked because the first case already reads that exact file.
            const std::vector<Pixel> whole = [&] {
                DecodedPicture full;
                readBmpBytes(buildBmp(fields), full, nullptr);
                return pixelsOf(full);
            }();
            EXPECT_EQ(pixelsOf(picture), whole);
        } else {
            EXPECT_FALSE(status);
        EXPECT_EQ(why.kind, Failure::Kind::Content);
            EXPECT_EQ(why.reason, "truncated pixel data");
            // A failed read must leave no pixel buffer behind.
            EXPECT_EQ(picture.pixels, nullptr);
        }
    }
}

// Files of several kinds and sizes, some with rows or data longer than one read of the file,
// come out of readBmpFile exactly as readBmpMemory gives them, in every variant.
TEST(BmpReadFile, MatchesReadingFromMemory) {
    // The fixed seed makes the random pixel data the same on every run.
    std::mt19937 random(20240607);
    auto randomBytes = [&](size_t count) {
        std::vector<uint8_t> bytes(count);
        // The shift keeps the top 8 bits of each 32-bit mt19937 output.
        for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random() >> 24);
        return bytes;
    };
    struct Case {
        const char* name;
        uint16_t bits;
        uint32_t compression;
        int32_t width;
        int32_t height;
    };
    // Widths are large enough that a single row runs to hundreds of kilobytes; for example, 100003
    // pixels at 24 bits is 300009 bytes.
    const std::vector<Case> cases = {
        {"24 bits, several reads of whole rows", 24, 0, 301, 300},
        {"24 bits top-down", 24, 0, 301, -300},
        {"24 bits, one row longer than a read", 24, 0, 100003, 2},
        {"32 bits, one row longer than a read", 32, 0, 70001, 1},
        {"1 bit, one row longer than a read", 1, 0, 2100005, 1},
        {"4 bits, one row longer than a read", 4, 0, 600007, 1},
        {"8 bits", 8, 0, 1023, 300},
        {"16 bits", 16, 0, 1001, 200},
        {"RLE8 data longer than a read", 8, 1, 1000, 300},
    };
    testing::TempDir directory;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BmpFields fields;
        fields.width = c.width;
        fields.height = c.height;
        fields.bitCount = c.bits;
        fields.compression = c.compression;
        if (c.bits <= 8) fields.colourTable = rampTable();
        const uint64_t rows = static_cast<uint64_t>(c.height < 0 ? -c.height : c.height);
        // This is the row size in bytes: bits rounded up to a multiple of 32. For example, 301 *
        // 24 = 7224 bits rounds up to 226 words, which is 904 bytes.
        const uint64_t stride = (static_cast<uint64_t>(c.width) * c.bits + 31) / 32 * 4;
        if (c.compression == 0) {
            fields.pixelData = randomBytes(static_cast<size_t>(stride * rows));
        } else {
            // Each row: absolute runs of 250 random indices, then an end of line.
            for (uint64_t y = 0; y < rows; ++y) {
                // A width of 1000 takes exactly four runs of 250 indices. 250 is even, so no run
                // needs a padding byte, and every byte is a valid index into the 256-entry ramp.
                for (int32_t x = 0; x < c.width; x += 250) {
                    fields.pixelData.push_back(0);
                    fields.pixelData.push_back(250);
                    const std::vector<uint8_t> run = randomBytes(250);
                    fields.pixelData.insert(fields.pixelData.end(), run.begin(), run.end());
                }
                fields.pixelData.push_back(0);
                fields.pixelData.push_back(0);
            }
        }
        const std::vector<uint8_t> bytes = buildBmp(fields);
        const std::string path = directory.file("picture.bmp");
        ASSERT_TRUE(testing::writeFile(path, testing::asString(bytes)));

        DecodedPicture fromMemory;
        Failure why;
        ASSERT_TRUE(readBmpBytes(bytes, fromMemory, &why)) << why.reason;
        // Every thread variant must give the same pixels from the file and from memory as the
        // default in-memory read.
        testing::forEachVariant([&](Threads threads) {
            ReadOptions options;
            options.threads = threads;
            DecodedPicture fromFile;
            ASSERT_TRUE(readBmpFile(path.c_str(), fromFile, &why, options)) << why.reason;
            EXPECT_EQ(fromFile.header.width, fromMemory.header.width);
            EXPECT_EQ(fromFile.header.height, fromMemory.header.height);
            // EXPECT_TRUE on == avoids gtest printing both vectors, which can hold millions of
            // pixels, when they differ.
            EXPECT_TRUE(pixelsOf(fromFile) == pixelsOf(fromMemory));
            DecodedPicture again;
            ASSERT_TRUE(readBmpMemory(bytes.data(), bytes.size(), again, &why, options));
            EXPECT_TRUE(pixelsOf(again) == pixelsOf(fromMemory));
        });
        DecodedPicture fromFile;
        // This also covers readBmpFile called without an options argument.
        ASSERT_TRUE(readBmpFile(path.c_str(), fromFile, &why)) << why.reason;
        if (c.bits == 24 && c.height > 0) {
            // Spot checks against the stored bytes: the file's first row is the bottom row.
            const size_t bottom = static_cast<size_t>(rows - 1) * static_cast<size_t>(c.width);
            const Pixel first = fromFile.pixels[bottom];
            // The pixel data is taken to sit at the end of the file, so its offset is the file
            // size minus its length.
            const size_t data = bytes.size() - fields.pixelData.size();
            // 24-bit pixels are stored blue, green, red, so the first three bytes map to b, g and
            // r in that reversed order, with alpha 0.
            EXPECT_EQ(first, (Pixel{bytes[data + 2], bytes[data + 1], bytes[data], 0}));
        }
    }
}

TEST(BmpReadFile, SaysWhyAFileCannotBeRead) {
    testing::TempDir directory;
    const std::string notBmp = directory.file("notes.txt");
    ASSERT_TRUE(testing::writeFile(notBmp, "hello"));
    const std::string locked = directory.file("locked.bmp");
    BmpFields fields;
    fields.pixelData = packRows(24, {{0}});
    ASSERT_TRUE(testing::writeFile(locked, testing::asString(buildBmp(fields))));
    // Mode 0 removes every permission, so opening the file fails for anyone the permissions apply
    // to.
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);

    struct Case {
        std::string path;
        Failure::Kind kind;
        int error;  // the errno value of a System failure
        const char* why;
    };
    std::vector<Case> cases = {
        {directory.file("missing.bmp"), Failure::Kind::System, ENOENT, "no such file"},
        {directory.path(), Failure::Kind::System, EISDIR, "is a folder"},
        {notBmp, Failure::Kind::Content, 0, "not a BMP file"},
    };
    // Permissions do not stop the superuser.
    if (geteuid() != 0) {
        cases.push_back({locked, Failure::Kind::System, EACCES, "permission denied"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        DecodedPicture picture;
        // The picture starts with a buffer so the test can see that a failed read resets pixels to
        // null.
        picture.pixels = allocatePixels(1);
        Failure why;
        EXPECT_FALSE(readBmpFile(c.path.c_str(), picture, &why));
        // System failures carry the errno value of the failed call; Content failures carry 0 and a
        // text reason.
        EXPECT_EQ(why.kind, c.kind);
        EXPECT_EQ(why.error, c.error);
        EXPECT_EQ(why.reason, c.why);
        EXPECT_EQ(picture.pixels, nullptr);
        // A null failure pointer must still give a plain false for the same file.
        EXPECT_FALSE(readBmpFile(c.path.c_str(), picture, nullptr));
    }
}

}  // namespace
}  // namespace tesselane
