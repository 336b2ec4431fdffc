// The tool on many files at once: --out-dir and -j.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tesselane/core/image.h"
#include "tests/helpers/images.h"
#include "tests/helpers/process.h"
#include "tests/helpers/temp_dir.h"
#include "tests/tools/tool_fixture.h"

namespace tesselane {
namespace {

using testing::ChildResult;
using testing::readFile;

// Fixture for batch runs. It builds on ToolTest, whose dir_ and output_ are used here, and adds
// five BMP inputs saved in dir_ as in0.bmp to in4.bmp before each test.
class Batch : public testing::ToolTest {
  protected:
    // The base SetUp runs first so that dir_ exists before the inputs are saved into it.
    void SetUp() override {
        ToolTest::SetUp();
        // Five inputs means -j 3 gives fewer jobs than files and -j 8 gives more jobs than files.
        for (int k = 0; k < 5; ++k) {
            inputs_.push_back(dir_.file("in" + std::to_string(k) + ".bmp"));
            // k changes every argument, so no two inputs are alike; for example, k = 2 passes 32,
            // 26 and 2. A failed save is fatal in SetUp, and gtest then skips the test body.
            ASSERT_TRUE(testing::randomImage(30 + k, 20 + 3 * k, static_cast<uint32_t>(k))
                            ->save(inputs_.back().c_str()));
        }
    }
    // What a single run makes of one input.
    std::string single(const std::vector<std::string>& operations, const std::string& input) {
        // The operations are copied so that the caller's list can be reused for the batch run it
        // is compared with.
        std::vector<std::string> args = operations;
        args.push_back(input);
        // Every call writes to the same output_, so the caller must use the returned bytes before
        // the next call overwrites that file.
        args.push_back(output_);
        // This is EXPECT and not ASSERT because ASSERT_* can only be used in functions that return
        // void.
        EXPECT_EQ(testing::runTool(args).exitStatus, 0);
        // The bytes come back as a string, so the batch output can be compared with them directly.
        return readFile(output_);
    }
    // The paths are kept in order in0 to in4. The tests index them, and batch outputs are expected
    // under the same base names.
    std::vector<std::string> inputs_;
};

// The same five files are run with 1, 3 and 8 jobs. For every job count, each output must match
// the bytes that a single run of the same operation makes from that input.
TEST_F(Batch, WritesEveryInputLikeASingleRunWhateverTheJobs) {
    for (const char* jobs : {"1", "3", "8"}) {
        SCOPED_TRACE(jobs);
        // Each job count gets its own folder. The path ends in a folder that nothing has created
        // (dir_.file only names a path), so the tool must make it before writing.
        const std::string out = dir_.file(std::string("out-") + jobs + "/nested");
        std::vector<std::string> args = {"patchwork", "--tile", "6", "--out-dir", out, "-j", jobs};
        // The inputs go after the options, in in0 to in4 order.
        args.insert(args.end(), inputs_.begin(), inputs_.end());
        const ChildResult run = testing::runTool(args);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(run.err, "");  // nothing extra when standard error is not a terminal
        for (size_t k = 0; k < inputs_.size(); ++k) {
            const std::string name = "in" + std::to_string(k) + ".bmp";
            // The check uses == inside EXPECT_TRUE so that a mismatch prints only the file name,
            // not two pictures' bytes.
            EXPECT_TRUE(readFile(out + "/" + name) ==
                        single({"patchwork", "--tile", "6"}, inputs_[k]))
                << name;
        }
    }
}

// A good input, an unreadable one, an absent one and another good one run with two jobs. The two
// failures must not stop the two good files.
TEST_F(Batch, FinishesEveryFileItCanAndReportsEachFailure) {
    ASSERT_TRUE(testing::writeFile(dir_.file("bad.bmp"), "not a picture"));
    const std::string out = dir_.file("out");
    const ChildResult run =
        testing::runTool({"patchwork", "--out-dir", out, "-j", "2", inputs_[0],
                          dir_.file("bad.bmp"), dir_.file("missing.bmp"), inputs_[1]});
    // Status 1 is expected even though two outputs were written: any failed file makes the run
    // fail.
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find(std::string("bad.bmp: ") + testing::kNotAPicture + "\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("missing.bmp: no such file\n"), std::string::npos) << run.err;
    // Only the two good inputs leave a file. The failed ones leave nothing in the folder.
    EXPECT_EQ(testing::listDirectory(out), (std::vector<std::string>{"in0.bmp", "in1.bmp"}));
}

// With --format png every output name ends in .png. The batch output must equal a single run whose
// output is named with a png: prefix.
TEST_F(Batch, FormatWritesEveryOutputInItWithItsExtension) {
    if (!testing::everyCodecBuilt()) GTEST_SKIP() << "needs the PNG, JPEG and WebP codecs";
    // Names with other extensions, and none; with an operation and without (a conversion).
    ASSERT_TRUE(testing::writeFile(dir_.file("plain"), readFile(inputs_[2])));
    // Only the last extension is replaced, and the earlier part keeps its case, so b.PNG.bmp
    // becomes b.PNG.png.
    ASSERT_TRUE(testing::writeFile(dir_.file("b.PNG.bmp"), readFile(inputs_[1])));
    const std::vector<std::string> files = {inputs_[0], dir_.file("b.PNG.bmp"), dir_.file("plain")};
    // The empty operation list makes the run a plain conversion, and flop is the run with an
    // operation.
    for (const std::vector<std::string>& operations :
         {std::vector<std::string>{}, std::vector<std::string>{"flop"}}) {
        SCOPED_TRACE(operations.empty() ? "convert" : "flop");
        const std::string out = dir_.file(operations.empty() ? "convert" : "flop");
        std::vector<std::string> args = operations;
        args.insert(args.end(), {"--out-dir", out, "--format", "png"});
        args.insert(args.end(), files.begin(), files.end());
        const ChildResult run = testing::runTool(args);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(run.err, "");
        // The expected list is in name order (b, i, p), while names below follows the order of
        // files.
        EXPECT_EQ(testing::listDirectory(out),
                  (std::vector<std::string>{"b.PNG.png", "in0.png", "plain.png"}));
        const char* const names[] = {"in0.png", "b.PNG.png", "plain.png"};
        for (size_t k = 0; k < files.size(); ++k) {
            const std::string name = names[k];
            std::vector<std::string> single = operations;
            // The "png:" prefix sets the single output's format, so the reference is PNG like the
            // batch output, even though output_ may carry another extension.
            single.insert(single.end(), {files[k], "png:" + output_});
            // ASSERT, because comparing with a reference that was never written would mean
            // nothing.
            ASSERT_EQ(testing::runTool(single).exitStatus, 0);
            EXPECT_TRUE(readFile(out + "/" + name) == readFile(output_)) << name;
        }
    }
    // Two inputs that would write one name are refused before any work.
    expectUsageErrors({{{"--out-dir", dir_.file("same"), "--format", "png", inputs_[0],
                         dir_.file("b.PNG.bmp"), dir_.file("in0.jpg")},
                        "same file name"}});
}

// Without --format an output keeps its input's extension. The .gif input therefore fails on
// writing, while its neighbours are still written.
TEST_F(Batch, AnInputWhoseOutputCannotBeWrittenFailsAlone) {
    const std::string gif = dir_.file("odd.gif");
    // The file holds in3.bmp's bytes under a .gif name, so the failure reported comes from the
    // output name.
    ASSERT_TRUE(testing::writeFile(gif, readFile(inputs_[3])));
    const std::string out = dir_.file("out");
    const ChildResult run =
        testing::runTool({"flip", "--out-dir", out, inputs_[0], gif, inputs_[1]});
    EXPECT_EQ(run.exitStatus, 1);
    // Only the start and the end of the message are checked, because the list of written formats
    // between them depends on which codecs are built.
    const std::string start =
        "tesselane: " + gif + ": cannot write .gif files; the formats written";
    const std::string end = " (--format chooses one for every output)\n";
    // rfind(start, 0) == 0 is the starts-with test: the message begins standard error.
    EXPECT_EQ(run.err.rfind(start, 0), 0u) << run.err;
    // The first place where end appears must be the very end of standard error, so nothing follows
    // the message.
    EXPECT_EQ(run.err.find(end), run.err.size() - end.size()) << run.err;
    EXPECT_EQ(testing::listDirectory(out), (std::vector<std::string>{"in0.bmp", "in1.bmp"}));
    // With --format it is done too.
    const ChildResult all = testing::runTool(
        {"flip", "--out-dir", out, "--format", "bmp", inputs_[0], gif, inputs_[1]});
    EXPECT_EQ(all.exitStatus, 0) << all.err;
    EXPECT_EQ(testing::listDirectory(out),
              (std::vector<std::string>{"in0.bmp", "in1.bmp", "odd.bmp"}));
    // odd.gif holds in3.bmp's bytes, so odd.bmp must match a single flip of inputs_[3].
    EXPECT_TRUE(readFile(out + "/odd.bmp") == single({"flip"}, inputs_[3]));
}

// Two inputs with one base name in different folders would both write out/in0.bmp.
TEST_F(Batch, RefusesTwoInputsThatWouldWriteTheSameFile) {
    // dir_.file only joins a path, so the subfolder has to be made before a file can be written in
    // it.
    ASSERT_EQ(system(("mkdir -p " + dir_.file("other")).c_str()), 0);
    ASSERT_TRUE(testing::writeFile(dir_.file("other/in0.bmp"), readFile(inputs_[0])));
    // This is a usage error, reported before any input is read.
    expectUsageErrors(
        {{{"patchwork", "--out-dir", dir_.file("out"), inputs_[0], dir_.file("other/in0.bmp")},
          "same file name"}});
}

// Progress is shown only when standard error is a terminal, so the tool runs under script(1),
// which gives it a pseudo-terminal.
TEST_F(Batch, ShowsProgressOnATerminal) {
    // Without script(1) there is no way to give the tool a terminal here, so the test is skipped
    // rather than failed.
    if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "no script(1)";
    // Under emulation the tool runs through the emulator, as the other tests run it.
    const char* emulator = std::getenv("TESSELANE_TEST_EMULATOR");
    // script -c takes one shell command line, so the tool's path, its arguments and any emulator
    // are joined into a single string.
    std::string command =
        (emulator != nullptr && *emulator != '\0' ? std::string(emulator) + " " : "") +
        TESSELANE_TOOL_PATH + " patchwork --out-dir " + dir_.file("out");
    for (const std::string& input : inputs_) command += " " + input;
    // script(1) runs the command on a pseudo-terminal and copies what it shows to stdout.
    // Its typescript goes to a file of the test's own.
    const ChildResult run =
        testing::runProgram("/usr/bin/script", {"-qec", command, dir_.file("typescript")});
    EXPECT_EQ(run.exitStatus, 0);
    // [5/5] is the progress counter once the last of the five files is done.
    EXPECT_NE(run.out.find("[5/5]"), std::string::npos) << run.out;
    // The progress line gives way to a summary that stays.
    EXPECT_NE(run.out.find("\r\033[Ktesselane: 5 files done, 0 failed, "), std::string::npos)
        << run.out;
}

// The same three files, one of them unreadable, run with -v and then with -q. The verbose run must
// end in a summary line; the quiet run must print only the failure.
TEST_F(Batch, SummaryWithVerboseAndNothingWithQuiet) {
    ASSERT_TRUE(testing::writeFile(dir_.file("bad.bmp"), "not a picture"));
    const std::string out = dir_.file("out");
    const std::vector<std::string> files = {inputs_[0], dir_.file("bad.bmp"), inputs_[1]};
    // -v is the first argument so that the quiet run can swap it for -q in place.
    std::vector<std::string> args = {"-v", "edges", "--out-dir", out, "-j", "2"};
    args.insert(args.end(), files.begin(), files.end());
    const ChildResult verbose = testing::runTool(args);
    EXPECT_EQ(verbose.exitStatus, 1);
    // The summary is the last line starting with the tool's name; the failure line comes before
    // it.
    const size_t last = verbose.err.rfind("tesselane: ");
    ASSERT_NE(last, std::string::npos) << verbose.err;
    // 35 is the length of the expected text: 11 for "tesselane: ", 14 for "2 files done, " and 10
    // for "1 failed, ". Whatever follows is not checked.
    EXPECT_EQ(verbose.err.substr(last, 35), "tesselane: 2 files done, 1 failed, ") << verbose.err;
    EXPECT_EQ(verbose.err.back(), '\n');
    // Only the verbosity flag changes, so both runs do the same work.
    args[0] = "-q";
    const ChildResult quiet = testing::runTool(args);
    EXPECT_EQ(quiet.exitStatus, 1);
    // Only the failure's line ("not a BMP file", or with the formats "not a picture file").
    EXPECT_EQ(quiet.err.rfind("tesselane: " + dir_.file("bad.bmp") + ": not a ", 0), 0u);
    // The first newline is the last character, so there is exactly one line.
    EXPECT_EQ(quiet.err.find('\n'), quiet.err.size() - 1) << quiet.err;
}

// Each argument list here is refused as a usage error, with the reason given.
TEST_F(Batch, ArgumentErrors) {
    const std::string out = dir_.file("out");
    // --out-dir with no value, --out-dir with no inputs, and -j or --jobs with a value below 1 or
    // not a number.
    expectUsageErrors({
        {{"patchwork", "--out-dir"}, "--out-dir: needs a folder"},
        {{"patchwork", "--out-dir", out}, "--out-dir: needs at least one input file"},
        {{"patchwork", "-j", "0", "--out-dir", out, input_}, "-j: needs a number"},
        {{"patchwork", "--jobs", "many", "--out-dir", out, input_}, "--jobs: needs a number"},
    });
}

}  // namespace
}  // namespace tesselane
