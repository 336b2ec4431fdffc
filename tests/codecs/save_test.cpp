/*
 * Tests that saving an Image writes a BMP file. It checks the exact header and the bottom-up,
 * padded 24-bit rows. It checks that the streamed file equals what encodeBmp builds in memory at
 * every size and thread count. It also checks that a save replaces the target whole, applies the
 * umask, and on any failure answers false and leaves the directory as it was. Cases that change
 * process-wide limits or drop privileges run through runInChild, so the test process keeps its own
 * rights and limits. u32 and u16 read header fields back out of the written bytes.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tesselane/codecs/bmp.h"
#include "tesselane/core/image.h"
#include "tesselane/support/platform.h"
#include "tests/helpers/images.h"
#include "tests/helpers/process.h"
#include "tests/helpers/temp_dir.h"
#include "tests/helpers/variants.h"

namespace tesselane {
namespace {

using testing::readFile;
using testing::TempDir;

// Reads four bytes at `at` as a little-endian value. Each char goes through uint8_t first, so a
// byte of 0x80 or more is not sign-extended over the higher bits. The caller must keep at + 3
// inside the string.
uint32_t u32(const std::string& bytes, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}

// Two-byte little-endian read, widened to uint32_t so both readers compare against the same table
// column.
uint32_t u16(const std::string& bytes, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8;
}

TEST(Save, WritesBottomUp24BitRowsPaddedToFourBytes) {
    // 2x2: top row (1,2,3,4) (5,6,7,8), bottom row (9,10,11,12) (13,14,15,16). Each row is
    // 6 bytes of B, G, R and 2 bytes of padding; the bottom row comes first; alpha is dropped.
    Image image(2, 2);
    image.pixelAt(0, 0) = Pixel{1, 2, 3, 4};
    image.pixelAt(1, 0) = Pixel{5, 6, 7, 8};
    image.pixelAt(0, 1) = Pixel{9, 10, 11, 12};
    image.pixelAt(1, 1) = Pixel{13, 14, 15, 16};
    TempDir dir;
    ASSERT_TRUE(image.save(dir.file("out.bmp").c_str()));
    const std::string file = readFile(dir.file("out.bmp"));
    // 70 is the 54-byte header plus 2 rows of 8 bytes: 2 pixels x 3 bytes = 6, rounded up to a
    // multiple of 4.
    ASSERT_EQ(file.size(), 70u);
    // bmpFileOf is the helpers' reference encoding. The field-by-field checks below pin the same
    // bytes down independently of it.
    EXPECT_EQ(file, testing::bmpFileOf(image));

    // One row per header field: its name for the failure message, its byte offset, the value
    // expected, and whether it is four bytes (wide) or two. biSizeImage is 16 because of the two
    // 8-byte rows.
    const struct {
        const char* field;
        size_t offset;
        uint32_t value;
        bool wide;
    } header[] = {
        {"bfType", 0, 0x4D42, false},
        {"bfSize", 2, 70, true},
        {"bfReserved", 6, 0, true},
        {"bfOffBits", 10, 54, true},
        {"biSize", 14, 40, true},
        {"biWidth", 18, 2, true},
        {"biHeight", 22, 2, true},
        {"biPlanes", 26, 1, false},
        {"biBitCount", 28, 24, false},
        {"biCompression", 30, 0, true},
        {"biSizeImage", 34, 16, true},
        {"biXPelsPerMeter", 38, 3780, true},
        {"biYPelsPerMeter", 42, 3780, true},
        {"biClrUsed", 46, 0, true},
        {"biClrImportant", 50, 0, true},
    };
    for (const auto& f : header) {
        // Reads with u32 or u16 according to wide, and streams the field name so a failure says
        // which field differs.
        EXPECT_EQ(f.wide ? u32(file, f.offset) : u16(file, f.offset), f.value) << f.field;
    }
    // The bottom row comes first, each pixel as B, G, R. Pixel{9, 10, 11, 12} has r = 9, g = 10, b
    // = 11, so it is stored as 11, 10, 9 and its alpha 12 is not written. Two zero bytes end each
    // row.
    const std::vector<uint8_t> rows = {11, 10, 9, 15, 14, 13, 0, 0, 3, 2, 1, 7, 6, 5, 0, 0};
    EXPECT_EQ(file.substr(54), std::string(rows.begin(), rows.end()));
    // Saving leaves the bitmap's bit depth at 24.
    EXPECT_EQ(image.bitmap.bitDepth, 24);
}

TEST(Save, StreamedFileEqualsTheEncodingAcrossBlockBoundaries) {
    // Rows of 3 x width bytes with padding 1, 2 and 3, a picture of several 1 MiB blocks, and a
    // single row longer than a block; rows packed by every variant.
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{5, 3}, std::pair{701, 599},
                               std::pair{350001, 1}, std::pair{2, 200003}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        // Seeding with w + h gives each size its own repeatable picture.
        auto image = testing::randomImage(w, h, static_cast<uint32_t>(w + h));
        const std::string expected = testing::bmpFileOf(*image);
        // Both routes must give the reference bytes for each thread variant: the file written by
        // save and the vector filled by encodeBmp. EXPECT_TRUE on == keeps a mismatch from
        // printing both multi-megabyte strings.
        testing::forEachVariant([&](Threads threads) {
            TempDir dir;
            ASSERT_TRUE(image->save(dir.file("out.bmp").c_str(), nullptr, threads));
            EXPECT_TRUE(readFile(dir.file("out.bmp")) == expected);
            std::vector<uint8_t> bytes;
            ASSERT_TRUE(encodeBmp(image->pixels.get(), image->bitmap, bytes, nullptr, threads));
            EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == expected);
        });
    }
}

TEST(Save, LargeFileIsTheSameAtEveryThreadCount) {
    // Rows with padding, 25 MB: many blocks packed while earlier ones are written, and several
    // stretches handed to the device before the end.
    auto image = testing::randomImage(3001, 2801, 9);
    const std::string expected = testing::bmpFileOf(*image);
    // Keeps the test meaningful: the file must be longer than three write-back stretches, or no
    // stretch would be handed on before the end.
    ASSERT_GT(expected.size(), 3 * platform::FileSink::kWriteBackStretch);
    // One directory and path serve every thread count, so each save also replaces the previous
    // run's file.
    TempDir dir;
    for (const int32_t threads : {1, 2, 3}) {
        SCOPED_TRACE(threads);
        ASSERT_TRUE(image->save(dir.file("out.bmp").c_str(), nullptr, Threads{threads}));
        EXPECT_TRUE(readFile(dir.file("out.bmp")) == expected);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(
            encodeBmp(image->pixels.get(), image->bitmap, bytes, nullptr, Threads{threads}));
        EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == expected);
    }
}

TEST(Save, BlankImageIsAllWhite) {
    Image image(3, 1);
    TempDir dir;
    ASSERT_TRUE(image.save(dir.file("white.bmp").c_str()));
    // 3 white pixels make 9 bytes of 0xFF, and 3 zero bytes pad the row to 12.
    EXPECT_EQ(readFile(dir.file("white.bmp")).substr(54),
              std::string(9, '\xFF') + '\0' + '\0' + '\0');
}

TEST(Save, KeepsTheResolutionOfTheBitmap) {
    Image image(1, 1);
    image.bitmap.xPixelsPerMeter = 2835;
    // A negative resolution is written as its 32-bit two's complement, so the value passes through
    // unclamped.
    image.bitmap.yPixelsPerMeter = -7;
    TempDir dir;
    ASSERT_TRUE(image.save(dir.file("out.bmp").c_str()));
    const std::string file = readFile(dir.file("out.bmp"));
    EXPECT_EQ(u32(file, 38), 2835u);
    EXPECT_EQ(u32(file, 42), static_cast<uint32_t>(-7));
}

TEST(Save, ReplacesAnEarlierFileCompletelyAndLeavesNoTemporaries) {
    TempDir dir;
    const std::string path = dir.file("out.bmp");
    // 100000 bytes is far longer than the new 62-byte file. Any tail of the old contents left
    // behind would make the comparison below fail.
    ASSERT_TRUE(testing::writeFile(path, std::string(100000, 'x')));
    Image image(2, 1);
    ASSERT_TRUE(image.save(path.c_str()));
    EXPECT_EQ(readFile(path), testing::bmpFileOf(image));
    // Only the target remains, so no temporary file is left beside it.
    EXPECT_EQ(testing::listDirectory(dir.path()), std::vector<std::string>{"out.bmp"});
}

TEST(Save, NewFileTakesThePermissionsTheUmaskAllows) {
    // The umask is set before the file is created and restored right after the save.
    const mode_t mask = umask(022);
    TempDir dir;
    Image image(1, 1);
    ASSERT_TRUE(image.save(dir.file("out.bmp").c_str()));
    umask(mask);
    struct stat info {};
    ASSERT_EQ(stat(dir.file("out.bmp").c_str(), &info), 0);
    // 0644 is what 0666 gives once the umask's 022 bits are removed.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST(Save, FailureReturnsFalseAndLeavesTheDirectoryAsItWas) {
    TempDir dir;
    const std::string earlier = dir.file("earlier.bmp");
    ASSERT_TRUE(testing::writeFile(earlier, "earlier contents"));
    // A real directory, so one case can name a directory as the save path.
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
    Image image(4, 4);
    const struct {
        const char* what;
        std::string path;
    } cases[] = {
        {"a path through a missing directory", dir.file("missing/out.bmp")},
        {"a path that is a directory", dir.file("folder")},
        {"an empty path", ""},
    };
    // Each bad path must answer false. The directory must keep exactly its two entries, and
    // nothing may appear inside folder.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(image.save(c.path.c_str()));
        EXPECT_EQ(testing::listDirectory(dir.path()),
                  (std::vector<std::string>{"earlier.bmp", "folder"}));
        EXPECT_TRUE(testing::listDirectory(dir.file("folder")).empty());
    }
    // A null path is refused as well.
    EXPECT_FALSE(image.save(nullptr));
    EXPECT_EQ(readFile(earlier), "earlier contents");
    EXPECT_EQ(image.bitmap.bitDepth, 24);  // still usable, its bitmap at 24 bits
}

TEST(Save, FileSizeLimitFailsTheSaveWithoutEndingTheProcess) {
    TESSELANE_SKIP_WITHOUT_PROCESSES();
    // The limit lets only part of the picture out: the save must answer false, leave the
    // earlier file whole, and leave nothing else behind. The large picture fails after
    // stretches were handed to the device, with blocks still being packed on other threads.
    const struct {
        rlim_t limit;
        // 100 x 100 at 300 bytes a row is 30,000 pixel bytes, beyond 4096. 2600 x 3000 at 7800
        // bytes a row is 23,400,000 bytes, beyond 20 MiB (20,971,520).
        int32_t width, height, threads;
    } cases[] = {{4096, 100, 100, 1},
                 {20 << 20, 2600, 3000, 1},
                 {20 << 20, 2600, 3000, 2},
                 {20 << 20, 2600, 3000, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.limit) + " bytes, " + std::to_string(c.threads) + " threads");
        TempDir dir;
        const std::string path = dir.file("out.bmp");
        ASSERT_TRUE(testing::writeFile(path, "earlier contents"));
        // The limit is set in the child, so the test process keeps writing freely. The child exits
        // with 3 when setrlimit fails, 1 when the save wrongly succeeds, and 0 when it answers
        // false.
        const auto child = testing::runInChild([&] {
            auto image = testing::randomImage(c.width, c.height, 1);
            const rlimit limit{c.limit, c.limit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
            return image->save(path.c_str(), nullptr, Threads{c.threads}) ? 1 : 0;
        });
        // Passing RLIMIT_FSIZE normally raises SIGXFSZ, which ends a process by default. A signal
        // of 0 shows that the save survived it and reported failure instead.
        EXPECT_EQ(child.signal, 0);
        EXPECT_EQ(child.exitStatus, 0) << "save should answer false";
        EXPECT_EQ(readFile(path), "earlier contents");
        // No partial or temporary file is left in the directory.
        EXPECT_EQ(testing::listDirectory(dir.path()), std::vector<std::string>{"out.bmp"});
    }
}

TEST(Save, ReadOnlyDirectoryFailsTheSaveAndKeepsTheEarlierFile) {
    TESSELANE_SKIP_WITHOUT_PROCESSES();
    TempDir dir;
    const std::string folder = dir.file("locked");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string path = folder + "/out.bmp";
    ASSERT_TRUE(testing::writeFile(path, "earlier contents"));
    // Read-only too: a file the user may write is written in place (safe_replace_test.cpp).
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    // The child answers 3 when it cannot drop its rights, 1 when the save succeeds, and 0 when it
    // fails.
    const auto child = testing::runInChild([&] {
        // The superuser writes anywhere: take the rights of an ordinary user first.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 3;
        Image image(3, 3);
        return image.save(path.c_str()) ? 1 : 0;
    });
    EXPECT_EQ(child.exitStatus, 0) << "save should answer false";
    EXPECT_EQ(readFile(path), "earlier contents");
    // The locked folder still holds only the earlier file.
    EXPECT_EQ(testing::listDirectory(folder), std::vector<std::string>{"out.bmp"});
}

TEST(Save, OverTheFileThePictureWasLoadedFrom) {
    TempDir dir;
    const std::string path = dir.file("picture.bmp");
    ASSERT_TRUE(testing::randomImage(9, 7, 3)->save(path.c_str()));
    auto image = Image::tryLoad(path.c_str(), nullptr);
    ASSERT_TRUE(image);
    image->pixelAt(4, 3) = Pixel{1, 2, 3, 0};
    // Saves over the same path it was loaded from, after changing one pixel.
    ASSERT_TRUE(image->save(path.c_str()));
    auto again = Image::tryLoad(path.c_str(), nullptr);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->pixelAt(4, 3), (Pixel{1, 2, 3, 0}));
    // The file on disk must equal the reference encoding of the changed picture, and the directory
    // must hold nothing else.
    EXPECT_EQ(readFile(path), testing::bmpFileOf(*image));
    EXPECT_EQ(testing::listDirectory(dir.path()), std::vector<std::string>{"picture.bmp"});
}

TEST(Save, RefusesPicturesBeyondWhatTheFormatDescribes) {
    // 40000 x 40000 x 3 bytes pass the 4 GiB a BMP's 32-bit sizes hold.
    FileHeader bitmap;
    bitmap.width = 40000;
    bitmap.height = 40000;
    std::vector<uint8_t> bytes;
    // Only one Pixel stands behind the pointer, so both calls must refuse on the dimensions alone.
    const Pixel pixel{};
    EXPECT_FALSE(encodeBmp(&pixel, bitmap, bytes));
    TempDir dir;
    EXPECT_FALSE(writeBmpFile(dir.file("big.bmp").c_str(), &pixel, bitmap));
    // A refused write leaves no file behind.
    EXPECT_TRUE(testing::listDirectory(dir.path()).empty());
}

}  // namespace
}  // namespace tesselane
