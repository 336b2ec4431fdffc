#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tesselane/core/image.h"

namespace tesselane {

// Which tile rows the patchwork draws.
enum class PatchworkRows {
    // Tile rows i < (2 * width) / tileSize: a picture taller than wide keeps a white band at
    // its bottom, as the loadable module's patchwork does.
    FromWidth,
    // Every tile row: every pixel is written.
    Cover,
};

// New image of the source's size, cut by 45-degree lines into diamond tiles tileSize pixels
// across, each showing the source through one channel mask: red only, green only, blue only,
// or red and green, in a fixed pattern over the tile grid. Tile (i, j) holds the pixels with
// j = floor((x + y) / tileSize) and i = j - floor((x - y) / tileSize); it takes mask
// (j + 2i + 2) mod 4 of that list. rows says which tile rows are drawn: FromWidth only
// i < (2 * width) / tileSize, so a picture taller than wide keeps a white band at the bottom;
// Cover all of them (0 <= i <= 2y / tileSize + 1 holds for every pixel). Undrawn pixels, and
// the alpha of every pixel, keep the blank value (255, 255, 255, 0). A tileSize below 1 counts
// as 1. The caller owns the result; the source is unchanged. threads build bands of rows in
// parallel.
std::unique_ptr<Image> makePatchwork(const Image& source, int32_t tileSize,
                                     PatchworkRows rows = PatchworkRows::FromWidth,
                                     Threads threads = {});
// makePatchwork, or null with the reason (memory) where it would end the process.
std::unique_ptr<Image> tryMakePatchwork(const Image& source, int32_t tileSize, PatchworkRows rows,
                                        Failure* failure, Threads threads = {});
// tryMakePatchwork's result on a piece of a picture: piece holds the pixels whose top-left one
// is (left, top) of a picture wholeWidth pixels wide, and the result is the same piece of that
// picture's patchwork.
std::unique_ptr<Image> tryMakePatchworkAt(const Image& piece, int64_t left, int64_t top,
                                          int64_t wholeWidth, int32_t tileSize, PatchworkRows rows,
                                          Failure* failure, Threads threads = {});

// How many rows at the bottom of a width x height patchwork with rows FromWidth are wholly
// undrawn (the white band; 0 when there is none, height when no tile row is drawn). A tileSize
// below 1 counts as 1. Works out each row from the tile grid, without drawing.
int32_t patchworkWhiteRows(int32_t width, int32_t height, int32_t tileSize);

}  // namespace tesselane
