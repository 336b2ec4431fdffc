#pragma once

// Resizing with a resampling filter, as ImageMagick's -resize and vips' resize do, rather than
// one sample per pixel (scaleImage). Each axis is resampled on its own: the rows first (source
// height x new width, bytes in between), then the columns. The result is new, owned by the
// caller, in Nearest mode; the source and its sampleMode play no part beyond its pixels.
//
// For an axis of length n resized to m, with ratio = n / m and f = max(1, ratio), result pixel
// x has its centre at c = (x + 0.5) x ratio - 0.5 in the source; source pixel i (0 <= i < n)
// gets the weight K((i - c) / f), K the filter below, so the filter's support widens with the
// shrink and positions past the edges are simply left out. The weights are divided by their
// sum (so edges keep their brightness), each taken to 22 fractional bits, floor(w x 2^22 +
// 0.5), and the first of the largest takes what the sum then misses of 2^22. A result byte is
// floor((sum of weight x byte + 2^21) / 2^22) (halves go up), held to 0..255; the rows' bytes
// are held so before the columns are resampled.
// The four channels are resampled alike: alpha is not premultiplied, so a picture whose alpha
// means nothing (alpha 0 everywhere) keeps its colours.
//
// Every step is a double +, -, x or / or an integer operation, in the order written: the same
// bytes on every platform and for every Threads count (threads take bands of rows).

#include <cstdint>
#include <memory>

#include "tesselane/core/image.h"

namespace tesselane {

// K(t), 0 for |t| at or past the filter's radius:
// Box (radius 0.5): 1 for -0.5 <= t < 0.5;
// Triangle (radius 1): 1 - |t|;
// Lanczos3 (radius 3): sinc(t) sinc(t / 3), sinc(t) = sinPi(t) / (3.141592653589793 t),
//   sinc(0) = 1; sinPi(t) with n = floor(t + 0.5), r = t - n and x = 3.141592653589793 r is
//   (-1)^n x (1 - x^2 / (2 x 3) (1 - x^2 / (4 x 5) (... (1 - x^2 / (16 x 17))))), the sine's
//   series to x^17, evaluated from the innermost bracket out.
enum ResizeFilter : int32_t { Box = 0, Triangle = 1, Lanczos3 = 2 };

// New width x height image resampled from the source with filter (a value other than the
// three counts as Lanczos3). A size below 1 or beyond 2^31 - 1 pixels ends the process, as
// does memory that runs out; tryResizeImage returns null instead, filling *failure.
std::unique_ptr<Image> resizeImage(const Image& source, int32_t width, int32_t height,
                                   ResizeFilter filter, Threads threads = {});
std::unique_ptr<Image> tryResizeImage(const Image& source, int32_t width, int32_t height,
                                      ResizeFilter filter, Failure* failure, Threads threads = {});

// The source columns first..end - 1 that result columns x0..x1 - 1 of a resize of length
// pixels to target read (rows alike): what a piece of the result needs.
void resizeReads(int32_t length, int32_t target, ResizeFilter filter, int32_t x0, int32_t x1,
                 int32_t& first, int32_t& end);

// Result columns x0..x1 - 1, rows y0..y1 - 1 of tryResizeImage of a sourceWidth x sourceHeight
// picture, the same bytes, from window, which holds the source's pixels from column windowX and
// row windowY on and must hold the columns and rows resizeReads names. Null, filling *failure,
// when memory is short.
std::unique_ptr<Image> tryResizeRegion(const Image& window, int32_t windowX, int32_t windowY,
                                       int32_t sourceWidth, int32_t sourceHeight, int32_t width,
                                       int32_t height, ResizeFilter filter, int32_t x0, int32_t y0,
                                       int32_t x1, int32_t y1, Failure* failure);

}  // namespace tesselane
