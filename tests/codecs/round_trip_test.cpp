// Pictures written and read back: lossless formats give back every byte, lossy ones stay
// close and decode as the codec's own tools decode them; alpha is written only when asked.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tesselane/codecs/codecs.h"
#include "tests/codecs/formats_fixtures.h"
#include "tests/helpers/images.h"
#include "tests/helpers/process.h"
#include "tests/helpers/temp_dir.h"

namespace tesselane {
namespace {

using testing::decodeBytes;
using testing::encoded;

std::unique_ptr<Image> roundTrip(const Image& image, FileFormat format,
                                 const WriteOptions& options) {
    Failure why;
    auto read = decodeBytes(encoded(image, format, options), &why);
    EXPECT_TRUE(read) << why.reason;
    return read;
}

// The picture with alpha 0 everywhere, as a file without alpha reads.
std::unique_ptr<Image> withoutAlpha(const Image& image) {
    auto copy = std::make_unique<Image>(image);
    for (int32_t i = 0; i < copy->pixelCount; ++i) copy->pixels[i].a = 0;
    return copy;
}

WriteOptions options(bool lossless, bool keepAlpha, int quality = 90) {
    WriteOptions o;
    o.lossless = lossless;
    o.keepAlpha = keepAlpha;
    o.quality = quality;
    return o;
}

TEST(RoundTrip, LosslessFormatsGiveBackEveryByteAndAlphaOnlyWhenAsked) {
    const struct {
        FileFormat format;
        bool keepAlpha;
    } cases[] = {
        {FileFormat::Png, true},   {FileFormat::Png, false}, {FileFormat::WebP, true},
        {FileFormat::WebP, false}, {FileFormat::Bmp, true},  // BMP has no alpha to keep
    };
    for (const auto& [w, h] : testing::awkwardSizes()) {
        // Random bytes: alpha 0 under many colours, which lossless WebP must keep too; alpha
        // that means something, as a file with alpha gives it.
        const auto image = testing::randomImage(w, h, static_cast<uint32_t>(w * 100 + h));
        image->bitmap.bitDepth = 32;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(formatName(c.format)) + (c.keepAlpha ? " with alpha" : "") +
                         " " + std::to_string(w) + "x" + std::to_string(h));
            const auto read = roundTrip(*image, c.format, options(true, c.keepAlpha));
            ASSERT_TRUE(read);
            const bool alpha = c.keepAlpha && c.format != FileFormat::Bmp;
            EXPECT_TRUE(testing::sameImage(alpha ? *image : *withoutAlpha(*image), *read));
            EXPECT_EQ(read->bitmap.bitDepth, alpha ? 32 : 24);
        }
    }
}

TEST(RoundTrip, AlphaAskedOfAPictureWithoutAlphaIsOpaque) {
    // Alpha 0 that no file with alpha gave (a 24-bit BMP's, a JPEG's) is no transparency: PNG
    // writes an alpha channel of 255, WebP an opaque picture.
    const auto image = testing::randomImage(7, 5, 3);
    ASSERT_FALSE(image->hasAlpha());
    for (const FileFormat format : {FileFormat::Png, FileFormat::WebP}) {
        SCOPED_TRACE(formatName(format));
        const auto read = roundTrip(*image, format, options(true, true));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->hasAlpha(), format == FileFormat::Png);
        auto expected = std::make_unique<Image>(*image);
        for (int32_t i = 0; i < expected->pixelCount; ++i) {
            expected->pixels[i].a = format == FileFormat::Png ? 255 : 0;
        }
        EXPECT_TRUE(testing::sameImage(*expected, *read));
    }
}

TEST(RoundTrip, PngOfManySegmentsIsTheSameFileForEveryThreadCount) {
    // The image data is deflated in segments of about 1 MiB of filtered rows, each starting
    // from the 32 KiB before it: pictures of several segments, with wide rows (a few rows of
    // dictionary) and with rows of 4 bytes (thousands of rows of dictionary), and a photo-like
    // one, where matches across the segments' borders matter.
    const std::unique_ptr<Image> pictures[] = {
        testing::randomImage(600, 600, 5),
        testing::randomImage(1, 400000, 6),
        testing::photoImage(800, 700, 7),
    };
    for (const auto& image : pictures) {
        image->bitmap.bitDepth = 32;
        for (const bool keepAlpha : {false, true}) {
            SCOPED_TRACE(std::to_string(image->width) + "x" + std::to_string(image->height) +
                         (keepAlpha ? " with alpha" : ""));
            WriteOptions one = options(true, keepAlpha);
            const std::vector<uint8_t> file = encoded(*image, FileFormat::Png, one);
            for (const int32_t count : {2, 7}) {
                WriteOptions several = one;
                several.threads = Threads{count};
                EXPECT_TRUE(encoded(*image, FileFormat::Png, several) == file) << count;
            }
            Failure why;
            const auto read = decodeBytes(file, &why);
            ASSERT_TRUE(read) << why.reason;
            EXPECT_TRUE(testing::sameImage(keepAlpha ? *image : *withoutAlpha(*image), *read));
        }
    }
}

TEST(RoundTrip, LossyFormatsStayCloseAndKeepAlphaExactlyWhenAsked) {
    const auto image = testing::photoImage(123, 77, 1);
    image->bitmap.bitDepth = 32;
    const struct {
        FileFormat format;
        bool keepAlpha;
        // Bounds on the colour error at quality 90; the largest errors are at the hard edge,
        // where the colour was subsampled.
        int largest;
        double mean;
    } cases[] = {
        {FileFormat::Jpeg, false, 100, 3.0},
        {FileFormat::Jpeg, true, 100, 3.0},  // nothing to keep: JPEG has no alpha
        {FileFormat::WebP, false, 110, 3.0},
        {FileFormat::WebP, true, 110, 3.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(formatName(c.format)) + (c.keepAlpha ? " with alpha" : ""));
        const auto read = roundTrip(*image, c.format, options(false, c.keepAlpha));
        ASSERT_TRUE(read);
        ASSERT_EQ(read->width, image->width);
        ASSERT_EQ(read->height, image->height);
        const testing::ColourDifference difference = testing::colourDifference(*image, *read);
        EXPECT_LE(difference.largest, c.largest);
        EXPECT_LE(difference.mean, c.mean);
        const bool alpha = c.keepAlpha && c.format == FileFormat::WebP;
        for (int32_t i = 0; i < image->pixelCount; ++i) {
            ASSERT_EQ(read->pixels[i].a, alpha ? image->pixels[i].a : 0) << "pixel " << i;
        }
    }
}

TEST(RoundTrip, QualityTradesSizeForFidelity) {
    const auto image = testing::photoImage(160, 90, 2);
    for (const FileFormat format : {FileFormat::Jpeg, FileFormat::WebP}) {
        SCOPED_TRACE(formatName(format));
        const std::vector<uint8_t> low = encoded(*image, format, options(false, false, 20));
        const std::vector<uint8_t> high = encoded(*image, format, options(false, false, 95));
        EXPECT_LT(low.size(), high.size());
        Failure why;
        const auto lowRead = decodeBytes(low, &why);
        const auto highRead = decodeBytes(high, &why);
        ASSERT_TRUE(lowRead && highRead) << why.reason;
        EXPECT_LT(testing::colourDifference(*image, *highRead).mean,
                  testing::colourDifference(*image, *lowRead).mean);
        // Out-of-range qualities are clamped to 1..100.
        EXPECT_EQ(encoded(*image, format, options(false, false, 0)),
                  encoded(*image, format, options(false, false, 1)));
        EXPECT_EQ(encoded(*image, format, options(false, false, 1000)),
                  encoded(*image, format, options(false, false, 100)));
    }
}

TEST(RoundTrip, ResolutionTravelsWithPngAndJpeg) {
    auto image = testing::photoImage(8, 8, 3);
    const struct {
        int32_t pixelsPerMeter;
        int32_t png;
        int32_t jpeg;  // through whole dots per inch
    } cases[] = {
        {11811, 11811, 11811},  // 300 dpi
        {3780, 3780, 3780},     // 96 dpi
        {5000, 5000, 5000},     // 127 dpi
        {1234, 1234, 1220},     // 31.3 dpi: 31
        {0, 3780, 3780},        // none: the default
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pixelsPerMeter);
        image->bitmap.xPixelsPerMeter = c.pixelsPerMeter;
        image->bitmap.yPixelsPerMeter = c.pixelsPerMeter;
        const auto png = roundTrip(*image, FileFormat::Png, {});
        const auto jpeg = roundTrip(*image, FileFormat::Jpeg, {});
        ASSERT_TRUE(png && jpeg);
        EXPECT_EQ(png->bitmap.xPixelsPerMeter, c.png);
        EXPECT_EQ(jpeg->bitmap.yPixelsPerMeter, c.jpeg);
    }
}

// The picture as a binary PPM, for the codecs' own tools.
std::string ppmOf(const Image& image) {
    std::string ppm =
        "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    for (int32_t i = 0; i < image.pixelCount; ++i) {
        ppm += static_cast<char>(image.pixels[i].r);
        ppm += static_cast<char>(image.pixels[i].g);
        ppm += static_cast<char>(image.pixels[i].b);
    }
    return ppm;
}

// The RGB samples of a binary PPM or RGB_ALPHA PAM file as a picture; alpha 0 for PPM.
std::unique_ptr<Image> readNetpbm(const std::string& bytes) {
    size_t at = 0;
    const auto word = [&] {
        while (at < bytes.size() && isspace(static_cast<unsigned char>(bytes[at]))) ++at;
        const size_t start = at;
        while (at < bytes.size() && !isspace(static_cast<unsigned char>(bytes[at]))) ++at;
        return bytes.substr(start, at - start);
    };
    const std::string magic = word();
    int32_t width = 0;
    int32_t height = 0;
    int channels = 3;
    if (magic == "P6") {
        width = std::stoi(word());
        height = std::stoi(word());
        word();  // maximum value
    } else if (magic == "P7") {
        for (std::string key = word(); key != "ENDHDR" && !key.empty(); key = word()) {
            const std::string value = key == "TUPLTYPE" ? word() : word();
            if (key == "WIDTH") width = std::stoi(value);
            if (key == "HEIGHT") height = std::stoi(value);
            if (key == "DEPTH") channels = std::stoi(value);
        }
    } else {
        return nullptr;
    }
    ++at;  // the one white-space character before the samples
    if (width < 1 || height < 1 ||
        bytes.size() - at != static_cast<size_t>(width) * height * channels) {
        return nullptr;
    }
    auto image = std::make_unique<Image>(width, height);
    for (int32_t i = 0; i < image->pixelCount; ++i) {
        const auto sample = [&](int c) {
            return static_cast<uint8_t>(bytes[at + i * channels + c]);
        };
        image->pixels[i] =
            Pixel{sample(0), sample(1), sample(2), channels == 4 ? sample(3) : uint8_t{0}};
    }
    return image;
}

// Runs a codec tool in dir on the file named input and reads the netpbm file it writes.
std::unique_ptr<Image> decodedBy(const testing::TempDir& dir, const std::string& program,
                                 const std::vector<std::string>& args) {
    const testing::ChildResult run = testing::runProgram(testing::programPath(program), args);
    EXPECT_EQ(run.exitStatus, 0) << program << ": " << run.err;
    return readNetpbm(testing::readFile(dir.file("decoded")));
}

TEST(RoundTrip, JpegIsWhatCjpegWritesAndDecodesAsDjpegDoes) {
    if (testing::programPath("cjpeg").empty() || testing::programPath("djpeg").empty()) {
        GTEST_SKIP() << "cjpeg and djpeg not installed (apt-get install libjpeg-turbo-progs)";
    }
    testing::TempDir dir;
    const auto image = testing::photoImage(77, 45, 4);
    ASSERT_TRUE(testing::writeFile(dir.file("in.ppm"), ppmOf(*image)));
    // Same settings as cjpeg's defaults at quality 90 (4:2:0, integer DCT, standard Huffman
    // tables): the same coded picture; only the JFIF density fields may differ.
    const testing::ChildResult cjpeg = testing::runProgram(
        testing::programPath("cjpeg"),
        {"-quality", "90", "-outfile", dir.file("cjpeg.jpg"), dir.file("in.ppm")});
    ASSERT_EQ(cjpeg.exitStatus, 0) << cjpeg.err;
    Failure why;
    const auto fromCjpeg =
        decodeBytes(testing::bytesOf(testing::readFile(dir.file("cjpeg.jpg"))), &why);
    const std::vector<uint8_t> ours = encoded(*image, FileFormat::Jpeg);
    const auto fromOurs = decodeBytes(ours, &why);
    ASSERT_TRUE(fromCjpeg && fromOurs) << why.reason;
    EXPECT_TRUE(testing::sameImage(*fromCjpeg, *fromOurs));
    // And djpeg (libjpeg-turbo's own decoder, its defaults) reads our file as we do.
    ASSERT_TRUE(testing::writeFile(dir.file("ours.jpg"), std::string(ours.begin(), ours.end())));
    const auto byDjpeg =
        decodedBy(dir, "djpeg", {"-pnm", "-outfile", dir.file("decoded"), dir.file("ours.jpg")});
    ASSERT_TRUE(byDjpeg);
    EXPECT_TRUE(testing::sameImage(*byDjpeg, *fromOurs));
}

TEST(RoundTrip, WebpDecodesAsDwebpDoes) {
    if (testing::programPath("dwebp").empty())
        GTEST_SKIP() << "dwebp not installed (apt-get install webp)";
    testing::TempDir dir;
    const auto image = testing::photoImage(77, 45, 5);
    image->bitmap.bitDepth = 32;
    for (const bool keepAlpha : {false, true}) {
        SCOPED_TRACE(keepAlpha ? "with alpha" : "without alpha");
        const std::vector<uint8_t> ours =
            encoded(*image, FileFormat::WebP, options(false, keepAlpha));
        ASSERT_TRUE(
            testing::writeFile(dir.file("ours.webp"), std::string(ours.begin(), ours.end())));
        auto byDwebp = decodedBy(
            dir, "dwebp", {"-quiet", dir.file("ours.webp"), "-pam", "-o", dir.file("decoded")});
        ASSERT_TRUE(byDwebp);
        if (!keepAlpha) byDwebp = withoutAlpha(*byDwebp);
        Failure why;
        const auto read = decodeBytes(ours, &why);
        ASSERT_TRUE(read) << why.reason;
        EXPECT_TRUE(testing::sameImage(*byDwebp, *read));
    }
}

}  // namespace
}  // namespace tesselane

namespace tesselane {
namespace {

// An EXIF block (big-endian TIFF structure) whose first directory holds an orientation.
std::vector<uint8_t> exifWithOrientation(uint8_t orientation) {
    return {'M', 'M', 0, '*', 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1,
            0, orientation, 0, 0, 0, 0, 0, 0, 0, 0};
}

// The ICC profile, EXIF and XMP go into every format that carries them and come back as they
// were, the EXIF orientation made the picture's own; WriteOptions::metadata false writes none.
TEST(RoundTrip, MetadataKeptByEveryFormatThatCarriesIt) {
    auto image = testing::randomImage(9, 7, 5);
    std::vector<uint8_t> profile(300);
    for (size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<uint8_t>(i * 7);
    image->metadata.iccProfile = profile;
    image->metadata.exif = exifWithOrientation(6);
    image->metadata.xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
    for (const FileFormat format : {FileFormat::Png, FileFormat::Jpeg, FileFormat::WebP}) {
        SCOPED_TRACE(formatName(format));
        for (const int32_t orientation : {6, 1}) {
            image->metadata.orientation = orientation;
            auto read = roundTrip(*image, format, options(false, false));
            ASSERT_TRUE(read);
            EXPECT_EQ(read->metadata.iccProfile, profile);
            EXPECT_EQ(read->metadata.exif, exifWithOrientation(static_cast<uint8_t>(orientation)));
            EXPECT_EQ(read->metadata.orientation, orientation);
            EXPECT_EQ(read->metadata.xmp, image->metadata.xmp);
        }
        WriteOptions none = options(false, false);
        none.metadata = false;
        auto bare = roundTrip(*image, format, none);
        ASSERT_TRUE(bare);
        EXPECT_TRUE(bare->metadata.empty());
        EXPECT_EQ(bare->metadata.orientation, 1);
    }
    // A file written without metadata is the file written before metadata was kept.
    auto plain = testing::randomImage(9, 7, 5);
    for (const FileFormat format : {FileFormat::Png, FileFormat::Jpeg, FileFormat::WebP}) {
        WriteOptions none = options(false, false);
        none.metadata = false;
        EXPECT_EQ(encoded(*plain, format, options(false, false)), encoded(*plain, format, none));
    }
}

}  // namespace
}  // namespace tesselane
