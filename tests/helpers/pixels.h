#pragma once

#include <cstdint>

#include "tesselane/core/image.h"

// Pixel values the tests and the reference versions name, defined once. The blank pixel is
// the library's own kBlankPixel.

namespace tesselane::testing {

constexpr Pixel kOpaqueWhite{255, 255, 255, 255};
constexpr Pixel kOpaqueBlack{0, 0, 0, 255};

// Grey pixel (v, v, v, a).
constexpr Pixel grey(uint8_t v, uint8_t a = 255) { return Pixel{v, v, v, a}; }

}  // namespace tesselane::testing
