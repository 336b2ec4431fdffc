/*
 * Table of reference operations keyed by name; referenceFor searches it in order and returns the
 * first match, or null for an unknown name. Each apply function takes the picture, the parsed
 * arguments, a sample mode and a result slot. In-place rules change the picture and leave the slot
 * empty, geometric ones fill the slot, and a false return means the operation was refused. An
 * optional holds function checks properties the outcome must have, given the picture before, the
 * result (null when refused) and the arguments. The rules that sample set the picture's sample
 * mode first, because sample dispatches on it.
 */
#include "tests/reference/reference_ops.h"

#include <algorithm>
#include <type_traits>

#include "tesselane/core/colour.h"
#include "tesselane/geometry/transform.h"
#include "tesselane/ops/geometry_args.h"
#include "tests/reference/filters_reference.h"
#include "tests/reference/geometry_reference.h"
#include "tests/reference/patchwork_reference.h"
#include "tests/reference/tone_reference.h"

namespace tesselane::reference {
namespace {

using ops::Arguments;

double real(const Arguments& arguments, size_t i) { return arguments.values[i].real; }

int32_t whole(const Arguments& arguments, size_t i) { return arguments.values[i].as<int32_t>(); }

// apply for an operation in place on the picture with one argument of type T.
template <typename T, void (*kRule)(Image&, T)>
bool inPlace(Image& image, const Arguments& arguments, int32_t, std::unique_ptr<Image>&) {
    // Chosen at compile time: double rules get argument 0 as a real value and the rest get its
    // int32_t form; the sample mode and the result slot go unused.
    if constexpr (std::is_same_v<T, double>) {
        kRule(image, real(arguments, 0));
    } else {
        kRule(image, whole(arguments, 0));
    }
    return true;
}

template <void (*kRule)(Image&)>
bool bare(Image& image, const Arguments&, int32_t, std::unique_ptr<Image>&) {
    kRule(image);
    return true;
}

// Whether every pixel of after satisfies test, given before's pixel at the same place.
template <typename Test>
bool everyPixel(const Image& before, const Image& after, Test test) {
    // Walks the flat pixel arrays up to the count of after, so before must hold at least that many
    // pixels.
    for (int32_t k = 0; k < after.pixelCount; ++k) {
        if (!test(before.pixels[k], after.pixels[k])) return false;
    }
    return true;
}

// A refusal always fails these checks, since these operations must produce a result.
bool alphaOpaque(const Image& before, const Image* after, const Arguments&) {
    return after != nullptr &&
           everyPixel(before, *after, [](Pixel, Pixel p) { return p.a == 255; });
}

bool alphaKept(const Image& before, const Image* after, const Arguments&) {
    return after != nullptr &&
           everyPixel(before, *after, [](Pixel was, Pixel p) { return p.a == was.a; });
}

bool sameSize(const Image& before, const Image& after) {
    return after.width == before.width && after.height == before.height;
}

bool patchwork(Image& image, const Arguments& arguments, int32_t, std::unique_ptr<Image>& result) {
    // A tile below 1 counts as 1. Every tile of 2 (w + h) + 1 or more draws the same tiles
    // (none but the first row's first, or with Cover the second row's first too, each reaching
    // past the picture), so larger ones, whose tile loop would overflow, take that size.
    const int64_t largest = 2 * (int64_t{image.width} + image.height) + 1;
    // A 10 x 6 picture gives a ceiling of 33, so an option of 1000 becomes 33, and an option of 0
    // or -5 becomes 1.
    const auto tile = static_cast<int32_t>(std::clamp<int64_t>(
        arguments.options[0].as<int32_t>(), 1, std::min<int64_t>(largest, INT32_MAX)));
    // Any nonzero second option selects Cover rows.
    result = reference::makePatchwork(
        image, tile,
        arguments.options[1].integer != 0 ? PatchworkRows::Cover : PatchworkRows::FromWidth);
    return true;
}

// Every pixel transparent; with --cover, every one painted.
bool patchworkHolds(const Image& before, const Image* after, const Arguments& arguments) {
    const bool cover = arguments.options[1].integer != 0;
    return after != nullptr && sameSize(before, *after) &&
           everyPixel(before, *after,
                      [cover](Pixel, Pixel p) { return p.a == 0 && (!cover || p != kBlankPixel); });
}

bool crop(Image& image, const Arguments& arguments, int32_t, std::unique_ptr<Image>& result) {
    ops::Region region = ops::cropRegion(arguments);
    // A failed clip refuses the crop; otherwise the clipped region gives both the size and the
    // offset that are copied.
    if (!ops::clipRegion(image.width, image.height, region)) return false;
    result = std::make_unique<Image>(static_cast<int32_t>(region.width),
                                     static_cast<int32_t>(region.height));
    for (int32_t j = 0; j < result->height; ++j) {
        for (int32_t i = 0; i < result->width; ++i) {
            result->pixelAt(i, j) = image.pixelAt(static_cast<int32_t>(region.x) + i,
                                                  static_cast<int32_t>(region.y) + j);
        }
    }
    return true;
}

// Refused exactly when no pixel of the region lies inside the picture.
bool cropHolds(const Image& before, const Image* after, const Arguments& arguments) {
    ops::Region region = ops::cropRegion(arguments);
    // Refusal is compared against the clip, so an accepted crop with no overlap fails just as a
    // refused crop with overlap does.
    return (after != nullptr) == ops::clipRegion(before.width, before.height, region);
}

// Noise only brightens, alpha included.
bool noiseHolds(const Image& before, const Image* after, const Arguments&) {
    return after != nullptr &&
           everyPixel(before, *after, [](Pixel was, Pixel p) { return p.a >= was.a; });
}

// A channel number outside 0..3 leaves the picture as it was.
bool channelHolds(const Image& before, const Image* after, const Arguments& arguments) {
    const int32_t channel = whole(arguments, 0);
    const bool kept = channel >= 0 && channel <= 3;
    // For channels 0 to 3 any result passes; any other number requires every pixel to be
    // unchanged.
    return after != nullptr &&
           (kept || everyPixel(before, *after, [](Pixel was, Pixel p) { return p == was; }));
}

bool diffusion(Image& image, const Arguments& arguments, int32_t, std::unique_ptr<Image>&) {
    // A nonzero first option picks the signed variant, and either variant gets argument 0 as an
    // int32_t.
    if (arguments.options[0].integer != 0) {
        reference::signedErrorDiffusionDither(image, whole(arguments, 0));
    } else {
        reference::errorDiffusionDither(image, whole(arguments, 0));
    }
    return true;
}

// Kinds 2 and above smooth every pixel, alpha included, into 255.
bool blurHolds(const Image& before, const Image* after, const Arguments& arguments) {
    return after != nullptr && (whole(arguments, 0) < 2 || alphaOpaque(before, after, arguments));
}

bool edgesHolds(const Image& before, const Image* after, const Arguments&) {
    // laplacianEdges never writes alpha, so every pixel keeps the blank scratch picture's 0.
    return after != nullptr && everyPixel(before, *after, [](Pixel, Pixel p) { return p.a == 0; });
}

bool scale(Image& image, const Arguments& arguments, int32_t sampleMode,
           std::unique_ptr<Image>& result) {
    image.setSampleMode(sampleMode);
    result = reference::scaleImage(image, real(arguments, 0), real(arguments, 1));
    return true;
}

// Refused exactly when a side comes out below 1 pixel; the result in Nearest mode.
bool scaleHolds(const Image& before, const Image* after, const Arguments& arguments) {
    const ImageSize size = scaledSize(before, real(arguments, 0), real(arguments, 1));
    if (size.width < 1 || size.height < 1) return after == nullptr;
    return after != nullptr && after->width == size.width && after->height == size.height &&
           after->sampleMode == Nearest;
}

bool resize(Image& image, const Arguments& arguments, int32_t sampleMode,
            std::unique_ptr<Image>& result) {
    const ops::Size target =
        ops::resizeTarget(image.width, image.height, arguments.values[0].geometry);
    // An unchanged size is accepted with the result slot left empty.
    if (target.width == image.width && target.height == image.height) return true;
    const int64_t filter = arguments.options[0].integer;
    // Filter 3 goes through sampling with exact factors in the given sample mode; every other
    // value is taken as a ResizeFilter for the two-pass resize.
    if (filter != 3) {
        result = reference::resizeImage(image, static_cast<int32_t>(target.width),
                                        static_cast<int32_t>(target.height),
                                        static_cast<ResizeFilter>(filter));
        return true;
    }
    image.setSampleMode(sampleMode);
    result = reference::scaleImage(
        image, ops::exactFactor(image.width, static_cast<int32_t>(target.width)),
        ops::exactFactor(image.height, static_cast<int32_t>(target.height)));
    return true;
}

bool resizeHolds(const Image& before, const Image* after, const Arguments& arguments) {
    const ops::Size target =
        ops::resizeTarget(before.width, before.height, arguments.values[0].geometry);
    return after != nullptr && after->width == target.width && after->height == target.height;
}

bool rotate(Image& image, const Arguments& arguments, int32_t sampleMode,
            std::unique_ptr<Image>& result) {
    image.setSampleMode(sampleMode);
    result = reference::rotateImage(image, real(arguments, 0));
    return true;
}

int32_t quarterTurn(const Arguments& arguments) {
    // Reduced modulo 360 before narrowing, then lifted into 0..359, so -90 gives 270 and 450 gives
    // 90.
    const auto degrees = static_cast<int32_t>(arguments.values[0].integer % 360);
    return (degrees + 360) % 360;
}

bool turn(Image& image, const Arguments& arguments, int32_t, std::unique_ptr<Image>& result) {
    result = reference::turnImage(image, quarterTurn(arguments));
    return true;
}

// Refused exactly for a turn that is no quarter turn; the result in Nearest mode.
bool turnHolds(const Image&, const Image* after, const Arguments& arguments) {
    // Any remainder modulo 90, such as 45 from -315, means the turn is refused.
    if (quarterTurn(arguments) % 90 != 0) return after == nullptr;
    return after != nullptr && after->sampleMode == Nearest;
}

bool flip(Image& image, const Arguments&, int32_t, std::unique_ptr<Image>& result) {
    result = reference::flipImage(image);
    return true;
}

bool flop(Image& image, const Arguments&, int32_t, std::unique_ptr<Image>& result) {
    result = reference::flopImage(image);
    return true;
}

bool autoOrient(Image& image, const Arguments&, int32_t, std::unique_ptr<Image>& result) {
    // The orientation comes from the picture's metadata rather than from the arguments.
    result = reference::orientImage(image, image.metadata.orientation);
    return true;
}

bool trim(Image& image, const Arguments&, int32_t, std::unique_ptr<Image>& result) {
    result = reference::trimWhite(image);
    return true;
}

// Refused only for a picture that is opaque white all over.
bool trimHolds(const Image& before, const Image* after, const Arguments&) {
    // Checks before against itself, only to test whether every pixel is opaque white.
    return after != nullptr ||
           everyPixel(before, before, [](Pixel, Pixel p) { return isOpaqueWhite(p); });
}

bool warp(Image& image, const Arguments& arguments, int32_t sampleMode,
          std::unique_ptr<Image>& result) {
    image.setSampleMode(sampleMode);
    result = reference::warpImage(image, whole(arguments, 0));
    return true;
}

// The polar square is 2 x height + 1 pixels a side; the other warps keep the size.
bool warpHolds(const Image& before, const Image* after, const Arguments& arguments) {
    if (after == nullptr) return false;
    // For example, a 10 x 4 source must give a 9 x 9 polar square.
    if (whole(arguments, 0) != PolarSquare) return sameSize(before, *after);
    const int32_t side = 2 * before.height + 1;
    return after->width == side && after->height == side;
}

// Entries with no holds function give only a name and an apply function; a repeated name would
// never be reached past its first entry.
const ReferenceOperation kOperations[] = {
    {"patchwork", patchwork, patchworkHolds},
    {"crop", crop, cropHolds},
    {"noise", inPlace<double, addNoise>, noiseHolds},
    {"brightness", inPlace<double, scaleBrightness>},
    {"contrast", inPlace<double, adjustContrast>},
    {"saturation", inPlace<double, adjustSaturation>},
    {"channel", inPlace<int32_t, isolateChannel>, channelHolds},
    {"opaque", bare<makeOpaque>, alphaOpaque},
    {"negate", bare<negate>, alphaKept},
    {"posterize", inPlace<int32_t, posterize>, alphaOpaque},
    {"posterize-noise", inPlace<int32_t, posterizeWithNoise>, alphaOpaque},
    {"dither-ordered", inPlace<int32_t, orderedDither>, alphaKept},
    {"dither-diffusion", diffusion, alphaOpaque},
    {"blur", inPlace<int32_t, convolveKernel>, blurHolds},
    {"sharpen", inPlace<int32_t, sharpen>},
    {"edges", bare<laplacianEdges>, edgesHolds},
    {"scale", scale, scaleHolds},
    {"resize", resize, resizeHolds},
    {"rotate", rotate},
    {"turn", turn, turnHolds},
    {"flip", flip},
    {"flop", flop},
    {"auto-orient", autoOrient},
    {"trim", trim, trimHolds},
    {"warp", warp, warpHolds},
};

}  // namespace

const ReferenceOperation* referenceFor(const std::string& name) {
    for (const ReferenceOperation& operation : kOperations) {
        if (name == operation.name) return &operation;
    }
    return nullptr;
}

}  // namespace tesselane::reference
