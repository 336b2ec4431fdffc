/*
 * Defines the tone part of the operation registry: the per-pixel adjustments, noise, posterize and
 * the two dithers, each a row tying argument specs, help and Python texts, alpha notes and a run
 * function together. The run functions read their arguments by position (values[0], options[0])
 * and change the picture in place. The ones written here return true, except saturation, which
 * passes on tryAdjustSaturation's result. The noise rows draw either from the context's generator
 * or from rand(). The fields order, reach, dependsOnPosition and pieces describe how each step may
 * be cut into pieces.
 */
#include "tesselane/effects/tone/adjust.h"
#include "tesselane/effects/tone/dither.h"
#include "tesselane/ops/registry.h"

// These work in place and every argument value has a defined result; only saturation holds
// memory of its own (a table), and its run function reports when that cannot be had.

namespace tesselane::ops {
namespace {

// A Real argument with no lower bound, so contrast can take a negative WEIGHT, which its help says
// inverts about the grey; the designated initializers leave every other ArgSpec field at its
// default.
ArgSpec real(const char* name, const char* meaning) {
    return {.name = name, .kind = ArgKind::Real, .meaning = meaning};
}

// At least 0: below 0 acts as 0.
ArgSpec nonNegative(const char* name, const char* meaning) {
    // Used for noise's AMOUNT and brightness's FACTOR, whose texts describe only scaling from 0
    // upward.
    return {.name = name, .kind = ArgKind::Real, .meaning = meaning, .realMinimum = 0};
}

// The library treats bits outside 1..8 as 1 or 8; the tool takes only 1..8.
ArgSpec bits() {
    // Shared by posterize, posterize-noise and both dithers; their run functions read it through
    // as<int32_t>.
    return {.name = "BITS",
            .kind = ArgKind::Integer,
            .meaning = "bits kept of each of R, G, B (8 keeps every level)",
            .minimum = 1,
            .maximum = 8};
}

// Whether isolateChannel keeps alpha: when alpha is the channel kept.
bool keepsAlphaWhenKept(const Arguments& arguments) { return arguments.values[0].integer == 3; }

// Unlike the other runs here it can fail: a false from tryAdjustSaturation, when its table cannot
// be had, becomes the step's failure, and the result slot is left empty because the picture is
// changed in place.
bool runSaturation(Image& image, const Arguments& arguments, StepContext& context,
                   std::unique_ptr<Image>&, Failure* failure) {
    return tryAdjustSaturation(image, arguments.values[0].real, failure, context.threads);
}

bool runDiffusion(Image& image, const Arguments& arguments, StepContext& context,
                  std::unique_ptr<Image>&, Failure*) {
    const int32_t bits = arguments.values[0].as<int32_t>();
    // options[0] is --signed, the row's only option: nonzero when it is given, choosing the
    // standard dither over the positive-error one.
    if (arguments.options[0].integer != 0) {
        signedErrorDiffusionDither(image, bits, context.threads);
    } else {
        errorDiffusionDither(image, bits, context.threads);
    }
    return true;
}

// The noise operations draw from the context's generator, on the context's threads, or from
// rand() without one, on the calling thread.
bool runNoise(Image& image, const Arguments& arguments, StepContext& context,
              std::unique_ptr<Image>&, Failure*) {
    // Held at 0 or more by nonNegative's rule; 0.5 adds each random pixel scaled by a half.
    const double amount = arguments.values[0].real;
    // With a generator, the draws can be shared out over the context's threads; rand() has one
    // hidden state, so that path runs on the calling thread alone, and region.h makes the step go
    // by whole pictures.
    if (context.random != nullptr) {
        addNoise(image, amount, *context.random, context.threads);
    } else {
        addNoise(image, amount);
    }
    return true;
}

bool runPosterizeNoise(Image& image, const Arguments& arguments, StepContext& context,
                       std::unique_ptr<Image>&, Failure*) {
    // Same choice of generator as runNoise; BITS comes from bits(), so the tool gives 1..8.
    const int32_t bits = arguments.values[0].as<int32_t>();
    if (context.random != nullptr) {
        posterizeWithNoise(image, bits, *context.random, context.threads);
    } else {
        posterizeWithNoise(image, bits);
    }
    return true;
}

// What the Python docstrings of the operations in place say.
constexpr const char* kInPlace = "In place: the picture's pixels are rewritten, None is returned.";
// Describes the library's clamp, which the tool's 1..8 bound on BITS never reaches.
constexpr const char* kBitsHeld = "In place. bits below 1 act as 1, above 8 as 8.";
// Docstring for noise: calls hold the generator for their whole run, so calls from several threads
// do not interleave their draws.
constexpr const char* kDraws =
    "The random pixels come from the module's generator, which seed(n) seeds, or from the "
    "Random given as random=: the same seed and the same calls give the same noise. The call "
    "takes the generator for its whole run, so that calls from several threads take their "
    "draws one call after another.";

}  // namespace

// Returns the same vector on each call; allOperations keeps pointers to its rows, which its static
// storage keeps valid.
const std::vector<Operation>& toneOperations() {
    // Built once on the first call. Some rows mark how pieces may be cut: dither-ordered sets
    // dependsOnPosition because its 4x4 matrix follows each pixel's place in the whole picture;
    // noise and posterize-noise carry Order::Draws, their pixels tied to draws from the generator;
    // dither-diffusion carries its error forward (Order::CarriedError) and reads neighbours one
    // pixel away (reach 1), so it goes in strips of whole rows, top to bottom.
    static const std::vector<Operation> operations = {
        {.name = "noise",
         .args = {nonNegative("AMOUNT", "strength: the random pixel is scaled by AMOUNT")},
         .summary = "add a random pixel times AMOUNT to each pixel (only brightens)",
         .details = "The random pixels come from a generator with the sequence of the GNU C "
                    "library's rand(), the same on every system. Without --seed every run draws "
                    "the same noise, as a generator seeded with 1 does; --seed N draws another "
                    "repeatable noise and --seed random a new one each run.",
         .alpha = "noise is added to alpha too",
         .example = "noise 0.5",
         .run = runNoise,
         .threads = true,
         .order = Order::Draws,
         .pieces = Pieces::Noise,
         .python = "add_noise",
         .pythonText = kDraws},
        {.name = "brightness",
         .args = {nonNegative("FACTOR", "factor: 1 keeps the picture, 0 makes it black")},
         .summary = "multiply every channel by FACTOR, rounded and held at 255",
         .alpha = "scaled too: 0.5 turns 255 into 128",
         .example = "brightness 1.4",
         .run = runInPlace<scaleBrightness>,
         .threads = true,
         .pieces = Pieces::Point,
         .python = "scale_brightness",
         .pythonText = kInPlace},
        {.name = "contrast",
         .args = {real("WEIGHT",
                       "1 keeps the picture, 0 gives grey, above 1 raises contrast, below 0 "
                       "inverts about the grey")},
         .summary = "blend from grey (123, 123, 123) toward the pixels by WEIGHT",
         .alpha = "blended from 255 the same way: opaque stays opaque",
         .example = "contrast 1.6",
         .run = runInPlace<adjustContrast>,
         .threads = true,
         .pieces = Pieces::Point,
         .python = "adjust_contrast",
         .pythonText = kInPlace},
        {.name = "saturation",
         .args = {real("WEIGHT", "1 keeps the picture, 0 gives grey, above 1 saturates")},
         .summary = "blend from each pixel's grey (its luma) toward it by WEIGHT",
         .alpha = "kept (for weights of ordinary size)",
         .example = "saturation 2",
         .run = runSaturation,
         .threads = true,
         .pieces = Pieces::Point,
         .python = "adjust_saturation",
         .pythonText = "In place. Works through a 64 KB table: raises MemoryError, the picture "
                       "unchanged, when it cannot be had."},
        {.name = "channel",
         .args = {{.name = "CHANNEL",
                   .kind = ArgKind::Integer,
                   .meaning = "the channel kept",
                   .words = {{"red", 0, "RED"},
                             {"green", 1, "GREEN"},
                             {"blue", 2, "BLUE"},
                             {"alpha", 3, "ALPHA"}},
                   .minimum = 0,
                   .maximum = 3,
                   .pythonEnum = PythonEnum{.name = "Channel",
                                            .doc = "The channel isolate_channel keeps: RED 0, "
                                                   "GREEN 1, BLUE 2, ALPHA 3 (plain integers "
                                                   "are taken too)."}}},
         .summary = "keep one channel and set the other three to 0",
         .alpha = "0 unless alpha is the channel kept",
         .example = "channel red",
         .run = runInPlace<isolateChannel>,
         .keepsAlpha = keepsAlphaWhenKept,
         .threads = true,
         .pieces = Pieces::Point,
         .python = "isolate_channel",
         .pythonText = "In place. channel is a Channel or an integer; any other number than 0 "
                       "to 3 leaves the picture unchanged."},
        {.name = "opaque",
         .summary = "set every alpha to 255",
         .details = "A picture without alpha, such as a 24-bit BMP, loads with alpha 0; opaque "
                    "makes it count as opaque, so that trim cuts its white border (opaque "
                    "trim).",
         .alpha = "255",
         .example = "opaque trim",
         .run = runInPlace<makeOpaque>,
         .keepsAlpha = losesAlpha,
         .threads = true,
         .pieces = Pieces::Point,
         .python = "make_opaque",
         .pythonText = kInPlace},
        {.name = "negate",
         .summary = "replace each colour channel c with 255 - c, as ImageMagick's -negate",
         .alpha = "kept",
         .example = "negate",
         .run = runInPlace<negate>,
         .threads = true,
         .pieces = Pieces::Point,
         .python = "negate",
         .pythonText = kInPlace},
        {.name = "posterize",
         .args = {bits()},
         .summary = "reduce R, G, B to BITS bits, truncated",
         .alpha = "255",
         .example = "posterize 2",
         .run = runInPlace<posterize>,
         .keepsAlpha = losesAlpha,
         .threads = true,
         .pieces = Pieces::Point,
         .python = "posterize",
         .pythonText = kBitsHeld},
        {.name = "posterize-noise",
         .args = {bits()},
         .summary = "posterize half of each pixel plus half a random pixel",
         .details = "The random pixels are drawn as noise draws them (see tesselane help "
                    "noise): the same on every run without --seed.",
         .alpha = "255",
         .example = "posterize-noise 2",
         .run = runPosterizeNoise,
         .keepsAlpha = losesAlpha,
         .threads = true,
         .order = Order::Draws,
         .pieces = Pieces::PosterizeNoise,
         .python = "posterize_with_noise",
         .pythonText = "In place. bits below 1 act as 1, above 8 as 8."},
        {.name = "dither-ordered",
         .args = {bits()},
         .summary = "4x4 ordered dither of R, G, B to BITS bits",
         .alpha = "kept",
         .example = "dither-ordered 2",
         .run = runInPlace<orderedDither>,
         .threads = true,
         .dependsOnPosition = true,
         .pieces = Pieces::OrderedDither,
         .python = "ordered_dither",
         .pythonText = kBitsHeld},
        {.name = "dither-diffusion",
         .args = {bits()},
         .summary = "Floyd-Steinberg error diffusion of R, G, B to BITS bits",
         .details = "By default each pixel passes on only the positive part of its error "
                    "(what posterizing took away), so the result comes out brighter than the "
                    "picture (a 1-bit dither of a photo of mean 115 has mean 188); --signed "
                    "passes on the whole error, the standard form, which keeps the mean.",
         .alpha = "255",
         .example = "dither-diffusion 1 --signed",
         .run = runDiffusion,
         .keepsAlpha = losesAlpha,
         .options = {{.name = "--signed",
                      .meaning = "pass on the whole error, negative parts too (standard "
                                 "Floyd-Steinberg)",
                      .pythonFunction = "signed_error_diffusion_dither",
                      .pythonText = "The standard Floyd-Steinberg, in place: the whole error "
                                    "passes on, negative parts too, so the picture keeps its "
                                    "mean brightness (what the tool's --signed does). bits "
                                    "below 1 act as 1, above 8 as 8."}},
         .threads = true,
         .order = Order::CarriedError,
         .reach = 1,
         .pieces = Pieces::Diffusion,
         .python = "error_diffusion_dither",
         .pythonText = "In place: only the positive part of each error passes on (the "
                       "brightening form); signed_error_diffusion_dither is the standard one. bits "
                       "below 1 act as 1, above 8 as 8."},
    };
    return operations;
}

}  // namespace tesselane::ops
