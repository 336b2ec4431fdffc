// What a decode may cost: work bounded by the file's bytes (a progressive JPEG's scans), bytes
// read bounded by what the file declares (a WebP's RIFF size), and memory by the pixel limit,
// which counts a codec's full-size buffers beside the picture. The hostile files are built
// here byte by byte.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tesselane/codecs/codecs.h"
#include "tests/codecs/formats_fixtures.h"
#include "tests/helpers/png_builder.h"
#include "tests/helpers/process.h"
#include "tests/helpers/temp_dir.h"

namespace tesselane {
namespace {

using testing::decodeBytes;

constexpr int64_t kToolLimit = int64_t{1} << 28;  // the tool's default --limit-pixels

ReadOptions limitedTo(int64_t pixels) {
    ReadOptions options;
    options.maxPixels = pixels;
    return options;
}

// ---- JPEG, one grey component, every table and scan written here.

void putSegment(std::vector<uint8_t>& out, uint8_t marker, const std::vector<uint8_t>& body) {
    const size_t length = body.size() + 2;
    out.insert(out.end(),
               {0xFF, marker, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
    out.insert(out.end(), body.begin(), body.end());
}

// SOI, a quantization table of ones and the frame header (SOF2 Huffman or SOF10 arithmetic).
std::vector<uint8_t> jpegStart(uint32_t width, uint32_t height, bool arithmetic) {
    std::vector<uint8_t> out = {0xFF, 0xD8};
    std::vector<uint8_t> table(65, 1);
    table[0] = 0;
    putSegment(out, 0xDB, table);
    putSegment(out, arithmetic ? 0xCA : 0xC2,
               {8, static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height),
                static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width), 1, 1, 0x11, 0});
    if (!arithmetic) {
        // DC: category 0 only, coded 0. AC: EOB0..EOB14 (runs of 2^r blocks and up), coded r
        // in 4 bits.
        std::vector<uint8_t> dc = {0x00, 1};
        dc.resize(17, 0);
        dc.push_back(0);
        putSegment(out, 0xC4, dc);
        std::vector<uint8_t> ac = {0x10, 0, 0, 0, 15};
        ac.resize(17, 0);
        for (uint8_t r = 0; r < 15; ++r) ac.push_back(static_cast<uint8_t>(r << 4));
        putSegment(out, 0xC4, ac);
    }
    return out;
}

void putScanHeader(std::vector<uint8_t>& out, int first, int last, int ah, int al) {
    putSegment(out, 0xDA,
               {1, 1, 0, static_cast<uint8_t>(first), static_cast<uint8_t>(last),
                static_cast<uint8_t>(ah << 4 | al)});
}

// Huffman-coded bits, stuffed, the last byte padded with ones.
class Bits {
  public:
    void put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            byte_ = static_cast<uint8_t>(byte_ << 1 | ((value >> i) & 1));
            if (++used_ == 8) flush();
        }
    }
    std::vector<uint8_t> take() {
        if (used_ > 0) put((1u << (8 - used_)) - 1, 8 - used_);
        return std::move(out_);
    }

  private:
    void flush() {
        out_.push_back(byte_);
        if (byte_ == 0xFF) out_.push_back(0);
        byte_ = 0;
        used_ = 0;
    }
    std::vector<uint8_t> out_;
    uint8_t byte_ = 0;
    int used_ = 0;
};

// The data of a scan of blocks blocks in which nothing changes: a DC first scan's category 0
// or a DC refinement's 0 bit per block, or an AC scan's end-of-band runs.
std::vector<uint8_t> flatScanData(uint64_t blocks, bool dc) {
    Bits bits;
    if (dc) {
        for (uint64_t i = 0; i < blocks; ++i) bits.put(0, 1);
        return bits.take();
    }
    while (blocks > 0) {
        const uint32_t run = static_cast<uint32_t>(std::min<uint64_t>(blocks, 32767));
        int r = 0;
        while ((run >> (r + 1)) != 0) ++r;
        bits.put(static_cast<uint32_t>(r), 4);
        bits.put(run - (1u << r), r);
        blocks -= run;
    }
    return bits.take();
}

struct Scan {
    int first, last, ah, al;
};

// A grey JPEG of width x height whose scans are scans, each carrying what a flat picture's
// scan does (none at all when arithmetic: the decoder reads zeros past the data).
std::vector<uint8_t> jpegWithScans(uint32_t width, uint32_t height, bool arithmetic,
                                   const std::vector<Scan>& scans) {
    std::vector<uint8_t> out = jpegStart(width, height, arithmetic);
    const uint64_t blocks = uint64_t{(width + 7) / 8} * ((height + 7) / 8);
    for (const Scan& scan : scans) {
        putScanHeader(out, scan.first, scan.last, scan.ah, scan.al);
        if (!arithmetic) {
            const std::vector<uint8_t> data = flatScanData(blocks, scan.first == 0);
            out.insert(out.end(), data.begin(), data.end());
        }
    }
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

// libjpeg's script for one component: DC, two bands of AC to 2 bits less, their refinement, DC
// refined, AC refined: 6 passes over the picture, the most of any of its scripts.
const std::vector<Scan> kGreyScript = {{0, 0, 0, 1},  {1, 5, 0, 2}, {6, 63, 0, 2},
                                       {1, 63, 2, 1}, {0, 0, 1, 0}, {1, 63, 1, 0}};

// The same scan again and again: each one a pass over the picture for no data.
std::vector<Scan> repeatedScans(int count) {
    std::vector<Scan> scans(1, Scan{0, 0, 0, 0});
    scans.resize(static_cast<size_t>(count), Scan{1, 63, 0, 0});
    return scans;
}

// A progression as the format allows it, at its longest: every coefficient in a scan of its
// own begun at 13 bits less and refined a bit at a time, 896 passes over the picture.
std::vector<Scan> longestProgression() {
    std::vector<Scan> scans;
    for (int k = 0; k < 64; ++k) {
        scans.push_back({k, k, 0, 13});
        for (int al = 12; al >= 0; --al) scans.push_back({k, k, al + 1, al});
    }
    return scans;
}

TEST(JpegWork, ScansBeyondWhatTheFileHoldsAreRefused) {
    const struct {
        const char* what;
        std::vector<uint8_t> file;
        ReadOptions options;
        const char* reason;
    } cases[] = {
        {"500 scans of arithmetic coding, no data, 4096x4096",
         jpegWithScans(4096, 4096, true, repeatedScans(500)), limitedTo(INT32_MAX),
         "corrupt JPEG data (scan 3 codes anew what a scan before it coded)"},
        {"500 scans of end-of-band runs, 4096x4096",
         jpegWithScans(4096, 4096, false, repeatedScans(500)), limitedTo(INT32_MAX),
         "corrupt JPEG data (scan 3 codes anew what a scan before it coded)"},
        {"the longest progression, arithmetic, 4096x4096",
         jpegWithScans(4096, 4096, true, longestProgression()), limitedTo(INT32_MAX),
         "corrupt JPEG data (by scan 9 its scans cover 2359296 blocks, more than the "
         "2241888 a file of its size may)"},
        {"the longest progression, Huffman, 4096x4096",
         jpegWithScans(4096, 4096, false, longestProgression()), limitedTo(INT32_MAX),
         "corrupt JPEG data (by scan *"},
        // Under the tool's limit the coefficients of 16384x16384 do not fit beside the picture:
        // refused before any scan.
        {"16384x16384 under the tool's limit",
         jpegWithScans(16384, 16384, true, repeatedScans(500)), limitedTo(kToolLimit),
         "picture too large: 16384x16384 at 4 bytes a pixel and its decoder's coefficients "
         "(512 MiB) pass the limit of 268435456 pixels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Failure why;
        EXPECT_FALSE(decodeBytes(c.file, &why, c.options));
        const std::string reason = c.reason;
        if (reason.back() == '*') {
            EXPECT_EQ(why.reason.substr(0, reason.size() - 1), reason.substr(0, reason.size() - 1));
        } else {
            EXPECT_EQ(why.reason, reason);
        }
    }
}

TEST(JpegWork, FlatProgressivePicturesDecode) {
    // A flat picture's scans are all but empty: libjpeg's longest script must still decode,
    // Huffman-coded (end-of-band runs) and arithmetic-coded (no data at all), large or small.
    for (const bool arithmetic : {false, true}) {
        for (const uint32_t side : {8u, 37u, 3000u}) {
            SCOPED_TRACE(std::string(arithmetic ? "arithmetic " : "Huffman ") +
                         std::to_string(side));
            Failure why;
            const auto image =
                decodeBytes(jpegWithScans(side, side, arithmetic, kGreyScript), &why);
            ASSERT_TRUE(image) << why.reason;
            ASSERT_EQ(image->width, static_cast<int32_t>(side));
            if (arithmetic) continue;  // zeros past the data decode to something, not flat
            for (int32_t i = 0; i < image->pixelCount; ++i) {
                ASSERT_EQ(image->pixels[i], (Pixel{128, 128, 128, 0})) << i;
            }
        }
    }
}

// ---- WebP.

// A lossless WebP of width x height whose five prefix codes have one symbol each: every pixel
// is decoded from no bits at all, so 28 bytes stand for any size.
std::vector<uint8_t> losslessWebp(uint32_t width, uint32_t height) {
    uint64_t bits = 0x2F | uint64_t{width - 1} << 8 | uint64_t{height - 1} << 22;
    // No alpha, version 0, no transform, no colour cache, no meta codes; then five simple codes
    // of one 1-bit symbol 0 (the bits 1, 0, 0, 0 each).
    int at = 8 + 28 + 1 + 3 + 3;
    for (int i = 0; i < 5; ++i, at += 4) bits |= uint64_t{1} << at;
    std::vector<uint8_t> payload;
    for (int i = 0; i < (at + 7) / 8; ++i) payload.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    if (payload.size() % 2 != 0) payload.push_back(0);
    const auto size32 = [](std::vector<uint8_t>& out, size_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    std::vector<uint8_t> out = testing::bytesOf("RIFF");
    size32(out, 4 + 8 + payload.size());
    out.insert(out.end(), {'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'});
    size32(out, payload.size());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

TEST(WebpMemory, LosslessPicturesCountTheirArgbImage) {
    Failure why;
    EXPECT_FALSE(decodeBytes(losslessWebp(16384, 16384), &why, limitedTo(kToolLimit)));
    EXPECT_EQ(why.reason,
              "picture too large: 16384x16384 at 4 bytes a pixel and its decoder's ARGB image "
              "(1025 MiB) pass the limit of 268435456 pixels");
    // 2048x2048: 16 MiB of picture and as much of ARGB image (a little more than the 16 MiB
    // not counted) fit in twice its pixels, not in its pixels alone.
    const std::vector<uint8_t> file = losslessWebp(2048, 2048);
    EXPECT_FALSE(decodeBytes(file, &why, limitedTo(2048 * 2048)));
    const auto image = decodeBytes(file, &why, limitedTo(2 * 2048 * 2048));
    ASSERT_TRUE(image) << why.reason;
    EXPECT_EQ(image->width, 2048);
    EXPECT_EQ(image->pixels[2048 * 2048 - 1], (Pixel{0, 0, 0, 0}));
}

TEST(WebpBytes, OnlyWhatTheRiffHeaderDeclaresIsRead) {
    const std::vector<uint8_t> file =
        testing::bytesOf(testing::readFile(testing::formatsDataFile("cwebp_lossy.webp")));
    Failure why;
    const auto expected = decodeBytes(file, &why);
    ASSERT_TRUE(expected) << why.reason;
    // In memory: anything after the declared bytes is left alone.
    std::vector<uint8_t> longer = file;
    longer.resize(file.size() + 100000, 0xA5);
    const auto fromMemory = decodeBytes(longer, &why);
    ASSERT_TRUE(fromMemory) << why.reason;
    EXPECT_EQ(testing::pixelHash(*fromMemory), testing::pixelHash(*expected));
    // By path: a file of 2 GiB (sparse) whose first bytes are the picture.
    if (sizeof(off_t) < 8) GTEST_SKIP() << "no files of 2 GiB here";
    testing::TempDir dir;
    const std::string path = dir.file("long.webp");
    ASSERT_TRUE(
        testing::writeFile(path, testing::readFile(testing::formatsDataFile("cwebp_lossy.webp"))));
    ASSERT_EQ(truncate(path.c_str(), off_t{1} << 31), 0);
    const auto fromFile = readPicture(path.c_str(), &why);
    ASSERT_TRUE(fromFile) << why.reason;
    EXPECT_EQ(testing::pixelHash(*fromFile), testing::pixelHash(*expected));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Nor is it held in memory: the read works within 64 MiB more than is mapped.
    TESSELANE_SKIP_WITHOUT_PROCESSES();
    constexpr int kLimitIgnored = 77;
    const auto child = testing::runInChild([&] {
        if (!testing::limitAddressSpaceToHeadroom(size_t{64} << 20)) return kLimitIgnored;
        Failure reason;
        const auto image = readPicture(path.c_str(), &reason);
        std::fputs(reason.reason.c_str(), stdout);
        return image && testing::pixelHash(*image) == testing::pixelHash(*expected) ? 0 : 1;
    });
    if (child.exitStatus == kLimitIgnored)
        GTEST_SKIP() << "the address-space limit does not hold here";
    EXPECT_EQ(child.exitStatus, 0) << child.out << child.err;
#endif
}

// ---- PNG.

TEST(PngMemory, PaletteIndicesAreCountedBesideThePicture) {
    // 4200x4200 indices, decoded whole before they are looked up: a little more than the
    // 16 MiB not counted.
    constexpr uint32_t kSide = 4200;
    constexpr int64_t kPixels = int64_t{kSide} * kSide;
    testing::PngFields fields;
    fields.width = kSide;
    fields.height = kSide;
    fields.colourType = 3;
    fields.chunks.push_back(testing::pngChunk("PLTE", {10, 20, 30, 40, 50, 60}));
    fields.rows.assign(static_cast<size_t>(kPixels), 1);
    const std::vector<uint8_t> file = testing::buildPng(fields);
    Failure why;
    EXPECT_FALSE(decodeBytes(file, &why, limitedTo(kPixels)));
    EXPECT_EQ(why.reason,
              "picture too large: 4200x4200 at 4 bytes a pixel and its decoder's palette indices "
              "(17 MiB) pass the limit of 17640000 pixels");
    const int64_t counted = kPixels - (int64_t{16} << 20);  // bytes, a pixel of 4 for each 4
    const auto image = decodeBytes(file, &why, limitedTo(kPixels + (counted + 3) / 4));
    ASSERT_TRUE(image) << why.reason;
    EXPECT_EQ(image->pixels[kPixels - 1], (Pixel{40, 50, 60, 0}));
}

}  // namespace
}  // namespace tesselane
