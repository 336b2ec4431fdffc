// The HEIF and AVIF codec beyond the committed files' pixels (corpus_test.cpp): round trips
// within a tolerance (the formats are lossy), what is kept, and hostile files.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tesselane/codecs/codecs.h"
#include "tesselane/codecs/metadata.h"
#include "tests/codecs/formats_fixtures.h"
#include "tests/helpers/temp_dir.h"

// For LeakSanitizer: x265 3.5, as libheif 1.15 drives it, keeps about 1.2 KB of each encoder it
// opens (HEIC writing), which is not this library's to free.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace tesselane {
namespace {

using testing::decodeBytes;
using testing::encoded;

// A little-endian EXIF block whose one directory holds Orientation = value.
std::vector<uint8_t> exifOf(uint8_t value) {
    return {'I', 'I', 42, 0, 8, 0,     0, 0, 1, 0, 0x12, 0x01, 3,
            0,   1,   0,  0, 0, value, 0, 0, 0, 0, 0,    0,    0};
}

TEST(Heif, WritesAvifAndHeicThatReadBackClose) {
    auto image = testing::photoImage(64, 48, 7);
    image->bitmap.bitDepth = 32;
    WriteOptions keep;
    keep.keepAlpha = true;
    for (const FileFormat format : {FileFormat::Avif, FileFormat::Heif}) {
        if (!canWrite(format)) continue;
        for (const bool alpha : {false, true}) {
            SCOPED_TRACE(std::string(formatName(format)) + (alpha ? " with alpha" : ""));
            const std::vector<uint8_t> bytes =
                encoded(*image, format, alpha ? keep : WriteOptions{});
            EXPECT_EQ(sniffFormat(bytes.data(), bytes.size()), format);
            Failure why;
            const auto back = decodeBytes(bytes, &why);
            ASSERT_TRUE(back) << why.reason;
            ASSERT_EQ(back->width, 64);
            ASSERT_EQ(back->height, 48);
            EXPECT_EQ(back->hasAlpha(), alpha);
            const testing::ColourDifference difference = testing::colourDifference(*image, *back);
            // Chroma at half resolution: a pixel at the picture's sharp edge may be far off,
            // the mean may not.
            EXPECT_LT(difference.mean, 5.0);
            int alphaError = 0;
            for (int32_t i = 0; i < image->pixelCount; ++i) {
                const int expected = alpha ? image->pixels[i].a : 0;
                alphaError = std::max(alphaError, std::abs(back->pixels[i].a - expected));
            }
            EXPECT_LE(alphaError, alpha ? 24 : 0);
        }
        WriteOptions low;
        low.quality = 30;
        EXPECT_LT(encoded(*image, format, low).size(), encoded(*image, format).size())
            << "the quality reaches the encoder";
    }
}

TEST(Heif, KeepsTheProfileExifAndXmpWithTheOrientationUpright) {
    ASSERT_TRUE(canWrite(FileFormat::Avif));
    auto image = testing::photoImage(32, 24, 8);
    image->metadata.iccProfile.assign(200, 9);
    image->metadata.exif = exifOf(6);
    image->metadata.xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
    Failure why;
    const auto back = decodeBytes(encoded(*image, FileFormat::Avif), &why);
    ASSERT_TRUE(back) << why.reason;
    EXPECT_EQ(back->metadata.iccProfile, image->metadata.iccProfile);
    EXPECT_EQ(back->metadata.exif, exifOf(1)) << "the pixels are written as they are";
    EXPECT_EQ(back->metadata.xmp, image->metadata.xmp);
    EXPECT_EQ(back->metadata.orientation, 1);
    WriteOptions bare;
    bare.metadata = false;
    const auto without = decodeBytes(encoded(*image, FileFormat::Avif, bare), &why);
    ASSERT_TRUE(without) << why.reason;
    EXPECT_TRUE(without->metadata.empty());
}

TEST(Heif, HostileFilesAreRefusedWithAReason) {
    for (const char* name : {"avifenc_alpha.avif", "heifenc.heic"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> file =
            testing::bytesOf(testing::readFile(testing::formatsDataFile(name)));
        EXPECT_TRUE(testing::everyCutRefused(file, 12, file.size()));
        ReadOptions small;
        small.maxPixels = 37 * 23 - 1;
        Failure why;
        EXPECT_FALSE(decodeBytes(file, &why, small));
        EXPECT_EQ(why.reason, "picture too large: 37x23 passes the limit of 850 pixels");
    }
}

TEST(Heif, DamagedFilesAreReadOrRefusedSilently) {
    EXPECT_TRUE(testing::decodesSilently(
        testing::damagedCopies({"avifenc_alpha.avif", "heifenc.heic", "heifenc_alpha.heic"}, 5)));
}

}  // namespace
}  // namespace tesselane
