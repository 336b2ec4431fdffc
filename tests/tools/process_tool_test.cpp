// How the tool's process ends: a batch whose children say a lot, writes that the system stops
// (a reader gone, the file size limit), and --timeout while the tool waits on a pipe or a FIFO.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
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
using testing::listDirectory;

using ProcessEnd = testing::ToolTest;

// A pipe of the test's own, both ends closed on exec so that the tool holds only the end the
// test puts in place of one of its standard streams.
struct Pipe {
    Pipe() { EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0); }
    ~Pipe() {
        closeEnd(0);
        closeEnd(1);
    }
    void closeEnd(int which) {
        if (ends[which] >= 0) close(ends[which]);
        ends[which] = -1;
    }
    int ends[2] = {-1, -1};
};

// How many times text holds part.
size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST_F(ProcessEnd, BatchChildrenThatSayMoreThanAPipeHoldsAreReadAsTheyWrite) {
    // Each child prints a line per step with -v: 2000 steps on a 2x2 picture make well over the
    // 64 KiB a pipe holds, which a parent that waited before reading would never take. The
    // turns hold the picture whole, each told on a line of its own.
    std::vector<std::string> inputs;
    for (int k = 0; k < 3; ++k) {
        inputs.push_back(dir_.file("tiny" + std::to_string(k) + ".bmp"));
        ASSERT_TRUE(
            testing::randomImage(2, 2, static_cast<uint32_t>(k))->save(inputs.back().c_str()));
    }
    constexpr size_t kSteps = 2000;
    std::vector<std::string> args = {"-v", "--out-dir", dir_.file("out"), "-j", "2"};
    for (size_t k = 0; k < kSteps; ++k) args.insert(args.end(), {"turn", "180"});
    args.insert(args.end(), inputs.begin(), inputs.end());
    // Started with SIGCHLD ignored too, which would let the system reap the children.
    for (const bool ignoreChildren : {false, true}) {
        SCOPED_TRACE(ignoreChildren ? "SIGCHLD ignored" : "SIGCHLD as usual");
        const ChildResult run = testing::runTool(args, [&] {
            if (ignoreChildren) signal(SIGCHLD, SIG_IGN);
        });
        ASSERT_EQ(run.exitStatus, 0) << run.err.substr(0, 500);
        EXPECT_GT(run.err.size(), 3 * 65536u);
        for (size_t k = 0; k < inputs.size(); ++k) {
            const std::string& input = inputs[k];
            SCOPED_TRACE(input);
            // Every step's line, the file's lines together (reading, the steps, wrote).
            const std::string line = "tesselane: " + input + ": turn 180: 2x2 in ";
            EXPECT_EQ(countOf(run.err, line), kSteps);
            const size_t first = run.err.find("tesselane: " + input + ": reading 2x2 by strips");
            const size_t last = run.err.find("tesselane: " + dir_.file("out") + "/tiny" +
                                             std::to_string(k) + ".bmp: wrote 2x2 by strips");
            ASSERT_NE(first, std::string::npos);
            ASSERT_NE(last, std::string::npos);
            const std::string block = run.err.substr(first, last - first);
            EXPECT_EQ(countOf(block, line), kSteps);
            EXPECT_EQ(countOf(block, "\n"), kSteps + 1) << "another file's line among this one's";
        }
        EXPECT_NE(run.err.find("tesselane: 3 files done, 0 failed, "), std::string::npos);
        EXPECT_EQ(listDirectory(dir_.file("out")),
                  (std::vector<std::string>{"tiny0.bmp", "tiny1.bmp", "tiny2.bmp"}));
    }
}

TEST_F(ProcessEnd, StandardOutputPastTheFileSizeLimitFailsAsANamedFileDoes) {
    // The 41x29 picture's BMP takes 3650 bytes, over the limit.
    const auto limit = [] {
        const rlimit small{1024, 1024};
        setrlimit(RLIMIT_FSIZE, &small);
    };
    struct Case {
        std::string output;
        std::string named;
    };
    for (const Case& c : {Case{"-", "standard output"}, Case{output_, output_}}) {
        SCOPED_TRACE(c.output);
        const ChildResult run = testing::runTool({"flip", input_, c.output}, limit);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.err, "tesselane: " + c.named +
                               ": cannot write: file too large (the size limit of the process "
                               "or of the file system)\n");
        EXPECT_EQ(listDirectory(dir_.path()), std::vector<std::string>{"in.bmp"});
    }
}

TEST_F(ProcessEnd, AReaderThatClosedEarlyIsAWriteErrorNotASignal) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"flip", input_, "-"},
          std::vector<std::string>{"flip", input_, "bmp:-"}, std::vector<std::string>{"--help"},
          std::vector<std::string>{"--version"}}) {
        SCOPED_TRACE(testing::argumentLine(args));
        Pipe out;
        out.closeEnd(0);  // no reader
        const ChildResult run = testing::runTool(args, [&] { dup2(out.ends[1], STDOUT_FILENO); });
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.err, "tesselane: standard output: cannot write: broken pipe\n");
    }
}

TEST_F(ProcessEnd, TimeoutEndsARunBlockedOnAFifoOrAStandardInputThatNeverSends) {
    const std::string fifo = dir_.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::string> before = listDirectory(dir_.path());
    const std::string stopped = "tesselane: --timeout: stopped after 0.5 s\n";
    // A FIFO no one reads as the output: opening it waits for ever.
    const ChildResult toFifo = testing::runTool({"--timeout", "0.5", "flip", input_, fifo});
    EXPECT_EQ(toFifo.exitStatus, 1);
    EXPECT_EQ(toFifo.err, stopped);
    // A standard input the test holds open and never writes to.
    Pipe in;
    const ChildResult fromPipe = testing::runTool({"flip", "-", output_, "--timeout", "0.5"},
                                                  [&] { dup2(in.ends[0], STDIN_FILENO); });
    EXPECT_EQ(fromPipe.exitStatus, 1);
    EXPECT_EQ(fromPipe.err, stopped);
    EXPECT_EQ(listDirectory(dir_.path()), before) << "a run left a file behind";
}

TEST_F(ProcessEnd, TimeoutInABatchStopsTheChildrenAndNamesTheirFiles) {
    // Each child waits for a writer to open its FIFO, which none does.
    const std::vector<std::string> fifos = {dir_.file("a.bmp"), dir_.file("b.bmp")};
    for (const std::string& fifo : fifos) ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string out = dir_.file("out");
    const ChildResult run = testing::runTool(
        {"flip", "--timeout", "0.25", "-j", "2", "--out-dir", out, fifos[0], fifos[1]});
    EXPECT_EQ(run.exitStatus, 1);
    for (const std::string& fifo : fifos) {
        EXPECT_NE(run.err.find("tesselane: " + fifo + ": stopped by --timeout\n"),
                  std::string::npos)
            << run.err;
    }
    EXPECT_EQ(countOf(run.err, "\n"), 3u) << run.err;
    const std::string last = "tesselane: --timeout: stopped after 0.25 s\n";
    EXPECT_EQ(run.err.rfind(last), run.err.size() - last.size()) << run.err;
    EXPECT_EQ(listDirectory(out), std::vector<std::string>{});
}

TEST_F(ProcessEnd, TimeoutTakesOnlyATimeItCanKeep) {
    expectHelpShows({"--timeout SECONDS"});
    const std::string needs = "--timeout: needs a number of seconds above 0, at most 1000000";
    std::vector<testing::Refusal> cases;
    for (const char* value : {"0", "-1", "0x0", "nan", "inf", "1e9", "1000000.5", " 1", "1s", ""}) {
        cases.push_back({{"flip", input_, output_, "--timeout", value}, needs});
    }
    cases.push_back({{"flip", input_, output_, "--timeout"}, needs});
    cases.push_back(
        {{"flip", "--timeout", "1", input_, output_, "--timeout", "2"}, "--timeout: given twice"});
    expectUsageErrors(cases);
}

}  // namespace
}  // namespace tesselane
