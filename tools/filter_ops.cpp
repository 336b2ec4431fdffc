#include "tesselane/effects/filters/convolve.h"
#include "tesselane/effects/filters/edges.h"
#include "tools/operation.h"

// blur and sharpen work in place and allocate nothing, and every KIND has a defined result.
// edges holds two rows of the picture while it works, and reports when it cannot have them.

namespace tesselane::tool {
namespace {

// The library smooths with nothing for 1 or less and with binomial5 above 5; the tool takes
// 1..5.
ArgSpec kind() {
    return {.name = "KIND",
            .kind = ArgKind::Integer,
            .meaning = "the 5x5 kernel; 1 (none) changes nothing",
            .words = {{"none", 1}, {"box", 2}, {"binomial3", 3}, {"smooth4", 4}, {"binomial5", 5}},
            .minimum = 1,
            .maximum = 5};
}

bool runEdges(ChainState& state, const Arguments&, Failure* failure) {
    return tryLaplacianEdges(*state.image, failure, state.threads);
}

}  // namespace

const std::vector<Operation>& filterOperations() {
    static const std::vector<Operation> operations = {
        {.name = "blur",
         .args = {kind()},
         .summary = "smooth with a 5x5 kernel",
         .details = "Pixels are rewritten column by column, each reading the already smoothed "
                    "pixels to its left and above, so the smoothing trails right and down.",
         .alpha = "255",
         .example = "blur binomial5",
         .run = runInPlace<convolveKernel>},
        {.name = "sharpen",
         .args = {kind()},
         .summary = "push each pixel away from its KIND smoothing: 1.5 x pixel - 0.5 x smooth",
         .alpha = "sharpened like a colour: A becomes 1.5A - 127 (255 stays 255, 85 or less "
                  "becomes 0)",
         .example = "sharpen binomial3",
         .run = runInPlace<sharpen>},
        {.name = "edges",
         .summary = "8-neighbour Laplacian edge map, modulo 256, in a black frame",
         .alpha = "0",
         .example = "edges",
         .run = runEdges},
    };
    return operations;
}

}  // namespace tesselane::tool
