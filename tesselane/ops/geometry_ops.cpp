/*
 * Registers a chain's geometry steps (sample-mode, scale, resize, rotate, turn, auto-orient, flip,
 * flop, trim and warp) in a table that geometryOperations builds once. Each step but sample-mode
 * runs through one of the library's try* calls, stores the new picture in result and returns
 * whether it got one, leaving *failure to that call. Most entries also carry a resultSize function
 * that predicts the size before the step runs. sample-mode only writes the StepContext's
 * sampleMode, which sampled() later sets on the source for scale, rotate, warp and resize --filter
 * sample, so it affects only sampling steps that come after it. rotateSize, orientedSize and
 * trimSize give bounds rather than exact sizes and pass true as Size's third member.
 */
#include <algorithm>
#include <cmath>

#include "tesselane/geometry/resize.h"
#include "tesselane/geometry/transform.h"
#include "tesselane/geometry/turn.h"
#include "tesselane/ops/geometry_args.h"
#include "tesselane/ops/registry.h"

namespace tesselane::ops {
namespace {

// The picture, set to read in the chain's sample mode, for the operations that sample it.
const Image& sampled(Image& image, const StepContext& context) {
    // The mode is set on the caller's image, which is why image is taken by non-const reference
    // even though a const reference is returned for the try* calls.
    image.setSampleMode(context.sampleMode);
    return image;
}

bool runSampleMode(Image&, const Arguments& arguments, StepContext& context,
                   std::unique_ptr<Image>&, Failure*) {
    // Leaves result empty and returns true: the step makes no picture (Makes::Nothing) and only
    // changes how later steps in the same context read. MODE is held to 0..2 by its argument's
    // minimum and maximum.
    context.sampleMode = arguments.values[0].as<int32_t>();
    return true;
}

bool runScale(Image& image, const Arguments& arguments, StepContext& context,
              std::unique_ptr<Image>& result, Failure* failure) {
    const std::vector<Value>& values = arguments.values;
    // The factors are SX and SY; the table requires each to be above 0.
    result = tryScaleImage(sampled(image, context), values[0].real, values[1].real, failure,
                           context.threads);
    return result != nullptr;
}

// trunc(length x factor) as scaleImage takes it, held within what an int64_t holds; a result
// below 1 or beyond 2^31 - 1 pixels is refused by the library itself.
int64_t scaledLength(int64_t length, double factor) {
    // Length 100 at factor 0.6 gives 60. A negative product clamps to 0 and a huge one to 4e18,
    // which the cast to int64_t still holds.
    const double scaled = std::trunc(static_cast<double>(length) * factor);
    // NaN (a NaN factor) makes no pixel, as scaleImage takes it.
    return std::isnan(scaled) ? 0 : static_cast<int64_t>(std::clamp(scaled, 0.0, 4.0e18));
}

Size scaleSize(const Size& in, const Arguments& arguments) {
    // Each side scales on its own by its own factor, as runScale passes them to the library.
    return Size{scaledLength(in.width, arguments.values[0].real),
                scaledLength(in.height, arguments.values[1].real)};
}

Size resizeSize(const Size& in, const Arguments& arguments) {
    // Uses the same computation as runResize, so the predicted size is the one runResize aims at,
    // before its 2^31 - 1 refusal.
    return resizeTarget(in.width, in.height, arguments.values[0].geometry);
}

bool runResize(Image& image, const Arguments& arguments, StepContext& context,
               std::unique_ptr<Image>& result, Failure* failure) {
    const Size target = resizeTarget(image.width, image.height, arguments.values[0].geometry);
    // Returns true with result left empty, so no new picture is made when the picture already has
    // the asked size, including when '>' or '<' keeps it as it is.
    if (target.width == image.width && target.height == image.height) return true;
    // Checked before the narrowing casts below, because resizeTarget's int64_t results can pass
    // INT32_MAX, for example with a large percentage.
    if (target.width > INT32_MAX || target.height > INT32_MAX) {
        return fail(failure, Failure::Kind::Refused, "the new size passes 2^31 - 1 pixels");
    }
    const auto width = static_cast<int32_t>(target.width);
    const auto height = static_cast<int32_t>(target.height);
    // The --filter option's value, lanczos3 when none is given, held to 0..kSampleFilter by its
    // range.
    const int64_t filter = arguments.options[0].integer;
    // --filter sample goes through scale instead. Its factors come from exactFactor, so trunc(side
    // x factor) lands exactly on the asked width and height, as scaleImage computes it. The other
    // filter values pass straight to tryResizeImage as ResizeFilter.
    if (filter == kSampleFilter) {
        result = tryScaleImage(sampled(image, context), exactFactor(image.width, width),
                               exactFactor(image.height, height), failure, context.threads);
    } else {
        result = tryResizeImage(image, width, height, static_cast<ResizeFilter>(filter), failure,
                                context.threads);
    }
    return result != nullptr;
}

// The library's radians per degree, as rotateImage turns.
constexpr double kDegreesToRadians = 0.01745328888888889;

// The rotated picture's bounding box and a pixel of rounding on each side, within the
// turning canvas of side 2 x diagonal + 1 that the library trims it from.
Size rotateSize(const Size& in, const Arguments& arguments) {
    // kDegreesToRadians equals 3.141592 / 180, the half turn that rotate's details name. A 70x46
    // picture at 0 degrees has c = 1 and s = 0, so its sides come to 73 and 49, well inside the
    // canvas 2 x 83 + 1 = 167.
    const double theta = arguments.values[0].real * kDegreesToRadians;
    const double c = std::fabs(std::cos(theta));
    const double s = std::fabs(std::sin(theta));
    const double w = static_cast<double>(in.width);
    const double h = static_cast<double>(in.height);
    // The diagonal is truncated before doubling, so 70x46's diagonal of about 83.8 counts as 83.
    const double canvas = 2.0 * std::trunc(std::sqrt(w * w + h * h)) + 1.0;
    // An angle that is not finite bounds nothing but by the canvas.
    const auto side = [&](double length) {
        return static_cast<int64_t>(
            std::isnan(length) ? canvas : std::min(std::floor(length) + 3.0, canvas));
    };
    // The width is the box's horizontal extent w|cos| + h|sin| and the height its vertical extent
    // w|sin| + h|cos|, each passed through side's bound.
    return Size{side(w * c + h * s), side(w * s + h * c), true};
}

bool runRotate(Image& image, const Arguments& arguments, StepContext& context,
               std::unique_ptr<Image>& result, Failure* failure) {
    // The angle goes to the library in degrees as given; only rotateSize converts it here.
    result =
        tryRotateImage(sampled(image, context), arguments.values[0].real, failure, context.threads);
    return result != nullptr;
}

// Degrees taken modulo 360 before they are held to 32 bits, so that a caller's 64-bit count
// of quarter turns keeps its meaning.
bool runTurn(Image& image, const Arguments& arguments, StepContext& context,
             std::unique_ptr<Image>& result, Failure* failure) {
    // C++'s % keeps the dividend's sign, so -450 becomes -90 and 450 becomes 90; a value that is
    // not a quarter turn reaches tryTurnImage unchanged.
    const auto degrees = static_cast<int32_t>(arguments.values[0].integer % 360);
    result = tryTurnImage(image, degrees, failure, context.threads);
    return result != nullptr;
}

Size turnSize(const Size& in, const Arguments& arguments) {
    // Any multiple of 180, including 0 and -180, keeps the sides; any other value swaps them, so
    // 270 on a 70x46 picture gives 46x70.
    if (arguments.values[0].integer % 180 == 0) return in;
    return Size{in.height, in.width};
}

bool runFlip(Image& image, const Arguments&, StepContext& context, std::unique_ptr<Image>& result,
             Failure* failure) {
    // Flip and flop only move pixels, so unlike rotate, scale and warp they do not set the sample
    // mode.
    result = tryFlipImage(image, failure, context.threads);
    return result != nullptr;
}

bool runFlop(Image& image, const Arguments&, StepContext& context, std::unique_ptr<Image>& result,
             Failure* failure) {
    result = tryFlopImage(image, failure, context.threads);
    return result != nullptr;
}

bool runAutoOrient(Image& image, const Arguments&, StepContext& context,
                   std::unique_ptr<Image>& result, Failure* failure) {
    // auto-orient takes no arguments; the turn comes from the picture's own orientation.
    result = tryAutoOrient(image, failure, context.threads);
    return result != nullptr;
}

// Turned a quarter or not, as the picture's file says: known only once it is read.
Size orientedSize(const Size& in, const Arguments&) {
    // A square of the longer side covers both outcomes: a 4000x3000 picture gives 4000x4000, which
    // holds 4000x3000 and 3000x4000 alike.
    const int64_t side = std::max(in.width, in.height);
    return Size{side, side, true};
}

bool runTrim(Image& image, const Arguments&, StepContext& context, std::unique_ptr<Image>& result,
             Failure* failure) {
    const Pixel* pixels = image.pixels.get();
    // Scans every pixel only to decide whether to leave the note; an empty picture has no opaque
    // pixel and so also gets the note.
    const bool anyOpaque =
        std::any_of(pixels, pixels + image.pixelCount, [](const Pixel& p) { return p.a == 255; });
    if (!anyOpaque) {
        context.notes.push_back(
            "trim: no pixel is opaque, so nothing was trimmed (a picture without alpha, such "
            "as a 24-bit BMP, loads with alpha 0; opaque trim trims its white border)");
    }
    // Trim still runs after the note, so the picture goes through tryTrimWhite either way.
    result = tryTrimWhite(image, failure, context.threads);
    return result != nullptr;
}

// Trim can only remove pixels, so the input size is the largest the result can be.
Size trimSize(const Size& in, const Arguments&) { return Size{in.width, in.height, true}; }

bool runWarp(Image& image, const Arguments& arguments, StepContext& context,
             std::unique_ptr<Image>& result, Failure* failure) {
    // KIND is held to 0..2 by its argument range, so the narrowing cast keeps it.
    result = tryWarpImage(sampled(image, context), arguments.values[0].as<int32_t>(), failure,
                          context.threads);
    return result != nullptr;
}

Size warpSize(const Size& in, const Arguments& arguments) {
    if (arguments.values[0].integer != PolarSquare) return in;
    // Only polar changes the size, to a disc 2 x height + 1 square: 93x93 for a picture 46 high.
    // Sine and polar-same keep the size.
    return Size{2 * in.height + 1, 2 * in.height + 1};
}

// The Python description shared by flip and flop.
constexpr const char* kBuilds = "Returns a new Image (in NEAREST mode); the source is unchanged.";

}  // namespace

const std::vector<Operation>& geometryOperations() {
    // Built on the first call as a function-local static and kept for the program's life, so
    // callers may hold the returned reference. Fields left unnamed in an entry keep Operation's
    // defaults. resize's --filter ranges from 0 to kSampleFilter, and runResize routes
    // kSampleFilter to scale instead of tryResizeImage. sample-mode's Makes::Nothing matches
    // runSampleMode leaving result empty. flip and flop give no resultSize.
    static const std::vector<Operation> operations = {
        {.name = "sample-mode",
         .args =
             {{.name = "MODE",
               .kind = ArgKind::Integer,
               .meaning = "how a position between pixels is read",
               .words = {{"nearest", Nearest, "NEAREST"},
                         {"bilinear", Bilinear, "BILINEAR"},
                         {"gaussian", Gaussian5x5, "GAUSSIAN_5X5"}},
               .minimum = 0,
               .maximum = 2,
               .pythonEnum =
                   PythonEnum{
                       .name = "SampleMode",
                       .doc =
                           "How the geometric operations read the source between pixels: NEAREST "
                           "(the pixel at the truncated position), BILINEAR (four pixels, "
                           "weighted), GAUSSIAN_5X5 (the binomial 5x5 window). Set on the source, "
                           "image.sample_mode = SampleMode.BILINEAR.",
                       .strict = true}}},
         .summary = "how the scale, rotate, warp and resize --filter sample after it read "
                    "(default nearest)",
         .alpha = "not changed; bilinear reads alpha like a colour, gaussian reads it as 255",
         .example = "sample-mode bilinear scale 1.5 1.5",
         .run = runSampleMode,
         .makes = Makes::Nothing,
         .pieces = Pieces::SampleMode},
        {.name = "scale",
         .args = {{.name = "SX",
                   .kind = ArgKind::Factor,
                   .meaning = "width factor",
                   .realMinimum = 0,
                   .aboveMinimum = true},
                  {.name = "SY",
                   .kind = ArgKind::Factor,
                   .meaning = "height factor",
                   .realMinimum = 0,
                   .aboveMinimum = true}},
         .summary = "resize to trunc(width x SX) x trunc(height x SY)",
         .details = "Pixel (i, j) of the result samples the picture at (i / SX, j / SY). A "
                    "factor may be written as a percentage: scale 50% 50%.",
         .alpha = "sampled like the colours",
         .example = "scale 0.6 0.9",
         .run = runScale,
         .resultSize = scaleSize,
         .makes = Makes::NewPicture,
         .threads = true,
         .reach = 2,
         .mapsPositions = true,
         .rowsInBands = true,
         .pieces = Pieces::Scale,
         .python = "scale_image",
         .pythonText = "Returns a new Image. Raises ValueError for a size below 1 pixel or beyond "
                       "2^31 - 1 pixels, MemoryError where memory runs out; scaled_size tells the "
                       "size first."},
        {.name = "resize",
         .args = {{.name = "SIZE",
                   .kind = ArgKind::Size,
                   .meaning = "the size, as ImageMagick's "
                              "-resize takes it",
                   .python = "geometry"}},
         .summary = "resize to an ImageMagick geometry: 50%, WxH, WxH!, Wx, xH, WxH>, WxH<",
         .details = "WxH fits the picture inside W x H keeping its aspect ratio (the side that "
                    "decides is exact, the other rounded); WxH! gives exactly W x H; Wx and xH "
                    "give one side; P% multiplies both sides, rounded; > only shrinks and < "
                    "only enlarges, leaving other pictures as they are. Each result pixel is a "
                    "weighted sum of the source pixels under the filter, its window widened by "
                    "the shrink factor (rows first, then columns; 22-bit integer weights, the "
                    "same bytes everywhere). --filter sample reads one sample per pixel as "
                    "scale does, in the chain's sample mode. A picture already of that size is "
                    "left as it is.",
         .alpha = "filtered like the colours, not premultiplied (sample: sampled like them)",
         .example = "resize 50% --filter triangle",
         .run = runResize,
         .options =
             {{.name = "--filter",
               .meaning = "lanczos3 (default; sharp, as ImageMagick and vips resize), "
                          "triangle (bilinear, widened when shrinking), box (the area "
                          "average when shrinking by a whole factor), or sample (one "
                          "sample per pixel through sample-mode, the old resize)",
               .value = ArgSpec{.name = "FILTER",
                                .kind = ArgKind::Integer,
                                .words = {{"box", Box, "BOX"},
                                          {"triangle", Triangle, "TRIANGLE"},
                                          {"lanczos3", Lanczos3, "LANCZOS3"},
                                          {"sample", kSampleFilter, "SAMPLE"}},
                                .minimum = 0,
                                .maximum = kSampleFilter,
                                .python = "filter",
                                .pythonEnum = PythonEnum{.name = "ResizeFilter",
                                                         .doc = "The filter resize reads through: "
                                                                "BOX, TRIANGLE, LANCZOS3 (the "
                                                                "default), or SAMPLE (one sample "
                                                                "per pixel in the image's "
                                                                "sample_mode).",
                                                         .strict = true}},
               .defaultValue = {.real = Lanczos3, .integer = Lanczos3}}},
         .resultSize = resizeSize,
         .makes = Makes::NewPicture,
         .threads = true,
         .reach = kWholePicture,
         .pieces = Pieces::Resize,
         .python = "resize",
         .pythonText = "Returns a new Image (a copy where the image already has the size "
                       "asked). geometry is a str as the tool takes it (\"50%\", \"640x480>\"); "
                       "raises ValueError for one it cannot read or a size beyond 2^31 - 1 "
                       "pixels, MemoryError where memory runs out."},
        {.name = "rotate",
         .args = {{.name = "DEGREES", .kind = ArgKind::Real, .meaning = "counter-clockwise"}},
         .summary = "turn counter-clockwise by sampling, then trim the white margin",
         .details = "Turns counter-clockwise as displayed, where ImageMagick's -rotate turns "
                    "clockwise: rotate -30 here is -rotate 30 there. The picture turns about "
                    "its top-left corner with the half turn taken as 3.141592, so rotate 90 is "
                    "not an exact quarter turn (a 70x46 picture gives 47x70) and rotate 360 "
                    "leaves a white row: use turn for exact right angles. Opaque-white pixels "
                    "along the picture's edges go with the margin.",
         .alpha = "sampled like the colours; the margin trimmed is opaque white",
         .example = "rotate 30",
         .run = runRotate,
         .resultSize = rotateSize,
         .makes = Makes::NewPicture,
         .threads = true,
         .reach = kWholePicture,
         .rowsInBands = true,
         .python = "rotate_image",
         .pythonText = "Returns a new Image. Raises ValueError where the result would be nothing "
                       "but opaque white or its canvas would pass 2^31 - 1 pixels, MemoryError "
                       "where memory runs out."},
        {.name = "turn",
         .args = {{.name = "DEGREES",
                   .kind = ArgKind::Integer,
                   .meaning = "counter-clockwise, as rotate turns",
                   .words = {{"90", 90}, {"180", 180}, {"270", 270}},
                   .minimum = 1,
                   .maximum = 0}},
         .summary = "exact quarter turn counter-clockwise, every pixel moved, none sampled",
         .details = "turn 90 puts the right-hand column on top; turn 270 is the clockwise "
                    "quarter turn, ImageMagick's -rotate 90. A W x H picture becomes H x W "
                    "(180: W x H).",
         .alpha = "moved with its pixel",
         .example = "turn 90",
         .run = runTurn,
         .resultSize = turnSize,
         .makes = Makes::NewPicture,
         .threads = true,
         .reach = kWholePicture,
         .python = "turn_image",
         .pythonText = "Returns a new Image. degrees is taken modulo 360; raises ValueError for "
                       "a turn that is not a multiple of 90, MemoryError where memory runs out."},
        {.name = "auto-orient",
         .summary = "turn the picture upright as its file's EXIF orientation says",
         .details = "A camera or phone stores the rows as the sensor saw them and writes in the "
                    "EXIF Orientation tag how to show them; this step turns or mirrors the "
                    "pixels so and sets the orientation to 1 (upright), which files written "
                    "afterwards say. The tool does it on reading unless --no-orient is given.",
         .alpha = "moved with its pixel",
         .example = "auto-orient",
         .run = runAutoOrient,
         .resultSize = orientedSize,
         .makes = Makes::NewPicture,
         .threads = true,
         .reach = kWholePicture,
         .orients = true,
         .wholeReason = "the turn depends on the file's orientation, known with the picture",
         .python = "auto_orient",
         .pythonText = "Returns a new Image upright by image.orientation (a copy when it is 1), "
                       "its orientation 1."},
        {.name = "flip",
         .summary = "mirror top to bottom (upside down), as ImageMagick's -flip",
         .alpha = "moved with its pixel",
         .example = "flip",
         .run = runFlip,
         .makes = Makes::NewPicture,
         .threads = true,
         .mapsPositions = true,
         .pieces = Pieces::Flip,
         .python = "flip_image",
         .pythonText = kBuilds},
        {.name = "flop",
         .summary = "mirror left to right, as ImageMagick's -flop",
         .alpha = "moved with its pixel",
         .example = "flop",
         .run = runFlop,
         .makes = Makes::NewPicture,
         .threads = true,
         .mapsPositions = true,
         .pieces = Pieces::Flop,
         .python = "flop_image",
         .pythonText = kBuilds},
        {.name = "trim",
         .summary = "crop away the opaque-white border",
         .details = "Keeps the smallest rectangle holding every pixel that is not opaque white "
                    "(alpha 255). A picture without alpha, such as a 24-bit BMP, loads with "
                    "alpha 0, so nothing in it is opaque and trim keeps it whole (and says so): "
                    "write opaque trim to trim its white border.",
         .alpha = "kept; only pixels of alpha 255 count as border",
         .example = "warp polar-same trim",
         .run = runTrim,
         .resultSize = trimSize,
         .makes = Makes::NewPicture,
         .threads = true,
         .reach = kWholePicture,
         .wholeReason = "the border trimmed depends on every pixel of the picture",
         .python = "trim_white",
         .pythonText = "Returns a new Image. Raises ValueError for a picture that is opaque "
                       "white all over."},
        {.name = "warp",
         .args = {{.name = "KIND",
                   .kind = ArgKind::Integer,
                   .meaning = "the bend",
                   .words = {{"sine", SineWave, "SINE_WAVE"},
                             {"polar", PolarSquare, "POLAR_SQUARE"},
                             {"polar-same", PolarSameSize, "POLAR_SAME_SIZE"}},
                   .minimum = 0,
                   .maximum = 2,
                   .pythonEnum =
                       PythonEnum{
                           .name = "WarpKind",
                           .doc = "The bend of warp_image: SINE_WAVE, POLAR_SQUARE (a disc 2 x "
                                  "height + 1 "
                                  "pixels square), POLAR_SAME_SIZE (that disc in the picture's own "
                                  "size).",
                           .strict = true}}},
         .summary = "bend the picture: a sine wave, or wrapped into a disc",
         .details = "sine shifts each column by a sine of one period across, up to half the "
                    "height; polar wraps the picture into a disc 2 x height + 1 pixels square, "
                    "its top row at the centre; polar-same is that disc shrunk into the "
                    "picture's own size.",
         .alpha = "sampled like the colours; uncovered corners opaque white",
         .example = "warp polar",
         .run = runWarp,
         .resultSize = warpSize,
         .makes = Makes::NewPicture,
         .threads = true,
         .reach = kWholePicture,
         .python = "warp_image",
         .pythonText = "Returns a new Image. kind is a WarpKind: SINE_WAVE, POLAR_SQUARE or "
                       "POLAR_SAME_SIZE (the tool's sine, polar and polar-same). Raises ValueError "
                       "where POLAR_SQUARE's square would pass 2^31 - 1 pixels, MemoryError where "
                       "memory runs out."},
    };
    // Every call returns the same table.
    return operations;
}

}  // namespace tesselane::ops
