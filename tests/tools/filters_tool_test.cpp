// Runs the filter operations of the command-line tool as a user would.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tesselane/effects/filters/convolve.h"
#include "tesselane/effects/filters/edges.h"
#include "tesselane/core/image.h"
#include "tests/helpers/process.h"
#include "tests/helpers/temp_dir.h"
#include "tests/tools/tool_fixture.h"

namespace tesselane {
namespace {

using FilterTool = testing::ToolTest;

// Each case pairs the tool's words with the library calls expected to give the same file. A kind
// may be spelled as a name or as its number, so binomial3 and 3 both reach convolveKernel with 3,
// while none, like a sharpen of 1, leaves the picture unchanged.
TEST_F(FilterTool, EachOperationMatchesTheLibrary) {
    const struct {
        std::vector<std::string> args;
        std::function<void(Image&)> steps;
    } cases[] = {
        {{"blur", "5"}, [](Image& i) { convolveKernel(i, 5); }},
        {{"blur", "binomial3"}, [](Image& i) { convolveKernel(i, 3); }},
        {{"blur", "box"}, [](Image& i) { convolveKernel(i, 2); }},
        {{"blur", "smooth4"}, [](Image& i) { convolveKernel(i, 4); }},
        {{"blur", "none"}, [](Image&) {}},
        {{"sharpen", "binomial5"}, [](Image& i) { sharpen(i, 5); }},
        {{"sharpen", "3"}, [](Image& i) { sharpen(i, 3); }},
        {{"sharpen", "1"}, [](Image&) {}},
        {{"edges"}, [](Image& i) { laplacianEdges(i); }},
    };
    for (const auto& c : cases) expectToolWrites(c.args, libraryFile(c.steps));
}

// The words are read left to right as four operations, each taking a kind only where it needs one.
// Edges takes none, so the blur after it starts the fourth operation, and the expected steps run
// in that same order.
TEST_F(FilterTool, ChainsInOrder) {
    expectToolWrites({"sharpen", "4", "blur", "3", "edges", "blur", "box"},
                     libraryFile([](Image& image) {
                         sharpen(image, 4);
                         convolveKernel(image, 3);
                         laplacianEdges(image);
                         convolveKernel(image, 2);
                     }));
}

TEST_F(FilterTool, HelpListsTheOperations) {
    expectHelpShows(
        {"blur KIND", "sharpen KIND", "edges ", "KIND: none (1) box (2) binomial3 (3)"});
}

TEST_F(FilterTool, BadKindIsAUsageError) {
    // A missing kind makes the next word, here the input path, be read as the kind. Fractions,
    // words that name no kind, and numbers outside the named ones, including one too large for 32
    // bits, are all refused before reaching the library.
    expectUsageErrors({
        {{"blur", input_, output_}, "blur " + input_ + ": KIND must be one of none (1), box (2)"},
        {{"sharpen", "soft", input_, output_}, "sharpen soft: KIND must be one of"},
        {{"blur", "2.5", input_, output_}, "blur 2.5: KIND must be one of"},
        {{"blur", "99999999999", input_, output_}, "KIND must be one of"},
        {{"edges", "3", input_, output_}, "unexpected argument"},
        // Kinds beyond the five the library names act as binomial5 or as none there.
        {{"blur", "6", input_, output_}, "blur 6: KIND must be one of"},
        {{"sharpen", "-7", input_, output_}, "sharpen -7: KIND must be one of"},
    });
}

}  // namespace
}  // namespace tesselane
