/*
 * Connects the library's geometry transforms to the tool's operation table. sample-mode only
 * records a mode in the chain state. scale, rotate and warp pass that mode to the picture just
 * before they read it. Each transform's new picture replaces the old one only when the library
 * returned one.
 */
#include "tesselane/geometry/transform.h"
#include "tools/operation.h"

namespace tesselane::tool {
namespace {

// The library's try-variants return null, with the reason, where the plain operations would
// end the process; the picture is then left as it was.
bool replace(ChainState& state, std::unique_ptr<Image> result) {
    // On null the chain keeps its old picture, and the library has already filled in the reason.
    if (!result) return false;
    state.image = std::move(result);
    return true;
}

// The picture, set to read in the chain's sample mode, for the operations that sample it.
const Image& sampled(ChainState& state) {
    // This is set again before every read, because a picture built by an earlier step comes back
    // in Nearest mode.
    state.image->setSampleMode(state.sampleMode);
    return *state.image;
}

bool runSampleMode(ChainState& state, const std::vector<Value>& values, std::string*) {
    // The word is already resolved to its value, so "bilinear" arrives here as Bilinear.
    state.sampleMode = values[0].integer;
    return true;
}

bool runScale(ChainState& state, const std::vector<Value>& values, std::string* why) {
    return replace(
        state, tryScaleImage(sampled(state), values[0].real, values[1].real, why, state.threads));
}

bool runRotate(ChainState& state, const std::vector<Value>& values, std::string* why) {
    return replace(state, tryRotateImage(sampled(state), values[0].real, why, state.threads));
}

bool runTrim(ChainState& state, const std::vector<Value>&, std::string* why) {
    // Trimming reads pixels directly, so it does not set the sample mode.
    return replace(state, tryTrimWhite(*state.image, why, state.threads));
}

bool runWarp(ChainState& state, const std::vector<Value>& values, std::string* why) {
    return replace(state, tryWarpImage(sampled(state), values[0].integer, why, state.threads));
}

}  // namespace

const std::vector<Operation>& geometryOperations() {
    // The table is built once, on the first call, and shared by every later caller.
    static const std::vector<Operation> operations = {
        {.name = "sample-mode",
         .args =
             {{.name = "MODE",
               .kind = ArgKind::Integer,
               .words = {{"nearest", Nearest}, {"bilinear", Bilinear}, {"gaussian", Gaussian5x5}}}},
         .summary = "how later scale/rotate/warp read (default nearest)",
         .run = runSampleMode},
        {.name = "scale",
         .args = {{.name = "SX", .kind = ArgKind::Real}, {.name = "SY", .kind = ArgKind::Real}},
         .summary = "resize to trunc(width x SX) x trunc(height x SY)",
         .run = runScale},
        {.name = "rotate",
         .args = {{.name = "DEGREES", .kind = ArgKind::Real}},
         .summary = "turn counter-clockwise, trim the white margin",
         .run = runRotate},
        {.name = "trim", .summary = "crop away the opaque-white margin", .run = runTrim},
        {.name = "warp",
         .args = {{.name = "KIND",
                   .kind = ArgKind::Integer,
                   .words = {{"sine", SineWave},
                             {"polar", PolarSquare},
                             {"polar-same", PolarSameSize}}}},
         .summary = "sine wave, or wrap into a disc (polar: 2H+1 square)",
         .run = runWarp},
    };
    return operations;
}

}  // namespace tesselane::tool
