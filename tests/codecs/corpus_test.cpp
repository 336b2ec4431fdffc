// Files other programs wrote, and PNG files of every kind, each against what it must decode
// to: Pillow's decode for PNG, JPEG, GIF and TIFF, libwebp's own (dwebp) for WebP, libheif's
// (heif-convert) for HEIF and AVIF, libtiff's for CMYK TIFF, 16-bit samples rounded to the
// nearest 8-bit value, alpha 0 for files without alpha. The files and their expected pixels
// come from tests/data/formats/make.py; the files of a format this build does not read are
// passed over.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tesselane/codecs/codecs.h"
#include "tests/codecs/formats_fixtures.h"
#include "tests/helpers/temp_dir.h"

namespace tesselane {
namespace {

using testing::formatsDataFile;

struct Expected {
    std::string name;
    int32_t width = 0;
    int32_t height = 0;
    bool alpha = false;
    std::string hash;
};

std::vector<Expected> expectations() {
    std::vector<Expected> all;
    std::ifstream in(formatsDataFile("expected.txt"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        Expected e;
        std::string alpha;
        fields >> e.name >> e.width >> e.height >> alpha >> e.hash;
        e.alpha = alpha == "alpha";
        all.push_back(e);
    }
    return all;
}

void expectDecoded(const std::unique_ptr<Image>& image, const Failure& why, const Expected& e) {
    ASSERT_TRUE(image) << why.reason;
    EXPECT_EQ(image->width, e.width);
    EXPECT_EQ(image->height, e.height);
    EXPECT_EQ(image->bitmap.bitDepth, e.alpha ? 32 : 24);
    EXPECT_EQ(testing::pixelHash(*image), e.hash) << "pixels differ from the expected decode";
}

TEST(FormatsCorpus, EveryFileDecodesAsItsReferenceDoesFromAPathAndFromMemory) {
    const std::vector<Expected> all = expectations();
    ASSERT_GE(all.size(), 70u) << "tests/data/formats/expected.txt is missing or short";
    for (const Expected& e : all) {
        SCOPED_TRACE(e.name);
        const std::string path = formatsDataFile(e.name);
        const std::vector<uint8_t> bytes = testing::bytesOf(testing::readFile(path));
        const std::optional<FileFormat> format = sniffFormat(bytes.data(), bytes.size());
        ASSERT_TRUE(format.has_value());
        if (!canRead(*format)) continue;
        Failure why;
        expectDecoded(readPicture(path.c_str(), &why), why, e);
        expectDecoded(testing::decodeBytes(bytes, &why), why, e);
    }
}

TEST(FormatsCorpus, ResolutionComesFromTheDensityOrPhysicalSize) {
    const struct {
        const char* name;
        int32_t pixelsPerMeter;
    } cases[] = {
        {"pillow_dpi.jpg", 11811},     // 300 dpi
        {"gm.jpg", 2835},              // 72 dpi
        {"cjpeg_baseline.jpg", 3780},  // density 1:1 with no unit: the default
        {"pillow_rgba.png", 3780},     // no pHYs
        {"cwebp_lossy.webp", 3780},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Failure why;
        const auto image = readPicture(formatsDataFile(c.name).c_str(), &why);
        ASSERT_TRUE(image) << why.reason;
        EXPECT_EQ(image->bitmap.xPixelsPerMeter, c.pixelsPerMeter);
        EXPECT_EQ(image->bitmap.yPixelsPerMeter, c.pixelsPerMeter);
    }
}

}  // namespace
}  // namespace tesselane
