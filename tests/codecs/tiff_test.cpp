// The TIFF codec beyond the committed files' pixels (corpus_test.cpp): exact round trips, what
// is kept, the orientation, and hostile files.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tesselane/codecs/codecs.h"
#include "tests/codecs/formats_fixtures.h"
#include "tests/helpers/images.h"
#include "tests/helpers/temp_dir.h"

namespace tesselane {
namespace {

using testing::decodeBytes;
using testing::encoded;

// Reads a committed test file by name. Failure is reported through a non-fatal EXPECT that carries
// the reason. The possibly null image is still returned, so callers ASSERT on it themselves.
std::unique_ptr<Image> readData(const std::string& name) {
    Failure why;
    auto image = readPicture(testing::formatsDataFile(name).c_str(), &why);
    EXPECT_TRUE(image) << name << ": " << why.reason;
    return image;
}

// A little-endian TIFF whose one directory holds the entries (tag, type, count, value), each
// value in the entry itself; no pixel data.
std::vector<uint8_t> tiffWith(const std::vector<std::vector<uint32_t>>& entries) {
    // "II" marks little-endian, followed by 42 and a first-directory offset of 8. The directory
    // therefore starts right after these eight bytes.
    std::vector<uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const auto put = [&out](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    // A two-byte entry count. Each entry is then 12 bytes: tag (2), type (2), count (4) and value
    // (4), in that order from e[0] to e[3].
    put(static_cast<uint32_t>(entries.size()), 2);
    for (const auto& e : entries) {
        put(e[0], 2);
        put(e[1], 2);
        put(e[2], 4);
        put(e[3], 4);
    }
    // A zero next-directory offset ends the chain after this one directory.
    put(0, 4);
    // 64 zero bytes follow the directory.
    out.resize(out.size() + 64, 0);
    return out;
}

// The type codes used in the second column of tiffWith entries.
constexpr uint32_t kShort = 3, kLong = 4;

TEST(Tiff, WritesExactlyWhatItReads) {
    auto opaque = testing::photoImage(41, 29, 3);
    opaque->bitmap.bitDepth = 24;
    auto withAlpha = testing::photoImage(41, 29, 4);
    withAlpha->bitmap.bitDepth = 32;
    WriteOptions keep;
    keep.keepAlpha = true;
    const struct {
        const char* label;
        const Image& image;
        WriteOptions options;
        // When true, the expected picture is built with bit depth 32, otherwise 24.
        bool alpha;        // the file read back has alpha
        int alphaWritten;  // -1: the picture's, else this value
    } cases[] = {
        {"RGB", *opaque, {}, false, 0},
        {"RGB of a picture with alpha", *withAlpha, {}, false, 0},
        {"RGBA", *withAlpha, keep, true, -1},
        {"RGBA of a picture without alpha: opaque", *opaque, keep, true, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<uint8_t> bytes = encoded(c.image, FileFormat::Tiff, c.options);
        Failure why;
        const auto back = decodeBytes(bytes, &why);
        ASSERT_TRUE(back) << why.reason;
        EXPECT_EQ(back->hasAlpha(), c.alpha);
        // Builds the expected picture from the source pixels, with alpha replaced as the case
        // says. For the RGB cases every expected alpha becomes 0. For an opaque source written as
        // RGBA it becomes 255. For -1 the source's own alpha is kept.
        auto expected = Image::fromPicture([&] {
            DecodedPicture picture;
            picture.header = c.image.bitmap;
            picture.header.bitDepth = c.alpha ? 32 : 24;
            picture.pixels = allocatePixels(static_cast<size_t>(c.image.pixelCount));
            for (int32_t i = 0; i < c.image.pixelCount; ++i) {
                Pixel p = c.image.pixels[i];
                p.a = c.alphaWritten < 0 ? p.a : static_cast<uint8_t>(c.alphaWritten);
                picture.pixels[i] = p;
            }
            return picture;
        }());
        ASSERT_TRUE(expected);
        EXPECT_TRUE(testing::sameImage(*expected, *back));
    }
}

TEST(Tiff, KeepsTheProfileXmpOrientationAndResolution) {
    auto image = testing::photoImage(23, 17, 5);
    image->metadata.iccProfile.assign(300, 7);
    image->metadata.iccProfile[0] = 1;
    image->metadata.xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
    image->metadata.orientation = 6;
    image->bitmap.xPixelsPerMeter = 11811;
    image->bitmap.yPixelsPerMeter = 2835;
    Failure why;
    const auto back = decodeBytes(encoded(*image, FileFormat::Tiff), &why);
    ASSERT_TRUE(back) << why.reason;
    EXPECT_EQ(back->metadata.iccProfile, image->metadata.iccProfile);
    EXPECT_EQ(back->metadata.xmp, image->metadata.xmp);
    EXPECT_EQ(back->metadata.orientation, 6);
    // Orientation comes back without any EXIF being produced.
    EXPECT_TRUE(back->metadata.exif.empty());
    EXPECT_EQ(back->bitmap.xPixelsPerMeter, 11811);
    EXPECT_EQ(back->bitmap.yPixelsPerMeter, 2835);
    WriteOptions bare;
    bare.metadata = false;
    // With metadata off, the profile, XMP and orientation are all dropped, and orientation reads
    // back as 1.
    const auto without = decodeBytes(encoded(*image, FileFormat::Tiff, bare), &why);
    ASSERT_TRUE(without) << why.reason;
    EXPECT_TRUE(without->metadata.empty());
    EXPECT_EQ(without->metadata.orientation, 1);
}

TEST(Tiff, TheOrientationTagIsKeptAndTheRowsComeAsStored) {
    const auto turned = readData("tiffset_orientation6.tif");
    const auto plain = readData("pillow_rgb_lzw.tif");
    ASSERT_TRUE(turned && plain);
    EXPECT_EQ(turned->metadata.orientation, 6);
    EXPECT_EQ(plain->metadata.orientation, 1);
    // The orientation-6 file's pixels equal the plain file's, so the rows are not turned on
    // reading.
    EXPECT_TRUE(testing::sameImage(*plain, *turned));
    const auto dpi = readData("pillow_dpi.tif");
    ASSERT_TRUE(dpi);
    EXPECT_EQ(dpi->bitmap.xPixelsPerMeter, 11811);  // 300 dpi
}

TEST(Tiff, HostileFilesAreRefusedWithAReason) {
    const struct {
        const char* label;
        std::vector<uint8_t> bytes;
        const char* reason;
    } cases[] = {
        {"header alone", {'I', 'I', 42, 0}, "truncated TIFF"},
        {"a directory past the end",
         {'I', 'I', 42, 0, 200, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "corrupt TIFF data"},
        {"a huge picture",
         tiffWith({{256, kLong, 1, 100000},
                   {257, kLong, 1, 100000},
                   {258, kShort, 1, 8},
                   {262, kShort, 1, 1},
                   {273, kLong, 1, 8},
                   {278, kLong, 1, 1},
                   {279, kLong, 1, 100000}}),
         "picture too large: 100000x100000 passes the limit of 2147483647 pixels"},
        {"a huge tile",
         tiffWith({{256, kLong, 1, 1},
                   {257, kLong, 1, 1},
                   {258, kShort, 1, 8},
                   {262, kShort, 1, 1},
                   {322, kLong, 1, 1u << 20},
                   {323, kLong, 1, 1u << 20},
                   {324, kLong, 1, 8},
                   {325, kLong, 1, 1}}),
         ""},
        {"no strips",
         tiffWith(
             {{256, kLong, 1, 4}, {257, kLong, 1, 4}, {258, kShort, 1, 8}, {262, kShort, 1, 1}}),
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Failure why;
        EXPECT_FALSE(decodeBytes(c.bytes, &why));
        EXPECT_FALSE(why.reason.empty());
        // rfind(reason, 0) == 0 is a starts-with test. An empty expected reason matches anything,
        // so those cases only need some non-empty reason.
        EXPECT_EQ(why.reason.rfind(c.reason, 0), 0u) << why.reason;
    }
    // libtiff writes the directory last: every cut loses it.
    const std::vector<uint8_t> file = encoded(*testing::photoImage(19, 11, 6), FileFormat::Tiff);
    // Every prefix of the encoded file, from empty to one byte short, must be refused.
    EXPECT_TRUE(testing::everyCutRefused(file, 0, file.size()));
    ReadOptions small;
    // 37 x 23 = 851 pixels, so a limit of 850 refuses the file by exactly one pixel.
    small.maxPixels = 37 * 23 - 1;
    Failure why;
    EXPECT_FALSE(readPicture(testing::formatsDataFile("pillow_rgba.tif").c_str(), &why, small));
    EXPECT_EQ(why.reason, "picture too large: 37x23 passes the limit of 850 pixels");
}

TEST(Tiff, DamagedFilesAreReadOrRefusedSilently) {
    // Damaged copies of six committed files, with 7 passed to damagedCopies.
    EXPECT_TRUE(testing::decodesSilently(
        testing::damagedCopies({"tiffcp_tiled.tif", "pillow_rgb_jpeg.tif", "pillow_palette.tif",
                                "tiffcp_separate.tif", "pillow_bilevel.tif", "tiffcp_bigtiff.tif"},
                               7)));
}

}  // namespace
}  // namespace tesselane
