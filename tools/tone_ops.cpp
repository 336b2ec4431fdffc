/*
 * Builds the tool's table of tone operations, which adjust or reduce the colours of a picture.
 * Each entry pairs argument specs made by the small helpers here with help text, an alpha note, an
 * example and a run function. Most entries run a library function through runInPlace on the
 * chain's image. Saturation and Floyd-Steinberg diffusion have their own run functions: one passes
 * a failure back, the other picks between two library calls by an option. toneOperations builds
 * the table once and hands it out by reference.
 */
#include "tesselane/effects/tone/adjust.h"
#include "tesselane/effects/tone/dither.h"
#include "tools/operation.h"

// These work in place and every argument value has a defined result; only saturation holds
// memory of its own (a table), and its run function reports when that cannot be had.

namespace tesselane::tool {
namespace {

// An unbounded real argument, used for the contrast and saturation weights, where values below 0
// and above 1 have meanings of their own.
ArgSpec real(const char* name, const char* meaning) {
    return {.name = name, .kind = ArgKind::Real, .meaning = meaning};
}

// At least 0: below 0 acts as 0.
ArgSpec nonNegative(const char* name, const char* meaning) {
    // Used for the noise amount and the brightness factor.
    return {.name = name, .kind = ArgKind::Real, .meaning = meaning, .realMinimum = 0};
}

// The library treats bits outside 1..8 as 1 or 8; the tool takes only 1..8.
ArgSpec bits() {
    // Shared by posterize, posterize-noise and both dithers; the 1 and 8 bounds make the tool
    // refuse values the library would otherwise clamp.
    return {.name = "BITS",
            .kind = ArgKind::Integer,
            .meaning = "bits kept of each of R, G, B (8 keeps every level)",
            .minimum = 1,
            .maximum = 8};
}

// Saturation is the one run function here that can fail. It fails when the library cannot get the
// table it needs; the reason is left in failure and false stops the chain.
bool runSaturation(ChainState& state, const Arguments& arguments, Failure* failure) {
    // values[0] is WEIGHT, the operation's only argument.
    return tryAdjustSaturation(*state.image, arguments.values[0].real, failure, state.threads);
}

// Always returns true, since neither dither reports a failure, so the Failure pointer goes unused.
bool runDiffusion(ChainState& state, const Arguments& arguments, Failure*) {
    // options[0] is --signed, the only option dither-diffusion declares; a nonzero value selects
    // the variant that passes on the whole error, negative parts included.
    if (arguments.options[0].integer != 0) {
        // values[0] is BITS, already held to 1..8 by bits().
        signedErrorDiffusionDither(*state.image, arguments.values[0].integer, state.threads);
    } else {
        // The default form passes on only the positive part of the error, which brightens the
        // result.
        errorDiffusionDither(*state.image, arguments.values[0].integer, state.threads);
    }
    return true;
}

}  // namespace

// The entries appear in the order they are written here, which is the order callers of this
// function see.
const std::vector<Operation>& toneOperations() {
    // A function-local static is built on the first call only, and C++ makes that first build
    // thread-safe. The returned reference stays valid for the rest of the program.
    static const std::vector<Operation> operations = {
        {.name = "noise",
         .args = {nonNegative("AMOUNT", "strength: the random pixel is scaled by AMOUNT")},
         .summary = "add a random pixel times AMOUNT to each pixel (only brightens)",
         .details = "The random pixels come from the C library's rand(). Without --seed every "
                    "run draws the same noise, as a generator seeded with 1 does; --seed N "
                    "draws another repeatable noise and --seed random a new one each run.",
         .alpha = "noise is added to alpha too",
         .example = "noise 0.5",
         .run = runInPlace<addNoise>},
        {.name = "brightness",
         .args = {nonNegative("FACTOR", "factor: 1 keeps the picture, 0 makes it black")},
         .summary = "multiply every channel by FACTOR, rounded and held at 255",
         .alpha = "scaled too: 0.5 turns 255 into 128",
         .example = "brightness 1.4",
         .run = runInPlace<scaleBrightness>},
        {.name = "contrast",
         .args = {real("WEIGHT",
                       "1 keeps the picture, 0 gives grey, above 1 raises contrast, below 0 "
                       "inverts about the grey")},
         .summary = "blend from grey (123, 123, 123) toward the pixels by WEIGHT",
         .alpha = "blended from 255 the same way: opaque stays opaque",
         .example = "contrast 1.6",
         .run = runInPlace<adjustContrast>},
        {.name = "saturation",
         .args = {real("WEIGHT", "1 keeps the picture, 0 gives grey, above 1 saturates")},
         .summary = "blend from each pixel's grey (its luma) toward it by WEIGHT",
         .alpha = "kept (for weights of ordinary size)",
         .example = "saturation 2",
         .run = runSaturation},
        {.name = "channel",
         .args = {{.name = "CHANNEL",
                   .kind = ArgKind::Integer,
                   .meaning = "the channel kept",
                   .words = {{"red", 0}, {"green", 1}, {"blue", 2}, {"alpha", 3}},
                   .minimum = 0,
                   .maximum = 3}},
         .summary = "keep one channel and set the other three to 0",
         .alpha = "0 unless alpha is the channel kept",
         .example = "channel red",
         .run = runInPlace<isolateChannel>},
        {.name = "opaque",
         .summary = "set every alpha to 255",
         .details = "A picture without alpha, such as a 24-bit BMP, loads with alpha 0; opaque "
                    "makes it count as opaque, so that trim cuts its white border (opaque "
                    "trim).",
         .alpha = "255",
         .example = "opaque trim",
         .run = runInPlace<makeOpaque>},
        {.name = "posterize",
         .args = {bits()},
         .summary = "reduce R, G, B to BITS bits, truncated",
         .alpha = "255",
         .example = "posterize 2",
         .run = runInPlace<posterize>},
        {.name = "posterize-noise",
         .args = {bits()},
         .summary = "posterize half of each pixel plus half a random pixel",
         .details = "The random pixels are drawn as noise draws them (see tesselane help "
                    "noise): the same on every run without --seed.",
         .alpha = "255",
         .example = "posterize-noise 2",
         .run = runInPlace<posterizeWithNoise>},
        {.name = "dither-ordered",
         .args = {bits()},
         .summary = "4x4 ordered dither of R, G, B to BITS bits",
         .alpha = "kept",
         .example = "dither-ordered 2",
         .run = runInPlace<orderedDither>},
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
         .options = {{.name = "--signed",
                      .meaning = "pass on the whole error, negative parts too (standard "
                                 "Floyd-Steinberg)"}}},
    };
    return operations;
}

}  // namespace tesselane::tool
