// Pictures read from streams (pipes, FIFOs, standard input): each format's file is read to
// its own end and no further, whatever follows it (another file, endless zeros), and a stream
// that passes every picture within the pixel limit is refused instead of filling memory.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tesselane/codecs/codecs.h"
#include "tests/codecs/formats_fixtures.h"
#include "tests/helpers/bmp_builder.h"
#include "tests/helpers/images.h"
#include "tests/helpers/process.h"
#include "tests/helpers/stream_feeder.h"
#include "tests/helpers/temp_dir.h"

namespace tesselane {
namespace {

using testing::bytesOf;
using testing::decodeBytes;
using testing::encoded;
using testing::StreamFeeder;
using testing::TempDir;

struct Sample {
    std::string label;
    FileFormat format;
    std::vector<uint8_t> bytes;
};

std::vector<uint8_t> dataFile(const std::string& name) {
    return bytesOf(testing::readFile(testing::formatsDataFile(name)));
}

std::vector<uint8_t> bmpsuiteFile(const std::string& name) {
    return bytesOf(testing::readFile(std::string(TESSELANE_BMPSUITE_DIR) + "/g/" + name));
}

// A file of each way the framed formats end: BMP rows and RLE data, PNG chunks (interlaced
// too), baseline, progressive, restart-marked and arithmetic JPEG, simple and extended WebP,
// GIF blocks; those of codecs this build lacks are left out.
std::vector<Sample> framedSamples() {
    const auto image = testing::photoImage(37, 23, 3);
    WriteOptions lossless;
    lossless.lossless = true;
    lossless.keepAlpha = true;
    std::vector<Sample> samples = {
        {"24-bit BMP", FileFormat::Bmp, encoded(*image, FileFormat::Bmp)},
        {"1-bit BMP", FileFormat::Bmp, bmpsuiteFile("pal1.bmp")},
        {"RLE8 BMP", FileFormat::Bmp, bmpsuiteFile("pal8rle.bmp")},
        {"RLE4 BMP", FileFormat::Bmp, bmpsuiteFile("pal4rle.bmp")},
        {"PNG", FileFormat::Png, encoded(*image, FileFormat::Png)},
        {"interlaced PNG", FileFormat::Png, dataFile("rgba8_adam7.png")},
        {"JPEG", FileFormat::Jpeg, encoded(*image, FileFormat::Jpeg)},
        {"progressive JPEG", FileFormat::Jpeg, dataFile("cjpeg_progressive.jpg")},
        {"JPEG with restart markers", FileFormat::Jpeg, dataFile("cjpeg_422_restart.jpg")},
        {"arithmetic JPEG", FileFormat::Jpeg, dataFile("cjpeg_arithmetic.jpg")},
        {"lossy WebP", FileFormat::WebP, encoded(*image, FileFormat::WebP)},
        {"lossless WebP with alpha", FileFormat::WebP, encoded(*image, FileFormat::WebP, lossless)},
        {"extended WebP", FileFormat::WebP, dataFile("cwebp_lossy_alpha.webp")},
        {"GIF", FileFormat::Gif, dataFile("pillow.gif")},
        {"interlaced GIF", FileFormat::Gif, dataFile("magick_interlaced.gif")},
    };
    std::vector<Sample> built;
    for (Sample& sample : samples) {
        if (canRead(sample.format)) built.push_back(std::move(sample));
    }
    return built;
}

// What follows a picture on the stream in these tests: the next file, not the reader's.
std::vector<uint8_t> nextFile() {
    std::vector<uint8_t> next = bytesOf("\xFF\xD9 a next file, say ");
    const std::vector<uint8_t> bmp = encoded(*testing::photoImage(5, 4, 1), FileFormat::Bmp);
    next.insert(next.end(), bmp.begin(), bmp.end());
    return next;
}

// What is left in the stream at fd once its writer is done.
std::vector<uint8_t> rest(int fd) {
    std::vector<uint8_t> bytes;
    uint8_t buffer[4096];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    return bytes;
}

// "" when image is what the file alone decodes to, else what is wrong.
std::string checkPicture(const std::unique_ptr<Image>& image, const Failure& why,
                         const std::vector<uint8_t>& file) {
    Failure alone;
    const auto expected = decodeBytes(file, &alone);
    if (!expected) return "the file alone is not read: " + alone.reason;
    if (!image) return "not read: " + why.reason;
    if (!testing::sameImage(*expected, *image)) return "not the file's picture";
    return "";
}

TEST(ReadStream, EachFramedFileIsReadToItsEndAndTheNextStaysInThePipe) {
    // Through a pipe, which Linux lets the reader look ahead in.
    const std::vector<uint8_t> next = nextFile();
    for (const Sample& sample : framedSamples()) {
        SCOPED_TRACE(sample.label);
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        std::vector<uint8_t> left;
        std::unique_ptr<Image> image;
        Failure why;
        {
            StreamFeeder feeder(ends[1], sample.bytes, next, false);
            image = readPicture(("/proc/self/fd/" + std::to_string(ends[0])).c_str(), &why);
            left = rest(ends[0]);
        }
        close(ends[0]);
        EXPECT_EQ(checkPicture(image, why, sample.bytes), "");
        EXPECT_TRUE(left == next) << left.size() << " bytes left of " << next.size();
    }
}

TEST(ReadStream, StandardInputFromASocketIsReadToTheFileEndToo) {
    // A socket cannot be looked ahead in: JPEG's entropy-coded data is then read in steps too
    // small to pass the file's end.
    TESSELANE_SKIP_WITHOUT_PROCESSES();
    const std::vector<uint8_t> next = nextFile();
    for (const Sample& sample : framedSamples()) {
        SCOPED_TRACE(sample.label);
        const testing::ChildResult child = testing::runInChild([&] {
            // Made in the child, whose ends are then the only ones.
            int ends[2];
            if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return 3;
            StreamFeeder feeder(ends[0], sample.bytes, next, false);
            if (dup2(ends[1], STDIN_FILENO) < 0) return 3;
            close(ends[1]);
            Failure why;
            const auto image = readStandardInput(&why);
            std::printf("%s", checkPicture(image, why, sample.bytes).c_str());
            return rest(STDIN_FILENO) == next ? 0 : 1;
        });
        EXPECT_EQ(child.out, "");
        EXPECT_EQ(child.exitStatus, 0) << "the next file was not left whole";
    }
}

// Reads the picture from a FIFO made in dir and fed head, then zeros for ever, in a child
// whose memory is bounded (but under the sanitizers): "" when check passes, else why not.
testing::ChildResult readBeforeEndlessZeros(
    const TempDir& dir, const std::vector<uint8_t>& head, const ReadOptions& options,
    const std::function<std::string(const std::unique_ptr<Image>&, const Failure&)>& check) {
    const std::string fifo = dir.file("endless");
    unlink(fifo.c_str());
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    return testing::runInChild([&] {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        if (!testing::limitAddressSpaceToHeadroom(size_t{512} << 20)) return 2;
#endif
        StreamFeeder feeder(fifo, head, testing::zeros(), true);
        Failure why;
        const auto image = readPicture(fifo.c_str(), &why, options);
        std::printf("%s", check(image, why).c_str());
        return 0;
    });
}

TEST(ReadStream, FramedFileBeforeEndlessZerosIsReadWithoutThem) {
    TESSELANE_SKIP_WITHOUT_PROCESSES();
    TempDir dir;
    for (const Sample& sample : framedSamples()) {
        SCOPED_TRACE(sample.label);
        const testing::ChildResult child =
            readBeforeEndlessZeros(dir, sample.bytes, {}, [&](const auto& image, const auto& why) {
                return checkPicture(image, why, sample.bytes);
            });
        if (child.exitStatus == 2) GTEST_SKIP() << "the address space limit does not hold here";
        EXPECT_EQ(child.exitStatus, 0);
        EXPECT_EQ(child.out, "");
    }
}

TEST(ReadStream, EndlessStreamsPastEveryPictureWithinTheLimitAreRefused) {
    TESSELANE_SKIP_WITHOUT_PROCESSES();
    TempDir dir;
    // Headers of a 1x1 picture whose pixels lie 4 GB on, and of one far past the limit.
    testing::BmpFields far;
    far.pixelData = {0, 0, 0, 0};
    far.offBits = 0xFFFFFF00u;
    far.fileSize = 0xFFFFFF04u;
    // RLE data with neither a file size nor an image size: read to the stream's end.
    testing::BmpFields unsized;
    unsized.bitCount = 8;
    unsized.compression = 1;
    unsized.colourTable = {Pixel{0, 0, 0, 0}};
    unsized.pixelData = {0, 1};
    unsized.fileSize = 0;
    testing::BmpFields huge;
    huge.width = 30000;
    huge.height = 30000;
    huge.fileSize = 0;
    const std::string tooLong =
        "more bytes than any picture within the limit of 1000 pixels takes (67124864 at most)";
    struct Case {
        std::string label;
        FileFormat format;
        std::vector<uint8_t> head;
        std::string reason;
    };
    std::vector<Case> cases = {
        {"BMP of a huge picture", FileFormat::Bmp, testing::buildBmp(huge),
         "picture too large: 30000x30000 passes the limit of 1000 pixels"},
        {"BMP whose pixels lie far on", FileFormat::Bmp, testing::buildBmp(far), tooLong},
        {"RLE BMP without sizes", FileFormat::Bmp, testing::buildBmp(unsized), tooLong},
        // Formats read to the stream's end: the zeros pass the cap.
        {"TIFF", FileFormat::Tiff, dataFile("pillow_rgb_raw.tif"), tooLong},
        {"AVIF", FileFormat::Avif, dataFile("avifenc.avif"), tooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (!canRead(c.format)) continue;
        ReadOptions options;
        options.maxPixels = 1000;
        const testing::ChildResult child =
            readBeforeEndlessZeros(dir, c.head, options, [&](const auto& image, const auto& why) {
                if (image) return std::string("read");
                return why.reason == c.reason ? std::string() : "refused: " + why.reason;
            });
        if (child.exitStatus == 2) GTEST_SKIP() << "the address space limit does not hold here";
        EXPECT_EQ(child.exitStatus, 0);
        EXPECT_EQ(child.out, "");
    }
}

TEST(ReadStream, FilesThatEndEarlyAreRefusedAsFromMemory) {
    // Cut files, and files whose structure is broken, give the decoder's reason.
    for (const Sample& sample : framedSamples()) {
        SCOPED_TRACE(sample.label);
        for (const size_t keep : {size_t{13}, sample.bytes.size() / 2, sample.bytes.size() - 1}) {
            std::vector<uint8_t> cut(sample.bytes.begin(),
                                     sample.bytes.begin() + static_cast<ptrdiff_t>(keep));
            int ends[2];
            ASSERT_EQ(pipe(ends), 0);
            Failure fromPipe;
            std::unique_ptr<Image> image;
            {
                StreamFeeder feeder(ends[1], cut, {}, false);
                image =
                    readPicture(("/proc/self/fd/" + std::to_string(ends[0])).c_str(), &fromPipe);
            }
            close(ends[0]);
            Failure fromMemory;
            const auto expected = decodeBytes(cut, &fromMemory);
            EXPECT_EQ(image != nullptr, expected != nullptr) << keep;
            EXPECT_EQ(fromPipe.reason, fromMemory.reason) << keep;
        }
    }
}

}  // namespace
}  // namespace tesselane
