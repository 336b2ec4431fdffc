#pragma once

#include <cstdint>

#include "tesselane/core/image.h"
#include "tesselane/core/random.h"

// The point adjustments and ditherings written as their rules read: one colour-arithmetic
// expression per pixel, pixels visited column by column (row by row for error diffusion).
namespace tesselane::reference {

void addNoise(Image& image, double amount);
// The same drawing from random, one next() per channel.
void addNoise(Image& image, double amount, Random& random);
void scaleBrightness(Image& image, double factor);
void adjustContrast(Image& image, double weight);
void adjustSaturation(Image& image, double weight);
void makeOpaque(Image& image);
void negate(Image& image);
void isolateChannel(Image& image, int32_t channel);
void posterize(Image& image, int32_t bits);
void posterizeWithNoise(Image& image, int32_t bits);
void posterizeWithNoise(Image& image, int32_t bits, Random& random);
void orderedDither(Image& image, int32_t bits);
void errorDiffusionDither(Image& image, int32_t bits);
void signedErrorDiffusionDither(Image& image, int32_t bits);

}  // namespace tesselane::reference
