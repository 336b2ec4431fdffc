// The tool's run by strips (tools/stream.h): between regular files, with --memory caps from a
// few KiB (strips of a few rows) to the default, the file written is the one the whole-picture
// run writes (the same chain written to standard output, which goes the whole-picture way),
// for every kind of step and every format the build reads and writes by rows; and the caps it
// cannot keep end the run before the work, naming the step.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tesselane/codecs/codecs.h"
#include "tests/helpers/images.h"
#include "tests/helpers/process.h"
#include "tests/helpers/temp_dir.h"
#include "tests/tools/tool_fixture.h"

namespace tesselane {
namespace {

using testing::ChildResult;
using testing::runTool;

// One chain of every kind of step, and chains that mix them: by region (point operations,
// noise, patchwork, dither-ordered, edges, crop, flip, flop, scale, resize), by rows in order
// (dither-diffusion), and held whole (blur, sharpen, rotate, trim, warp, turn).
const std::vector<std::vector<std::string>>& chains() {
    static const std::vector<std::vector<std::string>> all = {
        {"brightness", "1.2"},
        {"contrast", "0.7", "saturation", "1.4", "negate", "posterize", "3"},
        {"noise", "0.5", "--seed", "7"},
        {"posterize-noise", "3", "--seed", "3"},
        {"patchwork"},
        {"patchwork", "--tile", "7", "--cover"},
        {"dither-ordered", "2"},
        {"dither-diffusion", "2"},
        {"dither-diffusion", "3", "--signed"},
        {"edges"},
        {"crop", "30x40+10+20"},
        {"crop", "60x300+5+50"},
        {"flip"},
        {"flop"},
        {"scale", "0.5", "0.5"},
        {"scale", "1.7", "0.3"},
        {"sample-mode", "bilinear", "scale", "1.3", "1.3"},
        {"sample-mode", "gaussian", "scale", "0.6", "0.9"},
        {"resize", "50%"},
        {"resize", "70x40!", "--filter", "lanczos3"},
        // BMP to BMP, blur and sharpen go by columns with the steps by region around them.
        {"blur", "binomial5"},
        {"sharpen", "box"},
        {"crop", "40x80+3+7", "blur", "smooth4", "edges", "sharpen", "binomial3", "flop"},
        {"blur", "binomial3", "sharpen", "binomial5", "noise", "0.2", "patchwork", "--tile", "5"},
        // A flop after a blur reads its columns right to left: by rows, the blur held whole.
        {"blur", "box", "flop"},
        {"rotate", "30"},
        {"trim"},
        {"opaque", "rotate", "20", "trim", "brightness", "0.9"},
        {"warp", "sine"},
        {"turn", "90"},
        {"brightness", "1.2", "blur", "binomial5", "patchwork", "resize", "50%"},
        {"noise", "0.3", "flip", "dither-diffusion", "2", "crop", "40x60+5+5", "edges"},
        {"flip", "noise", "0.4", "--seed", "9", "rotate", "10", "flip", "patchwork"},
        {"channel", "red", "negate", "dither-diffusion", "1", "flip", "scale", "2", "2"},
        {"sample-mode", "bilinear", "rotate", "15", "scale", "0.7", "0.7", "dither-ordered", "3",
         "trim"},
    };
    return all;
}

// The caps: strips of a few rows, of tens of rows, and the default (empty).
const std::vector<std::string>& caps() {
    static const std::vector<std::string> all = {"12K", "24K", "256K", ""};
    return all;
}

class StreamTool : public testing::ToolTest {
  protected:
    void SetUp() override {
        ToolTest::SetUp();
        // Tall enough for many strips of a few rows, with alpha for the formats that keep it.
        picture_ = dir_.file("tall.bmp");
        std::unique_ptr<Image> image = testing::randomImage(53, 97, 5);
        ASSERT_TRUE(image->save(picture_.c_str()));
    }

    // Runs chain from input to output with each cap, and expects the file the whole-picture
    // run writes to standard output (prefix: its format), or a refusal of the cap alone.
    void expectSameBytes(const std::vector<std::string>& chain, const std::string& input,
                         const std::string& prefix, const std::string& extension) const {
        std::vector<std::string> args = chain;
        args.push_back(input);
        args.push_back(prefix + ":-");
        const ChildResult whole = runTool(args);
        ASSERT_EQ(whole.exitStatus, 0) << whole.err;
        const std::string output = dir_.file("streamed." + extension);
        for (const std::string& cap : caps()) {
            SCOPED_TRACE("--memory " + (cap.empty() ? std::string("(default)") : cap));
            std::remove(output.c_str());
            args = chain;
            if (!cap.empty()) args.insert(args.end(), {"--memory", cap});
            args.push_back(input);
            args.push_back(output);
            const ChildResult streamed = runTool(args);
            if (streamed.exitStatus != 0 && (cap == "12K" || cap == "24K")) {
                // A cap too small for the steps' windows or a picture held whole.
                EXPECT_EQ(streamed.exitStatus, 1);
                EXPECT_NE(streamed.err.find(", more than --memory " +
                                            cap.substr(0, cap.size() - 1) + " KiB allows"),
                          std::string::npos)
                    << streamed.err;
                continue;
            }
            ASSERT_EQ(streamed.exitStatus, 0) << streamed.err;
            // The notes the steps leave, as the whole-picture run gives them.
            EXPECT_EQ(streamed.err, whole.err);
            EXPECT_TRUE(testing::readFile(output) == whole.out) << "the bytes differ";
        }
    }

    std::string picture_;
};

TEST_F(StreamTool, WritesTheWholePictureRunsBytesAtEveryCap) {
    for (const auto& chain : chains()) {
        SCOPED_TRACE(testing::argumentLine(chain));
        expectSameBytes(chain, picture_, "bmp", "bmp");
    }
}

TEST_F(StreamTool, WritesTheSameBytesInEveryFormat) {
    // Each format the build writes, from BMP and from itself; a few chains of each kind.
    const std::vector<std::vector<std::string>> some = {
        {"brightness", "1.2", "patchwork"},
        {"dither-diffusion", "2", "flip"},
        {"resize", "50%", "edges"},
        {"rotate", "10", "noise", "0.2"},
    };
    for (const FileFormat format : builtFormats()) {
        if (!canWrite(format) || !canRead(format) || format == FileFormat::Bmp) continue;
#if defined(__SANITIZE_ADDRESS__)
        // x265, as libheif drives it, keeps some of each encoder: the tool's run would fail
        // with LeakSanitizer's report.
        if (format == FileFormat::Heif || format == FileFormat::Avif) continue;
#endif
        const std::string name = formatName(format);
        SCOPED_TRACE(name);
        const std::string input = dir_.file("tall." + name);
        Failure failure;
        std::unique_ptr<Image> image = Image::tryLoad(picture_.c_str(), &failure);
        ASSERT_TRUE(image);
        ASSERT_TRUE(writePicture(*image, input.c_str(), format, WriteOptions{}, &failure))
            << failure.reason;
        for (const auto& chain : some) {
            SCOPED_TRACE(testing::argumentLine(chain));
            expectSameBytes(chain, picture_, name, name);
            expectSameBytes(chain, input, name, name);
            expectSameBytes(chain, input, "bmp", "bmp");
        }
    }
}

TEST_F(StreamTool, TinyCapsMakeStripsOfAFewRows) {
    const ChildResult run =
        runTool({"brightness", "1.2", "--memory", "12K", "-v", picture_, dir_.file("out.bmp")});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.err.find("working within --memory 12 KiB"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("brightness 1.2: 53x97 in strips of 6 rows"), std::string::npos)
        << run.err;
    // By default the strips grow to hold the picture.
    const ChildResult wide = runTool({"brightness", "1.2", "-v", picture_, dir_.file("out.bmp")});
    ASSERT_EQ(wide.exitStatus, 0) << wide.err;
    EXPECT_NE(wide.err.find("working within the default --memory, "), std::string::npos)
        << wide.err;
    EXPECT_NE(wide.err.find("brightness 1.2: 53x97 in strips of 97 rows"), std::string::npos)
        << wide.err;
}

TEST_F(StreamTool, BlurGoesByColumnsBetweenBmpFiles) {
    const ChildResult run =
        runTool({"blur", "binomial5", "--memory", "40K", "-v", picture_, dir_.file("out.bmp")});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.err.find("blur binomial5: 53x97 in strips of "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" columns, "), std::string::npos) << run.err;
    const ChildResult rows = runTool({"blur", "box", "flop", "-v", picture_, dir_.file("out.bmp")});
    ASSERT_EQ(rows.exitStatus, 0) << rows.err;
    EXPECT_NE(rows.err.find("blur box: 53x97 in "), std::string::npos) << rows.err;
    EXPECT_NE(rows.err.find("flop: 53x97 in strips of 97 rows, "), std::string::npos) << rows.err;
}

TEST_F(StreamTool, RefusesBeforeTheWorkWhatTheCapCannotHold) {
    const std::string output = dir_.file("refused.bmp");
    expectRefusals(
        1, {
               // rotate holds the picture (53 x 97) and its result.
               {{"rotate", "30", "--memory", "30K", picture_, output}, "rotate 30: needs "},
               {{"rotate", "30", "--memory", "30K", picture_, output},
                " for the whole picture, more than --memory 30 KiB allows"},
               {{"brightness", "2", "blur", "box", "flop", "--memory", "20K", picture_, output},
                "blur box: needs 20.1 KiB for the whole picture, more than --memory 20 KiB allows"},
               {{"brightness", "2", "blur", "box", "--memory", "20K", picture_, output},
                "brightness 2, blur box: strips of 4 columns need "},
               {{"brightness", "2", "--memory", "2K", picture_, output},
                "brightness 2: strips of 4 rows need "},
               {{"--memory", "1", picture_, output}, "reading and writing: strips of 4 rows need "},
           });
}

}  // namespace
}  // namespace tesselane
