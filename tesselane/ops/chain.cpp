/*
 * Turns command-line words into a Chain of operation steps with their arguments and options and
 * the run-wide settings, then plans sizes and runs the steps on a picture. parseChain walks the
 * words once and hands each word to readChainSetting, readOperationOption or readOperation, which
 * move the shared index past any values they consume. An option attaches to the latest step that
 * takes it, so it must come after its operation. applySteps checks every planned size against
 * limitPixels before any work, then runs the steps in order, replacing the picture whenever a step
 * returns a new one.
 */
#include "tesselane/ops/chain.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iterator>

#include "tesselane/ops/describe.h"
#include "tesselane/ops/geometry_args.h"
#include "tesselane/ops/registry.h"

namespace tesselane::ops {
namespace {

using Clock = std::chrono::steady_clock;

// Every refusal here is of kind Refused. Callers return fail's result as their own.
bool refuse(Failure* failure, const std::string& reason) {
    return fail(failure, Failure::Kind::Refused, reason.c_str());
}

bool parseInteger(const std::string& text, int64_t& value) {
    // Leading whitespace is refused, since strtoll would otherwise skip it. errno catches
    // overflow, and end must reach the terminator. So "-7" gives -7, while "12x", "" and
    // "99999999999999999999" all fail.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    value = parsed;
    return true;
}

// A number as strtod reads one (a percentage too when percent is set): finite unless any is
// set.
bool parseReal(const std::string& text, bool percent, bool any, double& value) {
    // A trailing % counts only when percent is set, and the value is then divided by 100, so "50%"
    // gives 0.5. With any set, "inf" and "nan" pass. A lone "%" leaves an empty number and fails.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    std::string number = text;
    const bool isPercent = percent && number.back() == '%';
    if (isPercent) number.pop_back();
    char* end = nullptr;
    const double parsed = std::strtod(number.c_str(), &end);
    if (number.empty() || *end != '\0' || !(any || std::isfinite(parsed))) return false;
    value = isPercent ? parsed / 100.0 : parsed;
    return any || std::isfinite(value);
}

bool inRange(const ArgSpec& spec, double value) {
    // aboveMinimum makes the minimum exclusive. The negated comparisons make NaN fail here,
    // because every comparison with it is false.
    if (spec.aboveMinimum ? !(value > spec.realMinimum) : !(value >= spec.realMinimum)) {
        return false;
    }
    return value <= spec.realMaximum;
}

bool parseValue(const ArgSpec& spec, const std::string& text, Value& value, Checking checking,
                Failure* failure) {
    // Named words are tried before any number and set both integer and real, so a word wins even
    // when it would also parse as a number.
    for (const NamedValue& word : spec.words) {
        if (text == word.name) {
            value.integer = word.value;
            value.real = word.value;
            return true;
        }
    }
    // With Ranges off, integers skip their minimum and maximum and reals may be infinite or NaN.
    // Size and Region always go through parseGeometry and report its own reason. failure may be
    // null, as it is for readOperation's probe.
    const bool ranges = checking == Checking::Ranges;
    bool ok = false;
    switch (spec.kind) {
        case ArgKind::Integer: {
            int64_t parsed = 0;
            ok = parseInteger(text, parsed) &&
                 (!ranges || (parsed >= spec.minimum && parsed <= spec.maximum));
            value.integer = ok ? parsed : 0;
            value.real = static_cast<double>(value.integer);
            break;
        }
        case ArgKind::Real:
        case ArgKind::Factor:
            ok = parseReal(text, spec.kind == ArgKind::Factor, !ranges, value.real) &&
                 (!ranges || inRange(spec, value.real));
            break;
        case ArgKind::Size:
        case ArgKind::Region: {
            Failure geometry;
            ok = parseGeometry(text, spec.kind, value.geometry, &geometry);
            if (!ok) refuse(failure, text + ": " + spec.name + " " + geometry.reason);
            return ok;
        }
    }
    // Integer and real failures, whether from the text or the range, share one message that names
    // the argument and describes its allowed choices.
    if (!ok) refuse(failure, text + ": " + spec.name + " must be " + describeChoices(spec));
    return ok;
}

// The index of the option of that name in operation's options, or -1.
int optionIndex(const Operation& operation, const std::string& name) {
    for (size_t i = 0; i < operation.options.size(); ++i) {
        if (name == operation.options[i].name) return static_cast<int>(i);
    }
    return -1;
}

// The operations that take the option, by name: "patchwork", "patchwork and dither-diffusion".
std::string operationsTaking(const std::string& option) {
    // Joins the names with commas and an "and" before the last: three names a, b, c give "a, b and
    // c". A single name stands alone, and none gives an empty string.
    std::vector<std::string> names;
    for (const Operation* operation : allOperations()) {
        if (optionIndex(*operation, option) >= 0) names.push_back(operation->name);
    }
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
        text += names[i];
    }
    return text;
}

bool applySeed(Chain& chain, const std::string& value, Failure* failure) {
    int64_t seed = 0;
    // "random" sets randomSeed and leaves seed as it was. Otherwise any value from 0 to 4294967295
    // is stored.
    if (value == "random") {
        chain.randomSeed = true;
        return true;
    }
    if (!parseWholeNumber(value, 0, UINT32_MAX, seed)) {
        return refuse(failure, "needs a whole number 0..4294967295 or random");
    }
    chain.seed = static_cast<uint32_t>(seed);
    return true;
}

bool applyLimit(Chain& chain, const std::string& value, Failure* failure) {
    int64_t limit = 0;
    // "none" stores INT32_MAX, the same as the largest number accepted.
    if (value == "none") {
        chain.limitPixels = INT32_MAX;
        return true;
    }
    if (!parseWholeNumber(value, 1, INT32_MAX, limit)) {
        return refuse(failure, "needs a number of pixels 1..2147483647 or none");
    }
    chain.limitPixels = limit;
    return true;
}

std::string sizeText(const Size& size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// Each side is checked alone as well as the area. Against 268435456, a 20000 x 20000 picture
// exceeds it on its area of 400000000.
bool exceeds(const Size& size, int64_t limit) {
    return size.width > limit || size.height > limit || size.width * size.height > limit;
}

std::string tooLarge(const Size& size, int64_t limit) {
    // A bound size is reported with "up to".
    return "the picture would be " + std::string(size.bound ? "up to " : "") + sizeText(size) +
           ", more than the limit of " + std::to_string(limit) +
           " pixels (--limit-pixels N to change it)";
}

// The size after step for a picture of size in.
Size sizeAfter(const Step& step, const Size& in) {
    // An operation without resultSize keeps the size it is given.
    const auto resultSize = step.operation->resultSize;
    return resultSize != nullptr ? resultSize(in, step.arguments) : in;
}

}  // namespace

const std::vector<ChainSetting>& chainSettings() {
    // Built once, on first use, as a function-local static. The pointers that findChainSetting
    // returns stay valid for the whole run.
    static const std::vector<ChainSetting> settings = {
        {"--seed", "N|random",
         "seed the random generator with N before each file, so noise can be repeated; random "
         "draws a seed for the run (shown with --verbose). Without --seed every run draws the "
         "same noise, as one seeded with 1",
         "random", applySeed},
        {"--limit-pixels", "N|none",
         "refuse, before the work, to read or make a picture of more than N pixels (default "
         "268435456: 16384 x 16384, 1 GiB in memory). Reading counts the full-size buffers a "
         "decoder needs beside the picture (a progressive JPEG's coefficients, a lossless "
         "WebP's ARGB image) as pixels of 4 bytes too, past their first 16 MiB: by default a "
         "decode holds at most 1 GiB and 16 MiB, codec included; none allows the library's "
         "own limit, 2147483647",
         "none", applyLimit},
    };
    return settings;
}

const ChainSetting* findChainSetting(const std::string& name) {
    // Exact match on the whole word; null when no setting has that name.
    for (const ChainSetting& setting : chainSettings()) {
        if (name == setting.name) return &setting;
    }
    return nullptr;
}

bool parseWholeNumber(const std::string& text, int64_t low, int64_t high, int64_t& value) {
    return parseInteger(text, value) && value >= low && value <= high;
}

bool isOption(const std::string& word) { return word.size() > 1 && word[0] == '-'; }

bool readOperation(const std::vector<std::string>& words, size_t& i, Chain& chain, Failure* failure,
                   Checking checking) {
    // Used only for words that findOperation recognises, so an unknown name here comes from a
    // direct caller.
    const Operation* operation = findOperation(words[i]);
    if (operation == nullptr) return refuse(failure, words[i] + ": unknown operation");
    Step step{operation, {}, words[i]};
    const std::string name = operation->name;
    const std::vector<ArgSpec>* form = &operation->args;
    // The alternative form is chosen when the next word does not parse as the regular form's first
    // argument, using the same checking. A word that does parse keeps the regular form.
    if (!operation->alternative.empty() && i + 1 < words.size()) {
        Value probe;
        if (!parseValue(operation->args[0], words[i + 1], probe, checking, nullptr)) {
            form = &operation->alternative;
            step.arguments.alternative = true;
        }
    }
    // Each argument consumes exactly one word. step.text collects the words so that later size and
    // run messages can quote the step as written.
    for (const ArgSpec& spec : *form) {
        ++i;
        if (i >= words.size()) return refuse(failure, name + ": needs " + spec.name);
        Value value;
        Failure reason;
        if (!parseValue(spec, words[i], value, checking, &reason)) {
            // Neither form fits: the reason of the form the text looks most like.
            const bool geometryLike = words[i].find_first_of("xX") != std::string::npos;
            if (step.arguments.alternative && &spec == &form->front()) {
                if (geometryLike) {
                    parseValue(operation->args[0], words[i], value, checking, &reason);
                } else {
                    reason.reason += ", or " + describeChoices(operation->args[0]);
                }
            }
            return refuse(failure, name + " " + reason.reason);
        }
        step.arguments.values.push_back(value);
        step.text += " " + words[i];
    }
    // Options start at their defaults and are marked not given, so a repeat can be told apart from
    // a first use.
    for (const OptionSpec& option : operation->options) {
        step.arguments.options.push_back(option.defaultValue);
        step.arguments.optionGiven.push_back(false);
    }
    chain.steps.push_back(std::move(step));
    return true;
}

bool readOperationOption(const std::vector<std::string>& words, size_t& i, Chain& chain,
                         Failure* failure, Checking checking) {
    const std::string& word = words[i];
    // Searches from the last step back, so an option that several operations take goes to the
    // nearest one before it. A flag option stores 1 in both integer and real.
    for (auto step = chain.steps.rbegin(); step != chain.steps.rend(); ++step) {
        const int index = optionIndex(*step->operation, word);
        if (index < 0) continue;
        const OptionSpec& option = step->operation->options[static_cast<size_t>(index)];
        Arguments& arguments = step->arguments;
        if (arguments.optionGiven[static_cast<size_t>(index)]) {
            return refuse(failure, word + ": given twice for " + step->operation->name);
        }
        Value& value = arguments.options[static_cast<size_t>(index)];
        if (option.value) {
            if (i + 1 >= words.size()) {
                return refuse(failure, word + ": needs " + option.value->name);
            }
            Failure reason;
            if (!parseValue(*option.value, words[++i], value, checking, &reason)) {
                return refuse(failure, word + " " + reason.reason);
            }
        } else {
            value.integer = 1;
            value.real = 1;
        }
        arguments.optionGiven[static_cast<size_t>(index)] = true;
        step->text += " " + word + (option.value ? " " + words[i] : "");
        return true;
    }
    // No step on the line so far takes the option. The message says whether it is unknown, placed
    // before an operation further on that takes it, or taken only by operations absent from the
    // line.
    const std::string owners = operationsTaking(word);
    if (owners.empty()) return refuse(failure, word + ": unknown option (see tesselane --help)");
    const bool comesLater = std::any_of(words.begin() + static_cast<std::ptrdiff_t>(i), words.end(),
                                        [&](const std::string& later) {
                                            const Operation* operation = findOperation(later);
                                            return operation && optionIndex(*operation, word) >= 0;
                                        });
    if (comesLater) {
        return refuse(failure, word + ": comes before " + owners +
                                   ", which takes it; write it after the "
                                   "operation");
    }
    return refuse(failure, word + ": belongs to " + owners + ", which is not on the command line");
}

bool readChainSetting(const std::vector<std::string>& words, size_t& i, Chain& chain,
                      std::vector<std::string>& given, Failure* failure) {
    const std::string& word = words[i];
    const ChainSetting* setting = findChainSetting(word);
    if (setting == nullptr)
        return refuse(failure, word + ": unknown option (see tesselane --help)");
    // Each setting may appear once; given records the ones seen in this parse.
    if (std::find(given.begin(), given.end(), word) != given.end()) {
        return refuse(failure, word + ": given twice");
    }
    given.push_back(word);
    Failure reason;
    // With no value left, the setting is applied to a throwaway chain with an empty value, so that
    // its own refusal says what is expected. For --seed that is "needs a whole number
    // 0..4294967295 or random".
    if (i + 1 >= words.size()) {
        // What an empty value is refused with says what the value may be.
        Chain scratch;
        setting->apply(scratch, "", &reason);
        return refuse(failure, word + ": " + reason.reason);
    }
    if (!setting->apply(chain, words[++i], &reason)) {
        return refuse(failure, word + ": " + reason.reason);
    }
    return true;
}

bool parseChain(const std::vector<std::string>& words, Chain& chain, Failure* failure,
                Checking checking) {
    std::vector<std::string> given;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        bool read = false;
        // Settings are matched before options because they also begin with '-'. A word that is
        // none of the three is an unknown operation while no step exists yet, and an unexpected
        // argument after one, such as a surplus value. The readers move i past the words they use,
        // and the loop's ++i then steps to the next word.
        if (findChainSetting(word) != nullptr) {
            read = readChainSetting(words, i, chain, given, failure);
        } else if (isOption(word)) {
            read = readOperationOption(words, i, chain, failure, checking);
        } else if (findOperation(word) != nullptr) {
            read = readOperation(words, i, chain, failure, checking);
        } else {
            return refuse(failure,
                          word + (chain.steps.empty() ? ": unknown operation (see tesselane --help)"
                                                      : ": unexpected argument"));
        }
        if (!read) return false;
    }
    if (chain.steps.empty()) return refuse(failure, "no operation given (see tesselane --help)");
    return true;
}

bool plannedSize(const Chain& chain, Size size, Size& last, Failure* failure) {
    // The input size and then each step's size are checked in order. The walk stops at the first
    // bound size, and last receives the size where it stopped.
    if (exceeds(size, chain.limitPixels)) return refuse(failure, tooLarge(size, chain.limitPixels));
    for (const Step& step : chain.steps) {
        size = sizeAfter(step, size);
        if (exceeds(size, chain.limitPixels)) {
            return refuse(failure, step.text + ": " + tooLarge(size, chain.limitPixels));
        }
        if (size.bound) break;
    }
    last = size;
    return true;
}

bool applySteps(const Chain& chain, std::unique_ptr<Image>& picture, StepContext& context,
                Failure* failure, const StepDone& done) {
    Size size{picture->width, picture->height};
    Size last;
    // Planning first means a chain that would exceed the limit at a late step fails before any
    // work. Each step is also checked again against the actual size it receives.
    if (!plannedSize(chain, size, last, failure)) return false;
    for (const Step& step : chain.steps) {
        const Size next = sizeAfter(step, size);
        if (exceeds(next, chain.limitPixels)) {
            return refuse(failure, step.text + ": " + tooLarge(next, chain.limitPixels));
        }
        const auto start = Clock::now();
        std::unique_ptr<Image> result;
        Failure reason;
        // The step's own kind and error code are kept while the operation name is added to the
        // message; refuse alone would leave the kind Refused.
        if (!step.operation->run(*picture, step.arguments, context, result, &reason)) {
            if (failure != nullptr) {
                const Failure::Kind kind = reason.kind;
                const int error = reason.error;
                refuse(failure, std::string(step.operation->name) + ": " + reason.reason);
                failure->kind = kind;
                failure->error = error;
            }
            return false;
        }
        // What the file said of the picture stays with what is made of it.
        carryFileValues(*step.operation, step.arguments, *picture, result ? *result : *picture);
        if (result) picture = std::move(result);
        size = Size{picture->width, picture->height};
        // done receives the step's time in seconds, measured on a steady clock. context.notes is
        // cleared after each step, so the notes from one step do not reach the next.
        if (done) done(step, std::chrono::duration<double>(Clock::now() - start).count());
        context.notes.clear();
    }
    return true;
}

}  // namespace tesselane::ops
