// The tool's command-line parser, called in-process: what plan an argument list gives, or
// what reason it is refused with. Exit codes and files are tested by running the tool.

#include "tools/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tools/run.h"

namespace tesselane::tool {
namespace {

// The plan in one line: each step with its values, an option's marked "(default)" when it
// was not given; then the files and each setting that is not its default.
std::string describe(const Plan& plan) {
    std::ostringstream out;
    const auto write = [&out](const ArgSpec& spec, const Value& value) {
        out << ' ';
        if (spec.kind == ArgKind::Integer) {
            out << value.integer;
        } else {
            out << value.real;
        }
    };
    for (const Step& step : plan.steps) {
        const Operation& operation = *step.operation;
        // The positional values, then the option's.
        EXPECT_EQ(step.values.size(), operation.args.size() + (operation.option ? 1 : 0))
            << operation.name;
        out << operation.name;
        for (size_t i = 0; i < operation.args.size() && i < step.values.size(); ++i) {
            write(operation.args[i], step.values[i]);
        }
        if (operation.option && !step.values.empty()) {
            out << ' ' << operation.option->name;
            write(operation.option->value, step.values.back());
            if (!step.optionGiven) out << " (default)";
        }
        out << "; ";
    }
    out << "files";
    for (const std::string& file : plan.files) out << ' ' << file;
    if (plan.outDir) out << "; out-dir " << *plan.outDir;
    if (plan.jobs != 1) out << "; jobs " << plan.jobs;
    if (plan.threads) out << "; threads " << *plan.threads;
    if (plan.seed) out << "; seed " << *plan.seed;
    if (plan.help) out << "; help";
    if (plan.version) out << "; version";
    return out.str();
}

std::string joined(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& arg : args) line += "[" + arg + "]";
    return line;
}

TEST(ParseCommandLine, ReadsStepsFilesAndSettings) {
    const struct {
        std::vector<std::string> args;
        std::string plan;  // as describe() writes it
    } cases[] = {
        {{"patchwork", "a.bmp", "b.bmp"}, "patchwork --tile 20 (default); files a.bmp b.bmp"},
        {{"patchwork", "a.bmp", "b.bmp", "--tile", "3"}, "patchwork --tile 3; files a.bmp b.bmp"},
        // An option belongs to the latest step that takes it; given twice, the later counts.
        {{"patchwork", "--tile", "4", "patchwork", "a.bmp", "b.bmp", "--tile", "9"},
         "patchwork --tile 4; patchwork --tile 9; files a.bmp b.bmp"},
        {{"patchwork", "--tile", "4", "--tile", "5", "a.bmp", "b.bmp"},
         "patchwork --tile 5; files a.bmp b.bmp"},
        {{"crop", "3", "4", "30", "20", "trim", "edges", "a.bmp", "b.bmp"},
         "crop 3 4 30 20; trim; edges; files a.bmp b.bmp"},
        // Words stand for their numbers; numbers outside the words' set are kept as given.
        {{"sample-mode", "bilinear", "warp", "polar-same", "channel", "alpha", "blur", "7", "a",
          "b"},
         "sample-mode 1; warp 2; channel 3; blur 7; files a b"},
        {{"scale", "1.5", "-2e-1", "rotate", "nan", "brightness", "inf", "a", "b"},
         "scale 1.5 -0.2; rotate nan; brightness inf; files a b"},
        {{"posterize", "-2147483648", "dither-ordered", "2147483647", "a", "b"},
         "posterize -2147483648; dither-ordered 2147483647; files a b"},
        // Settings go anywhere; "-" is a file.
        {{"--seed", "0", "--jobs", "3", "noise", "0.5", "-", "b"},
         "noise 0.5; files - b; jobs 3; seed 0"},
        {{"blur", "5", "a", "b", "--threads", "1"}, "blur 5; files a b; threads 1"},
        {{"--threads", "1024", "--out-dir", "o", "edges", "a"},
         "edges; files a; out-dir o; threads 1024"},
        // After the first file, operation names are files too.
        {{"trim", "--out-dir", "out", "a.bmp", "edges", "-j", "1024", "--seed", "4294967295"},
         "trim; files a.bmp edges; out-dir out; jobs 1024; seed 4294967295"},
        // --help and --version need nothing else.
        {{"--help", "shatter"}, "files shatter; help"},
        {{"-h"}, "files; help"},
        {{"--version"}, "files; version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        Plan plan;
        std::string why;
        ASSERT_TRUE(parseCommandLine(c.args, plan, &why)) << why;
        EXPECT_EQ(describe(plan), c.plan);
    }
}

TEST(ParseCommandLine, RefusesWithOneReason) {
    const struct {
        std::vector<std::string> args;
        std::string why;
    } cases[] = {
        {{}, "no operation given (see --help)"},
        {{"a.bmp", "b.bmp"}, "a.bmp: unknown operation (see --help)"},
        {{"patchwork", "a.bmp"}, "needs an input file and an output file"},
        {{"patchwork", "a.bmp", "b.bmp", "c.bmp"}, "c.bmp: unexpected argument"},
        {{"crop", "1", "2", "3"}, "crop: needs H"},
        {{"crop", "0", "0", "-5", "5", "a", "b"}, "crop -5: W must lie in 1..2147483647"},
        {{"posterize", "2147483648", "a", "b"},
         "posterize 2147483648: BITS must lie in -2147483648..2147483647"},
        {{"posterize", "4.5", "a", "b"}, "posterize 4.5: BITS must be a whole number"},
        {{"warp", "twirl", "a", "b"},
         "warp twirl: KIND must be a whole number or one of sine polar polar-same"},
        {{"scale", "2", "x", "a", "b"}, "scale x: SY must be a number"},
        {{"rotate", "", "a", "b"}, "rotate : DEGREES must be a number"},
        {{"patchwork", "--tile", "0", "a", "b"}, "--tile 0: N must lie in 1..2147483647"},
        {{"patchwork", "a", "b", "--tile"}, "--tile: needs a value"},
        {{"--tile", "4", "patchwork", "a", "b"},
         "--tile: comes before any operation that takes it"},
        {{"trim", "--tile", "4", "a", "b"}, "--tile: comes before any operation that takes it"},
        {{"patchwork", "--frobnicate", "a", "b"}, "--frobnicate: unknown option"},
        {{"--seed", "4294967296", "patchwork", "a", "b"},
         "--seed: needs a whole number 0..4294967295"},
        {{"patchwork", "a", "b", "--seed"}, "--seed: needs a whole number 0..4294967295"},
        {{"-j", "0", "patchwork", "a", "b"}, "-j: needs a number of files at once, 1..1024"},
        {{"--jobs", "1025", "patchwork", "a", "b"},
         "--jobs: needs a number of files at once, 1..1024"},
        {{"--threads", "0", "patchwork", "a", "b"},
         "--threads: needs a number of threads, 1..1024"},
        {{"patchwork", "a", "b", "--threads"}, "--threads: needs a number of threads, 1..1024"},
        {{"--threads", "all", "patchwork", "a", "b"},
         "--threads: needs a number of threads, 1..1024"},
        {{"patchwork", "--out-dir", "", "a"}, "--out-dir: needs a folder"},
        {{"patchwork", "--out-dir", "x"}, "--out-dir: needs at least one input file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        Plan plan;
        std::string why;
        EXPECT_FALSE(parseCommandLine(c.args, plan, &why));
        EXPECT_EQ(why, c.why);
    }
}

// --threads when given; else the machine's cores, shared between the files worked on at once.
TEST(ThreadsPerFile, SharesTheCoresBetweenTheFilesAtOnce) {
    const int32_t cores = Threads::allCores().count;
    const struct {
        std::vector<std::string> args;
        int32_t threads;
    } cases[] = {
        {{"edges", "a", "b"}, cores},
        {{"edges", "a", "b", "--threads", "3"}, 3},
        {{"edges", "--out-dir", "o", "a", "c"}, cores},
        {{"edges", "--out-dir", "o", "-j", "2", "a", "c"}, std::max(1, cores / 2)},
        {{"edges", "--out-dir", "o", "-j", "1024", "a", "c"}, std::max(1, cores / 1024)},
        {{"edges", "--out-dir", "o", "-j", "4", "--threads", "5", "a"}, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        Plan plan;
        std::string why;
        ASSERT_TRUE(parseCommandLine(c.args, plan, &why)) << why;
        EXPECT_EQ(threadsPerFile(plan).count, c.threads);
    }
}

}  // namespace
}  // namespace tesselane::tool
