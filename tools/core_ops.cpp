#include "tesselane/effects/patchwork/patchwork.h"
#include "tools/operation.h"

namespace tesselane::tool {
namespace {

bool runPatchwork(ChainState& state, const std::vector<Value>& values, std::string*) {
    state.image =
        makePatchwork(*state.image, values[0].integer, PatchworkRows::FromWidth, state.threads);
    return true;
}

bool runCrop(ChainState& state, const std::vector<Value>& values, std::string* why) {
    const Image& image = *state.image;
    const int32_t x = values[0].integer;
    const int32_t y = values[1].integer;
    const int32_t w = values[2].integer;
    const int32_t h = values[3].integer;
    if (x > image.width - w || y > image.height - h) {
        *why = "the region passes the picture's " + std::to_string(image.width) + "x" +
               std::to_string(image.height);
        return false;
    }
    state.image = image.crop(x, y, w, h, state.threads);
    return true;
}

}  // namespace

const std::vector<Operation>& coreOperations() {
    static const std::vector<Operation> operations = {
        {.name = "patchwork",
         .summary = "diagonal patchwork of diamond tiles, each showing some channels",
         .run = runPatchwork,
         .option = OptionSpec{.name = "--tile",
                              .value = {.name = "N", .kind = ArgKind::Integer, .minimum = 1},
                              .defaultValue = {.real = 20, .integer = 20}}},
        {.name = "crop",
         .args = {{.name = "X", .kind = ArgKind::Integer, .minimum = 0},
                  {.name = "Y", .kind = ArgKind::Integer, .minimum = 0},
                  {.name = "W", .kind = ArgKind::Integer, .minimum = 1},
                  {.name = "H", .kind = ArgKind::Integer, .minimum = 1}},
         .summary = "the W x H region whose top-left pixel is (X, Y)",
         .run = runCrop},
    };
    return operations;
}

}  // namespace tesselane::tool
