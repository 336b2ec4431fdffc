#pragma once

// Exact moves: quarter turns and mirror images. Every pixel of the source goes, unchanged, to
// one place in a new picture; nothing is sampled, so the source's sampleMode plays no part.
// The result is new, owned by the caller, in Nearest mode; the source is unchanged. With w x h
// the source's size, pixel (i, j) of the result is column i, row j. Each operation has a
// try-variant that returns null, filling its Failure with the reason, where the plain
// one would end the process (a picture that memory cannot hold). These are the only results the
// plain ones end on: every picture has a turn and a mirror image of its own size in pixels.
// threads move bands of rows (of tiles, for the quarter turns) in parallel.

#include <cstdint>
#include <memory>
#include <string>

#include "tesselane/core/image.h"

namespace tesselane {

// The source turned counter-clockwise as displayed, the direction of rotateImage, by degrees
// taken modulo 360 (-90 is 270, 450 is 90):
//   90: h x w, pixel (i, j) = source (w - 1 - j, i): the right-hand column becomes the top row;
//  180: w x h, pixel (i, j) = source (w - 1 - i, h - 1 - j);
//  270: h x w, pixel (i, j) = source (j, h - 1 - i): the left-hand column becomes the top row
//       (the clockwise quarter turn);
//    0: an unchanged copy.
// Degrees that are not a multiple of 90 are refused as a size the library cannot build is:
// tryTurnImage returns null ("a turn goes by 90, 180 or 270 degrees") and turnImage ends the
// process with "Error allocating image.".
std::unique_ptr<Image> turnImage(const Image& source, int32_t degrees, Threads threads = {});
std::unique_ptr<Image> tryTurnImage(const Image& source, int32_t degrees, Failure* failure,
                                    Threads threads = {});

// The source upside down, mirrored top to bottom: w x h, pixel (i, j) = source (i, h - 1 - j).
std::unique_ptr<Image> flipImage(const Image& source, Threads threads = {});
std::unique_ptr<Image> tryFlipImage(const Image& source, Failure* failure, Threads threads = {});

// The source mirrored left to right: w x h, pixel (i, j) = source (w - 1 - i, j).
std::unique_ptr<Image> flopImage(const Image& source, Threads threads = {});
std::unique_ptr<Image> tryFlopImage(const Image& source, Failure* failure, Threads threads = {});

// The source shown upright when its stored rows have the EXIF orientation given (1 to 8): 1 an
// unchanged copy, 2 mirrored left to right, 3 turned 180, 4 mirrored top to bottom, 5 mirrored
// across the diagonal from the top-left corner (h x w, pixel (i, j) = source (j, i)), 6 turned
// 90 clockwise, 7 mirrored across the other diagonal (pixel (i, j) = source (w - 1 - j,
// h - 1 - i)), 8 turned 90 counter-clockwise. Any other value is taken as 1. The result keeps
// the source's header values (the resolutions swapped where the picture turns a quarter) and
// metadata, its orientation set to 1.
std::unique_ptr<Image> tryOrientImage(const Image& source, int32_t orientation, Failure* failure,
                                      Threads threads = {});

// tryOrientImage by the orientation the source's file gave (source.metadata.orientation).
std::unique_ptr<Image> tryAutoOrient(const Image& source, Failure* failure, Threads threads = {});

}  // namespace tesselane
