#pragma once

#include <string>

#include "tesselane/core/image.h"

namespace tesselane {

// Replaces the picture, in place, by its 8-neighbour Laplacian: R, G and B of an interior pixel
// become 8 c minus the c of its eight neighbours, stored modulo 256 (not clamped: -1 gives 255),
// all from the picture as it was on entry. The one-pixel frame becomes black and every alpha 0,
// so a picture of width or height 1 or 2 ends (0, 0, 0, 0) everywhere. threads rewrite bands of
// rows in parallel.
// It keeps a few rows of the picture as it was (three per thread): memory for them that cannot
// be had ends the process, as a picture that cannot be had does.
void laplacianEdges(Image& image, Threads threads = {});
// laplacianEdges, or false with the reason ("not enough memory for a 8000x8000 picture") and
// the picture unchanged where it would end the process.
bool tryLaplacianEdges(Image& image, Failure* failure, Threads threads = {});

}  // namespace tesselane
