// The tool's command-line parser, called in-process: what plan an argument list gives, or
// what reason it is refused with. Exit codes and files are tested by running the tool.

#include "tools/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tools/files.h"
#include "tools/run.h"

namespace tesselane::tool {
namespace {

using namespace ops;

// One message covers every refused --memory value. The parsed cases show K, M and G as powers of
// 1024: 8k gives 8192, 512M gives 536870912, and 1048576G gives 2^50 and is the largest accepted,
// since 1048577G is refused.
const char* const kMemoryValue =
    "--memory: needs a number of bytes, 1 or more, with K, M or G for KiB, MiB or GiB (512M)";

// A geometry as parseGeometry read it: "w640 h480 x+5 y-3 % ! > <", absent parts left out.
std::string describeGeometry(const Geometry& g) {
    // Each part that is present writes a leading space, and substr(1) drops the first one. This
    // needs at least one part set, because substr(1) on an empty string throws std::out_of_range.
    std::ostringstream out;
    // Sides print as the stream prints their numbers, so 12.5%x200% shows as "w12.5 h200 %".
    if (g.width) out << " w" << *g.width;
    if (g.height) out << " h" << *g.height;
    // Offsets always show a sign: a '+' is added for zero or above, and negatives print their own
    // '-'. So 5x6-3+2 gives "x-3 y+2" and 7x8+0-9 gives "x+0 y-9".
    if (g.x) out << " x" << (*g.x >= 0 ? "+" : "") << *g.x;
    if (g.y) out << " y" << (*g.y >= 0 ? "+" : "") << *g.y;
    if (g.percent) out << " %";
    if (g.exact) out << " !";
    if (g.onlyShrink) out << " >";
    if (g.onlyEnlarge) out << " <";
    return "[" + out.str().substr(1) + "]";
}

// The plan in one line: each step with its values, each option's marked "(default)" when it
// was not given; then the files and each setting that is not its default.
std::string describe(const Plan& plan) {
    // This builds the exact strings the parse cases expect, so a change to the format here changes
    // every expected plan.
    std::ostringstream out;
    // The value field is chosen by the argument's kind: integer for Integer, geometry for Size and
    // Region, and real for every other kind. Reals use the stream's default formatting, so 2e-1
    // prints 0.2 and -1e300 prints -1e+300.
    const auto write = [&out](const ArgSpec& spec, const Value& value) {
        out << ' ';
        if (spec.kind == ArgKind::Integer) {
            out << value.integer;
        } else if (spec.kind == ArgKind::Size || spec.kind == ArgKind::Region) {
            out << describeGeometry(value.geometry);
        } else {
            out << value.real;
        }
    };
    // Steps print in command-line order, each ended by "; ", so the files part always follows the
    // last step.
    for (const Step& step : plan.chain.steps) {
        const Operation& operation = *step.operation;
        const Arguments& arguments = step.arguments;
        // An operation may read its arguments in a second form. crop takes four numbers or one
        // region, and arguments.alternative says which list the values follow.
        const std::vector<ArgSpec>& form =
            arguments.alternative ? operation.alternative : operation.args;
        // These three checks require one value per argument and one entry per option. The loops
        // below stop at the smaller size, so a mismatch is reported without reading past the end.
        EXPECT_EQ(arguments.values.size(), form.size()) << operation.name;
        EXPECT_EQ(arguments.options.size(), operation.options.size()) << operation.name;
        EXPECT_EQ(arguments.optionGiven.size(), operation.options.size()) << operation.name;
        out << operation.name;
        for (size_t i = 0; i < form.size() && i < arguments.values.size(); ++i) {
            write(form[i], arguments.values[i]);
        }
        for (size_t i = 0; i < operation.options.size() && i < arguments.options.size(); ++i) {
            const OptionSpec& option = operation.options[i];
            out << ' ' << option.name;
            // An option with a value prints that value. A switch prints nothing when on and " off"
            // when its integer is 0, which gives "--cover" or "--cover off".
            if (option.value) {
                write(*option.value, arguments.options[i]);
            } else if (arguments.options[i].integer == 0) {
                out << " off";
            }
            // An option that was not given still has an entry holding its default, such as --tile
            // 20.
            if (!arguments.optionGiven[i]) out << " (default)";
        }
        out << "; ";
    }
    // "files" is printed even when there are none, as in the help and version plans.
    out << "files";
    for (const std::string& file : plan.files) out << ' ' << file;
    if (plan.outDir) out << "; out-dir " << *plan.outDir;
    if (plan.format) out << "; format " << *plan.format;
    if (plan.alpha == AlphaChoice::Always) out << "; alpha";
    if (plan.alpha == AlphaChoice::Never) out << "; no alpha";
    // Settings print only when they differ from their defaults: one job, and the rest unset or at
    // kDefaultLimitPixels.
    if (plan.jobs != 1) out << "; jobs " << plan.jobs;
    if (plan.threads) out << "; threads " << *plan.threads;
    if (plan.timeout) out << "; timeout " << *plan.timeout;
    if (plan.memory) out << "; memory " << *plan.memory;
    if (plan.chain.seed) out << "; seed " << *plan.chain.seed;
    if (plan.chain.randomSeed) out << "; random seed";
    // --limit-pixels none parses to 2147483647, which is not the default, so it prints.
    if (plan.chain.limitPixels != kDefaultLimitPixels) out << "; limit " << plan.chain.limitPixels;
    if (plan.verbosity == Verbosity::Quiet) out << "; quiet";
    if (plan.verbosity == Verbosity::Verbose) out << "; verbose";
    // Help topics are the operations named on the line, printed in the order they appear.
    if (plan.help) {
        out << "; help";
        for (const Operation* topic : plan.helpTopics) out << ' ' << topic->name;
    }
    if (plan.version) out << "; version";
    return out.str();
}

// Brackets make empty and space-holding arguments visible in a trace, so {"rotate", " 5"} shows as
// "[rotate][ 5]".
std::string joined(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& arg : args) line += "[" + arg + "]";
    return line;
}

// Each argument list must parse, and describe() must give exactly the expected plan. Options,
// switches and the tool's own settings may come after the files, and they still go to the step or
// setting they belong to.
TEST(ParseCommandLine, ReadsStepsFilesAndSettings) {
    const struct {
        std::vector<std::string> args;
        std::string plan;  // as describe() writes it
    } cases[] = {
        {{"patchwork", "a.bmp", "b.bmp"},
         "patchwork --tile 20 (default) --cover off (default); files a.bmp b.bmp"},
        {{"patchwork", "a.bmp", "b.bmp", "--tile", "3"},
         "patchwork --tile 3 --cover off (default); files a.bmp b.bmp"},
        // An option belongs to the latest step that takes it.
        {{"patchwork", "--tile", "4", "patchwork", "a.bmp", "b.bmp", "--tile", "9"},
         "patchwork --tile 4 --cover off (default); patchwork --tile 9 --cover off (default); "
         "files a.bmp b.bmp"},
        // A switch takes no value; it may follow the files too.
        {{"patchwork", "--cover", "a.bmp", "b.bmp", "--tile", "5"},
         "patchwork --tile 5 --cover; files a.bmp b.bmp"},
        {{"dither-diffusion", "1", "--signed", "patchwork", "a", "b", "--cover"},
         "dither-diffusion 1 --signed; patchwork --tile 20 (default) --cover; files a b"},
        {{"dither-diffusion", "2", "a", "b"},
         "dither-diffusion 2 --signed off (default); files a b"},
        // Exact turns, mirrors, opaque.
        {{"turn", "90", "turn", "180", "turn", "270", "flip", "flop", "opaque", "trim", "a", "b"},
         "turn 90; turn 180; turn 270; flip; flop; opaque; trim; files a b"},
        {{"crop", "3", "4", "30", "20", "trim", "edges", "a.bmp", "b.bmp"},
         "crop 3 4 30 20; trim; edges; files a.bmp b.bmp"},
        // Words stand for their numbers; numbers are taken inside each argument's range.
        {{"sample-mode", "bilinear", "warp", "polar-same", "channel", "alpha", "blur", "5", "a",
          "b"},
         "sample-mode 1; warp 2; channel 3; blur 5; files a b"},
        {{"sample-mode", "2", "warp", "0", "channel", "0", "blur", "none", "sharpen", "1", "a",
          "b"},
         "sample-mode 2; warp 0; channel 0; blur 1; sharpen 1; files a b"},
        {{"posterize", "1", "dither-ordered", "8", "dither-diffusion", "4", "posterize-noise", "2",
          "a", "b"},
         "posterize 1; dither-ordered 8; dither-diffusion 4 --signed off (default); "
         "posterize-noise 2; files a b"},
        // Reals: finite, in range; factors also as percentages.
        {{"scale", "1.5", "2e-1", "rotate", "-720.5", "contrast", "-1e300", "brightness", "0",
          "noise", "0", "a", "b"},
         "scale 1.5 0.2; rotate -720.5; contrast -1e+300; brightness 0; noise 0; files a b"},
        {{"scale", "50%", "250%", "scale", "0.5%", "1e-3", "a", "b"},
         "scale 0.5 2.5; scale 0.005 0.001; files a b"},
        // ImageMagick sizes and regions.
        {{"resize", "50%", "resize", "640x480", "resize", "640x480!", "resize", "640x", "a", "b"},
         "resize [w50 %] --filter 2 (default); resize [w640 h480] --filter 2 (default); "
         "resize [w640 h480 !] --filter 2 (default); resize [w640] --filter 2 (default); "
         "files a b"},
        {{"resize", "x480", "--filter", "box", "resize", "640x480>", "--filter", "triangle",
          "resize", "64X48<", "--filter", "sample", "resize", "12.5%x200%", "--filter", "lanczos3",
          "a", "b"},
         "resize [h480] --filter 0; resize [w640 h480 >] --filter 1; resize [w64 h48 <] --filter "
         "3; resize [w12.5 h200 %] --filter 2; files a b"},
        {{"crop", "160x120+100+60", "crop", "5x6", "crop", "5x6-3+2", "crop", "7x8+0-9", "crop",
          "5X5+1", "a", "b"},
         "crop [w160 h120 x+100 y+60]; crop [w5 h6]; crop [w5 h6 x-3 y+2]; "
         "crop [w7 h8 x+0 y-9]; crop [w5 h5 x+1]; files a b"},
        // The tool's own options go anywhere; "-" is a file.
        {{"--seed", "0", "noise", "0.5", "-", "b"}, "noise 0.5; files - b; seed 0"},
        {{"--seed", "random", "noise", "0.5", "a", "b", "-q", "--limit-pixels", "1000"},
         "noise 0.5; files a b; random seed; limit 1000; quiet"},
        {{"-v", "edges", "--limit-pixels", "none", "a", "b"},
         "edges; files a b; limit 2147483647; verbose"},
        {{"blur", "5", "a", "b", "--threads", "1"}, "blur 5; files a b; threads 1"},
        // --memory in bytes, or KiB, MiB, GiB.
        {{"--memory", "1", "edges", "a", "b"}, "edges; files a b; memory 1"},
        {{"edges", "a", "b", "--memory", "8k"}, "edges; files a b; memory 8192"},
        {{"--memory", "512M", "edges", "a", "b"}, "edges; files a b; memory 536870912"},
        {{"--memory", "3G", "--out-dir", "o", "edges", "a"},
         "edges; files a; out-dir o; memory 3221225472"},
        {{"--memory", "1048576G", "edges", "a", "b"}, "edges; files a b; memory 1125899906842624"},
        {{"--threads", "1024", "--out-dir", "o", "edges", "a"},
         "edges; files a; out-dir o; threads 1024"},
        // After the first file, operation names are files too.
        {{"trim", "--out-dir", "out", "a.bmp", "edges", "-j", "1024", "--seed", "4294967295"},
         "trim; files a.bmp edges; out-dir out; jobs 1024; seed 4294967295"},
        {{"--jobs", "3", "--out-dir", "out", "edges", "a"}, "edges; files a; out-dir out; jobs 3"},
        // --help anywhere wins over everything else on the line; help OPERATION too.
        {{"--help", "shatter"}, "files; help"},
        {{"-h"}, "files; help"},
        {{"help"}, "files; help"},
        {{"help", "blur"}, "files; help blur"},
        {{"blur", "--help"}, "files; help blur"},
        {{"patchwork", "--help", "--tile", "0"}, "files; help patchwork"},
        {{"crop", "9", "-h", "a.bmp", "resize"}, "files; help crop resize"},
        {{"sample-mode", "5", "channel", "7", "--help"}, "files; help sample-mode channel"},
        {{"--version"}, "files; version"},
        // No operation: the files are converted, when the first is a file by its looks.
        {{"a.jpg", "b.png"}, "files a.jpg b.png"},
        {{"-", "png:-", "--alpha"}, "files - png:-; alpha"},
        {{"--no-alpha", "photos/a", "b"}, "files photos/a b; no alpha"},
        {{"jpg:a", "b"}, "files jpg:a b"},
        // BMP, which every build writes, and its name in any case.
        {{"--out-dir", "o", "--format", "bmp", "a.jpg", "b.gif"},
         "files a.jpg b.gif; out-dir o; format bmp"},
        {{"--format", "BMP", "--out-dir", "o", "sharpen", "box", "a.bmp"},
         "sharpen 2; files a.bmp; out-dir o; format BMP"},
    };
    // The trace names the argument list on any failure inside the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        Plan plan;
        std::string why;
        // Parsing stops the test at the first list it refuses and prints the reason it gave.
        ASSERT_TRUE(parseCommandLine(c.args, plan, &why)) << why;
        EXPECT_EQ(describe(plan), c.plan);
    }
}

// Each list must be refused, and the reason must match exactly. That includes the order of checks,
// since the first fault found is the one reported.
TEST(ParseCommandLine, RefusesWithOneReason) {
    const struct {
        std::vector<std::string> args;
        std::string why;
    } cases[] = {
        {{}, "no operation given (see tesselane --help)"},
        // Without an operation, a first word that does not look like a file is a misspelt
        // operation, not a file that is not there.
        {{"blurr", "a.bmp", "b.bmp"},
         "blurr: unknown operation; did you mean blur? (see "
         "tesselane --help)"},
        {{"blurr", "a.bmp"}, "blurr: unknown operation; did you mean blur? (see tesselane --help)"},
        {{"shatter", "a", "b"}, "shatter: unknown operation (see tesselane --help)"},
        {{"a.bmp", "b.bmp", "c.bmp"}, "c.bmp: unexpected argument"},
        {{"a.bmp"}, "needs an input file and an output file"},
        {{"--format", "bmp", "a.bmp", "b.png"},
         "--format: works with --out-dir; a single output's name or prefix gives its format "
         "(png:out)"},
        {{"--format", "gif", "--out-dir", "o", "a.bmp"},
         "--format: GIF is read, not written; needs a format written: " + writableNames()},
        {{"--format", "xyz", "--out-dir", "o", "a.bmp"},
         "--format: needs a format written: " + writableNames()},
        {{"--alpha", "--no-alpha", "a.bmp", "b.png"}, "--no-alpha: cannot go with --alpha"},
        {{"--alpha", "--alpha", "a.bmp", "b.png"}, "--alpha: given twice"},
        {{"help", "shatter"}, "shatter: unknown operation (see tesselane --help)"},
        {{"patchwork", "a.bmp"}, "needs an input file and an output file"},
        {{"patchwork", "a.bmp", "b.bmp", "c.bmp"}, "c.bmp: unexpected argument"},
        {{"crop", "1", "2", "3"}, "crop: needs H"},
        {{"crop", "0", "0", "-5", "5", "a", "b"},
         "crop -5: W must be a whole number 1..2147483647"},
        // Numbers that name nothing are refused with the choices.
        {{"sample-mode", "5", "a", "b"},
         "sample-mode 5: MODE must be one of nearest (0), bilinear (1), gaussian (2)"},
        {{"channel", "7", "a", "b"},
         "channel 7: CHANNEL must be one of red (0), green (1), blue (2), alpha (3)"},
        {{"warp", "9", "a", "b"},
         "warp 9: KIND must be one of sine (0), polar (1), polar-same (2)"},
        {{"warp", "twirl", "a", "b"},
         "warp twirl: KIND must be one of sine (0), polar (1), polar-same (2)"},
        {{"posterize", "0", "a", "b"}, "posterize 0: BITS must be a whole number 1..8"},
        {{"posterize", "99", "a", "b"}, "posterize 99: BITS must be a whole number 1..8"},
        {{"dither-ordered", "2147483648", "a", "b"},
         "dither-ordered 2147483648: BITS must be a whole number 1..8"},
        {{"posterize", "4.5", "a", "b"}, "posterize 4.5: BITS must be a whole number 1..8"},
        {{"blur", "6", "a", "b"},
         "blur 6: KIND must be one of none (1), box (2), binomial3 (3), smooth4 (4), binomial5 "
         "(5)"},
        // NaN and infinities are not numbers the tool takes; nor are values out of range.
        {{"brightness", "nan", "a", "b"},
         "brightness nan: FACTOR must be a finite number, 0 or more"},
        {{"brightness", "-0.5", "a", "b"},
         "brightness -0.5: FACTOR must be a finite number, 0 or more"},
        {{"rotate", "inf", "a", "b"}, "rotate inf: DEGREES must be a finite number"},
        {{"contrast", "1e400", "a", "b"}, "contrast 1e400: WEIGHT must be a finite number"},
        {{"saturation", "-NAN", "a", "b"}, "saturation -NAN: WEIGHT must be a finite number"},
        {{"noise", "-1", "a", "b"}, "noise -1: AMOUNT must be a finite number, 0 or more"},
        {{"scale", "2", "x", "a", "b"},
         "scale x: SY must be a finite number above 0, or a percentage such as 50%"},
        {{"scale", "0", "1", "a", "b"},
         "scale 0: SX must be a finite number above 0, or a percentage such as 50%"},
        {{"scale", "nan%", "1", "a", "b"},
         "scale nan%: SX must be a finite number above 0, or a percentage such as 50%"},
        {{"rotate", "", "a", "b"}, "rotate : DEGREES must be a finite number"},
        {{"rotate", " 5", "a", "b"}, "rotate  5: DEGREES must be a finite number"},
        // Sizes and regions.
        {{"resize", "big", "a", "b"},
         "resize big: SIZE must be a size such as 50%, 640x480, 640x480!, 640x, x480, 640x480> "
         "or 640x480<"},
        {{"resize", "x", "a", "b"},
         "resize x: SIZE must be a size such as 50%, 640x480, 640x480!, 640x, x480, 640x480> "
         "or 640x480<"},
        {{"resize", "640x480^", "a", "b"},
         "resize 640x480^: SIZE must be a size such as 50%, 640x480, 640x480!, 640x, x480, "
         "640x480> or 640x480<"},
        {{"resize", "640x480+5+5", "a", "b"},
         "resize 640x480+5+5: SIZE must be a size such as 50%, 640x480, 640x480!, 640x, x480, "
         "640x480> or 640x480<"},
        {{"resize", "0x10", "a", "b"},
         "resize 0x10: SIZE sides must be whole numbers 1..2147483647"},
        {{"resize", "2.5x10", "a", "b"},
         "resize 2.5x10: SIZE sides must be whole numbers 1..2147483647"},
        {{"resize", "3000000000x", "a", "b"},
         "resize 3000000000x: SIZE sides must be whole numbers 1..2147483647"},
        {{"resize", "0%", "a", "b"}, "resize 0%: SIZE percentages must lie above 0"},
        {{"resize", "50%!", "a", "b"}, "resize 50%!: SIZE takes no '!' with percentages"},
        {{"resize", "640x!", "a", "b"}, "resize 640x!: SIZE needs both sides with '!'"},
        {{"resize", "64x48<>", "a", "b"},
         "resize 64x48<>: SIZE cannot both only shrink (>) and only enlarge (<)"},
        {{"crop", "0x5+1+1", "a", "b"},
         "crop 0x5+1+1: WxH+X+Y sides must be whole numbers 1..2147483647"},
        {{"crop", "5x5++1+1", "a", "b"},
         "crop 5x5++1+1: WxH+X+Y must be a region WxH+X+Y such as 160x120+100+60"},
        {{"crop", "5x5+9999999999+0", "a", "b"},
         "crop 5x5+9999999999+0: WxH+X+Y offsets must lie in -2147483647..2147483647"},
        {{"crop", "50%", "a", "b"},
         "crop 50%: X must be a whole number 0..2147483647, or a region WxH+X+Y (W x H pixels "
         "from column X, row Y; offsets may be negative, and the region is clipped to the "
         "picture)"},
        // Options of operations: a value as the operation's arguments, once, after it.
        {{"patchwork", "--tile", "0", "a", "b"},
         "--tile 0: N must be a whole number 1..2147483647"},
        {{"patchwork", "a", "b", "--tile"}, "--tile: needs N"},
        {{"--tile", "4", "patchwork", "a", "b"},
         "--tile: comes before patchwork, which takes it; write it after the operation"},
        {{"trim", "--tile", "4", "a", "b"},
         "--tile: belongs to patchwork, which is not on the command line"},
        {{"blur", "3", "a", "b", "--tile", "8"},
         "--tile: belongs to patchwork, which is not on the command line"},
        {{"patchwork", "--tile", "8", "--tile", "9", "a", "b"},
         "--tile: given twice for patchwork"},
        {{"patchwork", "--tile", "8", "a", "b", "--tile", "9"},
         "--tile: given twice for patchwork"},
        {{"patchwork", "--frobnicate", "a", "b"},
         "--frobnicate: unknown option (see tesselane --help)"},
        // The tool's own options: each once, with a value it takes, where it means something.
        {{"--seed", "4294967296", "patchwork", "a", "b"},
         "--seed: needs a whole number 0..4294967295 or random"},
        {{"patchwork", "a", "b", "--seed"}, "--seed: needs a whole number 0..4294967295 or random"},
        {{"--seed", "1", "--seed", "1", "patchwork", "a", "b"}, "--seed: given twice"},
        {{"-j", "0", "patchwork", "a", "b"}, "-j: needs a number of files at once, 1..1024"},
        {{"--jobs", "1025", "patchwork", "a", "b"},
         "--jobs: needs a number of files at once, 1..1024"},
        {{"-j", "2", "patchwork", "a", "b"},
         "-j: works on several files only with --out-dir FOLDER"},
        {{"edges", "--jobs", "2", "a", "b"},
         "--jobs: works on several files only with --out-dir FOLDER"},
        {{"-j", "2", "--jobs", "2", "--out-dir", "o", "edges", "a"}, "--jobs: given twice"},
        {{"--threads", "0", "patchwork", "a", "b"},
         "--threads: needs a number of threads, 1..1024"},
        {{"patchwork", "a", "b", "--threads"}, "--threads: needs a number of threads, 1..1024"},
        {{"--threads", "all", "patchwork", "a", "b"},
         "--threads: needs a number of threads, 1..1024"},
        {{"--memory", "0", "patchwork", "a", "b"}, kMemoryValue},
        {{"--memory", "-5", "patchwork", "a", "b"}, kMemoryValue},
        {{"--memory", "1.5G", "patchwork", "a", "b"}, kMemoryValue},
        {{"--memory", "12X", "patchwork", "a", "b"}, kMemoryValue},
        {{"--memory", "M", "patchwork", "a", "b"}, kMemoryValue},
        {{"--memory", "12 M", "patchwork", "a", "b"}, kMemoryValue},
        {{"--memory", "1048577G", "patchwork", "a", "b"}, kMemoryValue},
        {{"patchwork", "a", "b", "--memory"}, kMemoryValue},
        {{"--memory", "1M", "--memory", "2M", "edges", "a", "b"}, "--memory: given twice"},
        {{"patchwork", "--out-dir", "", "a"}, "--out-dir: needs a folder"},
        {{"patchwork", "--out-dir", "x"}, "--out-dir: needs at least one input file"},
        {{"--out-dir", "x", "--out-dir", "y", "edges", "a"}, "--out-dir: given twice"},
        {{"--limit-pixels", "0", "edges", "a", "b"},
         "--limit-pixels: needs a number of pixels 1..2147483647 or none"},
        {{"--limit-pixels", "5", "--limit-pixels", "5", "edges", "a", "b"},
         "--limit-pixels: given twice"},
        {{"-v", "-q", "edges", "a", "b"}, "-q: cannot go with --verbose"},
        {{"--quiet", "--verbose", "edges", "a", "b"}, "--verbose: cannot go with --quiet"},
        {{"-v", "--verbose", "edges", "a", "b"}, "--verbose: given twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        Plan plan;
        std::string why;
        // EXPECT, not ASSERT, so that the reason is still compared when a list parses against
        // expectation.
        EXPECT_FALSE(parseCommandLine(c.args, plan, &why));
        EXPECT_EQ(why, c.why);
    }
}

// --threads when given; else the machine's cores, shared between the files worked on at once.
TEST(ParseCommandLine, TimeoutTakesSecondsWhereARunCanBeStopped) {
    const struct {
        std::vector<std::string> args;
        std::string plan;
    } cases[] = {
        {{"--timeout", "0.5", "edges", "a", "b"}, "edges; files a b; timeout 0.5"},
        {{"edges", "a", "b", "--timeout", "1e-6"}, "edges; files a b; timeout 1e-06"},
        {{"--timeout", "1000000", "--out-dir", "o", "edges", "a"},
         "edges; files a; out-dir o; timeout 1e+06"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        Plan plan;
        std::string why;
#if defined(__EMSCRIPTEN__)
        // Under node nothing could interrupt a read that waits: refused, whatever the value.
        EXPECT_FALSE(parseCommandLine(c.args, plan, &why));
        // Under Emscripten, all three lists get this same reason, because the option is refused
        // before its value is read.
        EXPECT_EQ(why,
                  "--timeout: not in the WebAssembly tool, whose reads and writes node cannot "
                  "interrupt");
#else
        // A refused list stops this test and shows the reason.
        ASSERT_TRUE(parseCommandLine(c.args, plan, &why)) << why;
        EXPECT_EQ(describe(plan), c.plan);
#endif
    }
}

// Expected counts come from the machine's own core count, so the test holds on any machine.
TEST(ThreadsPerFile, SharesTheCoresBetweenTheFilesAtOnce) {
    const int32_t cores = Threads::allCores().count;
    // Without --threads, the cores are divided by the job count with integer division, and never
    // below 1. On 8 cores, -j 2 gives 4 threads and -j 1024 gives 0, which max raises to 1. A
    // given --threads wins even with -j 4.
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
        // Only the thread count is compared; the plan itself is covered by the tests above.
        EXPECT_EQ(threadsPerFile(plan).count, c.threads);
    }
}

}  // namespace
}  // namespace tesselane::tool
