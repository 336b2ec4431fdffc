#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tesselane/core/image.h"

namespace tesselane::tool {

enum class ArgKind {
    Real,     // a finite number within the ArgSpec's real range
    Integer,  // a whole number within the ArgSpec's range, or one of its words
    Factor,   // a Real, or a percentage such as 50% (0.5)
    Size,     // a size as ImageMagick's -resize takes it: 50%, WxH, WxH!, Wx, xH, WxH>, WxH<
    Region,   // a region as ImageMagick's -crop takes it: WxH+X+Y (offsets may be negative)
};

// A word accepted in place of a number, such as "bilinear" for 1.
struct NamedValue {
    const char* name;
    int32_t value;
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
};

// A parsed argument: Integer arguments fill integer and real, Real and Factor only real, Size
// and Region only geometry.
struct Value {
    double real = 0;
    int32_t integer = 0;
    Geometry geometry = {};

    // The field a parameter of type T takes: real for double, integer for int32_t.
    template <typename T>
    T as() const {
        static_assert(std::is_same_v<T, double> || std::is_same_v<T, int32_t>);
        if constexpr (std::is_same_v<T, double>) {
            return real;
        } else {
            return integer;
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
};

// What a step was given: its positional values (of the form written), then each option's
// value in the order of the operation's options.
struct Arguments {
    std::vector<Value> values;
    bool alternative = false;  // the values follow Operation::alternative
    std::vector<Value> options;
    std::vector<bool> optionGiven;
};

// What travels along a chain of operations.
struct ChainState {
    std::unique_ptr<Image> image;
    // How many threads each operation may use.
    Threads threads;
    // Sample mode chosen on the command line; the operations that sample give it to the
    // picture before they read it, since operations that build a new picture return it in
    // Nearest mode.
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

// A row of the tool's table of operations, written with its fields named:
//   {.name = "rotate", .args = {...}, .summary = "...", .alpha = "...", .example = "...",
//    .run = runRotate}
// Every row gives name, summary, alpha, example and run; the other fields have defaults and
// are named only where a row needs them. Help, the manual page and the shell completion are
// all made from these rows.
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
    // Applies the operation. False, with a reason in *failure, when it cannot apply to this
    // picture: the tool checks what would make the library end the process.
    bool (*run)(ChainState& state, const Arguments& arguments, Failure* failure);
    std::vector<OptionSpec> options = {};
    // The size of the result for a picture of size in, or a bound on it; none keeps the size.
    Size (*resultSize)(const Size& in, const Arguments& arguments) = nullptr;
};

// The argument for a parameter of type T: the chain's threads for a (trailing) Threads, else
// the value at index in the field T takes.
template <typename T>
T argument(const ChainState& state, const std::vector<Value>& values, size_t index) {
    if constexpr (std::is_same_v<T, Threads>) {
        return state.threads;
    } else {
        return values[index].as<T>();
    }
}

// Calls apply(image, values[0], values[1], ...), each value in the field its parameter takes.
template <typename... Parameters, size_t... index>
void applyInPlace(void (*apply)(Image&, Parameters...), ChainState& state,
                  const std::vector<Value>& values, std::index_sequence<index...>) {
    apply(*state.image, argument<Parameters>(state, values, index)...);
}

template <typename... Parameters>
void applyInPlace(void (*apply)(Image&, Parameters...), ChainState& state,
                  const std::vector<Value>& values) {
    applyInPlace(apply, state, values, std::index_sequence_for<Parameters...>{});
}

// The run function of a library operation that works in place, allocates nothing and has a
// defined result for every argument value, so there is nothing to refuse: runInPlace<posterize>.
template <auto apply>
bool runInPlace(ChainState& state, const Arguments& arguments, Failure*) {
    applyInPlace(apply, state, arguments.values);
    return true;
}

// The operations of each part of the library, each list defined beside its part's tests.
const std::vector<Operation>& coreOperations();
const std::vector<Operation>& toneOperations();
const std::vector<Operation>& filterOperations();
const std::vector<Operation>& geometryOperations();

// Every operation, in the order help lists them.
std::vector<const Operation*> allOperations();

// The operation of that name, or null.
const Operation* findOperation(const std::string& name);

}  // namespace tesselane::tool
