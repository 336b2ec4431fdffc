/*
 * Defines the patchwork and crop operations as registry rows, each tying its run function to its
 * help text, arguments, options and Python description. coreOperations builds the table once, on
 * its first call, and returns the same vector afterwards. runPatchwork reads its two options by
 * position, builds a new picture and may leave a note in the step context about white rows. Crop
 * reads its region from the arguments and clips it to the picture through cropWithin, which also
 * makes the message for a region wholly outside. cropSize gives the same clipped size before the
 * work, for chain planning.
 */
#include <string>

#include "tesselane/effects/patchwork/patchwork.h"
#include "tesselane/ops/geometry_args.h"
#include "tesselane/ops/registry.h"

namespace tesselane::ops {
namespace {

// The options are read by index in the order the row lists them: 0 is --tile and 1 is --cover. A
// null result means tryMakePatchwork failed and has already filled *failure.
bool runPatchwork(Image& image, const Arguments& arguments, StepContext& context,
                  std::unique_ptr<Image>& result, Failure* failure) {
    // Any nonzero --cover value picks Cover; the default and the word "from-width" (both 0) keep
    // the rows below 2 x width / tile.
    const PatchworkRows rows =
        arguments.options[1].integer != 0 ? PatchworkRows::Cover : PatchworkRows::FromWidth;
    result =
        tryMakePatchwork(image, arguments.options[0].as<int32_t>(), rows, failure, context.threads);
    if (!result) return false;
    // The note is made only after the picture exists, so a failed step leaves nothing in
    // context.notes; it is measured on the source's size, which the new picture shares.
    const std::string note = patchworkNote(Size{image.width, image.height}, arguments);
    if (!note.empty()) context.notes.push_back(note);
    return true;
}

// The region is clipped before tryCrop sees it, so a region only partly outside still succeeds.
// tryCrop returns null on failure, which becomes false here.
bool runCrop(Image& image, const Arguments& arguments, StepContext& context,
             std::unique_ptr<Image>& result, Failure* failure) {
    Region region;
    if (!cropWithin(arguments, Size{image.width, image.height}, region, failure)) return false;
    result = image.tryCrop(static_cast<int32_t>(region.x), static_cast<int32_t>(region.y),
                           static_cast<int32_t>(region.width), static_cast<int32_t>(region.height),
                           failure, context.threads);
    return result != nullptr;
}

// Used as the row's resultSize when the chain is planned. A region wholly outside gives 1x1
// instead of an error; the refusal comes later, when runCrop calls cropWithin.
Size cropSize(const Size& in, const Arguments& arguments) {
    Region region = cropRegion(arguments);
    if (!clipRegion(in.width, in.height, region)) return Size{1, 1};
    return Size{region.width, region.height};
}

// Builds an integer argument with a name, a lower bound, a meaning and a Python name, leaving
// every other field at its default; crop's X Y W H form is made of four of these.
ArgSpec whole(const char* name, int32_t minimum, const char* meaning, const char* python) {
    return {.name = name,
            .kind = ArgKind::Integer,
            .meaning = meaning,
            .minimum = minimum,
            .python = python};
}

}  // namespace

// Empty when --cover is set or patchworkWhiteRows reports no white rows. Otherwise the wording
// follows the count: 1 gives "the bottom row stays white", and 3 gives "the bottom 3 rows stay
// white; --cover fills them".
std::string patchworkNote(const Size& whole, const Arguments& arguments) {
    if (arguments.options[1].integer != 0) return "";
    const int32_t white =
        patchworkWhiteRows(static_cast<int32_t>(whole.width), static_cast<int32_t>(whole.height),
                           arguments.options[0].as<int32_t>());
    if (white <= 0) return "";
    return white == 1 ? "note: the bottom row stays white; --cover fills it"
                      : "note: the bottom " + std::to_string(white) +
                            " rows stay white; --cover fills them";
}

// On success region holds the clipped region. On failure the step is refused, with the picture's
// size in the message.
bool cropWithin(const Arguments& arguments, const Size& whole, Region& region, Failure* failure) {
    region = cropRegion(arguments);
    if (clipRegion(whole.width, whole.height, region)) return true;
    // The region is read again from the arguments, so the message shows it as written, not
    // whatever clipRegion left in region.
    const std::string reason = "the region " + describeRegion(cropRegion(arguments)) +
                               " lies wholly outside the picture's " + std::to_string(whole.width) +
                               "x" + std::to_string(whole.height);
    return fail(failure, Failure::Kind::Refused, reason.c_str());
}

// Run functions index options by position, so the order of each row's options list must match
// runPatchwork's indices.
const std::vector<Operation>& coreOperations() {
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
         .keepsAlpha = losesAlpha,
         .options = {{.name = "--tile",
                      .meaning = "tile size in pixels (default 20)",
                      .value = ArgSpec{.name = "N",
                                       .kind = ArgKind::Integer,
                                       .minimum = 1,
                                       .maximum = INT32_MAX,
                                       .python = "tile_size"},
                      .defaultValue = {.real = 20, .integer = 20}},
                     {.name = "--cover",
                      .meaning = "draw every tile row, so that no white band is left at the "
                                 "bottom of a picture taller than wide",
                      .pythonSwitch =
                          ArgSpec{
                              .name = "ROWS",
                              .kind = ArgKind::Integer,
                              .words = {{"from-width", 0, "FROM_WIDTH"}, {"cover", 1, "COVER"}},
                              .minimum = 0,
                              .maximum = 1,
                              .python = "rows",
                              .pythonEnum =
                                  PythonEnum{
                                      .name = "PatchworkRows",
                                      .doc = "Which tile rows make_patchwork draws: FROM_WIDTH, "
                                             "those below 2 x width / tile_size (a picture "
                                             "taller than wide keeps a white band at its "
                                             "bottom, as the loadable module's patchwork); "
                                             "COVER, every row.",
                                      .strict = true}}}},
         .makes = Makes::NewPicture,
         .threads = true,
         .dependsOnPosition = true,
         .pieces = Pieces::Patchwork,
         .python = "make_patchwork",
         .pythonText = "Returns a new Image of the source's size. A tile_size below 1 counts as "
                       "1. Raises MemoryError where memory runs out."},
        {.name = "crop",
         .args = {{.name = "WxH+X+Y",
                   .kind = ArgKind::Region,
                   .meaning = "+X+Y may be left out for +0+0"}},
         .alternative = {whole("X", 0, "column of the region's left edge", "x"),
                         whole("Y", 0, "row of the region's top edge", "y"),
                         whole("W", 1, "width", "width"), whole("H", 1, "height", "height")},
         .summary = "the W x H region whose top-left pixel is (X, Y)",
         .details = "A region that passes the picture's edges is clipped to the picture, as "
                    "ImageMagick's -crop does (but WxH alone takes one region at +0+0, not a "
                    "set of tiles); a region wholly outside the picture is an error.",
         .alpha = "kept",
         .example = "crop 160x120+100+60",
         .run = runCrop,
         .resultSize = cropSize,
         .makes = Makes::NewPicture,
         .threads = true,
         .mapsPositions = true,
         // Python has it as Image.crop, a method of the picture like Image::crop.
         .pieces = Pieces::Crop,
         .pythonText = "Returns a new Image of width x height whose top-left pixel is (x, y). "
                       "Raises ValueError when the region is empty or does not lie inside the "
                       "picture."},
    };
    return operations;
}

}  // namespace tesselane::ops
