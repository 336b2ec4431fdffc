#include "tesselane/effects/filters/convolve.h"
#include "tesselane/effects/filters/edges.h"
#include "tools/operation.h"

// blur and sharpen work in place and allocate nothing, and every KIND has a defined result.
// edges holds two rows of the picture while it works; short of memory for those the library
// would end the process, as it would when loading a picture of that size fails.

namespace tesselane::tool {
namespace {

// Any whole number: 1 or less means no smoothing, above 5 the binomial 5x5.
ArgSpec kind() {
    return {.name = "KIND",
            .kind = ArgKind::Integer,
            .words = {{"box", 2}, {"binomial3", 3}, {"smooth4", 4}, {"binomial5", 5}}};
}

}  // namespace

const std::vector<Operation>& filterOperations() {
    static const std::vector<Operation> operations = {
        {.name = "blur",
         .args = {kind()},
         .summary = "5x5 kernel smoothing (<=1 none, 5+ binomial5), alpha 255",
         .run = runInPlace<convolveKernel>},
        {.name = "sharpen",
         .args = {kind()},
         .summary = "1.5 x pixel - 0.5 x its KIND smoothing, alpha 1.5A-127",
         .run = runInPlace<sharpen>},
        {.name = "edges",
         .summary = "8-neighbour Laplacian modulo 256, black frame, alpha 0",
         .run = runInPlace<laplacianEdges>},
    };
    return operations;
}

}  // namespace tesselane::tool
