// Runs the command-line tool as a user would.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tesselane/effects/patchwork/patchwork.h"
#include "tesselane/image/image.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/tool_fixture.h"

namespace tesselane {
namespace {

using testing::ChildResult;
using testing::readFile;
using Tool = testing::ToolTest;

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
            args.push_back(arg == "IN" ? input_ : arg == "OUT" ? output_ : arg);
        }
        SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2]);
        const ChildResult run = testing::runTool(args);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(readFile(output_) ==
                    libraryFileOf([&](Image& source) { return makePatchwork(source, c.tile); }));
    }
}

TEST_F(Tool, ChainsOperationsInOrder) {
    expectToolWrites(
        {"crop", "3", "4", "30", "20", "patchwork", "--tile", "5"},
        libraryFileOf([](Image& source) { return makePatchwork(*source.crop(3, 4, 30, 20), 5); }));
}

TEST_F(Tool, HelpAndVersion) {
    expectHelpShows({"patchwork [--tile N]", "Exit codes"});
    const ChildResult version = testing::runTool({"--version"});
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_EQ(version.out.rfind("tesselane ", 0), 0u);
}

TEST_F(Tool, UsageErrorsNameTheCulpritAndLeaveNoOutput) {
    expectUsageErrors({
        {{}, "no operation given"},
        {{input_, output_}, "unknown operation"},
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
    ASSERT_TRUE(testing::writeFile(text, "hello"));
    ASSERT_EQ(mkdir(dir_.file("folder").c_str(), 0755), 0);
    const std::vector<testing::Refusal> cases = {
        {{"patchwork", dir_.file("missing.bmp"), output_}, "missing.bmp: no such file"},
        {{"patchwork", text, output_}, "text.bmp: not a BMP file"},
        {{"patchwork", dir_.file("folder"), output_}, "folder: "},
        {{"patchwork", input_, dir_.file("folder")}, "folder: cannot write: is a folder"},
        {{"patchwork", input_, dir_.file("no/out.bmp")},
         "no/out.bmp: cannot write: no such folder"},
        {{"crop", "50", "0", "10", "10", input_, output_},
         "crop: the region 10x10+50+0 lies wholly outside the picture's 41x29"},
    };
    expectRefusals(1, cases);
}

TEST_F(Tool, FailedRunLeavesAnEarlierOutputAsItWas) {
    ASSERT_TRUE(testing::writeFile(output_, "earlier"));
    const ChildResult run = testing::runTool({"patchwork", dir_.file("missing.bmp"), output_});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(readFile(output_), "earlier");
}

TEST_F(Tool, SaysWhenAnOutputsOtherHardLinksKeepTheEarlierPicture) {
    ASSERT_TRUE(testing::writeFile(output_, "earlier"));
    const std::string backup = dir_.file("backup.bmp");
    ASSERT_EQ(link(output_.c_str(), backup.c_str()), 0);
    const ChildResult run = testing::runTool({"patchwork", input_, output_});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_NE(run.err.find("its 1 other hard link keeps the earlier picture"), std::string::npos)
        << run.err;
    EXPECT_EQ(readFile(backup), "earlier");
    EXPECT_NE(readFile(output_), "earlier");
}

}  // namespace
}  // namespace tesselane
