/*
 * Defines the patchwork and crop operations that the tool's chain runs. Each is an Operation
 * record, built once in coreOperations, that holds its argument specs, help texts and run
 * function. A run function reads the parsed Arguments and replaces state.image with its result
 * only on success; otherwise it returns false and leaves the image as it was. Crop's two forms, a
 * geometry or four integers, meet in regionOf. Both runCrop and cropSize use it, so the size
 * predicted before the step and the region actually cut come from the same numbers.
 */
#include "tesselane/effects/patchwork/patchwork.h"
#include "tools/geometry_args.h"
#include "tools/operation.h"

namespace tesselane::tool {
namespace {

// Option indexes follow the order of patchwork's options list below: options[0] is --tile, whose
// integer defaults to 20, and options[1] is the --cover switch, taken as given when its integer is
// nonzero. Reordering that list would swap what these lines read.
bool runPatchwork(ChainState& state, const Arguments& arguments, Failure* failure) {
    const PatchworkRows rows =
        arguments.options[1].integer != 0 ? PatchworkRows::Cover : PatchworkRows::FromWidth;
    auto result =
        tryMakePatchwork(*state.image, arguments.options[0].integer, rows, failure, state.threads);
    if (!result) return false;
    state.image = std::move(result);
    return true;
}

// The region the arguments name, in either form, before clipping.
Region regionOf(const Arguments& arguments) {
    // The alternative form holds X, Y, W and H as four integers in that order. The geometry form
    // may leave out its offset, which then counts as 0, while width and height are taken as
    // present. Example: 160x120+100+60 gives x 100, y 60, width 160, height 120; 160x120 gives 0,
    // 0, 160, 120.
    const std::vector<Value>& values = arguments.values;
    if (arguments.alternative) {
        return {values[0].integer, values[1].integer, values[2].integer, values[3].integer};
    }
    const Geometry& g = values[0].geometry;
    return {g.x.value_or(0), g.y.value_or(0), static_cast<int64_t>(*g.width),
            static_cast<int64_t>(*g.height)};
}

bool runCrop(ChainState& state, const Arguments& arguments, Failure* failure) {
    const Image& image = *state.image;
    Region region = regionOf(arguments);
    // clipRegion narrows region in place to the picture and reports failure when nothing of it is
    // left. The message therefore calls regionOf again, to quote the region as the user wrote it
    // rather than the clipped one.
    if (!clipRegion(image.width, image.height, region)) {
        return fail(failure, Failure::Kind::Refused,
                    ("the region " + describeRegion(regionOf(arguments)) +
                     " lies wholly outside the picture's " + std::to_string(image.width) + "x" +
                     std::to_string(image.height))
                        .c_str());
    }
    auto result = image.tryCrop(static_cast<int32_t>(region.x), static_cast<int32_t>(region.y),
                                static_cast<int32_t>(region.width),
                                static_cast<int32_t>(region.height), failure, state.threads);
    if (!result) return false;
    state.image = std::move(result);
    return true;
}

Size cropSize(const Size& in, const Arguments& arguments) {
    Region region = regionOf(arguments);
    // Gives the crop's result size before the step runs, for the pixel limit. A region wholly
    // outside the picture yields 1x1; runCrop then refuses that region itself.
    if (!clipRegion(in.width, in.height, region)) return Size{1, 1};
    return Size{region.width, region.height};
}

ArgSpec whole(const char* name, int32_t minimum, const char* meaning) {
    // An integer argument with a lower bound and no maximum, as each of crop's X, Y, W and H uses:
    // X and Y may be 0, while W and H must be at least 1.
    return {.name = name, .kind = ArgKind::Integer, .meaning = meaning, .minimum = minimum};
}

}  // namespace

const std::vector<Operation>& coreOperations() {
    // Built on the first call and kept for the program's life, so references to these records stay
    // valid. Crop offers two forms, args and alternative, and names cropSize so its result size
    // can be known ahead of the run.
    static const std::vector<Operation> operations = {
        {.name = "patchwork",
         .summary = "diagonal patchwork of diamond tiles, each showing some channels",
         .details = "Two families of 45-degree lines cut the picture into diamonds N pixels "
                    "across; each tile shows the picture through one mask of red only, green "
                    "only, blue only, or red and green, in a fixed pattern. Only the tile rows "
                    "below 2 x width / N are drawn, so a picture taller than wide keeps a "
                    "white band along its bottom, as the loadable module's patchwork does; "
                    "--cover draws as many rows as the picture needs.",
         .alpha = "every pixel 0 (transparent); the BMP file, which has no alpha, is not "
                  "affected",
         .example = "patchwork --tile 40",
         .run = runPatchwork,
         .options = {{.name = "--tile",
                      .meaning = "tile size in pixels (default 20)",
                      .value = ArgSpec{.name = "N",
                                       .kind = ArgKind::Integer,
                                       .minimum = 1,
                                       .maximum = INT32_MAX},
                      .defaultValue = {.real = 20, .integer = 20}},
                     {.name = "--cover",
                      .meaning = "draw every tile row, so that no white band is left at the "
                                 "bottom of a picture taller than wide"}}},
        {.name = "crop",
         .args = {{.name = "WxH+X+Y",
                   .kind = ArgKind::Region,
                   .meaning = "+X+Y may be left out for +0+0"}},
         .alternative = {whole("X", 0, "column of the region's left edge"),
                         whole("Y", 0, "row of the region's top edge"), whole("W", 1, "width"),
                         whole("H", 1, "height")},
         .summary = "the W x H region whose top-left pixel is (X, Y)",
         .details = "A region that passes the picture's edges is clipped to the picture, as "
                    "ImageMagick's -crop does (but WxH alone takes one region at +0+0, not a "
                    "set of tiles); a region wholly outside the picture is an error.",
         .alpha = "kept",
         .example = "crop 160x120+100+60",
         .run = runCrop,
         .resultSize = cropSize},
    };
    return operations;
}

}  // namespace tesselane::tool
