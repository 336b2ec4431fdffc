#pragma once

// Dithering: reduces R, G and B to the levels posterizePixel gives for bits bits per channel,
// in place, letting the part that posterisation drops decide which level a channel ends on.
// threads (tesselane/core/threads.h) split the rows, with the same bytes for every count.
// threads (tesselane/core/threads.h) split the rows, with the same bytes for every count.

#include <cstdint>

#include "tesselane/core/image.h"

namespace tesselane {

// Thresholds 0..15; pixel (x, y) uses entry 4 * (x mod 4) + (y mod 4). The common 4x4 Bayer
// matrix with its rows in reverse order.
inline constexpr int32_t DitherMatrix4x4[16] = {15, 7, 13, 5, 3, 11, 1, 9,
                                                12, 4, 14, 6, 0, 8,  2, 10};

// Each of R, G, B: with p its posterised value and r = max(c - p, 0), the channel becomes
// clampToByte(p + step) in single precision (step = 255 / levels) when r exceeds the
// threshold (M << (8 - bits)) / 16 of the pixel's matrix entry M, else p. Alpha is kept.
// bits below 1 act as 1, above 8 as 8 (8 leaves the image unchanged).
void orderedDither(Image& image, int32_t bits, Threads threads = {});

// Floyd-Steinberg, row by row from the top, left to right: each pixel becomes its
// posterised value with alpha 255, and its error max(c - p, 0) goes to the unvisited
// neighbours inside the image (right 7/16, below-left 3/16, below 5/16, below-right 1/16),
// each share rounded on its own by scaleChannel and added saturating. bits as orderedDither.
// threads work on rows as a wavefront, each row a little behind the one above it, which gives
// the bytes of the row-by-row order.
void errorDiffusionDither(Image& image, int32_t bits, Threads threads = {});

// Floyd-Steinberg with signed errors, the standard form: as errorDiffusionDither (same order,
// levels, neighbours, weights and dropped shares at the edges; every alpha becomes 255), but
// each channel passes on its whole error e = c - p, negative where the posterised value p lies
// above the channel's value c. Each share is floor(e * weight + 0.5) in double, so halves go
// up (-3.5 gives -3), and is added to the receiving channel at once, the sum clamped to
// 0..255. A pixel receives its shares in the order they are given: below-right, below and
// below-left from the row above, left to right, then the right share from its left
// neighbour. Dark and light errors balance, so a picture keeps its mean brightness where
// errorDiffusionDither brightens it (a 256 x 16 grey ramp, mean 127.5, comes out at 127.7 in
// 1 bit, and at 179.5 from errorDiffusionDither). bits as orderedDither; allocates nothing on one
// thread (with more, a progress count per row, done without when it cannot be had). threads as for
// errorDiffusionDither.
void signedErrorDiffusionDither(Image& image, int32_t bits, Threads threads = {});

// The first rows rows of errorDiffusionDither (signedErrors: signedErrorDiffusionDither) on
// image alone, one after another: the row under the last, when image has one, takes its shares
// but is not dithered. How a picture is dithered in strips: each strip's rows with the next row
// of the picture under them, as the strip above left it.
void errorDiffusionDitherRows(Image& image, int32_t bits, int32_t rows, bool signedErrors);

}  // namespace tesselane
