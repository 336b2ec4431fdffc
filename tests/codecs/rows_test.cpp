// Reading and writing by rows (tesselane/codecs/rows.h) against the whole-picture codecs:
// the same pixels, header and metadata as readPicture, the same bytes as writePicture, for
// strips of random heights and, in BMP, columns of random widths.

#include "tesselane/codecs/rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tesselane/codecs/codecs.h"
#include "tests/helpers/bmp_builder.h"
#include "tests/helpers/images.h"
#include "tests/helpers/temp_dir.h"

namespace tesselane {
namespace {

using testing::BmpFields;
using testing::buildBmp;
using testing::packRow;
using testing::TempDir;

// Strips of random heights (1 to 5 rows, or the rest) until count rows are covered.
std::vector<std::pair<int64_t, int64_t>> randomStrips(int64_t count, std::mt19937& random) {
    std::vector<std::pair<int64_t, int64_t>> strips;
    std::uniform_int_distribution<int64_t> height(1, 6);
    for (int64_t y = 0; y < count;) {
        const int64_t h = height(random);
        // A draw of 6 stands for the rest of the picture, so a single strip sometimes covers every
        // remaining row at once.
        const int64_t rows = h == 6 ? count - y : std::min(h, count - y);
        strips.emplace_back(y, rows);
        // Strips are laid end to end with no gap or overlap, so their row counts sum to exactly
        // count.
        y += rows;
    }
    return strips;
}

// Copies pixelCount pixels out of the image's buffer into a vector, so that the whole picture can
// be compared pixel by pixel with what the reader by rows assembled.
std::vector<Pixel> pixelsOf(const Image& image) {
    return std::vector<Pixel>(image.pixels.get(),
                              image.pixels.get() + static_cast<size_t>(image.pixelCount));
}

// What readPicture gives of the file at path: pixels, header, metadata; the reader by rows
// must give the same.
::testing::AssertionResult readsAsWhole(const std::string& path, uint32_t seed,
                                        bool columns = false) {
    Failure why;
    // The whole-picture read is the reference; if it fails, there is nothing to compare with, and
    // the reason is reported.
    const std::unique_ptr<Image> whole = readPicture(path.c_str(), &why);
    if (!whole) return ::testing::AssertionFailure() << "readPicture: " << why.reason;
    std::unique_ptr<RowReader> reader = RowReader::open(path.c_str(), &why);
    if (!reader) return ::testing::AssertionFailure() << "open: " << why.reason;
    const ImageSize size = reader->size();
    // The reader's size comes from opening alone, before any row is read, and must already match
    // the whole picture.
    if (size.width != whole->width || size.height != whole->height) {
        return ::testing::AssertionFailure() << "size " << size.width << "x" << size.height;
    }
    const FileHeader& header = reader->header();
    // Only these five header fields are compared; the failure message names the bit depths because
    // they are the fields most likely to differ between layouts.
    if (header.width != whole->bitmap.width || header.height != whole->bitmap.height ||
        header.bitDepth != whole->bitmap.bitDepth ||
        header.xPixelsPerMeter != whole->bitmap.xPixelsPerMeter ||
        header.yPixelsPerMeter != whole->bitmap.yPixelsPerMeter) {
        return ::testing::AssertionFailure()
               << "header differs: depth " << header.bitDepth << " for " << whole->bitmap.bitDepth;
    }
    // Seeded, so a failing strip layout can be repeated by running the test with the same seed.
    std::mt19937 random(seed);
    const auto width = static_cast<size_t>(size.width);
    // got holds the whole picture in top-down order, and each strip or piece is copied to its
    // place in it.
    std::vector<Pixel> got(static_cast<size_t>(whole->pixelCount));
    if (!columns) {
        for (const auto& [y, rows] : randomStrips(size.height, random)) {
            std::vector<Pixel> strip(width * static_cast<size_t>(rows));
            // Strips go in top to bottom with no gaps, so this pass also works with a reader that
            // only moves forward.
            if (!reader->read(y, rows, strip.data(), &why)) {
                return ::testing::AssertionFailure() << "read at " << y << ": " << why.reason;
            }
            // Strip y starts width * y pixels into got. For example, with width 17, the strip at
            // row 3 goes to offset 51.
            std::copy(strip.begin(), strip.end(), got.begin() + static_cast<ptrdiff_t>(width * y));
        }
    } else {
        // Strips of rows in a random order, each read in columns of random widths.
        auto strips = randomStrips(size.height, random);
        // Rows in a shuffled order need a reader that can go back, so this pass is only used with
        // BMP, whose reader is seekable.
        std::shuffle(strips.begin(), strips.end(), random);
        for (const auto& [y, rows] : strips) {
            // randomStrips is reused over the width, giving columns (x, w) that cover every column
            // of each strip once.
            for (const auto& [x, w] : randomStrips(size.width, random)) {
                // A piece holds rows rows of w pixels each, packed with no gap between them.
                std::vector<Pixel> piece(static_cast<size_t>(w * rows));
                if (!reader->readColumns(y, rows, x, w, piece.data(), &why)) {
                    return ::testing::AssertionFailure() << "readColumns: " << why.reason;
                }
                // Row r of the piece starts at r * w and goes to row y + r, column x of got. For
                // example, with width 17, y 2, x 5 and w 3, row 1 of the piece (offset 3) lands at
                // 17 * 3 + 5 = 56.
                for (int64_t r = 0; r < rows; ++r) {
                    std::copy_n(piece.begin() + r * w, w,
                                got.begin() + static_cast<ptrdiff_t>(width * (y + r) + x));
                }
            }
        }
    }
    // Complete once every row is read (a PNG's chunks after the image data join it then).
    const Metadata& metadata = reader->metadata();
    // ICC profile, EXIF, XMP and orientation are compared as whole values.
    if (metadata.iccProfile != whole->metadata.iccProfile ||
        metadata.exif != whole->metadata.exif || metadata.xmp != whole->metadata.xmp ||
        metadata.orientation != whole->metadata.orientation) {
        return ::testing::AssertionFailure() << "metadata differs";
    }
    const std::vector<Pixel> expected = pixelsOf(*whole);
    // The first differing pixel is reported by column i % width and row i / width. For example,
    // with width 17, index 40 is pixel 6, 2.
    for (size_t i = 0; i < expected.size(); ++i) {
        if (!(got[i] == expected[i])) {
            return ::testing::AssertionFailure()
                   << "pixel " << i % width << ", " << i / width << " is "
                   << testing::describe(got[i]) << ", not " << testing::describe(expected[i]);
        }
    }
    return ::testing::AssertionSuccess();
}

// Writes image by rows to path in format: strips of random heights top to bottom, or, with
// columns, strips in a random order each in columns of random widths.
::testing::AssertionResult writesByRows(const Image& image, const std::string& path,
                                        FileFormat format, const WriteOptions& options,
                                        uint32_t seed, bool columns = false) {
    Failure why;
    // The writer gets the size, bitmap header, metadata and options up front, before any pixel, as
    // writePicture would receive them with the image.
    std::unique_ptr<RowWriter> writer =
        RowWriter::create(path.c_str(), format, ImageSize{image.width, image.height}, image.bitmap,
                          image.metadata, options, &why);
    if (!writer) return ::testing::AssertionFailure() << "create: " << why.reason;
    std::mt19937 random(seed);
    const auto width = static_cast<size_t>(image.width);
    auto strips = randomStrips(image.height, random);
    // Only the column pass shuffles, because write takes no row number: its rows must arrive top
    // to bottom. writeAt names its rows and columns, so it can take them in any order.
    if (columns) std::shuffle(strips.begin(), strips.end(), random);
    for (const auto& [y, rows] : strips) {
        // first points at row y of the top-down pixel buffer; write reads rows * width pixels from
        // there.
        const Pixel* first = image.pixels.get() + width * static_cast<size_t>(y);
        if (!columns) {
            if (!writer->write(first, rows, &why)) {
                return ::testing::AssertionFailure() << "write at " << y << ": " << why.reason;
            }
            continue;
        }
        // Each strip is cut into columns of random widths, and each column is sent as its own
        // writeAt.
        for (const auto& [x, w] : randomStrips(image.width, random)) {
            std::vector<Pixel> piece;
            // Gathers rows rows of w pixels from column x into one packed buffer, in the layout
            // writeAt takes. This is the reverse of the copy in readsAsWhole.
            for (int64_t r = 0; r < rows; ++r) {
                const Pixel* row = first + width * static_cast<size_t>(r) + x;
                piece.insert(piece.end(), row, row + w);
            }
            if (!writer->writeAt(y, rows, x, w, piece.data(), &why)) {
                return ::testing::AssertionFailure() << "writeAt: " << why.reason;
            }
        }
    }
    // finish is what makes the file complete; a writer dropped before it leaves nothing, as the
    // tests below check.
    if (!writer->finish(&why)) return ::testing::AssertionFailure() << "finish: " << why.reason;
    return ::testing::AssertionSuccess();
}

// The bytes writePicture writes, against those of the file at path.
::testing::AssertionResult sameAsWritten(const Image& image, const std::string& path,
                                         FileFormat format, const WriteOptions& options) {
    std::vector<uint8_t> expected;
    Failure why;
    // encodePicture gives in memory the bytes writePicture would write, so the file written by
    // rows must match them byte for byte.
    if (!encodePicture(image, format, options, expected, &why)) {
        return ::testing::AssertionFailure() << "encodePicture: " << why.reason;
    }
    // The file comes back as a string, so each char is cast to uint8_t before it is compared with
    // the expected bytes.
    const std::string got = testing::readFile(path);
    if (got.size() != expected.size()) {
        return ::testing::AssertionFailure()
               << got.size() << " bytes written, " << expected.size() << " expected";
    }
    for (size_t i = 0; i < got.size(); ++i) {
        if (static_cast<uint8_t>(got[i]) != expected[i]) {
            return ::testing::AssertionFailure() << "byte " << i << " differs";
        }
    }
    return ::testing::AssertionSuccess();
}

// Whether writers by rows start here: each runs its file on a thread of its own, which a build
// without threads (WebAssembly) cannot start.
bool writersStart() {
    // The probe writes into a directory of its own, and its writer is dropped at once without
    // finish.
    const TempDir dir;
    Failure why;
    const bool started = RowWriter::create(dir.file("a.bmp").c_str(), FileFormat::Bmp,
                                           ImageSize{1, 1}, {}, {}, {}, &why) != nullptr;
    // Only a failure whose reason mentions threads counts as "cannot start". Any other failure
    // still returns true, so the tests run and report it rather than being skipped.
    return started || why.reason.find("thread") == std::string::npos;
}

// GTEST_SKIP returns from the function it is in, so this macro must stand directly in a test body.
#define TESSELANE_SKIP_WITHOUT_THREADS() \
    if (!writersStart()) GTEST_SKIP() << "no thread can be started here"

// BMP files of every layout read by rows: bits, compression (3: bit fields), top-down.
struct BmpCase {
    // Used for SCOPED_TRACE and as the temporary file's name.
    const char* name;
    int32_t width;
    int32_t height;  // negative: top-down
    uint16_t bits;
    uint32_t compression;
    // Red, green, blue and alpha masks, read only when compression is 3; the other cases leave
    // them zero.
    std::array<uint32_t, 4> masks;
};

std::vector<uint8_t> bmpOf(const BmpCase& c, uint32_t seed) {
    std::mt19937 random(seed);
    BmpFields fields;
    // A 56-byte header carries the four masks that bit-field compression needs; the plain cases
    // use the 40-byte header.
    fields.headerSize = c.compression == 3 ? 56 : 40;
    fields.width = c.width;
    fields.height = c.height;
    fields.bitCount = c.bits;
    fields.compression = c.compression;
    fields.masks = c.masks;
    fields.xPixelsPerMeter = 1234;
    fields.yPixelsPerMeter = 567;
    // Depths up to 8 bits index a colour table of 2^bits entries, for example 16 for 4 bits,
    // filled with random colours whose fourth byte is 0.
    if (c.bits <= 8) {
        for (uint32_t i = 0; i < (1u << c.bits); ++i) {
            fields.colourTable.push_back(Pixel{static_cast<uint8_t>(random()),
                                               static_cast<uint8_t>(random()),
                                               static_cast<uint8_t>(random()), 0});
        }
    }
    // For 32 bits, 1u << 32 would be undefined, so the mask is written out. For any other depth it
    // is 2^bits − 1, for example 0xFFFF for 16, which also keeps indexes inside the colour table.
    const uint32_t limit = c.bits == 32 ? 0xFFFFFFFFu : (1u << c.bits) - 1;
    // A negative height marks a top-down file, but the number of rows stored is the same.
    const int32_t rows = c.height < 0 ? -c.height : c.height;
    for (int32_t y = 0; y < rows; ++y) {
        std::vector<uint32_t> values;
        for (int32_t x = 0; x < c.width; ++x)
            values.push_back(static_cast<uint32_t>(random()) & limit);
        // packRow turns a row of values into the bytes of that depth. The rows are appended in the
        // order they are drawn, whatever the file's direction.
        const std::vector<uint8_t> row = packRow(c.bits, values);
        fields.pixelData.insert(fields.pixelData.end(), row.begin(), row.end());
    }
    return buildBmp(fields);
}

// Covers every depth, 1×1 pictures, top-down files, 5-6-5 16-bit fields and 32-bit fields with an
// alpha mask. Widths such as 13, 9 and 17 leave row padding and bits to fill at the end of a row.
const BmpCase kBmpCases[] = {
    {"bits1", 13, 7, 1, 0, {}},
    {"bits1_1x1", 1, 1, 1, 0, {}},
    {"bits4", 9, 5, 4, 0, {}},
    {"bits8_top_down", 11, -6, 8, 0, {}},
    {"bits16", 7, 4, 16, 0, {}},
    {"bits16_565", 5, 9, 16, 3, {0xF800, 0x07E0, 0x001F, 0}},
    {"bits24", 17, 8, 24, 0, {}},
    {"bits24_1x1", 1, 1, 24, 0, {}},
    {"bits24_top_down", 3, -10, 24, 0, {}},
    {"bits32", 6, 3, 32, 0, {}},
    {"bits32_fields_alpha", 19, 6, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
};

// The seed advances between passes, so the strip pass and the column pass of each case use
// different layouts.
TEST(ReadRowsBmp, EveryLayoutByStripsAndColumnsAsReadWhole) {
    const TempDir dir;
    uint32_t seed = 1;
    for (const BmpCase& c : kBmpCases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".bmp");
        ASSERT_TRUE(testing::writeFile(path, testing::asString(bmpOf(c, seed))));
        EXPECT_TRUE(readsAsWhole(path, ++seed));
        EXPECT_TRUE(readsAsWhole(path, ++seed, true));
        Failure why;
        const std::unique_ptr<RowReader> reader = RowReader::open(path.c_str(), &why);
        ASSERT_TRUE(reader);
        // A BMP reader must be seekable, since the column pass above reads rows in a shuffled
        // order.
        EXPECT_TRUE(reader->seekable());
        EXPECT_EQ(reader->format(), FileFormat::Bmp);
    }
}

// Run-length files are refused (a kind of their own), while truncated or empty input is a content
// failure; both come from open itself.
TEST(ReadRowsBmp, RefusesRunLengthAndWhatIsNoPicture) {
    const TempDir dir;
    BmpFields rle;
    rle.bitCount = 8;
    rle.compression = 1;
    rle.width = 2;
    rle.height = 1;
    rle.colourTable = {Pixel{1, 2, 3, 0}};
    // Two-byte run-length data: one run of two pixels of colour 0, then a zero pair ending the
    // line.
    rle.pixelData = {2, 0, 0, 1};
    // plain is the 17×8 24-bit case (kBmpCases[6]), cut below to make damaged files.
    const std::vector<uint8_t> plain = bmpOf(kBmpCases[6], 5);
    struct Hostile {
        const char* name;
        std::vector<uint8_t> bytes;
        Failure::Kind kind;
    };
    const std::vector<Hostile> cases = {
        {"rle", buildBmp(rle), Failure::Kind::Refused},
        {"empty", {}, Failure::Kind::Content},
        {"header_cut", std::vector<uint8_t>(plain.begin(), plain.begin() + 30),
         Failure::Kind::Content},
        {"rows_cut", std::vector<uint8_t>(plain.begin(), plain.end() - 40), Failure::Kind::Content},
    };
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".bmp");
        ASSERT_TRUE(testing::writeFile(path, testing::asString(c.bytes)));
        Failure why;
        EXPECT_FALSE(RowReader::open(path.c_str(), &why));
        EXPECT_EQ(why.kind, c.kind);
        EXPECT_FALSE(why.reason.empty());
    }
    // Beyond the caller's limit, as readPicture refuses it.
    const std::string path = dir.file("large.bmp");
    ASSERT_TRUE(testing::writeFile(path, testing::asString(plain)));
    ReadOptions small;
    // The 136 pixels of plain exceed a limit of 10.
    small.maxPixels = 10;
    Failure why;
    EXPECT_FALSE(RowReader::open(path.c_str(), &why, small));
    EXPECT_EQ(why.kind, Failure::Kind::Refused);
    // Rows out of the picture fail, and the reader goes on.
    std::unique_ptr<RowReader> reader = RowReader::open(path.c_str(), &why);
    ASSERT_TRUE(reader);
    // Room for two rows of 17 pixels, the largest read below.
    std::vector<Pixel> row(17 * 2);
    // Rows 7 and 8 reach past the last row of 8, so the read fails.
    EXPECT_FALSE(reader->read(7, 2, row.data(), &why));
    // Columns 10 to 17 reach past the last column of 17.
    EXPECT_FALSE(reader->readColumns(0, 1, 10, 8, row.data(), &why));
    // Rows 6 and 7 are the last two; the failed reads above left the reader usable.
    EXPECT_TRUE(reader->read(6, 2, row.data(), &why));
}

TEST(WriteRowsBmp, ByStripsAndColumnsAsWritePicture) {
    TESSELANE_SKIP_WITHOUT_THREADS();
    const TempDir dir;
    uint32_t seed = 100;
    // awkwardSizes is iterated as (width, height) pairs, and each size is written twice: once in
    // strips and once in columns.
    for (const auto& [width, height] : testing::awkwardSizes()) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        std::unique_ptr<Image> image = testing::randomImage(width, height, ++seed);
        // A resolution that changes with the width makes the header bytes differ from case to
        // case, so a header written wrongly shows up as a byte difference.
        image->bitmap.xPixelsPerMeter = 2000 + width;
        for (const bool columns : {false, true}) {
            // The same path is reused for both passes: each pass overwrites the file before its
            // bytes are compared.
            const std::string path = dir.file("out.bmp");
            ASSERT_TRUE(writesByRows(*image, path, FileFormat::Bmp, {}, ++seed, columns));
            EXPECT_TRUE(sameAsWritten(*image, path, FileFormat::Bmp, {}));
        }
    }
}

TEST(WriteRowsBmp, LeavesNothingUnlessFinished) {
    TESSELANE_SKIP_WITHOUT_THREADS();
    const TempDir dir;
    const std::unique_ptr<Image> image = testing::randomImage(9, 5, 7);
    const std::string path = dir.file("never.bmp");
    Failure why;
    {
        std::unique_ptr<RowWriter> writer = RowWriter::create(
            path.c_str(), FileFormat::Bmp, ImageSize{9, 5}, image->bitmap, {}, {}, &why);
        ASSERT_TRUE(writer) << why.reason;
        // A BMP written to a file is seekable, which is what lets it be written bottom-up from
        // rows that come top-down.
        EXPECT_TRUE(writer->seekable());
        // Writes 3 of the 5 rows.
        ASSERT_TRUE(writer->write(image->pixels.get(), 3, &why));
        // Rows missing: finish refuses, and the writer gone leaves nothing.
        EXPECT_FALSE(writer->finish(&why));
        EXPECT_EQ(why.kind, Failure::Kind::Refused);
        // Three more rows would end at row 6, past the 5 rows of the picture, so this write fails.
        EXPECT_FALSE(writer->write(image->pixels.get(), 3, &why));  // past the picture
    }
    // The directory is empty, so the unfinished writer left no partial file behind it.
    EXPECT_TRUE(testing::listDirectory(dir.path()).empty());
    // A file already there is left as it was.
    ASSERT_TRUE(testing::writeFile(path, "before"));
    {
        std::unique_ptr<RowWriter> writer = RowWriter::create(
            path.c_str(), FileFormat::Bmp, ImageSize{9, 5}, image->bitmap, {}, {}, &why);
        ASSERT_TRUE(writer);
        // All five rows are written but finish is not called, so the earlier contents must stay.
        ASSERT_TRUE(writer->write(image->pixels.get(), 5, &why));
    }
    EXPECT_EQ(testing::readFile(path), "before");
    // Only the pre-existing file remains; no other file is left beside it.
    EXPECT_EQ(testing::listDirectory(dir.path()), std::vector<std::string>{"never.bmp"});
}

TEST(WriteRowsBmp, RefusesWhatIsNotWrittenByRows) {
    TESSELANE_SKIP_WITHOUT_THREADS();
    const TempDir dir;
    Failure why;
    EXPECT_FALSE(RowWriter::create(dir.file("a.bmp").c_str(), FileFormat::Bmp,
                                   ImageSize{70000, 70000}, {}, {}, {}, &why));
    EXPECT_EQ(why.kind, Failure::Kind::Refused);
    // GIF and WebP have no writer by rows and are refused as well.
    EXPECT_FALSE(RowWriter::create(dir.file("a.gif").c_str(), FileFormat::Gif, ImageSize{4, 4}, {},
                                   {}, {}, &why));
    EXPECT_EQ(why.kind, Failure::Kind::Refused);
    EXPECT_FALSE(RowWriter::create(dir.file("a.webp").c_str(), FileFormat::WebP, ImageSize{4, 4},
                                   {}, {}, {}, &why));
    EXPECT_EQ(why.kind, Failure::Kind::Refused);
    // A BMP to a stream cannot go bottom-up by rows: the caller writes it whole.
    EXPECT_FALSE(
        RowWriter::create("/dev/null", FileFormat::Bmp, ImageSize{4, 4}, {}, {}, {}, &why));
    EXPECT_EQ(why.kind, Failure::Kind::Refused);
    // None of the refused creations left a file in the directory.
    EXPECT_TRUE(testing::listDirectory(dir.path()).empty());
}

// A little-endian EXIF block whose one directory holds Orientation = 6, a profile's worth of
// bytes and an XMP packet: what writers put in their files and readers keep.
Metadata someMetadata() {
    Metadata metadata;
    // Bytes 10 and 11 (0x12, 0x01) are tag 0x0112 in little-endian order, of type 3 (SHORT) and
    // count 1, holding 6. It is followed by a zero offset, so there is no next directory.
    metadata.exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3,
                     0,   1,   0,  0, 0, 6, 0, 0, 0, 0, 0,    0,    0};
    metadata.orientation = 6;
    // 300 bytes of 7: only the length and contents are compared, never parsed as a profile.
    metadata.iccProfile.assign(300, 7);
    metadata.xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    return metadata;
}

// TESSELANE_SOURCE_DIR comes from the build; formatsFile("") gives the directory itself, which the
// tests list.
std::string formatsFile(const std::string& name) {
    return std::string(TESSELANE_SOURCE_DIR) + "/tests/data/formats/" + name;
}

TEST(ReadRowsPng, EveryKindByStripsAsReadWhole) {
    if (!canRead(FileFormat::Png)) GTEST_SKIP() << "no PNG codec in this build";
    uint32_t seed = 200;
    for (const std::string& name : testing::listDirectory(formatsFile(""))) {
        // Only names ending in ".png" are taken; shorter names are skipped before compare could go
        // out of range.
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".png") != 0) continue;
        SCOPED_TRACE(name);
        const std::string path = formatsFile(name);
        Failure why;
        // Files named with "adam7" are interlaced samples, and open must refuse them.
        if (name.find("adam7") != std::string::npos) {
            // Interlaced: refused, for the caller to read whole.
            EXPECT_FALSE(RowReader::open(path.c_str(), &why));
            EXPECT_EQ(why.kind, Failure::Kind::Refused);
            continue;
        }
        EXPECT_TRUE(readsAsWhole(path, ++seed));
    }
    // Metadata, resolution and alpha as the writer puts them.
    const TempDir dir;
    std::unique_ptr<Image> image = testing::randomImage(31, 17, 9);
    // A depth of 32 together with keepAlpha makes the written PNG carry alpha, so the reader by
    // rows must report the same depth.
    image->bitmap.bitDepth = 32;
    image->bitmap.xPixelsPerMeter = 5000;
    image->metadata = someMetadata();
    WriteOptions options;
    options.keepAlpha = true;
    options.metadata = true;
    const std::string path = dir.file("meta.png");
    Failure why;
    ASSERT_TRUE(writePicture(*image, path.c_str(), FileFormat::Png, options, &why)) << why.reason;
    EXPECT_TRUE(readsAsWhole(path, 5));
    const std::unique_ptr<RowReader> reader = RowReader::open(path.c_str(), &why);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->metadata().orientation, 6);
    // The PNG reader only moves forward, so it never accepts the shuffled rows that BMP does.
    EXPECT_FALSE(reader->seekable());
    std::vector<Pixel> rows(31 * 2);
    // Starting at row 1 skips row 0 and fails. The next read, from row 0, succeeds, so the failure
    // did not move the reader forward.
    EXPECT_FALSE(reader->read(1, 1, rows.data(), &why));  // out of order
    EXPECT_TRUE(reader->read(0, 2, rows.data(), &why)) << why.reason;
}

// Whether the damaged file at path fails to read, as readPicture fails it: open refuses it, or
// a read of its rows fails, with a reason of its content.
::testing::AssertionResult failsCleanly(const std::string& path) {
    Failure why;
    // readPicture must fail first; otherwise the file is not damaged in a way that matters.
    if (readPicture(path.c_str(), &why))
        return ::testing::AssertionFailure() << "readPicture reads it";
    // Open may succeed when the damage lies past the header; then reading every row at once must
    // reach it and fail.
    std::unique_ptr<RowReader> reader = RowReader::open(path.c_str(), &why);
    if (reader) {
        const ImageSize size = reader->size();
        std::vector<Pixel> rows(static_cast<size_t>(size.width * size.height));
        if (reader->read(0, size.height, rows.data(), &why)) {
            return ::testing::AssertionFailure() << "read by rows";
        }
    }
    // Whichever step failed, its failure must be of the content kind and carry a reason.
    if (why.kind != Failure::Kind::Content || why.reason.empty()) {
        return ::testing::AssertionFailure() << "failed otherwise: " << why.reason;
    }
    return ::testing::AssertionSuccess();
}

TEST(ReadRowsPng, CutFilesFailCleanly) {
    if (!canRead(FileFormat::Png)) GTEST_SKIP() << "no PNG codec in this build";
    const std::string whole = testing::readFile(formatsFile("rgb8.png"));
    ASSERT_GT(whole.size(), 100u);
    const TempDir dir;
    // Cuts inside the signature and header, in the middle of the image data, and 6 bytes short of
    // the end, which splits the closing 12-byte IEND chunk.
    for (const size_t keep : {size_t{10}, size_t{40}, whole.size() / 2, whole.size() - 6}) {
        SCOPED_TRACE(keep);
        const std::string path = dir.file("cut.png");
        ASSERT_TRUE(testing::writeFile(path, whole.substr(0, keep)));
        EXPECT_TRUE(failsCleanly(path));
    }
}

// Pictures to write: sizes, alpha (bit depth 32) and what the options keep.
struct WriteCase {
    // The sizes of one write case.
    int32_t width;
    int32_t height;
    // Sets the bit depth to 32 rather than 24.
    bool alpha;
    // Passed to WriteOptions.keepAlpha; the JPEG test uses it to pick a quality instead.
    bool keepAlpha;
    // Gives the picture someMetadata and asks the writer to keep it.
    bool metadata;
};

// Sizes from 1×1 up to 1300 rows; the mix of alpha, keepAlpha and metadata flags varies from case
// to case.
const WriteCase kWriteCases[] = {
    {1, 1, false, false, false},   {13, 7, true, true, true},        {7, 40, false, true, false},
    {64, 3, true, false, true},    {300, 1300, false, false, false},  // two segments
    {301, 1200, true, true, true},
};

// The picture of a case (random, with runs of one colour that deflate finds matches in across
// segments) and the options it is written with.
std::unique_ptr<Image> caseImage(const WriteCase& c, uint32_t seed, WriteOptions& options) {
    std::unique_ptr<Image> image = testing::randomImage(c.width, c.height, seed);
    // Every third pixel gets the same colour. For example, a 13×7 picture has 91 pixels, and
    // indexes 0, 3, … 90 make 31 of them equal.
    for (int32_t i = 0; i < image->pixelCount; i += 3) image->pixels[i] = Pixel{1, 2, 3, 4};
    image->bitmap.bitDepth = c.alpha ? 32 : 24;
    if (c.metadata) image->metadata = someMetadata();
    // options is filled through the reference, so the caller writes by rows and encodes whole with
    // the same options.
    options.keepAlpha = c.keepAlpha;
    options.metadata = c.metadata;
    return image;
}

TEST(WriteRowsPng, ByStripsAsWritePicture) {
    TESSELANE_SKIP_WITHOUT_THREADS();
    if (!canWrite(FileFormat::Png)) GTEST_SKIP() << "no PNG codec in this build";
    const TempDir dir;
    uint32_t seed = 300;
    for (const WriteCase& c : kWriteCases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        WriteOptions options;
        const std::unique_ptr<Image> image = caseImage(c, ++seed, options);
        const std::string path = dir.file("out.png");
        ASSERT_TRUE(writesByRows(*image, path, FileFormat::Png, options, ++seed));
        EXPECT_TRUE(sameAsWritten(*image, path, FileFormat::Png, options));
        // The whole picture is encoded again with 4 threads, and the bytes must still equal the
        // file written by rows. So the output must not depend on the thread count.
        options.threads.count = 4;
        EXPECT_TRUE(sameAsWritten(*image, path, FileFormat::Png, options));
    }
    // A stream is written to in order.
    Failure why;
    {
        // Unlike BMP and TIFF, a PNG writer to a stream is accepted, since PNG rows go top to
        // bottom.
        std::unique_ptr<RowWriter> writer =
            RowWriter::create("/dev/null", FileFormat::Png, ImageSize{4, 4}, {}, {}, {}, &why);
        ASSERT_TRUE(writer) << why.reason;
        EXPECT_FALSE(writer->seekable());
        // 16 default pixels are the 4×4 picture, written in one strip.
        const std::vector<Pixel> rows(16);
        EXPECT_TRUE(writer->write(rows.data(), 4, &why));
        EXPECT_TRUE(writer->finish(&why)) << why.reason;
    }
    // Rows missing: refused, and nothing left once the writer goes.
    {
        std::unique_ptr<RowWriter> writer = RowWriter::create(
            dir.file("short.png").c_str(), FileFormat::Png, ImageSize{4, 4}, {}, {}, {}, &why);
        ASSERT_TRUE(writer);
        const std::vector<Pixel> row(4);
        // Only one of the four rows is written before finish.
        EXPECT_TRUE(writer->write(row.data(), 1, &why));
        EXPECT_FALSE(writer->finish(&why));
        EXPECT_EQ(why.kind, Failure::Kind::Refused);
    }
    // The refused writer, once gone, left no file under that name.
    EXPECT_FALSE(testing::fileExists(dir.file("short.png")));
}

TEST(ReadRowsJpeg, EveryKindByStripsAsReadWhole) {
    if (!canRead(FileFormat::Jpeg)) GTEST_SKIP() << "no JPEG codec in this build";
    uint32_t seed = 400;
    size_t files = 0;
    // Baseline, progressive, greyscale, 4:2:2 with restarts, arithmetic, CMYK, densities.
    for (const std::string& name : testing::listDirectory(formatsFile(""))) {
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".jpg") != 0) continue;
        SCOPED_TRACE(name);
        EXPECT_TRUE(readsAsWhole(formatsFile(name), ++seed));
        ++files;
    }
    // At least 8 JPEG samples must have been read, so an emptied sample directory cannot pass
    // unnoticed.
    EXPECT_GE(files, 8u);
    // Metadata as the writer puts it.
    const TempDir dir;
    std::unique_ptr<Image> image = testing::randomImage(33, 21, 4);
    image->metadata = someMetadata();
    WriteOptions options;
    options.metadata = true;
    const std::string path = dir.file("meta.jpg");
    Failure why;
    ASSERT_TRUE(writePicture(*image, path.c_str(), FileFormat::Jpeg, options, &why)) << why.reason;
    EXPECT_TRUE(readsAsWhole(path, 5));
    // Cut short: the rows past the cut fail with the reason readPicture gives.
    const std::string whole = testing::readFile(path);
    // Keeps the first two thirds: the header survives, so open succeeds, but the later scan data
    // is missing.
    ASSERT_TRUE(testing::writeFile(path, whole.substr(0, whole.size() * 2 / 3)));
    std::unique_ptr<RowReader> reader = RowReader::open(path.c_str(), &why);
    ASSERT_TRUE(reader) << why.reason;
    std::vector<Pixel> rows(33 * 21);
    // Reading all 21 rows reaches the cut and must fail with a content failure.
    EXPECT_FALSE(reader->read(0, 21, rows.data(), &why));
    EXPECT_EQ(why.kind, Failure::Kind::Content);
    EXPECT_FALSE(readPicture(path.c_str(), &why));
}

TEST(WriteRowsJpeg, ByStripsAsWritePicture) {
    TESSELANE_SKIP_WITHOUT_THREADS();
    if (!canWrite(FileFormat::Jpeg)) GTEST_SKIP() << "no JPEG codec in this build";
    const TempDir dir;
    uint32_t seed = 500;
    for (const WriteCase& c : kWriteCases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // Cases over 100 rows are skipped, leaving only the short ones.
        if (c.height > 100) continue;  // a few MCU rows make the case
        const std::unique_ptr<Image> image = testing::randomImage(c.width, c.height, ++seed);
        image->bitmap.xPixelsPerMeter = 3000;
        if (c.metadata) image->metadata = someMetadata();
        WriteOptions options;
        options.metadata = c.metadata;
        // The quality is drawn from the keepAlpha flag, giving 75 or 95, so both qualities are
        // checked against writePicture.
        options.quality = c.keepAlpha ? 75 : 95;
        const std::string path = dir.file("out.jpg");
        ASSERT_TRUE(writesByRows(*image, path, FileFormat::Jpeg, options, ++seed));
        EXPECT_TRUE(sameAsWritten(*image, path, FileFormat::Jpeg, options));
    }
}

TEST(ReadRowsTiff, StripsByRowsAsReadWholeOtherKindsRefused) {
    if (!canRead(FileFormat::Tiff)) GTEST_SKIP() << "no TIFF codec in this build";
    uint32_t seed = 600;
    std::vector<std::string> read;
    for (const std::string& name : testing::listDirectory(formatsFile(""))) {
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".tif") != 0) continue;
        SCOPED_TRACE(name);
        const std::string path = formatsFile(name);
        Failure why;
        // A file refused by rows must still read whole, so refusal never hides a file that
        // readPicture can read.
        if (!RowReader::open(path.c_str(), &why)) {
            // Tiles, palettes, CMYK, planes apart...: for the caller to read whole.
            EXPECT_EQ(why.kind, Failure::Kind::Refused) << why.reason;
            EXPECT_TRUE(readPicture(path.c_str(), &why)) << why.reason;
            continue;
        }
        EXPECT_TRUE(readsAsWhole(path, ++seed));
        read.push_back(name);
    }
    // Grey, 16 bits, alpha as stored and associated, the compressions, both byte orders.
    EXPECT_GE(read.size(), 10u) << ::testing::PrintToString(read);
    // Cut short: the read that reaches the cut fails, as readPicture does.
    const TempDir dir;
    const std::string whole = testing::readFile(formatsFile("pillow_rgb_raw.tif"));
    const std::string path = dir.file("cut.tif");
    // Half of a raw RGB file keeps its header but loses strip data, which failsCleanly must see
    // fail.
    ASSERT_TRUE(testing::writeFile(path, whole.substr(0, whole.size() / 2)));
    EXPECT_TRUE(failsCleanly(path));
}

TEST(WriteRowsTiff, ByStripsAsWritePicture) {
    TESSELANE_SKIP_WITHOUT_THREADS();
    if (!canWrite(FileFormat::Tiff)) GTEST_SKIP() << "no TIFF codec in this build";
    const TempDir dir;
    uint32_t seed = 700;
    for (const WriteCase& c : kWriteCases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        WriteOptions options;
        const std::unique_ptr<Image> image = caseImage(c, ++seed, options);
        const std::string path = dir.file("out.tif");
        ASSERT_TRUE(writesByRows(*image, path, FileFormat::Tiff, options, ++seed));
        EXPECT_TRUE(sameAsWritten(*image, path, FileFormat::Tiff, options));
        // Reads the written TIFF back by rows and compares it with readPicture, so the TIFF reader
        // is checked on the writer's own output.
        EXPECT_TRUE(readsAsWhole(path, ++seed));
    }
    // A stream: refused, for the caller to write whole; a writer given up leaves nothing.
    Failure why;
    // A TIFF to a stream is refused at creation, like a BMP to a stream.
    EXPECT_FALSE(
        RowWriter::create("/dev/null", FileFormat::Tiff, ImageSize{4, 4}, {}, {}, {}, &why));
    EXPECT_EQ(why.kind, Failure::Kind::Refused);
    {
        std::unique_ptr<RowWriter> writer = RowWriter::create(
            dir.file("given_up.tif").c_str(), FileFormat::Tiff, ImageSize{4, 4}, {}, {}, {}, &why);
        ASSERT_TRUE(writer) << why.reason;
        const std::vector<Pixel> rows(8);
        // Two of the four rows are written, then the writer is dropped without finish.
        EXPECT_TRUE(writer->write(rows.data(), 2, &why));
    }
    // Only out.tif from the loop remains; the writer that was given up left no file.
    EXPECT_EQ(testing::listDirectory(dir.path()), std::vector<std::string>{"out.tif"});
}

}  // namespace
}  // namespace tesselane
