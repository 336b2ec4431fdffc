/*
 * Checks that each chain of tone and dithering words writes, byte for byte, the file that the same
 * library calls give when applied in the same order to the fixture's random picture. It also
 * checks four other behaviours: --seed makes noise repeatable, --seed random reports the seed it
 * drew under -v, channel names and numbers give equal files, and malformed or out-of-range
 * arguments are refused. Every test starts the tool as a child process through runTool, writes
 * into the fixture's folder and compares whole files read back with readFile.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tesselane/effects/tone/adjust.h"
#include "tesselane/effects/tone/dither.h"
#include "tests/helpers/process.h"
#include "tests/helpers/temp_dir.h"
#include "tests/tools/tool_fixture.h"

// The tone and dithering operations through the command-line tool, run as a user would.

namespace tesselane {
namespace {

using testing::readFile;
using ToneTool = testing::ToolTest;

// Each case pairs the tool's words with a lambda that makes the same library calls in the same
// order, so the words and the calls must be kept in step when either changes.
TEST_F(ToneTool, ChainsGiveTheLibraryResult) {
    struct Case {
        std::vector<std::string> words;
        std::function<void(Image&)> chain;
    };
    // The last two cases give extreme values the tool accepts (1e300, -1e300, posterize 1,
    // dither-ordered 8, channel numbers rather than names); the tool must still write exactly the
    // library's file for them.
    const Case cases[] = {
        {{"brightness", "1.3", "contrast", "1.5", "saturation", "0.7", "posterize", "3"},
         [](Image& i) {
             scaleBrightness(i, 1.3);
             adjustContrast(i, 1.5);
             adjustSaturation(i, 0.7);
             posterize(i, 3);
         }},
        {{"noise", "0.4", "posterize-noise", "3", "dither-diffusion", "2"},
         [](Image& i) {
             addNoise(i, 0.4);
             posterizeWithNoise(i, 3);
             errorDiffusionDither(i, 2);
         }},
        {{"dither-diffusion", "1", "--signed", "dither-diffusion", "3"},
         [](Image& i) {
             // The --signed option follows the operation it belongs to and changes only that step;
             // the dither-diffusion 3 after it is the plain one.
             signedErrorDiffusionDither(i, 1);
             errorDiffusionDither(i, 3);
         }},
        {{"opaque", "saturation", "1.5"},
         [](Image& i) {
             makeOpaque(i);
             adjustSaturation(i, 1.5);
         }},
        {{"contrast", "0.6", "dither-ordered", "1", "channel", "green"},
         [](Image& i) {
             adjustContrast(i, 0.6);
             orderedDither(i, 1);
             // The name green stands for channel index 1, as ChannelNamesMatchNumbers checks for
             // all four names.
             isolateChannel(i, 1);
         }},
        {{"channel", "2", "brightness", "1e300", "noise", "1e300"},
         [](Image& i) {
             isolateChannel(i, 2);
             scaleBrightness(i, 1e300);
             addNoise(i, 1e300);
         }},
        {{"saturation", "-1e300", "posterize", "1", "dither-ordered", "8", "channel", "3"},
         [](Image& i) {
             adjustSaturation(i, -1e300);
             posterize(i, 1);
             orderedDither(i, 8);
             isolateChannel(i, 3);
         }},
    };
    for (const Case& c : cases) {
        // The seed goes first, and libraryFile is given the same 7, so every random draw in the
        // tool matches the library's.
        std::vector<std::string> words = {"--seed", "7"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        expectToolWrites(words, libraryFile(c.chain, 7));
    }
}

TEST_F(ToneTool, SeedMakesNoiseReproducible) {
    // Each run writes its own file name, so every readFile sees the output of one run only.
    const auto run = [&](const std::string& seed, const std::string& name) {
        EXPECT_EQ(testing::runTool({"--seed", seed, "noise", "0.8", "posterize-noise", "4", input_,
                                    dir_.file(name)})
                      .exitStatus,
                  0);
        return readFile(dir_.file(name));
    };
    const std::string first = run("12", "a.bmp");
    // An empty first file would let the two comparisons below say nothing about the seed.
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(first == run("12", "b.bmp")) << "same seed, different files";
    // Seeds 12 and 13 must give different files, or the seed would not reach the noise at all.
    EXPECT_FALSE(first == run("13", "c.bmp")) << "different seeds, same file";
}

TEST_F(ToneTool, RandomSeedIsShownWithVerboseAndRepeatsWithIt) {
    const testing::ChildResult random =
        testing::runTool({"-v", "--seed", "random", "noise", "0.8", input_, dir_.file("a.bmp")});
    ASSERT_EQ(random.exitStatus, 0) << random.err;
    const std::string prefix = "tesselane: --seed ";
    // An rfind anchored at position 0 checks that standard error begins with the prefix. The seed
    // is then the rest of that first line.
    ASSERT_EQ(random.err.rfind(prefix, 0), 0u) << random.err;
    const std::string seed =
        random.err.substr(prefix.size(), random.err.find('\n') - prefix.size());
    ASSERT_EQ(
        testing::runTool({"--seed", seed, "noise", "0.8", input_, dir_.file("b.bmp")}).exitStatus,
        0);
    // Rerunning with the reported seed must reproduce the random run's file exactly.
    EXPECT_TRUE(readFile(dir_.file("a.bmp")) == readFile(dir_.file("b.bmp")));
}

TEST_F(ToneTool, ChannelNamesMatchNumbers) {
    const char* names[] = {"red", "green", "blue", "alpha"};
    // The index follows the order of names (0 red, 1 green, 2 blue, 3 alpha), and each pair of
    // runs reuses the same two file names.
    for (int channel = 0; channel < 4; ++channel) {
        SCOPED_TRACE(names[channel]);
        ASSERT_EQ(testing::runTool({"channel", names[channel], input_, dir_.file("named.bmp")})
                      .exitStatus,
                  0);
        ASSERT_EQ(
            testing::runTool({"channel", std::to_string(channel), input_, dir_.file("number.bmp")})
                .exitStatus,
            0);
        EXPECT_TRUE(readFile(dir_.file("named.bmp")) == readFile(dir_.file("number.bmp")));
    }
}

TEST_F(ToneTool, RejectsArgumentsThatAreNotNumbers) {
    // expectUsageErrors wants exit status 2 and a single line on standard error, starting
    // "tesselane: " and holding the message; each message is a substring, so only its leading part
    // has to match.
    expectUsageErrors({
        {{"brightness", "bright", input_, output_},
         "brightness bright: FACTOR must be a finite number"},
        {{"channel", "purple", input_, output_}, "channel purple: CHANNEL must be one of red (0)"},
        {{"posterize", "2.5", input_, output_}, "posterize 2.5: BITS must be a whole number 1..8"},
        {{"dither-diffusion", "99999999999", input_, output_}, "BITS must be a whole number 1..8"},
        {{"noise", input_, output_}, "AMOUNT must be a finite number"},
        // Values the library would take, with a result that hides the mistake.
        {{"brightness", "nan", input_, output_}, "brightness nan: FACTOR must be a finite number"},
        {{"noise", "inf", input_, output_}, "noise inf: AMOUNT must be a finite number"},
        {{"posterize", "0", input_, output_}, "posterize 0: BITS must be a whole number 1..8"},
        {{"posterize", "99", input_, output_}, "posterize 99: BITS must be a whole number 1..8"},
        {{"channel", "7", input_, output_}, "channel 7: CHANNEL must be one of"},
        {{"channel", "-7", input_, output_}, "channel -7: CHANNEL must be one of"},
    });
}

TEST_F(ToneTool, HelpListsEveryOperation) {
    // Only the presence of each text is checked, anywhere in the help output, not its order or its
    // place.
    expectHelpShows({"noise AMOUNT", "brightness FACTOR", "contrast WEIGHT", "saturation WEIGHT",
                     "channel CHANNEL", "posterize BITS", "posterize-noise BITS",
                     "dither-ordered BITS", "dither-diffusion BITS"});
}

}  // namespace
}  // namespace tesselane
