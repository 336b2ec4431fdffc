#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tesselane/image/image.h"

namespace tesselane::tool {

enum class ArgKind { Real, Integer };

// A word accepted in place of a number, such as "bilinear" for 1.
struct NamedValue {
    const char* name;
    int32_t value;
};

struct ArgSpec {
    const char* name;  // as --help shows it, e.g. "FACTOR"
    ArgKind kind;
    std::vector<NamedValue> words = {};
    // Inclusive range an Integer must lie in; Reals accept anything strtod reads.
    int32_t minimum = INT32_MIN;
    int32_t maximum = INT32_MAX;
};

// A parsed argument: Integer arguments fill both fields, Real arguments only real.
struct Value {
    double real = 0;
    int32_t integer = 0;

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

// What travels along a chain of operations.
struct ChainState {
    std::unique_ptr<Image> image;
    // How many threads each operation may use.
    Threads threads;
    // Sample mode chosen on the command line; the operations that sample give it to the
    // picture before they read it, since operations that build a new picture return it in
    // Nearest mode.
    int32_t sampleMode = Nearest;
};

// A setting written "--name VALUE" after its operation (or after the files).
struct OptionSpec {
    const char* name;  // with its dashes, e.g. "--tile"
    ArgSpec value;     // what VALUE may be, read as a positional argument is
    Value defaultValue;
};

// A row of the tool's table of operations, written with its fields named:
//   {.name = "rotate", .args = {...}, .summary = "...", .run = runRotate}
// Every row gives name, summary and run; the fields after run have defaults and are named
// only where a row needs them.
struct Operation {
    const char* name;
    std::vector<ArgSpec> args = {};  // positional, in order
    const char* summary;             // one line for --help
    // Applies the operation. False, with a reason in *why, when it cannot apply to this
    // picture: the tool checks what would make the library end the process.
    bool (*run)(ChainState& state, const std::vector<Value>& values, std::string* why);
    // Its value follows the positional ones in run's values.
    std::optional<OptionSpec> option = std::nullopt;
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

// The run function of a library operation that works in place and has a defined result for
// every argument value, so there is nothing to refuse: runInPlace<posterize>.
template <auto apply>
bool runInPlace(ChainState& state, const std::vector<Value>& values, std::string*) {
    applyInPlace(apply, state, values);
    return true;
}

// The operations of each part of the library, each list defined beside its part's tests.
const std::vector<Operation>& coreOperations();
const std::vector<Operation>& toneOperations();
const std::vector<Operation>& filterOperations();
const std::vector<Operation>& geometryOperations();

// Every operation, in the order --help lists them.
std::vector<const Operation*> allOperations();

}  // namespace tesselane::tool
