#include "tesselane/effects/tone/adjust.h"
#include "tesselane/effects/tone/dither.h"
#include "tools/operation.h"

// None of these can end the process: they work in place and allocate nothing, and every
// argument value has a defined result, so each run function always succeeds.

namespace tesselane::tool {
namespace {

ArgSpec real(const char* name) { return {.name = name, .kind = ArgKind::Real}; }

// Any whole number: outside 1..8 the library treats bits as 1 or 8.
ArgSpec bits() { return {.name = "BITS", .kind = ArgKind::Integer}; }

}  // namespace

const std::vector<Operation>& toneOperations() {
    static const std::vector<Operation> operations = {
        {.name = "noise",
         .args = {real("AMOUNT")},
         .summary = "add random noise times AMOUNT, alpha too (--seed)",
         .run = runInPlace<addNoise>},
        {.name = "brightness",
         .args = {real("FACTOR")},
         .summary = "scale every channel, alpha too, by FACTOR",
         .run = runInPlace<scaleBrightness>},
        {.name = "contrast",
         .args = {real("WEIGHT")},
         .summary = "blend from grey 123 toward the pixels by WEIGHT",
         .run = runInPlace<adjustContrast>},
        {.name = "saturation",
         .args = {real("WEIGHT")},
         .summary = "blend from each pixel's grey toward it by WEIGHT",
         .run = runInPlace<adjustSaturation>},
        {.name = "channel",
         .args = {{.name = "CHANNEL",
                   .kind = ArgKind::Integer,
                   .words = {{"red", 0}, {"green", 1}, {"blue", 2}, {"alpha", 3}}}},
         .summary = "keep one channel, zero the others (alpha too)",
         .run = runInPlace<isolateChannel>},
        {.name = "posterize",
         .args = {bits()},
         .summary = "R, G, B to BITS bits (1..8), alpha 255",
         .run = runInPlace<posterize>},
        {.name = "posterize-noise",
         .args = {bits()},
         .summary = "posterize half pixel + half noise (--seed)",
         .run = runInPlace<posterizeWithNoise>},
        {.name = "dither-ordered",
         .args = {bits()},
         .summary = "4x4 ordered dither of R, G, B to BITS bits",
         .run = runInPlace<orderedDither>},
        {.name = "dither-diffusion",
         .args = {bits()},
         .summary = "Floyd-Steinberg dither to BITS bits, alpha 255",
         .run = runInPlace<errorDiffusionDither>},
    };
    return operations;
}

}  // namespace tesselane::tool
