#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tesselane/core/image.h"
#include "tests/helpers/pixels.h"

namespace tesselane::testing {

// An image of width x height whose every byte, alpha included, comes from a generator
// seeded with seed.
std::unique_ptr<Image> randomImage(int32_t width, int32_t height, uint32_t seed);

// An image of width x height filled with one pixel value.
std::unique_ptr<Image> uniformImage(int32_t width, int32_t height, Pixel value);

// Awkward sizes for differential tests: 1x1, 1xN, Nx1, odd and even widths.
std::vector<std::pair<int32_t, int32_t>> awkwardSizes();

// The bytes of the BMP file Image::save writes of image, made in memory.
std::string bmpFileOf(const Image& image);

// Success when both images have the same size and identical pixels; otherwise a failure that
// describes the first difference: EXPECT_TRUE(sameImage(expected, actual)).
::testing::AssertionResult sameImage(const Image& expected, const Image& actual);

// "(r, g, b, a)", for failure messages.
std::string describe(Pixel p);

}  // namespace tesselane::testing
