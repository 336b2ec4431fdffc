// The tool's files: output formats from prefixes and extensions, standard input and output,
// pipes between programs, --quality, --alpha and --no-alpha. Without a codec the tool
// refuses its format as a usage error.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tesselane/codecs/codecs.h"
#include "tesselane/core/image.h"
#include "tesselane/effects/patchwork/patchwork.h"
#include "tesselane/geometry/turn.h"
#include "tests/helpers/bmp_builder.h"
#include "tests/helpers/images.h"
#include "tests/helpers/process.h"
#include "tests/helpers/stream_feeder.h"
#include "tests/helpers/temp_dir.h"
#include "tests/tools/tool_fixture.h"
#include "tools/files.h"

namespace tesselane {
namespace {

using testing::ChildResult;
using testing::readFile;
using ToolFiles = testing::ToolTest;

// A shell command line word for text.
std::string shellWord(const std::string& text) {
    // Single quotes make every character literal to sh except the quote itself, so each ' is
    // written as '\'' (close, escaped quote, reopen); it's becomes 'it'\''s'.
    std::string word = "'";
    for (const char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

// Runs script with /bin/sh; TOOL in it stands for the tool.
ChildResult runShell(const std::string& script) {
    std::string line = script;
    // Every occurrence of TOOL is replaced, so one script can run the tool more than once, as the
    // pipe test does.
    for (size_t at = line.find("TOOL"); at != std::string::npos; at = line.find("TOOL", at)) {
        line.replace(at, 4, shellWord(TESSELANE_TOOL_PATH));
    }
    // Running the line through sh -c lets the shell interpret the script's redirections and pipes.
    return testing::runProgram("/bin/sh", {"-c", line});
}

TEST_F(ToolFiles, AnExtensionTheToolCannotWriteIsAUsageError) {
    // Each refusal names the offending word. The cases cover an extension with no writer, kept in
    // its own case as in .PSD, and a read-only format given as a prefix. Only the last extension
    // counts, as photo.png.txt shows. Also refused are a prefix with nothing after its colon, a
    // quality of 0, 101 or x (even when given after the files), and - among the inputs of an
    // --out-dir batch.
    expectUsageErrors({
        {{"brightness", "1", input_, dir_.file("out.gif")},
         "out.gif: cannot write .gif files; the formats written are bmp"},
        {{"brightness", "1", input_, dir_.file("out.PSD")}, "cannot write .PSD files"},
        {{"brightness", "1", input_, "gif:-"},
         "GIF is read, not written; the formats written are bmp"},
        {{"brightness", "1", input_, dir_.file("photo.png.txt")}, "cannot write .txt files"},
        {{"brightness", "1", input_, "png:"}, "png:: a file name or - must follow the format"},
        {{"--quality", "0", "brightness", "1", input_, output_}, "--quality: needs"},
        {{"--quality", "101", "brightness", "1", input_, output_}, "--quality: needs"},
        {{"brightness", "1", input_, output_, "--quality", "x"}, "--quality: needs"},
        {{"brightness", "1", "--out-dir", dir_.file("out"), input_, "-"},
         "-: standard input cannot be one of many inputs"},
    });
}

TEST_F(ToolFiles, BmpGoesToStandardOutputAndComesFromStandardInput) {
    // The expected bytes are the library's BMP of the unchanged picture, so the test relies on
    // brightness 1 leaving every pixel as it is.
    const std::string expected = libraryFile([](Image&) {});
    const ChildResult out = testing::runTool({"brightness", "1", input_, "-"});
    EXPECT_EQ(out.exitStatus, 0) << out.err;
    // EXPECT_TRUE on == keeps a mismatch from printing the whole binary file.
    EXPECT_TRUE(out.out == expected) << "standard output is not the library's BMP";
    // An upper-case BMP: prefix before - must give the same bytes, so the prefix is matched in any
    // case.
    const ChildResult prefixed = testing::runTool({"brightness", "1", input_, "BMP:-"});
    EXPECT_TRUE(prefixed.out == expected);
    const ChildResult in =
        runShell("TOOL brightness 1 - " + shellWord(output_) + " < " + shellWord(input_));
    EXPECT_EQ(in.exitStatus, 0) << in.err;
    EXPECT_EQ(in.out, "");
    EXPECT_TRUE(readFile(output_) == expected);
    // Without an extension the output is BMP, under the name given.
    const std::string plain = dir_.file("plain");
    EXPECT_EQ(testing::runTool({"brightness", "1", input_, plain}).exitStatus, 0);
    EXPECT_TRUE(readFile(plain) == expected);
}

TEST_F(ToolFiles, StandardInputIsReadToThePicturesEndWhateverFollows) {
    // A FIFO fed the picture and then zeros for ever, as (cat in.bmp; cat /dev/zero) would:
    // the tool reads the picture alone, within an address space far below what the zeros
    // would fill, and the feeder stops once the tool has closed the FIFO.
    const std::string fifo = dir_.file("fifo");
    // The named pipe is readable and writable by the owner only; the feeder writes into it while
    // the tool reads from it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // ulimit -v counts kilobytes, so this allows about 2 GB of address space, which reading the
    // endless zeros into memory would exceed.
    std::string limit = "ulimit -v 2000000; ";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || \
    defined(TESSELANE_TOOL_EMULATED)
    limit.clear();  // they need more address space than that themselves
#endif
    ChildResult run;
    {
        const std::string picture = readFile(input_);
        testing::StreamFeeder feeder(fifo, std::vector<uint8_t>(picture.begin(), picture.end()),
                                     testing::zeros(), true);
        run = runShell(limit + "TOOL flip - " + shellWord(output_) + " < " + shellWord(fifo));
    }
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    // An empty standard error shows that the trailing zeros drew no message.
    EXPECT_EQ(run.err, "");
    // The flip step returns a new image rather than changing its argument, hence libraryFileOf
    // instead of libraryFile.
    EXPECT_TRUE(readFile(output_) == libraryFileOf([](Image& s) { return flipImage(s); }));
}

TEST_F(ToolFiles, StandardInputOfSomethingElseIsRefused) {
    // Bytes that are text and not a picture make the tool exit with status 1, print one line
    // naming standard input, and leave no output file.
    ASSERT_TRUE(testing::writeFile(dir_.file("text"), "%PDF-1.7 and so on"));
    const ChildResult run = runShell("TOOL brightness 1 - " + shellWord(output_) + " < " +
                                     shellWord(dir_.file("text")));
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "tesselane: standard input: not a picture file\n");
    EXPECT_FALSE(testing::fileExists(output_));
}

// The library's file of the picture in path, in format.
std::string libraryBytes(const std::string& path, FileFormat format,
                         const WriteOptions& options = {}) {
    // The picture is read and encoded with the library itself, so tests compare the tool's bytes
    // with the library's for the same options. On a failed read, a test failure is recorded and an
    // empty string is returned.
    Failure why;
    const auto image = readPicture(path.c_str(), &why);
    EXPECT_TRUE(image) << why.reason;
    std::vector<uint8_t> bytes;
    if (image) {
        EXPECT_TRUE(encodePicture(*image, format, options, bytes, &why)) << why.reason;
    }
    return std::string(bytes.begin(), bytes.end());
}

TEST_F(ToolFiles, OutputFormatComesFromThePrefixOrTheExtensionInAnyCase) {
    if (!testing::everyCodecBuilt()) GTEST_SKIP() << "needs the PNG, JPEG and WebP codecs";
    const struct {
        std::string output;
        FileFormat format;
    } cases[] = {
        {"out.png", FileFormat::Png},      {"out.PNG", FileFormat::Png},
        {"out.jpg", FileFormat::Jpeg},     {"out.Jpeg", FileFormat::Jpeg},
        {"out.webp", FileFormat::WebP},    {"out.bmp", FileFormat::Bmp},
        {"out", FileFormat::Bmp},          {"png:out.dat", FileFormat::Png},
        {"JPG:out.png", FileFormat::Jpeg}, {"webp:out", FileFormat::WebP},
        {"bmp:out.webp", FileFormat::Bmp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        // Without a colon, find returns npos and npos + 1 wraps to 0, so the whole name is the
        // file and the prefix is empty. For JPG:out.png, find gives 3, so the file is out.png and
        // the prefix is JPG:. The cases show that a prefix wins over the extension.
        const std::string output = dir_.file(c.output.substr(c.output.find(':') + 1));
        const std::string prefix = c.output.substr(0, c.output.find(':') + 1);
        const ChildResult run = testing::runTool({"brightness", "1", input_, prefix + output});
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(readFile(output) == libraryBytes(input_, c.format))
            << "not the library's " << formatName(c.format) << " file";
        // JPG:out.png writes the same out.png as the first case, so each output is deleted before
        // the next run.
        std::remove(output.c_str());
    }
}

TEST_F(ToolFiles, InputFormatComesFromTheBytes) {
    // The input's format is taken from its content. Both a PNG named .bmp and a JPEG behind a bmp:
    // prefix must decode, and the expected PNG is made from the path tool::inputPath gives for the
    // word.
    if (!testing::everyCodecBuilt()) GTEST_SKIP() << "needs the PNG, JPEG and WebP codecs";
    // A PNG under a BMP name, and a JPEG behind a prefix that says otherwise.
    const std::string png = dir_.file("really-png.bmp");
    const std::string jpeg = dir_.file("photo.jpg");
    ASSERT_TRUE(testing::writeFile(png, libraryBytes(input_, FileFormat::Png)));
    ASSERT_TRUE(testing::writeFile(jpeg, libraryBytes(input_, FileFormat::Jpeg)));
    for (const std::string& input : {png, "bmp:" + jpeg}) {
        SCOPED_TRACE(input);
        const ChildResult run = testing::runTool({"brightness", "1", input, "png:-"});
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_TRUE(run.out == libraryBytes(tool::inputPath(input), FileFormat::Png));
    }
}

// The PNG file of the picture in path with an alpha that varies from pixel to pixel, as a file
// with alpha gives it.
std::string withVaryingAlpha(const std::string& path) {
    Failure why;
    auto image = readPicture(path.c_str(), &why);
    EXPECT_TRUE(image) << why.reason;
    if (!image) return "";
    for (int32_t i = 0; i < image->pixelCount; ++i) {
        // i * 37 % 256 gives pixel 0 alpha 0, pixel 1 alpha 37 and pixel 7 alpha 3 (259 % 256), so
        // neighbouring pixels differ.
        image->pixels[i].a = static_cast<uint8_t>(i * 37 % 256);
    }
    // The picture is marked 32-bit so that the alpha just written counts as the picture's own when
    // encoded with keepAlpha.
    image->bitmap.bitDepth = 32;
    WriteOptions keep;
    keep.keepAlpha = true;
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(encodePicture(*image, FileFormat::Png, keep, bytes, &why)) << why.reason;
    return std::string(bytes.begin(), bytes.end());
}

TEST_F(ToolFiles, QualityAndAlphaReachTheEncoder) {
    // Without --quality, every expected file uses quality 90. Without an alpha option, PNG expects
    // keepAlpha true and JPEG false. With --alpha, a JPEG still expects keepAlpha true, and since
    // JPEG holds no alpha the bytes stay those of a plain JPEG.
    if (!testing::everyCodecBuilt()) GTEST_SKIP() << "needs the PNG, JPEG and WebP codecs";
    // An input with alpha, so that there is alpha to keep.
    const std::string rgba = dir_.file("rgba.png");
    ASSERT_TRUE(testing::writeFile(rgba, withVaryingAlpha(input_)));
    const struct {
        std::vector<std::string> options;
        FileFormat format;
        int quality;
        bool keepAlpha;
    } cases[] = {
        {{}, FileFormat::Jpeg, 90, false},
        {{"--quality", "30"}, FileFormat::Jpeg, 30, false},
        {{"--quality", "55", "--alpha"}, FileFormat::WebP, 55, true},
        {{"--alpha"}, FileFormat::Png, 90, true},
        {{}, FileFormat::Png, 90, true},
        {{"--no-alpha"}, FileFormat::Png, 90, false},
        {{"--no-alpha"}, FileFormat::WebP, 90, false},
        {{"--alpha"}, FileFormat::Jpeg, 90, true},  // JPEG has no alpha to keep
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(),
                    {"brightness", "1", rgba, std::string(formatName(c.format)) + ":-"});
        SCOPED_TRACE(testing::argumentLine(args));
        const ChildResult run = testing::runTool(args);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        WriteOptions options;
        options.quality = c.quality;
        options.keepAlpha = c.keepAlpha;
        EXPECT_TRUE(run.out == libraryBytes(rgba, c.format, options));
    }
}

// What a PNG or WebP output carries: no alpha, the input's alpha (flopped), or alpha 255.
enum class Carries { NoAlpha, InputAlpha, Opaque };

TEST_F(ToolFiles, AlphaIsWrittenOnlyWhereThePictureHasIt) {
    // A JPEG input, a PNG with varying alpha, and a 32-bit BMP whose fourth bytes act as alpha
    // cover the three sources of alpha.
    if (!testing::everyCodecBuilt()) GTEST_SKIP() << "needs the PNG, JPEG and WebP codecs";
    const std::string jpeg = dir_.file("face.jpg");
    const std::string png = dir_.file("rgba.png");
    const std::string bmp = dir_.file("rgba.bmp");
    ASSERT_TRUE(testing::writeFile(jpeg, libraryBytes(input_, FileFormat::Jpeg)));
    ASSERT_TRUE(testing::writeFile(png, withVaryingAlpha(input_)));
    // A 2x1 plain 32-bit BMP: B, G, R, A bytes, the fourth kept as alpha.
    testing::BmpFields fields;
    fields.width = 2;
    fields.bitCount = 32;
    // One row of two 32-bit pixels, packed as the BMP stores them.
    fields.pixelData = testing::packRows(32, {{0x80FF4020, 0x00102030}});
    ASSERT_TRUE(testing::writeFile(bmp, testing::asString(testing::buildBmp(fields))));
    const struct {
        std::vector<std::string> words;  // before the files
        std::string input;
        const char* output;
        Carries carries;
    } cases[] = {
        {{"flop"}, jpeg, "o.png", Carries::NoAlpha},
        // A JPEG loads with alpha 0, which no output may show as transparency.
        {{"--alpha", "flop"}, jpeg, "o.png", Carries::Opaque},
        {{"flop", "--alpha"}, jpeg, "o.webp", Carries::NoAlpha},  // an opaque WebP
        {{"--no-alpha", "flop"}, jpeg, "o.png", Carries::NoAlpha},
        {{"flop"}, png, "o.png", Carries::InputAlpha},
        {{"flop"}, png, "o.webp", Carries::InputAlpha},
        {{"--alpha", "flop"}, png, "o.png", Carries::InputAlpha},
        {{"flop"}, bmp, "o.png", Carries::InputAlpha},
        {{"flop"}, bmp, "o.webp", Carries::InputAlpha},
        {{"--no-alpha", "flop"}, png, "o.png", Carries::NoAlpha},
        {{"--no-alpha", "flop"}, bmp, "o.webp", Carries::NoAlpha},
        // Operations that set alpha to one value leave nothing to show.
        {{"opaque"}, png, "o.png", Carries::NoAlpha},
        {{"blur", "binomial5"}, png, "o.webp", Carries::NoAlpha},
        {{"flop", "posterize", "2"}, bmp, "o.png", Carries::NoAlpha},
        {{"--alpha", "opaque"}, png, "o.png", Carries::Opaque},
    };
    for (const auto& c : cases) {
        // The options and operation words come first and the two files last, so the order of
        // --alpha against flop is passed as the case gives it.
        std::vector<std::string> args = c.words;
        args.insert(args.end(), {c.input, dir_.file(c.output)});
        SCOPED_TRACE(testing::argumentLine(args));
        const ChildResult run = testing::runTool(args);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        Failure why;
        const auto in = readPicture(c.input.c_str(), &why);
        const auto out = readPicture(dir_.file(c.output).c_str(), &why);
        ASSERT_TRUE(in && out) << why.reason;
        // Cases reuse o.png and o.webp, so each output is deleted once it has been read.
        std::remove(dir_.file(c.output).c_str());
        // The output must have alpha exactly when the case expects some carried, whether the
        // input's own alpha or 255 everywhere.
        EXPECT_EQ(out->hasAlpha(), c.carries != Carries::NoAlpha);
        if (c.carries == Carries::NoAlpha) continue;
        ASSERT_EQ(out->width, in->width);
        bool same = true;
        for (int32_t y = 0; y < out->height; ++y) {
            for (int32_t x = 0; x < out->width; ++x) {
                const uint8_t expected =
                    c.carries == Carries::Opaque ? 255 : in->pixelAt(in->width - 1 - x, y).a;
                same = same && out->pixelAt(x, y).a == expected;
            }
        }
        EXPECT_TRUE(same) << "not the alpha expected";
    }
}

TEST_F(ToolFiles, BatchOutputsKeepTheirInputsNamesAndFormats) {
    // With --out-dir, each input is written under its own name into out, and the format follows
    // its extension in any case, so b.JPG is a JPEG. The expected files show --quality 70 reaching
    // the JPEG, while the PNG matches the library's default encoding.
    if (!testing::everyCodecBuilt()) GTEST_SKIP() << "needs the PNG, JPEG and WebP codecs";
    const std::string png = dir_.file("a.png");
    const std::string jpeg = dir_.file("b.JPG");
    ASSERT_TRUE(testing::writeFile(png, libraryBytes(input_, FileFormat::Png)));
    ASSERT_TRUE(testing::writeFile(jpeg, libraryBytes(input_, FileFormat::Jpeg)));
    const std::string out = dir_.file("out");
    const ChildResult run = testing::runTool(
        {"--quality", "70", "brightness", "1", "--out-dir", out, png, jpeg, input_});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(testing::listDirectory(out), (std::vector<std::string>{"a.png", "b.JPG", "in.bmp"}));
    WriteOptions quality70;
    quality70.quality = 70;
    EXPECT_TRUE(readFile(out + "/a.png") == libraryBytes(png, FileFormat::Png));
    EXPECT_TRUE(readFile(out + "/b.JPG") == libraryBytes(jpeg, FileFormat::Jpeg, quality70));
    EXPECT_TRUE(readFile(out + "/in.bmp") == libraryFile([](Image&) {}));
    // An input whose extension names no format written fails alone.
    ASSERT_TRUE(testing::writeFile(dir_.file("notes.txt"), readFile(input_)));
    const std::string more = dir_.file("more");
    const ChildResult odd =
        testing::runTool({"brightness", "1", "--out-dir", more, input_, dir_.file("notes.txt")});
    // The batch exits 1 for the bad input, yet the good input before it is still written.
    EXPECT_EQ(odd.exitStatus, 1);
    EXPECT_NE(odd.err.find("notes.txt: cannot write .txt files"), std::string::npos) << odd.err;
    EXPECT_EQ(testing::listDirectory(more), (std::vector<std::string>{"in.bmp"}));
}

// The picture with alpha 0 everywhere, as a file without alpha reads.
std::unique_ptr<Image> withoutAlpha(const Image& image) {
    // Copies the picture and sets each pixel's alpha to 0, so pictures read with and without alpha
    // can be compared on colour.
    auto copy = std::make_unique<Image>(image);
    for (int32_t i = 0; i < copy->pixelCount; ++i) copy->pixels[i].a = 0;
    return copy;
}

TEST_F(ToolFiles, PipesBetweenProgramsAsImageMagickUsersWriteThem) {
    if (!testing::everyCodecBuilt()) GTEST_SKIP() << "needs the PNG, JPEG and WebP codecs";
    // An empty path means convert was not found, and the test skips rather than fails.
    const std::string convert = testing::programPath("convert");
    if (convert.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    // convert in.jpg bmp:- | tesselane patchwork - png:- | convert - out.webp, with what goes
    // through each pipe kept on the way.
    const std::string jpeg = dir_.file("in.jpg");
    ASSERT_TRUE(testing::writeFile(jpeg, libraryBytes(input_, FileFormat::Jpeg)));
    const std::string bmp = dir_.file("through.bmp");
    const std::string png = dir_.file("through.png");
    const std::string webp = dir_.file("out.webp");
    const ChildResult run =
        runShell("set -e; " + shellWord(convert) + " " + shellWord(jpeg) + " bmp:- | tee " +
                 shellWord(bmp) + " | TOOL patchwork - png:- | tee " + shellWord(png) + " | " +
                 shellWord(convert) + " - -define webp:lossless=true " + shellWord(webp));
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The tool's PNG is the patchwork of ImageMagick's BMP, and ImageMagick's lossless WebP
    // holds the PNG's pixels.
    Failure why;
    const auto fromConvert = readPicture(bmp.c_str(), &why);
    const auto written = readPicture(png.c_str(), &why);
    const auto last = readPicture(webp.c_str(), &why);
    ASSERT_TRUE(fromConvert && written && last) << why.reason;
    // The tool's PNG is expected to match a patchwork of ImageMagick's BMP made with 20, with its
    // alpha zeroed.
    EXPECT_TRUE(testing::sameImage(*withoutAlpha(*makePatchwork(*fromConvert, 20)), *written));
    // The WebP's alpha is zeroed, so only its colours are compared with the PNG's.
    EXPECT_TRUE(testing::sameImage(*written, *withoutAlpha(*last)));
}

TEST_F(ToolFiles, AFormatWithoutItsCodecIsAUsageError) {
    // Only formats this build cannot write are checked, one by an extension and one by a prefix.
    // With every codec built nothing is refused, so the test skips.
    std::vector<testing::Refusal> cases;
    if (!canWrite(FileFormat::Png)) {
        cases.push_back({{"brightness", "1", input_, dir_.file("out.png")},
                         "PNG output needs a codec this build of the tool lacks"});
    }
    if (!canWrite(FileFormat::Jpeg)) {
        cases.push_back({{"brightness", "1", input_, "jpg:-"},
                         "JPEG output needs a codec this build of the tool lacks"});
    }
    if (!canWrite(FileFormat::WebP)) {
        cases.push_back({{"brightness", "1", input_, dir_.file("out.webp")},
                         "WebP output needs a codec this build of the tool lacks"});
    }
    if (cases.empty()) GTEST_SKIP() << "every codec is built";
    expectUsageErrors(cases);
}

}  // namespace
}  // namespace tesselane
