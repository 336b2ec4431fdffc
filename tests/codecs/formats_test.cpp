// The codecs' surface: telling formats apart, refusing what it cannot read with a
// reason and without a word on the terminal, reading streams, and writing files safely.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tesselane/codecs/codecs.h"
#include "tests/codecs/formats_fixtures.h"
#include "tests/helpers/images.h"
#include "tests/helpers/png_builder.h"
#include "tests/helpers/process.h"
#include "tests/helpers/temp_dir.h"

namespace tesselane {
namespace {

using testing::bytesOf;
using testing::decodeBytes;
using testing::encoded;
using testing::TempDir;

// Each accepted signature is paired with a near miss: one byte short, one byte changed, or a
// neighbouring format sharing its start such as RIFF WAVE or GIF88a. A sniffer that checks too few
// bytes, or reads past the length it is given, fails one of the pairs.
TEST(SniffFormat, KnowsEachSignatureAndNothingElse) {
    const struct {
        std::vector<uint8_t> bytes;
        std::optional<FileFormat> format;
    } cases[] = {
        {{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, FileFormat::Png},
        {{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A}, std::nullopt},  // one byte short
        {{0x89, 'P', 'N', 'G', '\n', '\n', 0x1A, '\n'}, std::nullopt},
        {{0xFF, 0xD8, 0xFF}, FileFormat::Jpeg},
        {{0xFF, 0xD8, 0x00}, std::nullopt},
        {{'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'E', 'B', 'P'}, FileFormat::WebP},
        {{'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'A', 'V', 'E'}, std::nullopt},
        {{'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'E', 'B'}, std::nullopt},
        {{'B', 'M'}, FileFormat::Bmp},
        {{'B'}, std::nullopt},
        {{'G', 'I', 'F', '8', '9', 'a'}, FileFormat::Gif},
        {{'G', 'I', 'F', '8', '7', 'a'}, FileFormat::Gif},
        {{'G', 'I', 'F', '8', '8', 'a'}, std::nullopt},
        {{'G', 'I', 'F', '8', '9'}, std::nullopt},
        {{'I', 'I', '*', 0}, FileFormat::Tiff},
        {{'M', 'M', 0, '*'}, FileFormat::Tiff},
        {{'I', 'I', '+', 0}, FileFormat::Tiff},  // BigTIFF
        {{'M', 'M', 0, '+'}, FileFormat::Tiff},
        {{'I', 'I', 0, '*'}, std::nullopt},
        {{'M', 'M', '*', 0}, std::nullopt},
        {{'I', 'I', '*'}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.bytes.begin(), c.bytes.end()));
        EXPECT_EQ(sniffFormat(c.bytes.data(), c.bytes.size()), c.format);
    }
    // A null pointer is refused even with a nonzero length, so sniffFormat must test the pointer
    // before it reads.
    EXPECT_EQ(sniffFormat(nullptr, 8), std::nullopt);
}

// An ISO media file's "ftyp" box: its size, "ftyp", the major brand, a version, the compatible
// brands.
std::vector<uint8_t> ftyp(const std::vector<std::string>& brands, uint32_t size = 0) {
    // The box is built as text: "ftyp", the major brand, four zero bytes of version, then the
    // other brands. For ftyp({"heic", "mif1", "heic"}) that is 4 + 4 + 4 + 8 = 20 bytes, and the
    // default size counts the 4 size bytes too, giving 24. An empty brand list throws through
    // at(0).
    std::string box = std::string("ftyp") + brands.at(0) + std::string(4, '\0');
    for (size_t i = 1; i < brands.size(); ++i) box += brands[i];
    if (size == 0) size = static_cast<uint32_t>(box.size() + 4);
    // Sized first and filled: g++ 12 at -O2 warns, wrongly, of an initializer list extended.
    std::vector<uint8_t> bytes(4 + box.size());
    // The size goes in big-endian: byte i takes bits 24 - 8i and up, so 24 gives 00 00 00 18 and
    // 0xFFFFFFFF gives FF FF FF FF.
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(size >> (24 - 8 * i));
    std::copy(box.begin(), box.end(), bytes.begin() + 4);
    return bytes;
}

// The box with size 20 is 24 bytes long: 4 size bytes, "ftyp", "isom", the version and "mp41" fill
// exactly 20, so "avif" lies past the declared end and must not count. The 0xFFFFFFFF size claims
// more than is there, and the brands are read only up to the bytes at hand.
TEST(SniffFormat, TellsHeifFromAvifByTheBrands) {
    const struct {
        std::vector<uint8_t> bytes;
        std::optional<FileFormat> format;
    } cases[] = {
        {ftyp({"heic", "mif1", "heic"}), FileFormat::Heif},
        {ftyp({"heix"}), FileFormat::Heif},
        {ftyp({"msf1", "hevc"}), FileFormat::Heif},
        {ftyp({"mif1", "miaf", "heim"}), FileFormat::Heif},
        {ftyp({"avif", "mif1", "miaf"}), FileFormat::Avif},
        {ftyp({"mif1", "avif"}), FileFormat::Avif},  // AVIF wins
        {ftyp({"avis", "msf1"}), FileFormat::Avif},
        {ftyp({"isom", "mp41"}), std::nullopt},  // a video
        {ftyp({"mp42", "mif2"}), std::nullopt},
        // A brand past the box's end is not the box's.
        {ftyp({"isom", "mp41", "avif"}, 20), std::nullopt},
        // A box longer than the bytes at hand: its brands up to their end.
        {ftyp({"isom", "mp41", "avif"}, 0xFFFFFFFF), FileFormat::Avif},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.bytes.begin() + 4, c.bytes.end()));
        EXPECT_EQ(sniffFormat(c.bytes.data(), c.bytes.size()), c.format);
    }
    // Size 0: the box runs to the file's end.
    std::vector<uint8_t> zero = ftyp({"isom", "mp41", "avif"});
    // The default size here is 24, which fits in the low byte, so clearing byte 3 makes the
    // declared size 0.
    zero[3] = 0;
    EXPECT_EQ(sniffFormat(zero.data(), zero.size()), FileFormat::Avif);
    const std::vector<uint8_t> heic = ftyp({"heic"});
    // ftyp({"heic"}) is 16 bytes. Eleven of them hold the size, "ftyp" and only "hei", so the
    // major brand is incomplete and nothing is recognized.
    EXPECT_EQ(sniffFormat(heic.data(), 11), std::nullopt);
}

// Names match whole and in any case, with no dot, space or extra letters. The loop below checks
// that each format's own name maps back to that format.
TEST(FormatFromName, TakesTheUsualNamesInAnyCase) {
    const struct {
        const char* name;
        std::optional<FileFormat> format;
    } cases[] = {
        {"bmp", FileFormat::Bmp},   {"BMP", FileFormat::Bmp},   {"png", FileFormat::Png},
        {"Png", FileFormat::Png},   {"jpg", FileFormat::Jpeg},  {"JPEG", FileFormat::Jpeg},
        {"jpe", FileFormat::Jpeg},  {"webp", FileFormat::WebP}, {"WebP", FileFormat::WebP},
        {"gif", FileFormat::Gif},   {"GIF", FileFormat::Gif},   {"tif", FileFormat::Tiff},
        {"TIFF", FileFormat::Tiff}, {"heic", FileFormat::Heif}, {"HEIF", FileFormat::Heif},
        {"hif", FileFormat::Heif},  {"avif", FileFormat::Avif}, {"AVIF", FileFormat::Avif},
        {"avi", std::nullopt},      {"tiff ", std::nullopt},    {"heics", std::nullopt},
        {"", std::nullopt},         {"png ", std::nullopt},     {".png", std::nullopt},
        {"jpgx", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(formatFromName(c.name), c.format);
    }
    for (const FileFormat format :
         {FileFormat::Bmp, FileFormat::Png, FileFormat::Jpeg, FileFormat::WebP, FileFormat::Gif,
          FileFormat::Tiff, FileFormat::Heif, FileFormat::Avif}) {
        EXPECT_EQ(formatFromName(formatName(format)), format) << formatName(format);
    }
}

// A valid file of each format of a 37x23 picture, and one cut, damaged or otherwise refused.
struct Refusal {
    // Shown by SCOPED_TRACE, so a failing case is named in the output.
    const char* label;
    std::vector<uint8_t> bytes;
    // Compared as a prefix with rfind(reason, 0) == 0, so a reason may go on with details after
    // this text.
    const char* reason;  // the reason, or the start of it
};

// The vector is taken by value, so each case cuts its own copy. A keep larger than the size would
// pad the copy with zero bytes instead of cutting it.
std::vector<uint8_t> cut(std::vector<uint8_t> bytes, size_t keep) {
    bytes.resize(keep);
    return bytes;
}

// Also works on a copy. at must lie inside bytes, as operator[] does no check.
std::vector<uint8_t> withByte(std::vector<uint8_t> bytes, size_t at, uint8_t value) {
    bytes[at] = value;
    return bytes;
}

// Returns the offset of the first occurrence of text. When text is absent it records a non-fatal
// failure and returns bytes.size().
size_t find(const std::vector<uint8_t>& bytes, const std::string& text) {
    const std::vector<uint8_t> wanted = bytesOf(text);
    const auto at = std::search(bytes.begin(), bytes.end(), wanted.begin(), wanted.end());
    EXPECT_NE(at, bytes.end()) << text;
    return static_cast<size_t>(at - bytes.begin());
}

// Every file comes from one 37x23 photo picture. Cut points and changed bytes are placed by
// searching for chunk names and markers, so they stay correct if the encoders' output sizes
// change.
std::vector<Refusal> refusals() {
    const auto image = testing::photoImage(37, 23, 3);
    const std::vector<uint8_t> png = encoded(*image, FileFormat::Png);
    const std::vector<uint8_t> jpeg = encoded(*image, FileFormat::Jpeg);
    const std::vector<uint8_t> lossy = encoded(*image, FileFormat::WebP);
    WriteOptions lossless;
    lossless.lossless = true;
    const std::vector<uint8_t> webpLossless = encoded(*image, FileFormat::WebP, lossless);
    const std::vector<uint8_t> bmp = encoded(*image, FileFormat::Bmp);
    // In the PNG, 8 bytes are the signature and IHDR's length and type fill 8 to 15, so a 20-byte
    // cut ends inside IHDR's data. Byte 17 is in its width field, bytes 16 to 19. The IDAT offsets
    // +50 and +100 land in the compressed data, and XOR with 0x55 always changes the byte.
    const size_t idat = find(png, "IDAT");
    // The scan data cut short and the file ended there, as a damaged copy may be.
    const size_t scan = find(jpeg, "\xFF\xDA");
    // The cut falls midway between the start-of-scan marker and the file's end, and an end marker
    // FF D9 is appended. With the scan at 600 of 2000 bytes, 1300 are kept and the result is 1302.
    // The file ends properly but lacks data, so the reason is "corrupt", not "truncated".
    std::vector<uint8_t> jpegEndedEarly = cut(jpeg, (scan + jpeg.size()) / 2);
    jpegEndedEarly.insert(jpegEndedEarly.end(), {0xFF, 0xD9});
    // In a VP8 chunk, the fourcc and size take 8 bytes and the frame tag 3 more, so "VP8 " + 11 is
    // the first byte of the frame's start code. In a VP8L chunk, + 8 is the signature byte. Byte 3
    // of the JPEG is the code of the marker right after SOI.
    return {
        {"empty", {}, "empty file"},
        {"text", bytesOf("just some text"), "not a picture file"},
        {"PDF", bytesOf("%PDF-1.7\n%\xE2\xE3\xCF\xD3"), "not a picture file"},
        {"PNG signature alone", cut(png, 8), "truncated PNG"},
        {"PNG cut in IHDR", cut(png, 20), "truncated PNG"},
        {"PNG cut in the image data", cut(png, idat + 100), "truncated PNG"},
        {"PNG with a damaged IHDR", withByte(png, 17, 0xFF), "corrupt PNG data"},
        {"PNG with damaged image data", withByte(png, idat + 50, png[idat + 50] ^ 0x55),
         "corrupt PNG data"},
        {"JPEG start alone", cut(jpeg, 3), "truncated JPEG"},
        {"JPEG cut in its headers", cut(jpeg, 100), "truncated JPEG"},
        {"JPEG cut in its data", cut(jpeg, jpeg.size() - 40), "truncated JPEG"},
        {"JPEG without its end marker", cut(jpeg, jpeg.size() - 2), "truncated JPEG"},
        {"JPEG data ended early", jpegEndedEarly, "corrupt JPEG data"},
        {"JPEG with an unknown marker", withByte(jpeg, 3, 0xC8), "corrupt JPEG file"},
        {"WebP header alone", cut(lossy, 12), "truncated WebP"},
        {"lossy WebP cut", cut(lossy, lossy.size() - 10), "truncated WebP"},
        {"lossy WebP with a bad frame start", withByte(lossy, find(lossy, "VP8 ") + 11, 0),
         "corrupt WebP data"},
        {"lossless WebP cut", cut(webpLossless, webpLossless.size() / 2), "truncated WebP"},
        {"lossless WebP with a bad signature",
         withByte(webpLossless, find(webpLossless, "VP8L") + 8, 0), "corrupt WebP data"},
        {"BMP cut", cut(bmp, bmp.size() - 100), "truncated pixel data"},
    };
}

// Each case is checked twice, from memory through decodeBytes and from a file through readPicture.
// This shows both paths give the same reason. The same path is rewritten on every pass.
TEST(ReadPicture, RefusesWhatItCannotReadWithAReasonFromMemoryAndFromAFile) {
    TempDir dir;
    for (const Refusal& c : refusals()) {
        SCOPED_TRACE(c.label);
        Failure why;
        EXPECT_FALSE(decodeBytes(c.bytes, &why));
        EXPECT_EQ(why.reason.rfind(c.reason, 0), 0u) << why.reason;
        const std::string path = dir.file("refused");
        ASSERT_TRUE(testing::writeFile(path, std::string(c.bytes.begin(), c.bytes.end())));
        // Reset, so a reason left from the memory decode cannot pass the file check.
        why = Failure{};
        EXPECT_FALSE(readPicture(path.c_str(), &why));
        EXPECT_EQ(why.reason.rfind(c.reason, 0), 0u) << why.reason;
    }
}

// The lossless options apply only where a format has that choice. The picture is the same in every
// format, so the limit is checked against the same 37x23 each time.
TEST(ReadPicture, RefusesPicturesPastThePixelLimitBeforeReadingThem) {
    const auto image = testing::photoImage(37, 23, 3);
    WriteOptions lossless;
    lossless.lossless = true;
    for (const FileFormat format :
         {FileFormat::Bmp, FileFormat::Png, FileFormat::Jpeg, FileFormat::WebP}) {
        SCOPED_TRACE(formatName(format));
        const std::vector<uint8_t> bytes = encoded(*image, format, lossless);
        ReadOptions options;
        // 37 * 23 = 851, so a limit of 850 must refuse it and a limit of exactly 851 must accept
        // it. The limit is inclusive.
        options.maxPixels = 37 * 23 - 1;
        Failure why;
        EXPECT_FALSE(decodeBytes(bytes, &why, options));
        EXPECT_EQ(why.reason, "picture too large: 37x23 passes the limit of 850 pixels");
        options.maxPixels = 37 * 23;
        EXPECT_TRUE(decodeBytes(bytes, &why, options)) << why.reason;
    }
    // A PNG header that claims 2^31 pixels is refused under the default limit too.
    testing::PngFields fields;
    // 65536 * 32768 = 2^31, one more than the default limit 2147483647. The header alone must be
    // enough to refuse the picture, before any data is read.
    fields.width = 65536;
    fields.height = 32768;
    Failure why;
    EXPECT_FALSE(decodeBytes(testing::buildPng(fields), &why));
    EXPECT_EQ(why.reason, "picture too large: 65536x32768 passes the limit of 2147483647 pixels");
}

// Every prefix length from 0 up to end must fail with a reason. ASSERT stops at the first prefix
// that is accepted, so a failure names one length rather than hundreds.
TEST(ReadPicture, EveryCutOfTheImageDataIsRefused) {
    const auto image = testing::photoImage(19, 11, 4);
    WriteOptions lossless;
    lossless.lossless = true;
    for (const FileFormat format : {FileFormat::Png, FileFormat::Jpeg, FileFormat::WebP}) {
        SCOPED_TRACE(formatName(format));
        const std::vector<uint8_t> bytes = encoded(*image, format, lossless);
        // A PNG may lack what follows its image data (the last chunk's CRC, IEND), as other
        // readers allow.
        const size_t end = format == FileFormat::Png ? find(bytes, "IEND") - 8 : bytes.size();
        // find gives the offset of the type "IEND". Four bytes back is IEND's length, and four
        // more is the CRC of the chunk before it, so end stops just before that CRC.
        for (size_t keep = 0; keep < end; ++keep) {
            Failure why;
            ASSERT_FALSE(decodeBytes(cut(bytes, keep), &why)) << keep << " bytes";
            ASSERT_FALSE(why.reason.empty()) << keep << " bytes";
        }
    }
}

TEST(ReadPicture, JpegWithExtraBytesBetweenMarkersReadsAsWithout) {
    // Stray bytes before a marker make libjpeg warn and skip them; many cameras' files have
    // them, and every reader takes them.
    const auto image = testing::photoImage(37, 23, 3);
    const std::vector<uint8_t> jpeg = encoded(*image, FileFormat::Jpeg);
    // The end marker (the last two bytes) is dropped, then three zero bytes and a new FF D9
    // follow, so the stray bytes sit before the final marker. The two decodes are then compared
    // pixel for pixel.
    std::vector<uint8_t> padded(jpeg.begin(), jpeg.end() - 2);
    padded.insert(padded.end(), {0x00, 0x00, 0x00, 0xFF, 0xD9});
    Failure why;
    const auto expected = decodeBytes(jpeg, &why);
    const auto read = decodeBytes(padded, &why);
    ASSERT_TRUE(expected && read) << why.reason;
    EXPECT_TRUE(testing::sameImage(*expected, *read));
}

// Decoding runs in a child process, so anything a codec writes to stdout or stderr is captured
// apart from the test's own output. An exit status of 0 also shows that no input crashed it.
TEST(ReadPicture, NoCodecPrintsAnything) {
    std::vector<std::vector<uint8_t>> inputs;
    for (const Refusal& c : refusals()) inputs.push_back(c.bytes);
    const auto image = testing::photoImage(37, 23, 3);
    std::vector<uint8_t> padded = encoded(*image, FileFormat::Jpeg);  // warns: extra bytes
    // The two zero bytes go before the end marker, the case that makes libjpeg warn. The test
    // checks that the warning is not printed.
    padded.insert(padded.end() - 2, {0x00, 0x00});
    inputs.push_back(padded);
    const testing::ChildResult child = testing::runInChild([&] {
        // A null Failure pointer is passed, so the decoders must also run without a place for the
        // reason.
        for (const std::vector<uint8_t>& bytes : inputs) decodeBytes(bytes, nullptr);
        return 0;
    });
    EXPECT_EQ(child.exitStatus, 0);
    EXPECT_EQ(child.out, "");
    EXPECT_EQ(child.err, "");
}

// System failures carry errno in error. The null name is Refused, and its error is not checked.
TEST(ReadPicture, OpeningFailuresSayWhy) {
    TempDir dir;
    const struct {
        std::string path;
        const char* reason;
        Failure::Kind kind;
        int error;
    } cases[] = {
        {dir.file("missing.png"), "no such file", Failure::Kind::System, ENOENT},
        {dir.path(), "is a folder", Failure::Kind::System, EISDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Failure why;
        EXPECT_FALSE(readPicture(c.path.c_str(), &why));
        EXPECT_EQ(why.reason, c.reason);
        EXPECT_EQ(why.kind, c.kind);
        EXPECT_EQ(why.error, c.error);
    }
    // A fresh Failure, so nothing is left over from the loop.
    Failure why;
    EXPECT_FALSE(readPicture(nullptr, &why));
    EXPECT_EQ(why.reason, "no file name");
    EXPECT_EQ(why.kind, Failure::Kind::Refused);
}

// Writes bytes into a pipe on a thread of its own and reads the picture from the pipe's
// /proc/self/fd path, as from standard input.
std::unique_ptr<Image> readThroughPipe(const std::vector<uint8_t>& bytes, Failure* why) {
    // ends[0] is the read end and ends[1] the write end.
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    // The writer runs on its own thread because a pipe holds only a bounded amount. Writing
    // everything before reading could block forever. Closing the write end gives the reader
    // end-of-file, and a failed or empty write stops the loop early.
    std::thread writer([&] {
        for (size_t at = 0; at < bytes.size();) {
            const ssize_t put = write(ends[1], bytes.data() + at, bytes.size() - at);
            if (put <= 0) break;
            at += static_cast<size_t>(put);
        }
        close(ends[1]);
    });
    // The /proc/self/fd path makes readPicture open the pipe by name, as it would open standard
    // input. The thread is joined before the read end is closed.
    auto image = readPicture(("/proc/self/fd/" + std::to_string(ends[0])).c_str(), why);
    writer.join();
    close(ends[0]);
    return image;
}

// With alpha kept and a 300x200 picture, each format's stream decode must match the decode of the
// same bytes from memory.
TEST(ReadPicture, StreamsAreReadWhole) {
    const auto image = testing::photoImage(300, 200, 5);
    WriteOptions lossless;
    lossless.lossless = true;
    lossless.keepAlpha = true;
    for (const FileFormat format :
         {FileFormat::Bmp, FileFormat::Png, FileFormat::Jpeg, FileFormat::WebP}) {
        SCOPED_TRACE(formatName(format));
        const std::vector<uint8_t> bytes = encoded(*image, format, lossless);
        Failure why;
        const auto expected = decodeBytes(bytes, &why);
        const auto read = readThroughPipe(bytes, &why);
        ASSERT_TRUE(expected && read) << why.reason;
        EXPECT_TRUE(testing::sameImage(*expected, *read));
    }
}

// The stream cannot be read whole, so the format must be decided from its first bytes, which match
// no signature.
TEST(ReadPicture, StreamOfSomethingElseIsRefusedAtOnce) {
    // The writer never closes its end: a reader that waited for the end would never return.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // 28 is the string's length. This small a write fits in the pipe without a reader, so it does
    // not block.
    ASSERT_EQ(write(ends[1], "%PDF-1.7, then more and more", 28), 28);
    Failure why;
    EXPECT_FALSE(readPicture(("/proc/self/fd/" + std::to_string(ends[0])).c_str(), &why));
    EXPECT_EQ(why.reason, "not a picture file");
    close(ends[0]);
    close(ends[1]);
}

// Default options on both sides, so the file must hold exactly the bytes that encodePicture
// returns for the same picture.
TEST(WritePicture, WritesWhatEncodePictureGives) {
    TempDir dir;
    const auto image = testing::photoImage(41, 29, 6);
    for (const FileFormat format :
         {FileFormat::Bmp, FileFormat::Png, FileFormat::Jpeg, FileFormat::WebP}) {
        SCOPED_TRACE(formatName(format));
        const std::string path = dir.file(std::string("out.") + formatName(format));
        Failure why;
        ASSERT_TRUE(writePicture(*image, path.c_str(), format, {}, &why)) << why.reason;
        EXPECT_EQ(bytesOf(testing::readFile(path)), encoded(*image, format));
    }
}

// Each failure must give its reason, its kind and its errno, and must leave no file behind. This
// is checked at the end by listing the directory.
TEST(WritePicture, FailuresSayWhyAndLeaveNothing) {
    TempDir dir;
    const auto small = testing::photoImage(5, 4, 6);
    // 65501 is one past JPEG's 65500 side limit, and 16384 is one past WebP's 16383. Both are
    // refused before any writing, with error 0.
    const auto wide = testing::uniformImage(65501, 1, Pixel{1, 2, 3, 4});
    const auto wideWebp = testing::uniformImage(16384, 1, Pixel{1, 2, 3, 4});
    const struct {
        const Image& image;
        std::string path;
        FileFormat format;
        const char* reason;
        Failure::Kind kind;
        int error;
    } cases[] = {
        {*small, dir.file("no/such/folder.png"), FileFormat::Png, "no such folder",
         Failure::Kind::System, ENOENT},
        {*small, dir.path(), FileFormat::Jpeg, "is a folder", Failure::Kind::System, EISDIR},
        {*wide, dir.file("wide.jpg"), FileFormat::Jpeg,
         "too large for a JPEG file, whose sides stop at 65500 pixels", Failure::Kind::Refused, 0},
        {*wideWebp, dir.file("wide.webp"), FileFormat::WebP,
         "too large for a WebP file, whose sides stop at 16383 pixels", Failure::Kind::Refused, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Failure why;
        EXPECT_FALSE(writePicture(c.image, c.path.c_str(), c.format, {}, &why));
        EXPECT_EQ(why.reason, c.reason);
        EXPECT_EQ(why.kind, c.kind);
        EXPECT_EQ(why.error, c.error);
        // A sentinel: a failing encodePicture must leave out exactly as it was.
        std::vector<uint8_t> bytes = {1, 2, 3};
        // Only the two wide pictures fail in the encoder itself. The small picture's failures come
        // from its path, so encodePicture would succeed for it.
        if (c.image.width > 5) {
            EXPECT_FALSE(encodePicture(c.image, c.format, {}, bytes, &why));
            EXPECT_EQ(why.reason, c.reason);
            EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3})) << "out is left as it was";
        }
    }
    // An empty directory shows that no failed write left a partial or temporary file.
    EXPECT_TRUE(testing::listDirectory(dir.path()).empty());
}

// writePicture must send its bytes into the existing FIFO. The lstat afterwards checks that the
// path is still a FIFO and that no regular file was put in its place.
TEST(WritePicture, FifoIsWrittenToAsAStream) {
    TempDir dir;
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto image = testing::photoImage(200, 100, 7);
    std::string received;
    // Opening a FIFO for reading blocks until a writer opens it, and the reverse is also true. The
    // reader therefore runs on its own thread, or writePicture's open would never return.
    std::thread reader([&] {
        const int fd = open(fifo.c_str(), O_RDONLY);
        char buffer[65536];
        ssize_t got = 0;
        while (fd >= 0 && (got = read(fd, buffer, sizeof buffer)) > 0) {
            received.append(buffer, static_cast<size_t>(got));
        }
        if (fd >= 0) close(fd);
    });
    Failure why;
    EXPECT_TRUE(writePicture(*image, fifo.c_str(), FileFormat::Png, {}, &why)) << why.reason;
    reader.join();
    EXPECT_EQ(bytesOf(received), encoded(*image, FileFormat::Png));
    // lstat does not follow links, so it reports the path's own type.
    struct stat info {};
    ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

}  // namespace
}  // namespace tesselane
