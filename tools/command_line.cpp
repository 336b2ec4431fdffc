#include "tools/command_line.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "tools/geometry_args.h"

namespace tesselane::tool {
namespace {

bool parseInteger(const std::string& text, int64_t& value) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    value = parsed;
    return true;
}

// A finite number, written as strtod reads one (a percentage too when percent is set).
bool parseReal(const std::string& text, bool percent, double& value) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    std::string number = text;
    const bool isPercent = percent && number.back() == '%';
    if (isPercent) number.pop_back();
    char* end = nullptr;
    const double parsed = std::strtod(number.c_str(), &end);
    if (number.empty() || *end != '\0' || !std::isfinite(parsed)) return false;
    value = isPercent ? parsed / 100.0 : parsed;
    return std::isfinite(value);
}

std::string realText(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

bool inRange(const ArgSpec& spec, double value) {
    if (spec.aboveMinimum ? !(value > spec.realMinimum) : !(value >= spec.realMinimum)) {
        return false;
    }
    return value <= spec.realMaximum;
}

bool parseValue(const ArgSpec& spec, const std::string& text, Value& value, std::string* why) {
    for (const NamedValue& word : spec.words) {
        if (text == word.name) {
            value.integer = word.value;
            value.real = word.value;
            return true;
        }
    }
    bool ok = false;
    std::string reason;
    switch (spec.kind) {
        case ArgKind::Integer: {
            int64_t parsed = 0;
            ok = parseInteger(text, parsed) && parsed >= spec.minimum && parsed <= spec.maximum;
            value.integer = static_cast<int32_t>(ok ? parsed : 0);
            value.real = static_cast<double>(value.integer);
            break;
        }
        case ArgKind::Real:
        case ArgKind::Factor:
            ok = parseReal(text, spec.kind == ArgKind::Factor, value.real) &&
                 inRange(spec, value.real);
            break;
        case ArgKind::Size:
        case ArgKind::Region:
            ok = parseGeometry(text, spec.kind, value.geometry, &reason);
            if (!ok) *why = text + ": " + spec.name + " " + reason;
            return ok;
    }
    if (!ok) *why = text + ": " + spec.name + " must be " + describeChoices(spec);
    return ok;
}

bool isOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

const GlobalOption* findGlobalOption(const std::string& arg) {
    for (const GlobalOption& option : globalOptions()) {
        if (arg == option.name || (option.alias != nullptr && arg == option.alias)) {
            return &option;
        }
    }
    return nullptr;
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

bool given(const Plan& plan, const char* name) {
    return std::find(plan.given.begin(), plan.given.end(), name) != plan.given.end();
}

bool parseWhole(const std::string& value, int64_t low, int64_t high, int64_t& out) {
    return parseInteger(value, out) && out >= low && out <= high;
}

bool applySeed(Plan& plan, const std::string& value, std::string* why) {
    int64_t seed = 0;
    if (value == "random") {
        plan.randomSeed = true;
        return true;
    }
    if (!parseWhole(value, 0, UINT32_MAX, seed)) {
        *why = "needs a whole number 0..4294967295 or random";
        return false;
    }
    plan.seed = static_cast<unsigned>(seed);
    return true;
}

bool applyOutDir(Plan& plan, const std::string& value, std::string* why) {
    if (value.empty()) {
        *why = "needs a folder";
        return false;
    }
    plan.outDir = value;
    return true;
}

bool applyJobs(Plan& plan, const std::string& value, std::string* why) {
    int64_t jobs = 0;
    if (!parseWhole(value, 1, 1024, jobs)) {
        *why = "needs a number of files at once, 1..1024";
        return false;
    }
    plan.jobs = static_cast<unsigned>(jobs);
    return true;
}

bool applyLimit(Plan& plan, const std::string& value, std::string* why) {
    int64_t limit = 0;
    if (value == "none") {
        plan.limitPixels = INT32_MAX;
        return true;
    }
    if (!parseWhole(value, 1, INT32_MAX, limit)) {
        *why = "needs a number of pixels 1..2147483647 or none";
        return false;
    }
    plan.limitPixels = limit;
    return true;
}

bool applyThreads(Plan& plan, const std::string& value, std::string* why) {
    int64_t threads = 0;
    if (!parseWhole(value, 1, 1024, threads)) {
        *why = "needs a number of threads, 1..1024";
        return false;
    }
    plan.threads = static_cast<int32_t>(threads);
    return true;
}

bool applyQuality(Plan& plan, const std::string& value, std::string* why) {
    int64_t quality = 0;
    if (!parseWhole(value, 1, 100, quality)) {
        *why = "needs a whole number 1..100";
        return false;
    }
    plan.quality = static_cast<int>(quality);
    return true;
}

bool applyVerbosity(Plan& plan, Verbosity verbosity, std::string* why) {
    if (plan.verbosity != Verbosity::Normal) {
        *why = plan.verbosity == Verbosity::Verbose ? "cannot go with --verbose"
                                                    : "cannot go with --quiet";
        return false;
    }
    plan.verbosity = verbosity;
    return true;
}

}  // namespace

const std::vector<GlobalOption>& globalOptions() {
    static const std::vector<GlobalOption> options = {
        {"--seed", nullptr, "N|random",
         "seed the random generator with N before each file, so noise can be repeated; random "
         "draws a seed for the run (shown with --verbose). Without --seed every run draws the "
         "same noise, as one seeded with 1",
         "random", applySeed},
        {"--out-dir", nullptr, "FOLDER",
         "batch mode: every file is an input, written to FOLDER under its own name (FOLDER is "
         "made if missing)",
         "FOLDER", applyOutDir},
        {"--jobs", "-j", "N", "with --out-dir, work on up to N files at once (1..1024)", "",
         applyJobs},
        {"--threads", nullptr, "N",
         "threads for each file (default: the machine's cores, shared between the files at "
         "once)",
         "", applyThreads},
        {"--limit-pixels", nullptr, "N|none",
         "refuse, before the work, to read or make a picture of more than N pixels (default "
         "268435456: 16384 x 16384, 1 GiB in memory); none allows the library's own limit, "
         "2147483647",
         "none", applyLimit},
        {"--quality", nullptr, "N", "JPEG and lossy WebP quality, 1..100 (default 90)", "",
         applyQuality},
        {"--alpha", nullptr, nullptr, "keep alpha in PNG and WebP outputs", "",
         [](Plan& plan, const std::string&, std::string*) {
             plan.keepAlpha = true;
             return true;
         }},
        {"--verbose", "-v", nullptr,
         "print each step with the picture's size and the time it took on standard error", "",
         [](Plan& plan, const std::string&, std::string* why) {
             return applyVerbosity(plan, Verbosity::Verbose, why);
         }},
        {"--quiet", "-q", nullptr, "print nothing but errors", "",
         [](Plan& plan, const std::string&, std::string* why) {
             return applyVerbosity(plan, Verbosity::Quiet, why);
         }},
        {"--help", "-h", nullptr,
         "show this text; with an operation (tesselane OPERATION --help, or tesselane help "
         "OPERATION) that operation's",
         "",
         [](Plan& plan, const std::string&, std::string*) {
             plan.help = true;
             return true;
         }},
        {"--version", nullptr, nullptr, "show the version", "",
         [](Plan& plan, const std::string&, std::string*) {
             plan.version = true;
             return true;
         }},
    };
    return options;
}

std::string wordText(const NamedValue& word) {
    const std::string number = std::to_string(word.value);
    return word.name == number ? number : std::string(word.name) + " (" + number + ")";
}

std::string describeChoices(const ArgSpec& spec) {
    std::string words;
    for (size_t i = 0; i < spec.words.size(); ++i) {
        if (i > 0) words += ", ";
        words += wordText(spec.words[i]);
    }
    switch (spec.kind) {
        case ArgKind::Integer: {
            const std::string range =
                std::to_string(spec.minimum) + ".." + std::to_string(spec.maximum);
            if (words.empty()) return "a whole number " + range;
            if (spec.minimum > spec.maximum ||
                spec.words.size() == static_cast<size_t>(spec.maximum) - spec.minimum + 1) {
                return "one of " + words;
            }
            return "a whole number " + range + " or one of " + words;
        }
        case ArgKind::Real:
        case ArgKind::Factor: {
            std::string text = "a finite number";
            const bool low = spec.realMinimum > std::numeric_limits<double>::lowest();
            const bool high = spec.realMaximum < std::numeric_limits<double>::max();
            if (low && high) {
                text += " in " + realText(spec.realMinimum) + ".." + realText(spec.realMaximum);
            } else if (low) {
                text += spec.aboveMinimum ? " above " + realText(spec.realMinimum)
                                          : ", " + realText(spec.realMinimum) + " or more";
            }
            if (spec.kind == ArgKind::Factor) text += ", or a percentage such as 50%";
            return text;
        }
        case ArgKind::Size:
            return "a size: P% (both sides times P/100), WxH (fit inside, keeping the aspect "
                   "ratio), WxH! (exactly), Wx or xH (one side, the other following), WxH> "
                   "(only shrink), WxH< (only enlarge)";
        case ArgKind::Region:
            return "a region WxH+X+Y (W x H pixels from column X, row Y; offsets may be "
                   "negative, and the region is clipped to the picture)";
    }
    return "";
}

namespace {

// --help (or -h) anywhere, or "help" first: the help of the operations named on the line.
bool parseHelp(const std::vector<std::string>& args, Plan& plan, std::string* why) {
    const bool helpWord = !args.empty() && args[0] == "help";
    const bool helpOption = std::any_of(args.begin(), args.end(), [](const std::string& arg) {
        return arg == "--help" || arg == "-h";
    });
    if (!helpWord && !helpOption) return false;
    plan.help = true;
    for (size_t i = helpWord ? 1 : 0; i < args.size(); ++i) {
        if (const Operation* operation = findOperation(args[i])) {
            plan.helpTopics.push_back(operation);
        } else if (helpWord && !helpOption && !isOption(args[i]) && args[i] != "help") {
            *why = args[i] + ": unknown operation (see tesselane --help)";
            return true;
        }
    }
    return true;
}

// Reads the arguments of operation from args[i + 1] on, in the form their first one fits.
bool parseOperation(const std::vector<std::string>& args, size_t& i, const Operation& operation,
                    Step& step, std::string* why) {
    const std::string name = operation.name;
    const std::vector<ArgSpec>* form = &operation.args;
    if (!operation.alternative.empty() && i + 1 < args.size()) {
        Value probe;
        std::string ignored;
        if (!parseValue(operation.args[0], args[i + 1], probe, &ignored)) {
            form = &operation.alternative;
            step.arguments.alternative = true;
        }
    }
    for (const ArgSpec& spec : *form) {
        ++i;
        if (i >= args.size()) {
            *why = name + ": needs " + spec.name;
            return false;
        }
        Value value;
        if (!parseValue(spec, args[i], value, why)) {
            // Neither form fits: the reason of the form the text looks most like.
            const bool geometryLike = args[i].find_first_of("xX") != std::string::npos;
            if (step.arguments.alternative && &spec == &form->front()) {
                if (geometryLike) {
                    parseValue(operation.args[0], args[i], value, why);
                } else {
                    *why += std::string(", or ") + describeChoices(operation.args[0]);
                }
            }
            *why = name + " " + *why;
            return false;
        }
        step.arguments.values.push_back(value);
        step.text += " " + args[i];
    }
    for (const OptionSpec& option : operation.options) {
        step.arguments.options.push_back(option.defaultValue);
        step.arguments.optionGiven.push_back(false);
    }
    return true;
}

// "--name [VALUE]" of an operation: it belongs to the latest step that takes it.
bool parseOperationOption(const std::vector<std::string>& args, size_t& i, Plan& plan,
                          std::string* why) {
    const std::string& arg = args[i];
    for (auto step = plan.steps.rbegin(); step != plan.steps.rend(); ++step) {
        const int index = optionIndex(*step->operation, arg);
        if (index < 0) continue;
        const OptionSpec& option = step->operation->options[static_cast<size_t>(index)];
        Arguments& arguments = step->arguments;
        if (arguments.optionGiven[static_cast<size_t>(index)]) {
            *why = arg + ": given twice for " + step->operation->name;
            return false;
        }
        Value& value = arguments.options[static_cast<size_t>(index)];
        if (option.value) {
            if (i + 1 >= args.size()) {
                *why = arg + ": needs " + option.value->name;
                return false;
            }
            if (!parseValue(*option.value, args[++i], value, why)) {
                *why = arg + " " + *why;
                return false;
            }
        } else {
            value.integer = 1;
            value.real = 1;
        }
        arguments.optionGiven[static_cast<size_t>(index)] = true;
        step->text += " " + arg + (option.value ? " " + args[i] : "");
        return true;
    }
    const std::string owners = operationsTaking(arg);
    if (owners.empty()) {
        *why = arg + ": unknown option (see tesselane --help)";
    } else if (std::any_of(args.begin() + static_cast<std::ptrdiff_t>(i), args.end(),
                           [&](const std::string& later) {
                               const Operation* operation = findOperation(later);
                               return operation && optionIndex(*operation, arg) >= 0;
                           })) {
        *why = arg + ": comes before " + owners + ", which takes it; write it after the operation";
    } else {
        *why = arg + ": belongs to " + owners + ", which is not on the command line";
    }
    return false;
}

bool parseGlobalOption(const std::vector<std::string>& args, size_t& i, const GlobalOption& option,
                       Plan& plan, std::string* why) {
    const std::string& arg = args[i];
    if (given(plan, option.name)) {
        *why = arg + ": given twice";
        return false;
    }
    plan.given.push_back(option.name);
    std::string value;
    if (option.valueName != nullptr) {
        if (i + 1 >= args.size()) {
            // What an empty value is refused with says what the value may be.
            Plan scratch;
            *why = option.valueName;
            option.apply(scratch, "", why);
            *why = arg + ": " + *why;
            return false;
        }
        value = args[++i];
    }
    if (!option.apply(plan, value, why)) {
        *why = arg + ": " + *why;
        return false;
    }
    return true;
}

}  // namespace

bool parseCommandLine(const std::vector<std::string>& args, Plan& plan, std::string* why) {
    if (parseHelp(args, plan, why)) return why->empty();
    std::string jobsSpelling;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (const GlobalOption* option = findGlobalOption(arg)) {
            if (option->name == std::string("--jobs")) jobsSpelling = arg;
            if (!parseGlobalOption(args, i, *option, plan, why)) return false;
        } else if (isOption(arg)) {
            if (!parseOperationOption(args, i, plan, why)) return false;
        } else if (const Operation* operation = plan.files.empty() ? findOperation(arg) : nullptr) {
            Step step{operation, {}, arg};
            if (!parseOperation(args, i, *operation, step, why)) return false;
            plan.steps.push_back(std::move(step));
        } else {
            plan.files.push_back(arg);
        }
    }
    if (plan.version) return true;
    if (plan.steps.empty()) {
        *why = plan.files.empty()
                   ? "no operation given (see tesselane --help)"
                   : plan.files.front() + ": unknown operation (see tesselane --help)";
        return false;
    }
    if (plan.outDir) {
        if (plan.files.empty()) {
            *why = "--out-dir: needs at least one input file";
            return false;
        }
        return true;
    }
    if (!jobsSpelling.empty()) {
        *why = jobsSpelling + ": works on several files only with --out-dir FOLDER";
        return false;
    }
    if (plan.files.size() != 2) {
        *why = plan.files.size() < 2 ? "needs an input file and an output file"
                                     : plan.files[2] + ": unexpected argument";
        return false;
    }
    return true;
}

}  // namespace tesselane::tool
