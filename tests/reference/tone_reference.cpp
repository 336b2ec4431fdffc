/*
 * The reference point adjustments and ditherings, each rewriting an image in place from the colour
 * helpers (scalePixel, addPixels, lerpPixel, posterizePixel). Most go through forEachPixel, so any
 * noise they draw is consumed in column-major order. That order matters when results are compared
 * with another implementation. The two error-diffusion ditherers walk rows top to bottom and left
 * to right instead, because each pixel pushes its quantisation error to neighbours not yet
 * visited.
 */
#include "tests/reference/tone_reference.h"

#include <algorithm>
#include <cmath>

#include "tesselane/core/colour.h"
#include "tesselane/effects/tone/dither.h"

namespace tesselane::reference {
namespace {

// Column by column, top to bottom within a column.
template <typename Rule>
void forEachPixel(Image& image, Rule rule) {
    // Columns are the outer loop. Rules that draw noise take one random pixel per visit, so
    // changing this order changes which noise lands on which pixel.
    for (int32_t x = 0; x < image.width; ++x) {
        for (int32_t y = 0; y < image.height; ++y) {
            Pixel& p = image.pixelAt(x, y);
            p = rule(p, x, y);
        }
    }
}

// Keeps the shift 8 - bits within 0..7. For example, 0 becomes 1 and 12 becomes 8.
int32_t clampedBits(int32_t bits) { return std::min(std::max(bits, 1), 8); }

}  // namespace

// The noise is scaled by amount before it is added, so amount 0 adds a zero pixel.
void addNoise(Image& image, double amount) {
    forEachPixel(image, [&](Pixel p, int32_t, int32_t) {
        const Pixel noise = randomPixel();
        return addPixels(p, scalePixel(noise, amount));
    });
}

void addNoise(Image& image, double amount, Random& random) {
    forEachPixel(image, [&](Pixel p, int32_t, int32_t) {
        const Pixel noise = randomPixel(random);
        return addPixels(p, scalePixel(noise, amount));
    });
}

void scaleBrightness(Image& image, double factor) {
    forEachPixel(image, [&](Pixel p, int32_t, int32_t) { return scalePixel(p, factor); });
}

void adjustContrast(Image& image, double weight) {
    // The blend reference is a fixed grey with alpha 255, so the weight mixes alpha as well as
    // colour.
    const Pixel grey{123, 123, 123, 255};
    forEachPixel(image, [&](Pixel p, int32_t, int32_t) { return lerpPixel(grey, p, weight); });
}

void adjustSaturation(Image& image, double weight) {
    forEachPixel(image, [&](Pixel p, int32_t, int32_t) {
        // Mixes against a grey of the pixel's own luma and alpha, so only the colour's distance
        // from that grey changes.
        const uint8_t l = luma(p);
        return lerpPixel(Pixel{l, l, l, p.a}, p, weight);
    });
}

void makeOpaque(Image& image) {
    forEachPixel(image, [](Pixel p, int32_t, int32_t) { return Pixel{p.r, p.g, p.b, 255}; });
}

void negate(Image& image) {
    forEachPixel(image, [](Pixel p, int32_t, int32_t) {
        return Pixel{static_cast<uint8_t>(255 - p.r), static_cast<uint8_t>(255 - p.g),
                     static_cast<uint8_t>(255 - p.b), p.a};
    });
}

// Channels 0 to 3 each keep one component and zero the rest, alpha included. Any other value
// leaves the pixel unchanged.
void isolateChannel(Image& image, int32_t channel) {
    forEachPixel(image, [&](Pixel p, int32_t, int32_t) {
        switch (channel) {
            case 0:
                return Pixel{p.r, 0, 0, 0};
            case 1:
                return Pixel{0, p.g, 0, 0};
            case 2:
                return Pixel{0, 0, p.b, 0};
            case 3:
                return Pixel{0, 0, 0, p.a};
            default:
                return p;
        }
    });
}

void posterize(Image& image, int32_t bits) {
    forEachPixel(image, [&](Pixel p, int32_t, int32_t) { return posterizePixel(p, bits); });
}

// Halving both the pixel and the noise before adding keeps their sum near the byte range before it
// is posterized.
void posterizeWithNoise(Image& image, int32_t bits) {
    forEachPixel(image, [&](Pixel p, int32_t, int32_t) {
        const Pixel noise = randomPixel();
        const Pixel halfNoise = scalePixel(noise, 0.5);
        const Pixel halfPixel = scalePixel(p, 0.5);
        return posterizePixel(addPixels(halfPixel, halfNoise), bits);
    });
}

void posterizeWithNoise(Image& image, int32_t bits, Random& random) {
    forEachPixel(image, [&](Pixel p, int32_t, int32_t) {
        const Pixel noise = randomPixel(random);
        const Pixel halfNoise = scalePixel(noise, 0.5);
        const Pixel halfPixel = scalePixel(p, 0.5);
        return posterizePixel(addPixels(halfPixel, halfNoise), bits);
    });
}

void orderedDither(Image& image, int32_t bits) {
    const int32_t b = clampedBits(bits);
    // The number of steps between 0 and 255. For example, b = 2 gives 255 >> 6 = 3 levels and a
    // step of 85, while b = 8 gives a step of 1.
    const int32_t levels = 255 >> (8 - b);
    const float step = 255.0f / static_cast<float>(levels);
    forEachPixel(image, [&](Pixel c, int32_t x, int32_t y) {
        const Pixel p = posterizePixel(c, bits);
        // Indexes the 4x4 matrix with x picking the row. For example, x = 5 and y = 2 read entry
        // 4*1 + 2 = 6.
        const int32_t m = DitherMatrix4x4[4 * (x % 4) + y % 4];
        // Scales the matrix entry to the remainder range. For example, b = 2 and m = 8 give (8 <<
        // 6) / 16 = 32.
        const int32_t thr = (m << (8 - b)) / 16;
        const Pixel r = subtractPixels(c, p);
        const auto channel = [&](uint8_t level, uint8_t remainder) {
            // A channel whose remainder exceeds the threshold moves up one step, clamped to 255.
            // Otherwise it stays at its posterized level.
            if (remainder > thr) {
                return clampToByte(static_cast<double>(static_cast<float>(level) + step));
            }
            return level;
        };
        return Pixel{channel(p.r, r.r), channel(p.g, r.g), channel(p.b, r.b), c.a};
    });
}

void errorDiffusionDither(Image& image, int32_t bits) {
    const int32_t w = image.width;
    const int32_t h = image.height;
    // Row-major order ensures every pixel that receives error is quantised later, after all its
    // shares have arrived.
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const Pixel c = image.pixelAt(x, y);
            const Pixel p = posterizePixel(c, bits);
            const Pixel e = subtractPixels(c, p);
            image.pixelAt(x, y) = p;
            const bool lastRow = y == h - 1;
            const bool lastColumn = x == w - 1;
            bool right = true;
            bool belowLeft = true;
            bool below = true;
            bool belowRight = true;
            // The flags and inBounds both guard the neighbours. For a one-pixel-wide image,
            // belowLeft stays set and only inBounds rejects x - 1.
            if (lastRow && lastColumn) {
                right = belowLeft = below = belowRight = false;
            } else if (lastRow) {
                belowLeft = below = belowRight = false;
            } else if (lastColumn) {
                right = belowRight = false;
            } else if (x == 0) {
                belowLeft = false;
            }
            const auto give = [&](bool receives, int32_t nx, int32_t ny, double weight) {
                if (!receives || !image.inBounds(nx, ny)) return;
                Pixel& n = image.pixelAt(nx, ny);
                n = addPixels(n, scalePixel(e, weight));
            };
            // These are the 7/16, 3/16, 5/16 and 1/16 shares of the Floyd–Steinberg kernel.
            give(right, x + 1, y, 0.4375);
            give(belowLeft, x - 1, y + 1, 0.1875);
            give(below, x, y + 1, 0.3125);
            give(belowRight, x + 1, y + 1, 0.0625);
        }
    }
}

void signedErrorDiffusionDither(Image& image, int32_t bits) {
    const int32_t w = image.width;
    const int32_t h = image.height;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const Pixel c = image.pixelAt(x, y);
            const Pixel p = posterizePixel(c, bits);
            // The error is kept signed, so a level posterized above the channel pushes its
            // neighbours down rather than being lost.
            const int32_t e[3] = {c.r - p.r, c.g - p.g, c.b - p.b};
            image.pixelAt(x, y) = p;
            const auto give = [&](int32_t nx, int32_t ny, double weight) {
                if (!image.inBounds(nx, ny)) return;
                Pixel& n = image.pixelAt(nx, ny);
                uint8_t* channels[3] = {&n.r, &n.g, &n.b};
                for (int k = 0; k < 3; ++k) {
                    // Each share is rounded half up, then the sum is clamped to 0..255. For
                    // example, an error of -55 with weight 0.4375 gives floor(-24.0625 + 0.5) =
                    // -24.
                    const double share = std::floor(static_cast<double>(e[k]) * weight + 0.5);
                    const double sum = static_cast<double>(*channels[k]) + share;
                    *channels[k] = static_cast<uint8_t>(std::min(std::max(sum, 0.0), 255.0));
                }
            };
            give(x + 1, y, 0.4375);
            give(x - 1, y + 1, 0.1875);
            give(x, y + 1, 0.3125);
            give(x + 1, y + 1, 0.0625);
        }
    }
}

}  // namespace tesselane::reference
