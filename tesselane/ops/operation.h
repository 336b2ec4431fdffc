#pragma once

// The operation registry's row: one per operation, the only place its name, arguments and
// texts are written. The tool's command line, its help, manual page and completion, the Python
// functions with their docstrings and stubs, the page's controls and the fuzzer all read the
// rows (tesselane/ops/registry.h).

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tesselane/core/failure.h"
#include "tesselane/core/image.h"
#include "tesselane/core/random.h"
#include "tesselane/core/threads.h"

namespace tesselane::ops {

enum class ArgKind {
    Real,     // a finite number within the ArgSpec's real range
    Integer,  // a whole number within the ArgSpec's range, or one of its words
    Factor,   // a Real, or a percentage such as 50% (0.5)
    Size,     // a size as ImageMagick's -resize takes it: 50%, WxH, WxH!, Wx, xH, WxH>, WxH<
    Region,   // a region as ImageMagick's -crop takes it: WxH+X+Y (offsets may be negative)
};

// A word accepted in place of a number, such as "bilinear" for 1, and the name of the member of
// the Python enum that stands for it (none: the enum has no such member).
struct NamedValue {
    const char* name;
    int32_t value;
    const char* python = nullptr;
};

// The Python enum an Integer argument's words make: its name, its docstring, and whether a
// Python call takes only its members or plain integers too.
struct PythonEnum {
    const char* name;  // "WarpKind"
    const char* doc;
    bool strict = false;  // true: only members (a WarpKind), false: integers too
};

// The parts of an ImageMagick geometry, WxH+X+Y followed by flags; a part not written is absent.
struct Geometry {
    std::optional<double> width;  // a percentage when percent is set
    std::optional<double> height;
    std::optional<int64_t> x;
    std::optional<int64_t> y;
    bool percent = false;      // '%': width and height are percentages
    bool exact = false;        // '!': exactly this size, the aspect ratio not kept
    bool onlyShrink = false;   // '>': only pictures larger than the size change
    bool onlyEnlarge = false;  // '<': only pictures smaller than the size change
};

struct ArgSpec {
    const char* name;  // as help shows it, e.g. "FACTOR"
    ArgKind kind;
    const char* meaning = "";  // what it does, for help: "blend weight: 1 keeps the picture"
    std::vector<NamedValue> words = {};
    // Inclusive range of an Integer (its words lie inside it); a minimum above the maximum
    // takes the words alone.
    int32_t minimum = INT32_MIN;
    int32_t maximum = INT32_MAX;
    // Range of a Real or a Factor: NaN and infinities are never taken; with aboveMinimum the
    // minimum itself is not taken either.
    double realMinimum = std::numeric_limits<double>::lowest();
    double realMaximum = std::numeric_limits<double>::max();
    bool aboveMinimum = false;
    // Python: the parameter's name (none: the tool's name in lower case) and the enum its words
    // make (none: plain numbers).
    const char* python = nullptr;
    std::optional<PythonEnum> pythonEnum = {};
};

// A parsed argument: Integer arguments fill integer and real, Real and Factor only real, Size
// and Region only geometry. A caller that is not the command line (Python, the fuzzer) may give
// an integer beyond the int32_t range: as<int32_t> holds it to the nearest end.
struct Value {
    double real = 0;
    int64_t integer = 0;
    Geometry geometry = {};

    // The field a parameter of type T takes: real for double, integer for int32_t.
    template <typename T>
    T as() const {
        static_assert(std::is_same_v<T, double> || std::is_same_v<T, int32_t>);
        if constexpr (std::is_same_v<T, double>) {
            return real;
        } else {
            if (integer < INT32_MIN) return INT32_MIN;
            if (integer > INT32_MAX) return INT32_MAX;
            return static_cast<int32_t>(integer);
        }
    }
};

// A setting written "--name VALUE" (or a switch, "--name") after its operation or after the
// files.
struct OptionSpec {
    const char* name;                   // with its dashes, e.g. "--tile"
    const char* meaning;                // for help
    std::optional<ArgSpec> value = {};  // what VALUE may be; none for a switch
    Value defaultValue = {};            // a switch not given is 0, given 1
    // Python, for a switch: the parameter it is, with the enum of its two values (off first),
    // or else the function of its own that has it on (python.function below has it off).
    std::optional<ArgSpec> pythonSwitch = {};
    const char* pythonFunction = nullptr;
    const char* pythonText = "";  // what that function's docstring says beside the row's texts
};

// What a step was given: its positional values (of the form written), then each option's
// value in the order of the operation's options.
struct Arguments {
    std::vector<Value> values;
    bool alternative = false;  // the values follow Operation::alternative
    std::vector<Value> options;
    std::vector<bool> optionGiven;
};

// What a step works with besides its picture and arguments.
struct StepContext {
    // How many threads each operation may use.
    Threads threads;
    // The generator the noise operations draw from; none makes them draw from rand().
    Random* random = nullptr;
    // Sample mode chosen by sample-mode; the operations that sample give it to the picture
    // before they read it, since operations that build a new picture return it in Nearest mode.
    int32_t sampleMode = Nearest;
    // Remarks on a step that did what it was asked but perhaps not what was meant; the tool
    // prints them unless --quiet.
    std::vector<std::string> notes;
};

// A picture's size, or a bound on it.
struct Size {
    int64_t width = 0;
    int64_t height = 0;
    bool bound = false;  // the result is at most this large in each direction
};

// What an operation does with the picture it is given.
enum class Makes {
    InPlace,     // rewrites the picture's pixels, keeping its size
    NewPicture,  // builds a new picture, the one it is given left as it was; or, where that
                 // one is already what it asks (resize to its own size), makes nothing
    Nothing,     // changes the chain's settings alone (sample-mode)
};

// How a result pixel's value depends on things besides the source pixels around it: what a
// caller that cuts the picture into tiles must know.
enum class Order {
    None,                 // nothing else: any region may be computed on its own
    Draws,                // random draws, taken pixel by pixel in column order
    CarriedError,         // an error carried along each row from the pixels before it
    RewrittenNeighbours,  // neighbours already rewritten, visited column by column
};

// Operation::keepsAlpha of an operation whose result's alpha is one value for every pixel.
inline bool losesAlpha(const Arguments&) { return false; }

// A region computed on its own needs the whole picture.
constexpr int32_t kWholePicture = -1;

// How a piece of an operation's result is computed on its own (tesselane/ops/region.h): the
// rule its pixels follow, which names the source rectangle a piece reads and how it is placed.
enum class Pieces {
    WholePicture,    // a result pixel may read any source pixel: the whole picture is needed
    Point,           // each pixel from the same pixel alone
    Noise,           // noise's draws, pixel by pixel in column order, reached by jumping
    PosterizeNoise,  // the same draws, posterising
    OrderedDither,   // the dither matrix placed by the pixel's position
    Patchwork,       // the tiles placed by position and the whole picture's width
    Edges,           // the 8 neighbours, the whole picture's frame black
    Crop,            // the source moved by the region's corner
    Flip,            // the rows mirrored
    Flop,            // the columns mirrored
    SampleMode,      // nothing read: the sample mode of the steps after it
    Convolve,        // strips of columns in order, reading the new values left of them
    Diffusion,       // strips of rows in order, carrying the error down
    Scale,           // samples at scaled positions in the chain's sample mode
    Resize,          // the filter's weights (--filter sample: as Scale)
};

// A row of the registry, written with its fields named:
//   {.name = "rotate", .args = {...}, .summary = "...", .alpha = "...", .example = "...",
//    .run = runRotate, .makes = Makes::NewPicture, ...}
// Every row gives name, summary, alpha, example and run; the other fields have defaults and
// are named only where a row needs them.
struct Operation {
    const char* name;
    std::vector<ArgSpec> args = {};  // positional, in order
    // A second way to write the arguments, tried when the first argument does not read as
    // args' first (crop: WxH+X+Y, or X Y W H).
    std::vector<ArgSpec> alternative = {};
    const char* summary;       // one line for the list of operations
    const char* details = "";  // more sentences for the operation's own help
    const char* alpha;         // what happens to alpha
    const char* example;       // a command line, without "tesselane " and the files
    // Applies the operation to image, with the context's threads, generator and sample mode:
    // in place, or a new picture stored in result. False, filling *failure, when it cannot
    // apply to this picture; image is then as it was. Calls the library's try-variants, so it
    // never ends the process.
    bool (*run)(Image& image, const Arguments& arguments, StepContext& context,
                std::unique_ptr<Image>& result, Failure* failure);
    // Whether the result's alpha means something when the picture's did (Image::hasAlpha); none
    // keeps it so. An operation that sets alpha to one value (255, 0) leaves nothing to show:
    // losesAlpha.
    bool (*keepsAlpha)(const Arguments& arguments) = nullptr;
    std::vector<OptionSpec> options = {};
    // The size of the result for a picture of size in, or a bound on it; none keeps the size.
    Size (*resultSize)(const Size& in, const Arguments& arguments) = nullptr;

    // Properties every front end and the tiling read.
    Makes makes = Makes::InPlace;
    bool threads = false;  // splits its work over the context's threads, the same bytes for each
    Order order = Order::None;
    // How far from a result pixel the source pixels it reads lie, in pixels (0: that pixel
    // alone), around the same position or, with mapsPositions, around the position the result
    // pixel maps to; kWholePicture when a result pixel may depend on any source pixel.
    int32_t reach = 0;
    bool mapsPositions = false;      // result pixel (x, y) reads the source elsewhere (crop, flop)
    bool dependsOnPosition = false;  // the rule itself changes with (x, y) (tiles, dither matrix)
    // The result's orientation and resolution are the operation's own (auto-orient), not the
    // source's.
    bool orients = false;
    // Given a Threads whose rows is set, the operation makes a new picture and computes its
    // rows in bands from the bottom up, reporting each (tesselane/support/parallel.h): the tool
    // then writes a BMP's rows while the others are made. Never with orients.
    bool rowsInBands = false;
    // How a piece of the result is computed on its own, and for a WholePicture one why
    // ("the border trimmed depends on every pixel of the picture"). An operation that says
    // nothing needs the whole picture.
    Pieces pieces = Pieces::WholePicture;
    const char* wholeReason = "a result pixel may read any source pixel";

    // Python: the function, named in snake case after the library function (none: no Python
    // function), and what its docstring says beside the row's texts.
    const char* python = nullptr;
    const char* pythonText = "";
};

// Whether what operation makes of picture (the result, or picture itself in place) has alpha
// that means something: picture's does and the row keeps it.
inline bool resultHasAlpha(const Operation& operation, const Arguments& arguments,
                           const Image& picture) {
    return picture.hasAlpha() &&
           (operation.keepsAlpha == nullptr || operation.keepsAlpha(arguments));
}

// What operation makes of source takes from it, as every front end carries it: whether alpha
// means something (resultHasAlpha) and, for a new picture, the file's metadata and resolution
// unless the operation set them (orients). result may be source itself (in place).
inline void carryFileValues(const Operation& operation, const Arguments& arguments,
                            const Image& source, Image& result) {
    const bool alpha = resultHasAlpha(operation, arguments, source);
    if (&result != &source && !operation.orients) {
        result.metadata = source.metadata;
        result.bitmap.xPixelsPerMeter = source.bitmap.xPixelsPerMeter;
        result.bitmap.yPixelsPerMeter = source.bitmap.yPixelsPerMeter;
    }
    result.bitmap.bitDepth = alpha ? 32 : 24;
}

// The argument for a parameter of type T: the context's threads for a Threads, else the value
// at index in the field T takes.
template <typename T>
T argument(const StepContext& context, const std::vector<Value>& values, size_t index) {
    if constexpr (std::is_same_v<T, Threads>) {
        return context.threads;
    } else {
        return values[index].as<T>();
    }
}

// Calls apply(image, values[0], values[1], ...), each value in the field its parameter takes.
template <typename... Parameters, size_t... index>
void applyInPlace(void (*apply)(Image&, Parameters...), Image& image, StepContext& context,
                  const std::vector<Value>& values, std::index_sequence<index...>) {
    apply(image, argument<Parameters>(context, values, index)...);
}

template <typename... Parameters>
void applyInPlace(void (*apply)(Image&, Parameters...), Image& image, StepContext& context,
                  const std::vector<Value>& values) {
    applyInPlace(apply, image, context, values, std::index_sequence_for<Parameters...>{});
}

// The run function of a library operation that works in place, allocates nothing and has a
// defined result for every argument value, so there is nothing to refuse: runInPlace<posterize>.
template <auto apply>
bool runInPlace(Image& image, const Arguments& arguments, StepContext& context,
                std::unique_ptr<Image>&, Failure*) {
    applyInPlace(apply, image, context, arguments.values);
    return true;
}

}  // namespace tesselane::ops
