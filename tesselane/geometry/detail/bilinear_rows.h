#pragma once

// Bilinear samples on a grid (the scaling), a row at a time. A Bilinear sample is four terms,
// each a pixel scaled first by its column's weight and then by its row's, rounded after each
// scaling, summed and capped at 255. On a grid the first scalings depend on the source row and
// the output column only, so they are made once per source row (scaleColumns) and shared by
// every output row that reads it; the second scalings of a whole output row are by two row
// weights only, so they go through two 256-entry tables, or through a multiplication shown to
// agree with them (combineRows). The same kind of multiplication, shown to agree once per
// distinct weight (weightMultipliers), scales the columns in 16-bit lanes too. Same bytes as
// bilinearInto. Internal.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tesselane/core/pixel.h"

namespace tesselane::sampling {

// For each weight w of a grid's columns or rows, a 15-bit multiplier m with (c m + 2^14) >> 15
// equal to floor(c * w + 0.5) for every channel value c, found by trying every c (once per
// distinct weight), in each of the four 16-bit parts of lanes[i]; exact[i] is 0, and lanes[i] 0,
// where no multiplier near w agrees (a rounding lies too close to a half). Empty when no vector
// path is in use, which is the only user: scaleColumns and combineRowsBy then work with integers.
struct WeightMultipliers {
    std::vector<uint64_t> lanes;
    std::vector<uint8_t> exact;
};
WeightMultipliers weightMultipliers(const double* weights, size_t count);

// out[i] = each channel c of row[columns[i]] as floor(c * weights[i] + 0.5), in double, for
// weights in 0..1. With multipliers (from weightMultipliers(weights, count)), the columns that
// have one may be scaled by it instead, with the same bytes.
void scaleColumns(const Pixel* row, const int32_t* columns, const double* weights,
                  const WeightMultipliers* multipliers, size_t count, Pixel* out);

// out[i] = each channel as min(255, T(a) + T(b) + U(c) + U(d)) of a = topLeft[i],
// b = topRight[i], c = bottomLeft[i], d = bottomRight[i], with T(k) = floor(k * top + 0.5)
// and U(k) = floor(k * bottom + 0.5) in double, for weights in 0..1.
void combineRows(const Pixel* topLeft, const Pixel* topRight, const Pixel* bottomLeft,
                 const Pixel* bottomRight, double top, double bottom, size_t count, Pixel* out);

// combineRows for weights whose multipliers top and bottom (as weightMultipliers finds them) are
// known, without working them out again.
void combineRowsBy(const Pixel* topLeft, const Pixel* topRight, const Pixel* bottomLeft,
                   const Pixel* bottomRight, int32_t top, int32_t bottom, size_t count, Pixel* out);

}  // namespace tesselane::sampling
