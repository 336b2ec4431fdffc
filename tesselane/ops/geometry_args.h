#pragma once

// Sizes and regions written the way ImageMagick's -resize and -crop take them, and the
// library arguments that give exactly what they ask for.

#include <cstdint>
#include <string>

#include "tesselane/ops/operation.h"

namespace tesselane::ops {

// Reads text as a Size or a Region (see ArgKind). False, filling *failure, when it is not one.
bool parseGeometry(const std::string& text, ArgKind kind, Geometry& geometry, Failure* failure);

// The size a Size geometry asks of a width x height picture:
// - P% (or P%xQ%): each side times its percentage, rounded (halves up), at least 1;
// - WxH: the largest size with the picture's aspect ratio that fits inside, the side that
//   decides exact and the other rounded (halves up), at least 1; Wx and xH give one side and
//   the other follows the aspect ratio;
// - WxH!: exactly W x H;
// - '>' makes the change only when it shrinks and '<' only when it enlarges (for '!' each side
//   on its own), the picture otherwise keeping its size.
Size resizeTarget(int64_t width, int64_t height, const Geometry& geometry);

// The smallest factor for which scaleImage's trunc(length x factor) is exactly target: the
// sample positions then lie on or just past the ideal ones, so a 3x shrink reads every third
// pixel and a 3x enlargement repeats each pixel three times.
double exactFactor(int32_t length, int32_t target);

// resize --filter sample: one sample per pixel in the chain's sample mode, as scale reads.
constexpr int32_t kSampleFilter = 3;

// A crop region clipped to a width x height picture, as ImageMagick clips it: false when no
// pixel of it lies inside the picture.
struct Region {
    int64_t x = 0;
    int64_t y = 0;
    int64_t width = 0;
    int64_t height = 0;
};
bool clipRegion(int64_t width, int64_t height, Region& region);

// The region crop's arguments name, in either of its forms (WxH+X+Y, or X Y W H), before
// clipping.
Region cropRegion(const Arguments& arguments);

// "WxH+X+Y" for a region, as messages show it.
std::string describeRegion(const Region& region);

// crop's region of a picture of size whole, clipped to it; false, filling *failure ("the region
// 5x5+90+0 lies wholly outside the picture's 40x30"), when nothing of it is left.
bool cropWithin(const Arguments& arguments, const Size& whole, Region& region, Failure* failure);

// The note patchwork leaves on a picture of size whole ("note: the bottom 3 rows stay white;
// --cover fills them"), or "" when it leaves none.
std::string patchworkNote(const Size& whole, const Arguments& arguments);

}  // namespace tesselane::ops
