/*
 * Defines the blur, sharpen and edges operations as registry rows, which filterOperations builds
 * once and returns on every call. Blur and sharpen take the same KIND argument, built by kind(),
 * and run through runInPlace with the library's convolveKernel and sharpen. Edges takes no
 * arguments: runEdges passes the picture straight to tryLaplacianEdges and returns what it
 * reports. All three change the picture in place and leave the result pointer untouched.
 */
#include "tesselane/effects/filters/convolve.h"
#include "tesselane/effects/filters/edges.h"
#include "tesselane/ops/registry.h"

// blur and sharpen work in place and allocate nothing, and every KIND has a defined result.
// edges holds two rows of the picture while it works, and reports when it cannot have them.

namespace tesselane::ops {
namespace {

// The library smooths with nothing for 1 or less and with binomial5 above 5; the tool takes
// 1..5.
ArgSpec kind() {
    // Each call builds a new spec, one for blur and one for sharpen. Its five words cover all of
    // 1..5, so help lists only the words. "none" has no Python name.
    return {.name = "KIND",
            .kind = ArgKind::Integer,
            .meaning = "the 5x5 kernel; 1 (none) changes nothing",
            .words = {{"none", 1},
                      {"box", 2, "BOX_2X2"},
                      {"binomial3", 3, "BINOMIAL_3X3"},
                      {"smooth4", 4, "SMOOTH_4X4"},
                      {"binomial5", 5, "BINOMIAL_5X5"}},
            .minimum = 1,
            .maximum = 5,
            .pythonEnum = PythonEnum{
                .name = "KernelKind",
                .doc = "The built-in 5x5 kernels of convolve_kernel and sharpen, by kind: BOX_2X2 "
                       "2, BINOMIAL_3X3 3, SMOOTH_4X4 4, BINOMIAL_5X5 5 (plain integers are taken "
                       "too: 1 or less smooths nothing, above 5 acts as 5)."}};
}

// The arguments and result are unused; failure, when edges cannot get its two rows, comes from
// tryLaplacianEdges.
bool runEdges(Image& image, const Arguments&, StepContext& context, std::unique_ptr<Image>&,
              Failure* failure) {
    return tryLaplacianEdges(image, failure, context.threads);
}

// Shared by the blur and sharpen rows as their Python text.
constexpr const char* kKindHeld =
    "In place. kind is a KernelKind or an integer: 1 or less changes nothing, above 5 acts as 5.";

}  // namespace

// The blur and sharpen reach of 2 is the radius of a 5x5 kernel, and their order marks that they
// read pixels already rewritten. The edges reach of 1 covers the 8 neighbours.
const std::vector<Operation>& filterOperations() {
    static const std::vector<Operation> operations = {
        {.name = "blur",
         .args = {kind()},
         .summary = "smooth with a 5x5 kernel",
         .details = "Pixels are rewritten column by column, each reading the already smoothed "
                    "pixels to its left and above, so the smoothing trails right and down.",
         .alpha = "255",
         .example = "blur binomial5",
         .run = runInPlace<convolveKernel>,
         .keepsAlpha = losesAlpha,
         .threads = true,
         .order = Order::RewrittenNeighbours,
         .reach = 2,
         .pieces = Pieces::Convolve,
         .python = "convolve_kernel",
         .pythonText = kKindHeld},
        {.name = "sharpen",
         .args = {kind()},
         .summary = "push each pixel away from its KIND smoothing: 1.5 x pixel - 0.5 x smooth",
         .alpha = "sharpened like a colour: A becomes 1.5A - 127 (255 stays 255, 85 or less "
                  "becomes 0)",
         .example = "sharpen binomial3",
         .run = runInPlace<sharpen>,
         .threads = true,
         .order = Order::RewrittenNeighbours,
         .reach = 2,
         .pieces = Pieces::Convolve,
         .python = "sharpen",
         .pythonText = kKindHeld},
        {.name = "edges",
         .summary = "8-neighbour Laplacian edge map, modulo 256, in a black frame",
         .alpha = "0",
         .example = "edges",
         .run = runEdges,
         .keepsAlpha = losesAlpha,
         .threads = true,
         .reach = 1,
         .dependsOnPosition = true,
         .pieces = Pieces::Edges,
         .python = "laplacian_edges",
         .pythonText = "In place. Keeps two rows of the picture while it works: raises "
                       "MemoryError, the picture unchanged, when they cannot be had."},
    };
    return operations;
}

}  // namespace tesselane::ops
