#pragma once

#include <cstdint>
#include <memory>

#include "tesselane/core/image.h"

namespace tesselane::bench {

// The picture size every benchmark is measured at.
constexpr int32_t kWidth = 4000;
constexpr int32_t kHeight = 3000;

// A picture of width x height with every byte from a fixed pseudo-random sequence.
std::unique_ptr<Image> noiseImage(int32_t width = kWidth, int32_t height = kHeight);

// A photo-like picture of width x height, for the file formats (which noise would not show as
// they are used): smooth gradients, a disc, blocks with a grid of windows, a diagonal band, a
// fine texture and a little sensor noise; alpha 0. The same on every run.
std::unique_ptr<Image> photoImage(int32_t width = kWidth, int32_t height = kHeight);

}  // namespace tesselane::bench
