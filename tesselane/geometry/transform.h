#pragma once

// Geometric operations: new pictures built by sampling a source. Each output pixel is one
// Image::sample of the source at a computed position, so the source's sampleMode decides the
// interpolation, positions outside the source come back opaque white (255, 255, 255, 255), and
// a mode other than 0, 1 and 2 makes every sample opaque black. The source is unchanged; the
// result is new, owned by the caller, in Nearest mode. Angles use the half turn 3.141592.
//
// Each operation has a try-variant that returns null instead of ending the process, filling its
// Failure (tesselane/core/failure.h) with the reason, in exactly the cases where the plain one
// prints "Error allocating image." and exits with -1, running out of memory included ("not enough
// memory for a 8000x8000 picture").
// Each takes a trailing Threads (tesselane/core/threads.h): bands of the result are then
// built in parallel, with the same bytes for every count.
// warpImage and WarpKind are in tesselane/geometry/warp.h, and the exact quarter turns and
// mirror images (turnImage, flipImage, flopImage) in tesselane/geometry/turn.h, both included
// here.
//
// Sizes known before the work, for a caller that limits them: scaledSize and warpedSize; a
// turn by 90 or 270 swaps width and height; flip, flop and trimWhite never grow the picture.
// rotateImage's size is known only from its result: at most (2R + 1) x (2R + 1).

#include <cstdint>
#include <memory>
#include <string>

#include "tesselane/core/image.h"
#include "tesselane/geometry/turn.h"
#include "tesselane/geometry/warp.h"

namespace tesselane {

// New image of trunc(width * sx) x trunc(height * sy); pixel (i, j) samples the source at
// (i / sx, j * (1 / sy)), the two axes in these two forms. A size below 1 (a factor of 0 or
// below, NaN, or too small for the picture), not finite or beyond int32_t pixels ends the
// process.
std::unique_ptr<Image> scaleImage(const Image& source, double sx, double sy, Threads threads = {});
std::unique_ptr<Image> tryScaleImage(const Image& source, double sx, double sy, Failure* failure,
                                     Threads threads = {});
// The size scaleImage would build, without the work: each length trunc(length * factor), 0
// where that is below 1 or NaN and 2^31 where it is 2^31 or more (infinity included).
// scaleImage builds it exactly when both lengths are 1 or more and width * height is at most
// 2^31 - 1.
ImageSize scaledSize(const Image& source, double sx, double sy);

// The source turned counter-clockwise (as displayed) about its top-left corner, the opaque-
// white margin trimmed as trimWhite does: with t = degrees * 0.01745328888888889 and R the
// diagonal truncated, offset (a, b), |a|, |b| <= R, samples (a cos t - b sin t, b cos t +
// a sin t). Ends the process when every sample is opaque white or (2R + 1)^2 passes int32_t
// (a diagonal of 23170 pixels or more). With the half turn 3.141592 a quarter turn is not exact: a
// 3 x 4 picture turned by 90 gives 5 x 3 (turnImage turns exactly). Opaque-white pixels at the
// source's own edge go with the margin; white with alpha below 255 stays.
std::unique_ptr<Image> rotateImage(const Image& source, double degrees, Threads threads = {});
std::unique_ptr<Image> tryRotateImage(const Image& source, double degrees, Failure* failure,
                                      Threads threads = {});

// Crop of the smallest rectangle that holds every pixel not opaque white; white with alpha
// below 255 counts as picture. Ends the process on an image that is opaque white all over.
std::unique_ptr<Image> trimWhite(const Image& image, Threads threads = {});
std::unique_ptr<Image> tryTrimWhite(const Image& image, Failure* failure, Threads threads = {});

}  // namespace tesselane
