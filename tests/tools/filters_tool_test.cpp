// Runs the filter operations of the command-line tool as a user would.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tesselane/effects/filters/convolve.h"
#include "tesselane/effects/filters/edges.h"
#include "tesselane/image/image.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/tool_fixture.h"

namespace tesselane {
namespace {

using FilterTool = testing::ToolTest;

TEST_F(FilterTool, EachOperationMatchesTheLibrary) {
    const struct {
        std::vector<std::string> args;
        std::function<void(Image&)> steps;
    } cases[] = {
        {{"blur", "5"}, [](Image& i) { convolveKernel(i, 5); }},
        {{"blur", "binomial3"}, [](Image& i) { convolveKernel(i, 3); }},
        {{"blur", "box"}, [](Image& i) { convolveKernel(i, 2); }},
        {{"blur", "smooth4"}, [](Image& i) { convolveKernel(i, 4); }},
        {{"blur", "-7"}, [](Image&) {}},
        {{"blur", "2147483647"}, [](Image& i) { convolveKernel(i, 5); }},
        {{"sharpen", "binomial5"}, [](Image& i) { sharpen(i, 5); }},
        {{"sharpen", "3"}, [](Image& i) { sharpen(i, 3); }},
        {{"sharpen", "1"}, [](Image&) {}},
        {{"edges"}, [](Image& i) { laplacianEdges(i); }},
    };
    for (const auto& c : cases) expectToolWrites(c.args, libraryFile(c.steps));
}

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
    expectHelpShows({"blur KIND", "sharpen KIND", "edges ",
                     "KIND: box (2) binomial3 (3) smooth4 (4) binomial5 (5)"});
}

TEST_F(FilterTool, BadKindIsAUsageError) {
    expectUsageErrors({
        {{"blur", input_, output_}, "blur " + input_ + ": KIND must be a whole number or one of"},
        {{"sharpen", "soft", input_, output_}, "sharpen soft: KIND must be a whole number"},
        {{"blur", "2.5", input_, output_}, "blur 2.5: KIND must be a whole number"},
        {{"blur", "99999999999", input_, output_}, "KIND must lie in"},
        {{"edges", "3", input_, output_}, "unexpected argument"},
    });
}

}  // namespace
}  // namespace tesselane
