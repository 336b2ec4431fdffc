#pragma once

#include <cstdint>
#include <memory>

#include "tesselane/effects/patchwork/patchwork.h"
#include "tesselane/core/image.h"

namespace tesselane::reference {

// The patchwork as its tile loop reads: tile rows 0 to N - 1, tile columns 0 to
// i + width / tileSize, and for each tile a scan of every pixel. N is (2 * width) / tileSize
// for FromWidth, and for Cover every tile row a pixel lies in: i = floor((x + y) / t) -
// floor((x - y) / t) <= floor(2y / t) + 1, so N = (2 * height) / t + 2. tileSize at least 1.
std::unique_ptr<Image> makePatchwork(const Image& source, int32_t tileSize,
                                     PatchworkRows rows = PatchworkRows::FromWidth);

}  // namespace tesselane::reference
