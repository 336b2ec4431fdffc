// What the tool does with what a file says beside its pixels: a phone photo turned upright
// by its EXIF orientation (or not, with --no-orient), the ICC profile, EXIF and XMP kept in
// the output (or not, with --strip), and --to-srgb refusing a profile it cannot use.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tesselane/codecs/codecs.h"
#include "tesselane/codecs/metadata.h"
#include "tesselane/geometry/turn.h"
#include "tests/helpers/images.h"
#include "tests/helpers/process.h"
#include "tests/tools/tool_fixture.h"

namespace tesselane {
namespace {

using ToolMetadata = testing::ToolTest;

std::vector<uint8_t> exifWithOrientation(uint8_t orientation) {
    return {'I', 'I', '*', 0, 8, 0,           0, 0, 1, 0, 0x12, 0x01, 3,
            0,   1,   0,   0, 0, orientation, 0, 0, 0, 0, 0,    0,    0};
}

TEST_F(ToolMetadata, PhonePhotosComeOutUprightWithTheirMetadata) {
    // A JPEG stored sideways (orientation 6: turn 90 clockwise to show), with a profile and
    // XMP; the tool's PNG output is compared with the library's reading of the same JPEG.
    auto stored = testing::randomImage(12, 7, 21);
    stored->metadata.exif = exifWithOrientation(6);
    stored->metadata.orientation = 6;
    stored->metadata.iccProfile = std::vector<uint8_t>(150, 0x5A);
    stored->metadata.xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
    const std::string photo = dir_.file("photo.jpg");
    Failure why;
    ASSERT_TRUE(writePicture(*stored, photo.c_str(), FileFormat::Jpeg, {}, &why)) << why.reason;
    const auto asRead = readPicture(photo.c_str(), &why);
    ASSERT_TRUE(asRead) << why.reason;
    ASSERT_EQ(asRead->metadata.orientation, 6);
    const auto upright = tryAutoOrient(*asRead, &why);
    ASSERT_TRUE(upright);

    const struct {
        std::vector<std::string> options;
        const Image* expected;
        int32_t orientation;
        bool metadata;
    } cases[] = {
        {{}, upright.get(), 1, true},
        {{"--no-orient"}, asRead.get(), 6, true},
        {{"--strip"}, upright.get(), 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "default" : c.options[0]);
        std::vector<std::string> args = c.options;
        const std::string out = dir_.file("out.png");
        args.insert(args.end(), {"negate", photo, out});
        const testing::ChildResult run = testing::runTool(args);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        const auto written = readPicture(out.c_str(), &why);
        ASSERT_TRUE(written) << why.reason;
        auto expected = std::make_unique<Image>(*c.expected);
        for (int32_t i = 0; i < expected->pixelCount; ++i) {
            Pixel& p = expected->pixels[i];
            p = Pixel{static_cast<uint8_t>(255 - p.r), static_cast<uint8_t>(255 - p.g),
                      static_cast<uint8_t>(255 - p.b), 0};
        }
        EXPECT_TRUE(testing::sameImage(*expected, *written));
        EXPECT_EQ(written->metadata.orientation, c.metadata ? c.orientation : 1);
        EXPECT_EQ(exifOrientation(written->metadata.exif), c.metadata ? c.orientation : 1);
        EXPECT_EQ(written->metadata.iccProfile.empty(), !c.metadata);
        EXPECT_EQ(written->metadata.xmp.empty(), !c.metadata);
    }

    // --to-srgb with a profile Little CMS cannot read fails the file and says why.
    const testing::ChildResult refused =
        testing::runTool({"--to-srgb", "negate", photo, dir_.file("srgb.png")});
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_NE(refused.err.find("--to-srgb: "), std::string::npos) << refused.err;
}

}  // namespace
}  // namespace tesselane
