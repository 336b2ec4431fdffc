// Runs the geometric operations of the command-line tool as a user would.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tesselane/core/image.h"
#include "tesselane/effects/tone/adjust.h"
#include "tesselane/geometry/resize.h"
#include "tesselane/geometry/transform.h"
#include "tesselane/ops/geometry_args.h"
#include "tesselane/support/parallel.h"
#include "tests/helpers/bmp_builder.h"
#include "tests/helpers/images.h"
#include "tests/helpers/process.h"
#include "tests/helpers/temp_dir.h"
#include "tests/tools/tool_fixture.h"
#include "tools/command_line.h"
#include "tools/run.h"

namespace tesselane {
namespace {

using testing::ChildResult;

// A 32-bit file of width x height in one colour, alpha included.
std::string uniformBmp32(int32_t width, int32_t height, uint32_t bgra) {
    testing::BmpFields fields;
    fields.width = width;
    fields.height = height;
    fields.bitCount = 32;
    // Every pixel of the row holds the same bgra value, and the picture repeats that row height
    // times, so the file is one colour throughout.
    const std::vector<uint32_t> row(static_cast<size_t>(width), bgra);
    fields.pixelData =
        testing::packRows(32, std::vector<std::vector<uint32_t>>(static_cast<size_t>(height), row));
    return testing::asString(testing::buildBmp(fields));
}

using GeometryTool = testing::ToolTest;

TEST_F(GeometryTool, OperationsMatchTheLibrary) {
    // Sets the sample mode on the picture and hands it back, so an expected result can be built in
    // one expression with the mode the tool's words chose.
    const auto in = [](Image& source, int32_t mode) -> Image& {
        source.setSampleMode(mode);
        return source;
    };
    // Each case pairs the tool's words with a lambda that builds the same picture through the
    // library. Kinds and modes may be given by name or by number ("warp 2" is polar-same,
    // "sample-mode 1" is bilinear, as the help lists), and when sample-mode is given twice the
    // later one, nearest, is the one the expected picture uses.
    const struct {
        std::vector<std::string> operations;
        std::function<std::unique_ptr<Image>(Image&)> make;
    } cases[] = {
        {{"scale", "2", "0.5"}, [](Image& s) { return scaleImage(s, 2.0, 0.5); }},
        {{"scale", "1.3", "1.7"}, [](Image& s) { return scaleImage(s, 1.3, 1.7); }},
        {{"rotate", "30"}, [](Image& s) { return rotateImage(s, 30.0); }},
        {{"rotate", "-90"}, [](Image& s) { return rotateImage(s, -90.0); }},
        {{"warp", "sine"}, [](Image& s) { return warpImage(s, SineWave); }},
        {{"warp", "polar"}, [](Image& s) { return warpImage(s, PolarSquare); }},
        {{"warp", "polar-same"}, [](Image& s) { return warpImage(s, PolarSameSize); }},
        {{"warp", "2"}, [](Image& s) { return warpImage(s, PolarSameSize); }},
        {{"turn", "90"}, [](Image& s) { return turnImage(s, 90); }},
        {{"turn", "180"}, [](Image& s) { return turnImage(s, 180); }},
        {{"turn", "270"}, [](Image& s) { return turnImage(s, 270); }},
        {{"flip"}, [](Image& s) { return flipImage(s); }},
        {{"flop"}, [](Image& s) { return flopImage(s); }},
        // Exact moves sample nothing: the sample mode plays no part.
        {{"sample-mode", "gaussian", "turn", "90", "flip"},
         [](Image& s) { return flipImage(*turnImage(s, 90)); }},
        {{"sample-mode", "bilinear", "scale", "1.5", "1.5"},
         [&](Image& s) { return scaleImage(in(s, Bilinear), 1.5, 1.5); }},
        {{"sample-mode", "gaussian", "rotate", "12.5"},
         [&](Image& s) { return rotateImage(in(s, Gaussian5x5), 12.5); }},
        {{"sample-mode", "1", "warp", "polar"},
         [&](Image& s) { return warpImage(in(s, Bilinear), PolarSquare); }},
        // The mode holds for every geometric operation after it: the rotation's result reaches
        // the scale in Gaussian5x5 mode too.
        {{"sample-mode", "gaussian", "rotate", "20", "scale", "0.5", "0.5"},
         [&](Image& s) {
             // The rotated picture is a new image, so the mode is set on it as well before the
             // scale; the expected file thus samples in Gaussian5x5 for both steps.
             auto turned = rotateImage(in(s, Gaussian5x5), 20.0);
             return scaleImage(in(*turned, Gaussian5x5), 0.5, 0.5);
         }},
        {{"sample-mode", "bilinear", "sample-mode", "nearest", "scale", "2", "2"},
         [&](Image& s) { return scaleImage(in(s, Nearest), 2.0, 2.0); }},
    };
    // Each case's words go to expectToolWrites together with the file libraryFileOf makes from the
    // case's lambda.
    for (const auto& c : cases) expectToolWrites(c.operations, libraryFileOf(c.make));
}

TEST_F(GeometryTool, RefusesWhatWouldEndTheProcess) {
    // Opaque white all over: a 32-bit file keeps its alpha of 255.
    const std::string white = dir_.file("white.bmp");
    // A 6 x 4 picture with every pixel 0xFFFFFFFF, which trim finds white all over.
    ASSERT_TRUE(testing::writeFile(white, uniformBmp32(6, 4, 0xFFFFFFFFu)));
    // Nothing on standard output: the library, which writes its message there when it ends
    // the process, did not.
    const std::vector<testing::Refusal> cases = {
        {{"trim", white, output_}, "trim: the picture is opaque white all over"},
        {{"rotate", "45", white, output_}, "rotate: "},
        {{"scale", "0.01", "1", input_, output_}, "scale: the new size is below 1"},
        {{"scale", "1e9", "1e9", input_, output_},
         "scale 1e9 1e9: the picture would be 41000000000x29000000000, more than the limit"},
    };
    // The scale cases use the fixture's 41x29 input: 0.01 gives 0.41 x 0.29, below 1, and 1e9
    // gives the 41000000000 x 29000000000 named in the message.
    expectRefusals(1, cases);
}

TEST_F(GeometryTool, WhiteWithinAPictureIsTrimmed) {
    // 24-bit files load with alpha 0, so nothing in them is opaque white; a 32-bit file
    // whose opaque-white frame surrounds a transparent-white inside trims to that inside.
    testing::BmpFields fields;
    fields.width = 4;
    fields.height = 3;
    fields.bitCount = 32;
    // Opaque white is what trim cuts away; clear is the same white with alpha 0, so it counts as
    // part of the picture.
    const uint32_t w = 0xFFFFFFFFu;
    const uint32_t clear = 0x00FFFFFFu;
    // A one-pixel opaque-white frame around two clear pixels in the middle row: trimming takes one
    // column from each side and one row from top and bottom, leaving 4 - 2 = 2 by 3 - 2 = 1.
    fields.pixelData = testing::packRows(32, {{w, w, w, w}, {w, clear, clear, w}, {w, w, w, w}});
    const std::string framed = dir_.file("framed.bmp");
    ASSERT_TRUE(testing::writeFile(framed, testing::asString(testing::buildBmp(fields))));
    const ChildResult run = testing::runTool({"trim", framed, output_});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const auto result = Image::tryLoad(output_.c_str(), nullptr);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->width, 2);
    EXPECT_EQ(result->height, 1);
}

// Each case is a picture size, a resize word and the size the tool must write. From the table: 50%
// of 41x29 rounds 20.5 x 14.5 to 21x15; 20x20 keeps the ratio, so 41 becomes 20 and 29 becomes 29
// * 20 / 41 = 14.1, giving 14; a trailing ! takes the size as given; 100x100> leaves 41x29 as it
// is, and 82x58< doubles it.
TEST_F(GeometryTool, ResizeGivesExactlyTheSizeAsked) {
    const struct {
        int32_t width, height;
        const char* size;
        int32_t expectedWidth, expectedHeight;
    } cases[] = {
        {41, 29, "50%", 21, 15},
        {41, 29, "20x20", 20, 14},
        {41, 29, "7x3!", 7, 3},
        {97, 89, "x1", 1, 1},
        {97, 89, "83x", 83, 76},
        {1, 1, "13x17!", 13, 17},
        {1, 7, "3x", 3, 21},
        {7, 1, "x1", 7, 1},
        {45, 27, "15x9", 15, 9},
        {15, 9, "45x27", 45, 27},
        {41, 29, "100x100>", 41, 29},
        {41, 29, "82x58<", 82, 58},
        {101, 103, "107x109!", 107, 109},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.size);
        // One path is reused, so each case overwrites the previous case's picture.
        const std::string in = dir_.file("sized.bmp");
        ASSERT_TRUE(testing::randomImage(c.width, c.height, 5)->save(in.c_str()));
        // The expected pictures start from the file as read back, the same pixels the tool reads,
        // not from the random picture in memory.
        auto source = Image::tryLoad(in.c_str(), nullptr);
        // A case whose expected size equals its own needs no resampling; the expected picture is
        // then a copy of the source for both filters.
        const bool kept = c.expectedWidth == c.width && c.expectedHeight == c.height;
        // The default filter, and --filter sample: what scaleImage makes with the factors the
        // tool chose. A picture that keeps its size is left as it is.
        const std::unique_ptr<Image> expected[] = {
            kept ? std::make_unique<Image>(*source)
                 : resizeImage(*source, c.expectedWidth, c.expectedHeight, Lanczos3),
            kept ? std::make_unique<Image>(*source)
                 : scaleImage(*source, ops::exactFactor(c.width, c.expectedWidth),
                              ops::exactFactor(c.height, c.expectedHeight))};
        // The empty set of words runs the default filter, compared with the Lanczos3 resizeImage;
        // --filter sample is compared with scaleImage at the factors exactFactor gives for the old
        // and new sizes.
        const std::vector<std::string> filters[] = {{}, {"--filter", "sample"}};
        for (size_t k = 0; k < 2; ++k) {
            std::vector<std::string> words = {"resize", c.size};
            words.insert(words.end(), filters[k].begin(), filters[k].end());
            // The file names go last, after the filter words.
            words.insert(words.end(), {in, output_});
            const ChildResult run = testing::runTool(words);
            ASSERT_EQ(run.exitStatus, 0) << run.err;
            const auto result = Image::tryLoad(output_.c_str(), nullptr);
            ASSERT_TRUE(result);
            EXPECT_EQ(result->width, c.expectedWidth);
            EXPECT_EQ(result->height, c.expectedHeight);
            // k in the message tells which filter's picture differed.
            EXPECT_TRUE(testing::sameImage(*expected[k], *result)) << k;
        }
    }
}

TEST_F(GeometryTool, ResizeByWholeRatiosRepeatsOrSkipsPixelsExactly) {
    // Through the sampler, 45 x 27 shrunk 3 times takes every third pixel; 15 x 9 enlarged 3
    // times repeats each.
    const auto source = testing::randomImage(45, 27, 9);
    // The random picture replaces the fixture's input file for this test.
    ASSERT_TRUE(source->save(input_.c_str()));
    // Pixels are compared with the picture as reloaded, which is what the tool read.
    const auto loaded = Image::tryLoad(input_.c_str(), nullptr);
    // First step: 45x27 to 15x9, one third on each side.
    ASSERT_EQ(
        testing::runTool({"resize", "15x9", "--filter", "sample", input_, output_}).exitStatus, 0);
    const auto down = Image::tryLoad(output_.c_str(), nullptr);
    ASSERT_TRUE(down);
    // Second step: 300% of the shrunk 15x9 file, back to 45x27.
    ASSERT_EQ(
        testing::runTool({"resize", "300%", "--filter", "sample", output_, dir_.file("up.bmp")})
            .exitStatus,
        0);
    const auto up = Image::tryLoad(dir_.file("up.bmp").c_str(), nullptr);
    ASSERT_TRUE(up);
    ASSERT_EQ(up->width, 45);
    for (int32_t y = 0; y < 27; ++y) {
        for (int32_t x = 0; x < 45; ++x) {
            // Both steps together: source pixel (6, 3) is kept by the shrink as (2, 1), and the
            // enlargement repeats it over x 6 to 8 and y 3 to 5; so x = 7 looks up x / 3 * 3 = 6.
            const Pixel& expected = loaded->pixelAt(x / 3 * 3, y / 3 * 3);
            ASSERT_EQ(up->pixelAt(x, y), expected) << x << ", " << y;
        }
    }
}

// Each case gives the tool's crop words and the region, clipped to the 41x29 input, that the
// library crop is given. +30+20 of 100x100 leaves 41 - 30 = 11 by 29 - 20 = 9; 10x10-4-6 covers x
// -4 to 5 and y -6 to 3, so 6x4 at 0,0. The four-number form is x, y, width, height.
TEST_F(GeometryTool, CropTakesRegionsAndClipsThem) {
    const struct {
        std::vector<std::string> operations;
        int32_t x, y, w, h;  // the region of the picture, clipped
    } cases[] = {
        {{"crop", "20x10+3+4"}, 3, 4, 20, 10},
        {{"crop", "20x10"}, 0, 0, 20, 10},
        {{"crop", "100x100+30+20"}, 30, 20, 11, 9},
        {{"crop", "10x10-4-6"}, 0, 0, 6, 4},
        {{"crop", "30", "20", "50", "50"}, 30, 20, 11, 9},
        {{"crop", "0", "0", "41", "29"}, 0, 0, 41, 29},
    };
    for (const auto& c : cases) {
        // The library crop gets the numbers already clipped, so the tool has to clip its region
        // the same way to write the same file.
        expectToolWrites(c.operations, libraryFileOf([&](Image& source) {
                             return source.crop(c.x, c.y, c.w, c.h);
                         }));
    }
    // Regions that touch no pixel are refused: x 41 starts just right of the last column, 40;
    // 5x5-5-5 ends at x and y -1; row 29 is below the last row, 28. The four-number form is
    // reported as WxH+X+Y.
    expectRefusals(1, {
                          {{"crop", "10x10+41+0", input_, output_},
                           "crop: the region 10x10+41+0 lies wholly outside the picture's 41x29"},
                          {{"crop", "5x5-5-5", input_, output_},
                           "crop: the region 5x5-5-5 lies wholly outside the picture's 41x29"},
                          {{"crop", "0", "29", "1", "1", input_, output_},
                           "crop: the region 1x1+0+29 lies wholly outside"},
                      });
}

TEST_F(GeometryTool, OpaqueTrimCutsTheWhiteBorderOfAFileWithoutAlpha) {
    // A 24-bit file: a 7 x 5 picture in a white border 3 pixels wide, all loading with alpha 0.
    auto framed = testing::uniformImage(13, 11, Pixel{255, 255, 255, 255});
    // The inside sits 3 pixels in from each side: 3 + 7 + 3 = 13 and 3 + 5 + 3 = 11.
    const auto inside = testing::randomImage(7, 5, 3);
    for (int32_t y = 0; y < 5; ++y) {
        for (int32_t x = 0; x < 7; ++x) {
            Pixel p = inside->pixelAt(x, y);
            // An inside pixel of pure white on its edge could be cut along with the border; red
            // 254 keeps every inside pixel off white.
            if (p.r == 255 && p.g == 255 && p.b == 255) p.r = 254;  // no white inside
            framed->pixelAt(x + 3, y + 3) = p;
        }
    }
    ASSERT_TRUE(framed->save(input_.c_str()));
    // opaque comes before trim so that the border counts as opaque white; the library lambda
    // repeats both steps in that order.
    expectToolWrites({"opaque", "trim"}, libraryFileOf([](Image& s) {
                         makeOpaque(s);
                         return trimWhite(s);
                     }));
    const auto result = Image::tryLoad(output_.c_str(), nullptr);
    ASSERT_TRUE(result);
    // Only the 7x5 inside is left.
    EXPECT_EQ(result->width, 7);
    EXPECT_EQ(result->height, 5);
}

TEST_F(GeometryTool, TrimSaysWhenNothingIsOpaque) {
    // The random picture comes from a 24-bit file: alpha 0 everywhere, nothing to trim.
    const std::string expected = libraryFileOf([](Image& s) { return trimWhite(s); });
    // The run and its output are the same with or without -q; only the note on standard error
    // differs.
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "quiet" : "not quiet");
        std::vector<std::string> args = {"trim", input_, output_};
        // -q goes before the operation words.
        if (quiet) args.insert(args.begin(), "-q");
        const ChildResult run = testing::runTool(args);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.err, quiet ? ""
                                 : "tesselane: " + input_ +
                                       ": trim: no pixel is opaque, so nothing was trimmed "
                                       "(a picture without alpha, such as a 24-bit BMP, "
                                       "loads with alpha 0; opaque trim trims its white "
                                       "border)\n");
        // The tool still writes its output, equal to the library's.
        EXPECT_TRUE(testing::readFile(output_) == expected);
    }
}

TEST_F(GeometryTool, CommandLineMistakes) {
    // Each case holds words the tool must reject as a usage error and a part of its message. scale
    // with one number lacks SY; the later cases are values the library would accept, each named in
    // the message with its operation, so scale 0 0 names its first 0 as SX.
    expectUsageErrors({
        {{"sample-mode", "fuzzy", input_, output_}, "MODE must be one of nearest (0)"},
        {{"warp", "twirl", input_, output_}, "KIND must be one of sine (0)"},
        {{"scale", "2", input_, output_}, "SY must be a finite number above 0"},
        {{"rotate", "ten", input_, output_}, "DEGREES must be a finite number"},
        // Values the library would take, with a result that hides the mistake or ends it.
        {{"sample-mode", "7", input_, output_}, "sample-mode 7: MODE must be one of"},
        {{"warp", "9", input_, output_}, "warp 9: KIND must be one of"},
        {{"rotate", "nan", input_, output_}, "rotate nan: DEGREES must be a finite number"},
        {{"scale", "0", "0", input_, output_}, "scale 0: SX must be a finite number above 0"},
        {{"scale", "-2", "1", input_, output_}, "scale -2: SX must be a finite number above 0"},
        {{"scale", "inf", "1", input_, output_}, "scale inf: SX must be a finite number"},
        {{"scale", "1", "nan", input_, output_}, "scale nan: SY must be a finite number"},
    });
}

TEST_F(GeometryTool, HelpListsTheOperations) {
    // Each string must appear in the help; the lists show the number each mode and kind may also
    // be given as.
    expectHelpShows({"sample-mode MODE", "scale SX SY", "rotate DEGREES", "trim ", "warp KIND",
                     "nearest (0) bilinear (1) gaussian (2)", "sine (0) polar (1) polar-same (2)"});
}

// Runs the tool in this process on the command line args (files included): its exit status,
// with what it wrote on standard error.
std::pair<int, std::string> runInProcess(const std::vector<std::string>& args) {
    // The parser fills the plan with the steps and the files, input first and output second.
    tool::Plan plan;
    std::string why;
    EXPECT_TRUE(tool::parseCommandLine(args, plan, &why)) << why;
    ::testing::internal::CaptureStderr();
    const int status = tool::runFile(plan, plan.files.at(0), plan.files.at(1));
    return {status, ::testing::internal::GetCapturedStderr()};
}

// With more than one thread a BMP output of scale or rotate is written while the step makes
// its rows: the file must be the one a single thread writes after the step, whatever the
// threads, the bands (a few rows each when small work is split, else a picture's worth) and
// the steps before.
TEST(WriteAsMade, GivesTheFileWrittenAfterTheStep) {
    // A temporary directory of its own, since this test does not use the fixture.
    testing::TempDir dir;
    const std::string small = dir.file("small.bmp");
    const std::string large = dir.file("large.bmp");
    const std::string row = dir.file("row.bmp");
    const struct {
        const std::string* path;
        int32_t width;
        int32_t height;
    } inputs[] = {{&small, 41, 29}, {&large, 300, 260}, {&row, 57, 1}};
    // A small picture, a larger one and one a single row tall.
    for (const auto& input : inputs) {
        auto picture = testing::randomImage(input.width, input.height, 5);
        // Resolution fields that are not zero, so the byte comparison of the files also checks
        // that the header carries them when rows are written as made.
        picture->bitmap.xPixelsPerMeter = 2835;
        picture->bitmap.yPixelsPerMeter = 3780;
        ASSERT_TRUE(picture->save(input.path->c_str()));
    }
    // Each chain ends in scale or rotate; flip before scale and the sample modes check that
    // earlier steps and the mode reach the streamed step. scale 1 0.04 gives 29 * 0.04 = 1.16, one
    // row, from the small picture, and 0.04 from the one-row picture, which is refused.
    const std::vector<std::vector<std::string>> chains = {
        {"scale", "2", "2"},
        {"scale", "0.7", "1.3"},
        {"scale", "1", "0.04"},  // one row from 29 (and none from 1: a refusal either way)
        {"flip", "scale", "3", "0.5"},
        {"rotate", "30"},
        {"rotate", "-100"},
        {"sample-mode", "bilinear", "scale", "2", "2"},
        {"sample-mode", "bilinear", "scale", "0.6", "2.5"},
        {"sample-mode", "bilinear", "rotate", "30"},
        {"sample-mode", "gaussian", "scale", "1.5", "1.5"},
    };
    // splitSmallWork changes shared state of the parallel support, so each setting runs every
    // input and chain.
    for (const bool split : {false, true}) {
        parallel::splitSmallWork(split);
        for (const auto& input : inputs) {
            for (const auto& chain : chains) {
                // Builds the same command with only the thread count and output path changing.
                const auto args = [&](const std::string& threads, const std::string& out) {
                    std::vector<std::string> all = {"--threads", threads};
                    all.insert(all.end(), chain.begin(), chain.end());
                    all.push_back(*input.path);
                    all.push_back(out);
                    return all;
                };
                SCOPED_TRACE(testing::argumentLine(args("1", "OUT")) +
                             (split ? "(small work split)" : ""));
                const std::string after = dir.file("after.bmp");
                const std::string made = dir.file("made.bmp");
                // The single-thread run is the reference: its status, its standard error and its
                // file.
                const auto expected = runInProcess(args("1", after));
                for (const char* threads : {"2", "3", "7"}) {
                    SCOPED_TRACE(threads);
                    // Status and standard error must match the single thread's, refusals included.
                    EXPECT_EQ(runInProcess(args(threads, made)), expected);
                    EXPECT_EQ(testing::readFile(made), testing::readFile(after));
                    // Removing the file keeps a run that writes nothing from being compared with a
                    // file an earlier run left.
                    std::remove(made.c_str());
                }
                std::remove(after.c_str());
            }
        }
    }
    // Puts the shared setting back so the tests that follow run without small work split.
    parallel::splitSmallWork(false);
}

// A last step that fails leaves no file, nor any temporary, and says what a single thread
// says.
TEST(WriteAsMade, AFailingStepLeavesNoFile) {
    testing::TempDir dir;
    const std::string in = dir.file("in.bmp");
    ASSERT_TRUE(testing::randomImage(40, 30, 3)->save(in.c_str()));
    const std::string out = dir.file("out.bmp");
    // 0.01 of 40x30 is 0.4 x 0.3, under one pixel on each side, so the single thread refuses.
    const auto single = runInProcess({"--threads", "1", "scale", "0.01", "0.01", in, out});
    EXPECT_NE(single.first, 0);
    EXPECT_NE(single.second.find("below 1 pixel"), std::string::npos) << single.second;
    for (const char* threads : {"2", "7"}) {
        // Each thread count must give the same status and message as one thread.
        EXPECT_EQ(runInProcess({"--threads", threads, "scale", "0.01", "0.01", in, out}), single);
        // Only the input is left: neither the output nor a temporary file written during the step.
        EXPECT_EQ(testing::listDirectory(dir.path()), std::vector<std::string>{"in.bmp"});
    }
}

}  // namespace
}  // namespace tesselane
