// Runs the command-line tool as a user would.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tesselane/core/image.h"
#include "tesselane/effects/patchwork/patchwork.h"
#include "tesselane/ops/describe.h"
#include "tesselane/ops/registry.h"
#include "tests/helpers/images.h"
#include "tests/helpers/process.h"
#include "tests/helpers/temp_dir.h"
#include "tests/tools/tool_fixture.h"
#include "tools/docs.h"
#include "tools/platform.h"

namespace tesselane {
namespace {

using testing::ChildResult;
using testing::readFile;
using Tool = testing::ToolTest;

// Each case gives the tile size the tool should use. The first case has no --tile, so 20 is the
// default it expects. The other two show that --tile is accepted before or after the file names.
TEST_F(Tool, PatchworkMatchesTheLibrary) {
    const struct {
        std::vector<std::string> args;
        int32_t tile;
    } cases[] = {
        {{"patchwork", "IN", "OUT"}, 20},
        {{"patchwork", "--tile", "7", "IN", "OUT"}, 7},
        {{"patchwork", "IN", "OUT", "--tile", "3"}, 3},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args;
        for (const std::string& arg : c.args) {
            // The table's "IN" and "OUT" words become the fixture's input and output paths; every
            // other word passes through as written.
            args.push_back(arg == "IN" ? input_ : arg == "OUT" ? output_ : arg);
        }
        SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2]);
        const ChildResult run = testing::runTool(args);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        // A successful run with these sizes must print nothing at all on standard error, not even
        // the white-band note.
        EXPECT_EQ(run.err, "");
        // Comparing with == inside EXPECT_TRUE keeps a failure from printing both whole files. The
        // expected bytes are what libraryFileOf writes from makePatchwork with the same tile.
        EXPECT_TRUE(readFile(output_) ==
                    libraryFileOf([&](Image& source) { return makePatchwork(source, c.tile); }));
    }
}

TEST_F(Tool, PatchworkCoversATallPictureWhenAsked) {
    // Taller than wide: by default the bottom stays white; --cover draws every tile row.
    const std::string tall = dir_.file("tall.bmp");
    // The picture is 9 wide and 40 high, as the row count below and pixelAt(0, 39) bear out. It is
    // saved first so that the tool and the library read the same file.
    ASSERT_TRUE(testing::randomImage(9, 40, 4)->save(tall.c_str()));
    for (const bool cover : {false, true}) {
        SCOPED_TRACE(cover ? "--cover" : "default");
        std::vector<std::string> args = {"patchwork", "--tile", "5", tall, output_};
        // --cover goes after the file names, which the parser accepts for an operation's options.
        if (cover) args.push_back("--cover");
        const ChildResult run = testing::runTool(args);
        // ASSERT rather than EXPECT, so a failed run stops here instead of comparing an output
        // that was never written.
        ASSERT_EQ(run.exitStatus, 0);
        // Rows 8..39 hold no tile of the 2 x 9 / 5 = 3 tile rows drawn.
        EXPECT_EQ(run.err, cover ? ""
                                 : "tesselane: " + tall +
                                       ": note: the bottom 32 rows stay white; --cover fills "
                                       "them\n");
        // The note's count follows from 40 rows minus the 8 that the 3 tile rows reach: 32 rows.
        // Loading the saved BMP gives the library exactly the pixels the tool read.
        auto source = Image::tryLoad(tall.c_str(), nullptr);
        ASSERT_TRUE(source);
        auto expected =
            makePatchwork(*source, 5, cover ? PatchworkRows::Cover : PatchworkRows::FromWidth);
        // The expected picture goes through the same BMP writer, so the byte comparison covers
        // headers as well as pixels.
        ASSERT_TRUE(expected->save(dir_.file("expected.bmp").c_str()));
        EXPECT_TRUE(readFile(output_) == readFile(dir_.file("expected.bmp")));
        // The bottom-left pixel is in an undrawn row unless covered.
        const auto written = Image::tryLoad(output_.c_str(), nullptr);
        // Column 0, row 39 is the last of the 40 rows, inside the band left white unless --cover
        // is given; alpha is not checked.
        const Pixel corner = written->pixelAt(0, 39);
        EXPECT_EQ(corner.r == 255 && corner.g == 255 && corner.b == 255, !cover);
    }
}

TEST_F(Tool, NotesTheWhiteBandUnlessQuiet) {
    const std::string tall = dir_.file("tall.bmp");
    // The picture is 10 wide and 11 high, taller by one row, so small tiles leave one or two rows
    // undrawn.
    ASSERT_TRUE(testing::randomImage(10, 11, 4)->save(tall.c_str()));
    // An empty note means the run must print nothing on standard error. The note says "row ...
    // fills it" for one row and "rows ... fill them" for more. -q, --cover and a turn that makes
    // the picture wider than high each silence it.
    const struct {
        std::vector<std::string> args;
        std::string note;  // after "tesselane: FILE: "
    } cases[] = {
        // 10x11: tile rows i < 2 x 10 / t; row 10 holds none of them for t = 4, rows 9 and 10
        // none for t = 3 (hand-worked from i = floor((x + y) / t) - floor((x - y) / t)).
        {{"patchwork", "--tile", "4", tall, output_},
         "note: the bottom row stays white; --cover fills it"},
        {{"patchwork", "--tile", "3", tall, output_},
         "note: the bottom 2 rows stay white; --cover fills them"},
        {{"patchwork", "--cover", "--tile", "3", tall, output_}, ""},
        {{"-q", "patchwork", "--tile", "3", tall, output_}, ""},
        {{"turn", "90", "patchwork", "--tile", "4", tall, output_}, ""},  // 11 wide, 10 high
        // 41x29, tile 50: one tile row.
        {{"patchwork", "--tile", "50", input_, output_},
         "note: the bottom 4 rows stay white; --cover fills them"},
        {{"patchwork", input_, output_}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::argumentLine(c.args));
        const ChildResult run = testing::runTool(c.args);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        // Every case ends with the input and then the output, so the input the note names is
        // second from last.
        const std::string file = c.args[c.args.size() - 2];
        // A non-empty note is framed as "tesselane: FILE: note" plus a newline, where FILE is the
        // input path exactly as given.
        EXPECT_EQ(run.err, c.note.empty() ? "" : "tesselane: " + file + ": " + c.note + "\n");
    }
}

TEST_F(Tool, ShowsTheStepRunningOnATerminalOnly) {
    // Not a terminal: nothing but what the run has to say.
    const ChildResult piped = testing::runTool({"rotate", "30", "blur", "box", input_, output_});
    EXPECT_EQ(piped.exitStatus, 0);
    // When standard error is a pipe, the step-by-step progress must not appear.
    EXPECT_EQ(piped.err, "");
    // script(1) runs a command on a pseudo-terminal, which is how the tool can be made to see a
    // terminal. Without script the rest of the test is skipped.
    if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "no script(1)";
    // A non-empty TESSELANE_TEST_EMULATOR is put in front of the tool's path so the command still
    // runs.
    const char* emulator = std::getenv("TESSELANE_TEST_EMULATOR");
    const std::string tool =
        (emulator != nullptr && *emulator != '\0' ? std::string(emulator) + " " : "") +
        TESSELANE_TOOL_PATH;
    // The leading space in " -q" is needed because the option is appended straight after the
    // tool's path.
    for (const char* quiet : {"", " -q"}) {
        SCOPED_TRACE(quiet);
        // -q keeps script's own start and end messages out, -e passes on the command's exit
        // status, and -c gives the command. The typescript file goes to the temporary folder.
        const ChildResult run = testing::runProgram(
            "/usr/bin/script",
            {"-qec", tool + quiet + " rotate 30 blur box " + input_ + " " + output_,
             dir_.file("typescript")});
        EXPECT_EQ(run.exitStatus, 0);
        // Each step shown, then the line blanked out: nothing is left on it.
        const std::string shown =
            *quiet != '\0' ? ""
                           : "\rtesselane: rotate 30 ...\r" + std::string(24, ' ') +
                                 "\r\rtesselane: blur box ...\r" + std::string(23, ' ') + "\r";
        EXPECT_EQ(run.out, shown);
    }
}

TEST_F(Tool, ConvertsWithoutAnOperation) {
    if (!testing::everyCodecBuilt()) GTEST_SKIP() << "needs the PNG, JPEG and WebP codecs";
    const std::string png = dir_.file("out.png");
    // Two file names and no operation convert the file, with the format chosen by the output's
    // extension.
    const ChildResult run = testing::runTool({input_, png});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const ChildResult through = testing::runTool({png, dir_.file("back.bmp")});
    EXPECT_EQ(through.exitStatus, 0) << through.err;
    // Converting the PNG back must give the original BMP byte for byte, so no pixel may change on
    // the way.
    EXPECT_TRUE(readFile(dir_.file("back.bmp")) == readFile(input_));
    // Options and pipes as with operations.
    const ChildResult jpeg = testing::runTool({"--quality", "40", input_, "jpg:-"});
    // "jpg:-" writes JPEG to standard output; the prefix names the format because "-" has no
    // extension to go by.
    EXPECT_EQ(jpeg.exitStatus, 0) << jpeg.err;
    // Only the first three bytes are checked, so the test does not depend on the encoder's exact
    // output at quality 40.
    EXPECT_EQ(jpeg.out.compare(0, 3, "\xFF\xD8\xFF"), 0);
    // A misspelt operation is not taken for a file.
    expectUsageErrors({{{"blurr", input_}, "blurr: unknown operation; did you mean blur?"},
                       {{"ssharpen", "box", input_, output_}, "did you mean sharpen?"},
                       {{input_, output_, "extra"}, "extra: unexpected argument"}});
}

TEST_F(Tool, ChainsOperationsInOrder) {
    // The library applies crop first and then patchwork to the cropped picture, the order the
    // words appear on the line.
    expectToolWrites(
        {"crop", "3", "4", "30", "20", "patchwork", "--tile", "5"},
        libraryFileOf([](Image& source) { return makePatchwork(*source.crop(3, 4, 30, 20), 5); }));
}

TEST_F(Tool, HelpAndVersion) {
    // The general help must show patchwork's usage line and the section on exit codes.
    expectHelpShows({"patchwork [--tile N]", "Exit codes"});
    const ChildResult version = testing::runTool({"--version"});
    EXPECT_EQ(version.exitStatus, 0);
    // TESSELANE_VERSION is the CMake project's version, the one place it is written.
    EXPECT_EQ(version.out, "tesselane " TESSELANE_VERSION "\n");
}

TEST_F(Tool, HelpOfAnOperationWhereverItIsAskedFor) {
    // The expected texts come from operationHelp on the registry's rows, so the tool must print
    // that text unchanged.
    const std::string blur = ops::operationHelp(*ops::findOperation("blur"));
    const std::string crop = ops::operationHelp(*ops::findOperation("crop"));
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"help", "blur"}, blur},
        {{"blur", "--help"}, blur},
        {{"blur", "-h"}, blur},
        // --help wins over whatever else is wrong on the line.
        {{"blur", "99", "--help", "in.bmp"}, blur},
        {{"--help", "blur", "crop", "x"}, blur + "\n" + crop},
        {{"help"}, tool::helpText()},
        {{"--help", "shatter"}, tool::helpText()},
    };
    for (const auto& c : cases) {
        // The second word is guarded because the case {"help"} has only one.
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        const ChildResult run = testing::runTool(c.args);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, c.out);
    }
    // "help shatter" is a usage error, while "--help shatter" falls back to the general help.
    expectUsageErrors({{{"help", "shatter"}, "shatter: unknown operation"}});
}

TEST_F(Tool, VerboseTellsEachStepAndQuietOnlyErrors) {
    // Between files the steps that go by strips are told together, with the strip height.
    const ChildResult verbose =
        testing::runTool({"-v", "crop", "20x10+1+1", "patchwork", "--tile", "4", input_, output_});
    EXPECT_EQ(verbose.exitStatus, 0) << verbose.err;
    // To standard output the picture is read whole and each step told.
    const ChildResult whole = testing::runTool(
        {"-v", "crop", "20x10+1+1", "patchwork", "--tile", "4", "rotate", "90", input_, "bmp:-"});
    EXPECT_EQ(whole.exitStatus, 0) << whole.err;
    // Each case refers to one of the two runs above; lines holds the start of each expected line,
    // cut before the timings and sizes that vary from run to run.
    const struct {
        const ChildResult& run;
        std::vector<std::string> lines;
    } cases[] = {
        {verbose,
         {"tesselane: " + input_ + ": working within the default --memory, ",
          "tesselane: " + input_ + ": reading 41x29 by strips",
          "tesselane: " + input_ +
              ": crop 20x10+1+1, patchwork --tile 4: 20x10 in strips of 10 rows, ",
          "tesselane: " + output_ + ": wrote 20x10 by strips, "}},
        {whole,
         {"tesselane: " + input_ + ": read 41x29 in ",
          "tesselane: " + input_ + ": crop 20x10+1+1: 20x10 in ",
          "tesselane: " + input_ + ": patchwork --tile 4: 20x10 in ",
          "tesselane: " + input_ + ": rotate 90: 11x20 in ",
          "tesselane: standard output: wrote 11x20 in "}},
    };
    for (const auto& c : cases) {
        // Each search starts where the previous line was found, so the lines must appear in this
        // order. Once one is missing, every later search starts at npos and fails too.
        size_t at = 0;
        for (const std::string& line : c.lines) {
            at = c.run.err.find(line, at);
            EXPECT_NE(at, std::string::npos) << line << "\nin\n" << c.run.err;
        }
        // Counting newlines makes sure there are no lines beyond those listed.
        EXPECT_EQ(std::count(c.run.err.begin(), c.run.err.end(), '\n'),
                  static_cast<std::ptrdiff_t>(c.lines.size()))
            << c.run.err;
    }
    // Quiet leaves out the note on hard links, not the errors.
    const std::string backup = dir_.file("backup.bmp");
    // output_ exists because the verbose run above wrote it, which link() needs. A second name on
    // it would normally make the next run print the hard-link note.
    ASSERT_EQ(link(output_.c_str(), backup.c_str()), 0);
    const ChildResult quiet = testing::runTool({"-q", "edges", input_, output_});
    EXPECT_EQ(quiet.exitStatus, 0);
    EXPECT_EQ(quiet.err, "");
    // With -q the error about the missing input must still be printed, along with exit status 1.
    const ChildResult failed = testing::runTool({"-q", "edges", dir_.file("none.bmp"), output_});
    EXPECT_EQ(failed.exitStatus, 1);
    EXPECT_NE(failed.err.find("none.bmp: no such file"), std::string::npos);
}

// 41 x 29 = 1189 pixels, so a limit of 1188 refuses the input itself. In the other cases: scale 2
// 1 gives 82 x 29 = 2378 > 1189; warp polar gives 59 x 59 = 3481, one over 3480; the default 16384
// x 16384 = 268435456 is below 20500 x 14500 = 297250000. In the trim case, 82x58 is twice 41x29,
// the size the trim left.
TEST_F(Tool, RefusesPicturesBeyondThePixelLimitBeforeTheWork) {
    // The picture is 41 x 29 = 1189 pixels.
    const std::vector<testing::Refusal> cases = {
        // The input itself, from its header.
        {{"--limit-pixels", "1188", "edges", input_, output_},
         "in.bmp: the picture would be 41x29, more than the limit of 1188 pixels (--limit-pixels "
         "N to change it)"},
        // A step's result: known sizes before anything is read, a rotation's bound.
        {{"--limit-pixels", "1189", "scale", "2", "1", input_, output_},
         "in.bmp: scale 2 1: the picture would be 82x29, more than the limit of 1189 pixels"},
        {{"--limit-pixels", "2000", "crop", "30x20", "resize", "200%", input_, output_},
         "in.bmp: resize 200%: the picture would be 60x40"},
        {{"--limit-pixels", "2000", "rotate", "45", input_, output_},
         "in.bmp: rotate 45: the picture would be up to 52x52"},
        {{"--limit-pixels", "3480", "warp", "polar", input_, output_},
         "in.bmp: warp polar: the picture would be 59x59"},
        // After a trim the size is known only as the work goes.
        {{"-q", "--limit-pixels", "2000", "trim", "scale", "2", "2", input_, output_},
         "in.bmp: scale 2 2: the picture would be 82x58"},
        // The default: 16384 x 16384.
        {{"scale", "500", "500", input_, output_},
         "in.bmp: scale 500 500: the picture would be 20500x14500, more than the limit of "
         "268435456 pixels"},
        // A file the output format cannot hold, before the work: about 5 GiB of BMP.
        {{"--limit-pixels", "none", "scale", "1200", "1200", input_, output_},
         "out.bmp: cannot write: a 49200x34800 picture is too large for a BMP file, whose sizes "
         "stop at 4 GiB"},
    };
    expectRefusals(1, cases);
}

TEST_F(Tool, RefusesBeforeTheWorkWhatTheOutputFormatCannotHold) {
    if (!testing::everyCodecBuilt()) GTEST_SKIP() << "needs the JPEG and WebP codecs";
    // 16384 is one over WebP's largest side of 16383, and 41 x 1600 = 65600 is over JPEG's 65500.
    expectRefusals(1, {
                          {{"resize", "16384x10!", input_, dir_.file("out.webp")},
                           "out.webp: cannot write: a 16384x10 picture is too large for a WebP "
                           "file, which stops at 16383 pixels a side"},
                          {{"scale", "1600", "1", input_, dir_.file("out.jpg")},
                           "out.jpg: cannot write: a 65600x29 picture is too large for a JPEG "
                           "file, which stops at 65500 pixels a side"},
                      });
    // The largest sizes they hold are written.
    const ChildResult run =
        testing::runTool({"resize", "16383x1!", input_, dir_.file("wide.webp")});
    // 16383x1 is exactly WebP's largest width, so it must be written.
    EXPECT_EQ(run.exitStatus, 0) << run.err;
}

TEST_F(Tool, UsageErrorsNameTheCulpritAndLeaveNoOutput) {
    // 99999999999 is beyond 2147483647, the range the message states for N. An operation's option
    // put before its operation is refused as coming too early.
    expectUsageErrors({
        {{}, "no operation given"},
        {{"blurr", input_, output_}, "blurr: unknown operation; did you mean blur?"},
        {{"shatter", input_, output_}, "shatter: unknown operation"},
        {{"patchwork"}, "needs an input file and an output file"},
        {{"patchwork", input_}, "needs an input file and an output file"},
        {{"patchwork", input_, output_, "extra"}, "extra: unexpected argument"},
        {{"patchwork", "--tile", "abc", input_, output_}, "--tile abc: N must be a whole number"},
        {{"patchwork", "--tile", "0", input_, output_}, "--tile 0: N must be a whole number 1.."},
        {{"patchwork", "--tile", "99999999999", input_, output_},
         "N must be a whole number 1..2147483647"},
        {{"patchwork", input_, output_, "--tile"}, "--tile: needs N"},
        {{"--tile", "4", "patchwork", input_, output_}, "--tile: comes before patchwork"},
        {{"patchwork", "--frobnicate", input_, output_}, "--frobnicate: unknown option"},
        {{"crop", "1", "2", "3", input_, output_}, "crop"},
        {{"crop", "0", "0", "-5", "5", input_, output_}, "W must be a whole number 1.."},
        {{"--seed", "-1", "patchwork", input_, output_}, "--seed"},
    });
}

TEST_F(Tool, FileFailuresNameTheCulpritAndLeaveNoOutput) {
    const std::string text = dir_.file("text.bmp");
    // The file is named .bmp but holds "hello", so the extension alone does not make it readable.
    ASSERT_TRUE(testing::writeFile(text, "hello"));
    // The folder is given once as input and once as output. For the input case only the "folder: "
    // prefix is checked.
    ASSERT_EQ(mkdir(dir_.file("folder").c_str(), 0755), 0);
    const std::vector<testing::Refusal> cases = {
        {{"patchwork", dir_.file("missing.bmp"), output_}, "missing.bmp: no such file"},
        {{"patchwork", text, output_}, std::string("text.bmp: ") + testing::kNotAPicture},
        {{"patchwork", dir_.file("folder"), output_}, "folder: "},
        {{"patchwork", input_, dir_.file("folder")}, "folder: cannot write: is a folder"},
        {{"patchwork", input_, dir_.file("no/out.bmp")},
         "no/out.bmp: cannot write: no such folder"},
        {{"crop", "50", "0", "10", "10", input_, output_},
         "crop: the region 10x10+50+0 lies wholly outside the picture's 41x29"},
    };
    // The crop starts at column 50 of a picture 41 wide, so no part of the 10x10 region overlaps
    // it.
    expectRefusals(1, cases);
}

TEST_F(Tool, FailedRunLeavesAnEarlierOutputAsItWas) {
    ASSERT_TRUE(testing::writeFile(output_, "earlier"));
    // The input is missing, so the run fails before any output is made.
    const ChildResult run = testing::runTool({"patchwork", dir_.file("missing.bmp"), output_});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(readFile(output_), "earlier");
}

TEST_F(Tool, StoppedBySignalsItLeavesNoTemporaryBehind) {
    // The tool's handlers remove the temporary of the save in progress, then stop the tool.
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(number);
        const auto stopped = testing::stopSavingBySignal(
            output_, number, [] { tool::removeTemporariesOnSignals(); });
        EXPECT_EQ(stopped.signal, number);
        // Only the input may be left: neither the output nor a temporary. Any leftover would also
        // make the later signals' checks fail.
        EXPECT_EQ(testing::listDirectory(dir_.path()), std::vector<std::string>{"in.bmp"});
    }
}

TEST_F(Tool, SaysWhenAnOutputsOtherHardLinksKeepTheEarlierPicture) {
    ASSERT_TRUE(testing::writeFile(output_, "earlier"));
    const std::string backup = dir_.file("backup.bmp");
    ASSERT_EQ(link(output_.c_str(), backup.c_str()), 0);
    // The output has two names, so saving through a temporary and replacing one name leaves the
    // other pointing at the earlier contents: 2 links minus the output's own is the "1 other".
    const ChildResult run = testing::runTool({"patchwork", input_, output_});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_NE(run.err.find("its 1 other hard link keeps the earlier picture"), std::string::npos)
        << run.err;
    EXPECT_EQ(readFile(backup), "earlier");
    EXPECT_NE(readFile(output_), "earlier");
}

// A save started while its picture is still being made must go through a temporary, so the
// tool asks beforehand: a device, a FIFO or a folder under the name may be written in place.
TEST_F(Tool, TellsWhichOutputsAreSavedThroughATemporary) {
    const std::string fifo = dir_.file("fifo.bmp");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // An existing regular file still goes through a temporary. A FIFO, a folder, a path in a
    // missing folder and /dev/null do not.
    ASSERT_TRUE(testing::writeFile(output_, "earlier"));
    const struct {
        std::string path;
        bool expected;
    } cases[] = {
        {dir_.file("new.bmp"), true},
        {output_, true},
        {fifo, false},
        {dir_.path(), false},
        {dir_.file("missing/out.bmp"), false},
        {"/dev/null", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tool::savedThroughTemporary(c.path), c.expected) << c.path;
}

}  // namespace
}  // namespace tesselane
