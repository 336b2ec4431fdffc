#pragma once

// Point adjustments: each rewrites every pixel of the image in place from that pixel alone
// (and, for the noisy ones, from the random generator), keeping the image's size. Reals may
// be anything: NaN, infinities and huge values follow the colour arithmetic's clamping. The
// operations without noise take a trailing Threads: runs of pixels are then rewritten in
// parallel. The noisy ones draw in a fixed order from the C library's rand(), on the caller's
// thread alone, or from a Random the caller gives (tesselane/core/random.h): those take a
// trailing Threads too, each thread drawing its band of columns from a copy of the generator
// jumped to the band's first draw, the caller's generator left where the draws end, as if
// made one after another. None allocates, save adjustSaturation's table.

#include <cstdint>
#include <string>

#include "tesselane/core/image.h"
#include "tesselane/core/random.h"

namespace tesselane {

// Each pixel p becomes addPixels(p, scalePixel(randomPixel(), amount)): noise only brightens,
// alpha included. Columns are visited in turn, top to bottom: pixel (x, y) takes draws
// 4k + 1..4k + 4 of rand() with k = x * height + y, 4 * width * height draws in all, even
// when amount is 0 or negative (the image then stays as it was).
void addNoise(Image& image, double amount);
// The same with the draws taken from random instead of rand(): the same picture as addNoise
// after srand(seed) for a Random(seed), on every platform, and no process-wide state touched.
// random ends 4 * width * height draws on, whatever amount is.
void addNoise(Image& image, double amount, Random& random, Threads threads = {});
// addNoise with a Random on a piece of a picture: image holds the pixels whose top-left one is
// (x0, y0) of a picture wholeHeight rows high, and atStart is the generator as the whole
// picture's run would begin with it. Each pixel takes the draws it takes in that run (jumped to,
// so nothing else is drawn); atStart is left as it is.
void addNoiseAt(Image& image, double amount, const Random& atStart, int64_t x0, int64_t y0,
                int64_t wholeHeight);

// Each channel, alpha included, becomes scaleChannel(c, factor), rounded: 0.5 turns alpha
// 255 into 128, 0 makes every pixel (0, 0, 0, 0), 1 keeps the image.
void scaleBrightness(Image& image, double factor, Threads threads = {});

// Each pixel becomes lerpPixel((123, 123, 123, 255), p, weight), rounded: 1 keeps the image,
// 0 makes every pixel (123, 123, 123, 255), above 1 raises contrast, below 0 inverts about
// the grey. Alpha is blended from 255 the same way.
void adjustContrast(Image& image, double weight, Threads threads = {});

// Each pixel becomes lerpPixel((L, L, L, A), p, weight) with L = luma(p) and A its own
// alpha, rounded: 0 gives the grey, 1 keeps the image, above 1 saturates. Alpha stays for
// weights of ordinary size (a huge or NaN weight takes it to 0, as lerpChannel does).
// It works through a 64 KB table on the heap: memory for it that cannot be had ends the
// process, as a picture that cannot be had does.
void adjustSaturation(Image& image, double weight, Threads threads = {});
// adjustSaturation, or false with the reason ("not enough memory for a 8000x8000 picture")
// and the picture unchanged where it would end the process.
bool tryAdjustSaturation(Image& image, double weight, Failure* failure, Threads threads = {});

// Sets every alpha to 255, in place; R, G and B are untouched. A picture loaded from a 24-bit
// file (alpha 0) then counts as opaque: its white is what trimWhite cuts.
void makeOpaque(Image& image, Threads threads = {});

// Replaces each colour channel c with 255 - c, in place, as ImageMagick's -negate does; alpha is
// untouched. Applied twice it gives the picture back.
void negate(Image& image, Threads threads = {});

// Keeps one channel (0 red, 1 green, 2 blue, 3 alpha) of each pixel and sets the other
// three to 0, alpha among them. Any other channel number leaves the image unchanged.
void isolateChannel(Image& image, int32_t channel, Threads threads = {});

// Each pixel becomes posterizePixel(p, bits): R, G and B quantised and truncated (3 and 6
// bits map 255 to 254), alpha 255. bits below 1 act as 1, above 8 as 8.
void posterize(Image& image, int32_t bits, Threads threads = {});

// Each pixel p becomes posterizePixel(addPixels(scalePixel(p, 0.5), scalePixel(n, 0.5)), bits)
// with n = randomPixel(), each half rounded on its own; alpha becomes 255. Draws as addNoise
// (pixel (x, y) takes draws 4k + 1..4k + 4, k = x * height + y); bits as posterize.
void posterizeWithNoise(Image& image, int32_t bits);
// The same with the draws taken from random instead of rand().
void posterizeWithNoise(Image& image, int32_t bits, Random& random, Threads threads = {});
// posterizeWithNoise on a piece of a picture, as addNoiseAt.
void posterizeWithNoiseAt(Image& image, int32_t bits, const Random& atStart, int64_t x0, int64_t y0,
                          int64_t wholeHeight);

}  // namespace tesselane
