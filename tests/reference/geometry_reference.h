#pragma once

#include <cstdint>
#include <memory>

#include "tesselane/core/image.h"
#include "tesselane/geometry/resize.h"

namespace tesselane::reference {

// Image::sample as its rules read, through scalePixel and addPixels: Nearest truncates,
// Bilinear scales every term twice and sums, Gaussian5x5 sums the clipped window from black
// (from white outside). NaN, infinite and huge positions are outside.
Pixel sample(const Image& image, double x, double y);

// One sample per output pixel, column by column, into a blank image.
std::unique_ptr<Image> scaleImage(const Image& source, double sx, double sy);

// Both passes always, each result pixel's weights over the whole row or column worked out
// afresh from resize.h's rule, the rows' bytes kept in a picture of their own.
std::unique_ptr<Image> resizeImage(const Image& source, int32_t width, int32_t height,
                                   ResizeFilter filter);

// The full (2R + 1) x (2R + 1) canvas, every pixel sampled, then trimWhite below.
std::unique_ptr<Image> rotateImage(const Image& source, double degrees);

// The single pass over i = 0..pixelCount - 1 that reads the picture row by row for the top
// and bottom and column by column for the left and right, then crop.
std::unique_ptr<Image> trimWhite(const Image& image);

// Every output pixel sampled through the kind's mapping, atan2 and pow per pixel; any other
// kind copies the source.
std::unique_ptr<Image> warpImage(const Image& source, int32_t kind);

// Quarter turns counter-clockwise as displayed, pixel by pixel from the formulas: degrees 90,
// 180 or 270 (any other value copies the source).
std::unique_ptr<Image> turnImage(const Image& source, int32_t degrees);

// Mirror images, pixel by pixel: flip top to bottom, flop left to right.
std::unique_ptr<Image> flipImage(const Image& source);
std::unique_ptr<Image> flopImage(const Image& source);

// The source shown upright for its EXIF orientation (1 to 8; another value as 1), pixel by
// pixel from where each orientation stores the upright picture's pixel (i, j).
std::unique_ptr<Image> orientImage(const Image& source, int32_t orientation);

}  // namespace tesselane::reference
