// The tool short of memory: under a lowered address-space limit, a picture that cannot be had
// ends the run with one line naming the file and exit status 1, never with the library's
// "Error allocating image." and status 255.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/helpers/images.h"
#include "tests/helpers/process.h"
#include "tests/helpers/temp_dir.h"
#include "tests/tools/tool_fixture.h"

namespace tesselane {
namespace {

using testing::ChildResult;

// Runs the tool with its address space limited to bytes.
ChildResult runToolWithin(rlim_t bytes, const std::vector<std::string>& args) {
    return testing::runTool(args, [&] {
        const rlimit limit{bytes, bytes};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    });
}

// The address space the tool needs to start, to 5 MB: the shared libraries of the codecs it
// was built with (libheif brings the AV1 and HEVC codecs) take tens of megabytes of it.
rlim_t startupAddressSpace() {
    static const rlim_t need = [] {
        for (rlim_t megabytes = 10; megabytes < 400; megabytes += 5) {
            if (runToolWithin(megabytes * 1'000'000, {"--version"}).exitStatus == 0) {
                return megabytes * 1'000'000;
            }
        }
        return rlim_t{400'000'000};
    }();
    return need;
}

// Room for the tool and one 4000 x 4000 picture (64 MB), not for a second.
rlim_t addressSpace() { return startupAddressSpace() + 90'000'000; }

class MemoryTool : public testing::ToolTest {
  protected:
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
#if defined(TESSELANE_TOOL_EMULATED)
        GTEST_SKIP() << "the emulator itself needs more address space than the limit";
#endif
        ToolTest::SetUp();
        big_ = dir_.file("big.bmp");
        ASSERT_TRUE(testing::uniformImage(4000, 4000, Pixel{10, 20, 30, 255})->save(big_.c_str()));
    }
    std::string big_;
};

// Written to standard output, the picture is read whole and each step makes its own.
TEST_F(MemoryTool, EachStepThatCannotHaveItsPictureSaysSo) {
    const struct {
        std::vector<std::string> operations;
        std::string input;
        std::string message;
    } cases[] = {
        {{"crop", "0", "0", "4000", "4000"}, "big", "crop: not enough memory for a 4000x4000"},
        {{"patchwork"}, "big", "patchwork: not enough memory for a 4000x4000"},
        {{"warp", "sine"}, "big", "warp: not enough memory for a 4000x4000"},
        {{"flip"}, "big", "flip: not enough memory for a 4000x4000"},
        {{"turn", "90"}, "big", "turn: not enough memory for a 4000x4000"},
        {{"opaque", "trim"}, "big", "trim: not enough memory for a 4000x4000"},
        {{"resize", "6000x6000!"}, "small", "resize: not enough memory for a 6000x6000"},
        {{"scale", "150", "150"}, "small", "scale: not enough memory for a 6150x4350"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.operations;
        const std::string input = c.input == "big" ? big_ : input_;
        args.push_back(input);
        args.push_back("bmp:-");
        SCOPED_TRACE(args[0] + " " + c.input);
        const ChildResult run = runToolWithin(addressSpace(), args);
        EXPECT_EQ(run.exitStatus, 1) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("tesselane: " + input + ": " + c.message, 0), 0u) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    }
}

// Between files the steps that go by strips need only rows of the picture, beside the threads'
// stacks and heaps; one that needs the whole picture (64 MB), and so its result too, says so.
TEST_F(MemoryTool, StreamedStepsNeedOnlyRows) {
    const struct {
        std::vector<std::string> operations;
        std::string message;  // empty: the run succeeds
    } cases[] = {
        {{"crop", "0", "0", "4000", "4000"}, ""},
        {{"patchwork", "brightness", "1.2"}, ""},
        {{"flip", "edges"}, ""},
        {{"warp", "sine"}, "warp: not enough memory for a 4000x4000"},
        {{"brightness", "2", "turn", "90"}, "turn: not enough memory for a 4000x"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.operations;
        args.push_back(big_);
        args.push_back(output_);
        SCOPED_TRACE(testing::argumentLine(args));
        std::remove(output_.c_str());
        const ChildResult run = runToolWithin(startupAddressSpace() + 120'000'000, args);
        EXPECT_EQ(run.out, "");
        if (c.message.empty()) {
            EXPECT_EQ(run.exitStatus, 0) << run.err;
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(access(output_.c_str(), F_OK), 0) << "no output was written";
            continue;
        }
        EXPECT_EQ(run.exitStatus, 1) << run.err;
        EXPECT_EQ(run.err.rfind("tesselane: " + big_ + ": " + c.message, 0), 0u) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
        EXPECT_NE(access(output_.c_str(), F_OK), 0) << "an output was written";
    }
}

TEST_F(MemoryTool, BatchModeNamesEachFileThatFailed) {
    const ChildResult run = runToolWithin(
        addressSpace(), {"warp", "sine", "--out-dir", dir_.file("out"), "-j", "2", input_, big_});
    EXPECT_EQ(run.exitStatus, 1);
    // The picture gathered for warp, or a strip on the way to it.
    EXPECT_EQ(run.err.rfind("tesselane: " + big_ + ": warp: not enough memory for a 4000x", 0), 0u)
        << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    EXPECT_EQ(testing::listDirectory(dir_.file("out")), std::vector<std::string>{"in.bmp"});
}

}  // namespace
}  // namespace tesselane
