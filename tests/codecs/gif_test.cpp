// The GIF reader beyond the committed files' pixels (corpus_test.cpp): where the frame goes,
// what is kept, and hostile files, built here byte by byte.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tesselane/codecs/codecs.h"
#include "tests/codecs/formats_fixtures.h"
#include "tests/helpers/temp_dir.h"

namespace tesselane {
namespace {

using testing::decodeBytes;

// GIF's 16-bit fields are little-endian, so the low byte goes first. Only the low 16 bits of v are
// kept, so 65536 would be written as 0.
void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// A GIF of a screen of width x height with a two-colour map and one frame at (left, top) of
// frameWidth x frameHeight, whose image data holds one pixel of index 1 (enough only for a 1x1
// frame); colour 0 is white, 1 black.
std::vector<uint8_t> gifWith(uint32_t width, uint32_t height, uint32_t left, uint32_t top,
                             uint32_t frameWidth, uint32_t frameHeight) {
    // After the signature and screen size come 0x80, a global colour table of 2^(0+1) = 2 entries,
    // then background index 0 and aspect 0. Next are the colours white and black, then 0x2C, which
    // opens the image descriptor.
    std::vector<uint8_t> out = testing::bytesOf("GIF89a");
    put16(out, width);
    put16(out, height);
    out.insert(out.end(), {0x80, 0, 0, 255, 255, 255, 0, 0, 0, 0x2C});
    put16(out, left);
    put16(out, top);
    put16(out, frameWidth);
    put16(out, frameHeight);
    // The bytes are: no local table, minimum code size 2, a 2-byte sub-block, the data, a
    // terminator and the trailer 0x3B. With 3-bit codes packed low bit first, clear 4, 1 and end 5
    // give 0x4C and 0x01.
    out.insert(out.end(), {0, 2, 2, 0x4C, 0x01, 0, 0x3B});  // codes: clear, 1, end
    return out;
}

// A failure is recorded but null is returned, so callers must ASSERT before they use the picture.
std::unique_ptr<Image> readData(const std::string& name) {
    Failure why;
    auto image = readPicture(testing::formatsDataFile(name).c_str(), &why);
    EXPECT_TRUE(image) << name << ": " << why.reason;
    return image;
}

TEST(Gif, TheFirstFrameOnTheScreenWithAlphaWhenItHasATransparentIndex) {
    const struct {
        const char* name;
        int32_t width, height;
        bool alpha;
    } cases[] = {
        {"offset.gif", 20, 15, false},      {"offset_trns.gif", 20, 15, true},
        {"past_screen.gif", 17, 12, false},  // a 10x6 screen enlarged to the frame's end
        {"pillow_trns.gif", 37, 23, true},  {"pillow.gif", 37, 23, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = readData(c.name);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, c.height);
        EXPECT_EQ(image->hasAlpha(), c.alpha);
        // The offset files' frames leave pixel 0 outside them, so it shows what fills the screen
        // around a frame.
        if (c.alpha && image->width == 20) {
            EXPECT_EQ(image->pixels[0].a, 0) << "outside the frame: the transparent index";
        }
    }
    // The screen is 3x2 with the frame at (1,1). Pixel 4 is row 1, column 1 (1 * 3 + 1), and pixel
    // 0 is background index 0.
    const auto single = decodeBytes(gifWith(3, 2, 1, 1, 1, 1), nullptr);
    ASSERT_TRUE(single);
    EXPECT_EQ((std::vector<uint8_t>{single->pixels[0].r, single->pixels[4].r}),
              (std::vector<uint8_t>{255, 0}))
        << "index 0 (white) around the frame, its pixel (index 1, black) in its place";
}

TEST(Gif, KeepsTheXmpPacket) {
    const auto image = readData("xmp.gif");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->metadata.xmp,
              "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta "
              "xmlns:x=\"adobe:ns:meta/\"/><?xpacket end=\"w\"?>");
    // A file with no XMP or other metadata gives empty metadata.
    EXPECT_TRUE(readData("pillow.gif")->metadata.empty());
}

ReadOptions limitedTo(int64_t pixels) {
    ReadOptions options;
    options.maxPixels = pixels;
    return options;
}

// The first 19 bytes are header 6, screen 4, flags 3 and colour table 6. Keeping those and adding
// the trailer gives a file with no image descriptor. The 7-byte header ends inside the screen
// width.
TEST(Gif, HostileFilesAreRefusedWithAReason) {
    std::vector<uint8_t> noFrame = gifWith(1, 1, 0, 0, 1, 1);
    noFrame.resize(19);
    noFrame.push_back(0x3B);
    std::vector<uint8_t> header = testing::bytesOf("GIF89a\x01");
    const struct {
        const char* label;
        std::vector<uint8_t> bytes;
        const char* reason;
        ReadOptions options;
    } cases[] = {
        {"header cut", header, "truncated GIF", {}},
        {"no frame", noFrame, "GIF without a frame", {}},
        {"an empty frame", gifWith(1, 1, 0, 0, 0, 1), "corrupt GIF data (bad frame size)", {}},
        {"a huge screen",
         gifWith(65535, 65535, 0, 0, 1, 1),
         "picture too large: 65535x65535 passes the limit of 2147483647 pixels",
         {}},
        {"a frame far past a small screen",
         gifWith(1, 1, 65535, 65535, 1, 1),
         "picture too large: 65536x65536 passes the limit of 2147483647 pixels",
         {}},
        {"past the caller's limit", gifWith(100, 100, 0, 0, 1, 1),
         "picture too large: 100x100 passes the limit of 9999 pixels", limitedTo(9999)},
        {"more pixels than the data holds", gifWith(2, 2, 0, 0, 2, 2), "corrupt GIF data", {}},
    };
    // A frame at 65535 with side 1 enlarges the screen to 65536 on each side. 65536^2 = 2^32, past
    // the default limit.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Failure why;
        EXPECT_FALSE(decodeBytes(c.bytes, &why, c.options));
        EXPECT_EQ(why.reason.rfind(c.reason, 0), 0u) << why.reason;
    }
    // Every cut before the trailer byte (which the reader never needs).
    const std::vector<uint8_t> file =
        testing::bytesOf(testing::readFile(testing::formatsDataFile("magick_interlaced.gif")));
    // file.size() - 1, so only the cut that drops nothing but the trailer is allowed to succeed.
    EXPECT_TRUE(testing::everyCutRefused(file, 0, file.size() - 1));
}

TEST(Gif, DamagedFilesAreReadOrRefusedSilently) {
    // Every third cut length and every third byte changed, over three files.
    EXPECT_TRUE(testing::decodesSilently(
        testing::damagedCopies({"magick_interlaced.gif", "xmp.gif", "pillow_trns.gif"}, 3)));
}

// GIF can be read but not written. Encoding must refuse with a Refused kind and a reason that
// names the formats this build writes.
TEST(Gif, IsReadNotWritten) {
    EXPECT_TRUE(canRead(FileFormat::Gif));
    EXPECT_FALSE(canWrite(FileFormat::Gif));
    const auto image = testing::photoImage(5, 4, 1);
    std::vector<uint8_t> out;
    Failure why;
    EXPECT_FALSE(encodePicture(*image, FileFormat::Gif, WriteOptions{}, out, &why));
    EXPECT_EQ(why.kind, Failure::Kind::Refused);
    EXPECT_EQ(why.reason.rfind("GIF output needs a codec this build lacks; it writes bmp, png", 0),
              0u)
        << why.reason;
}

}  // namespace
}  // namespace tesselane
