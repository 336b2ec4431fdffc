#include "tools/command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace tesselane::tool {
namespace {

const Operation* findOperation(const std::string& name) {
    for (const Operation* operation : allOperations()) {
        if (name == operation->name) return operation;
    }
    return nullptr;
}

bool parseInteger(const std::string& text, int64_t& value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    value = parsed;
    return true;
}

bool parseValue(const ArgSpec& spec, const std::string& text, Value& value, std::string* why) {
    for (const NamedValue& word : spec.words) {
        if (text == word.name) {
            value.integer = word.value;
            value.real = word.value;
            return true;
        }
    }
    if (spec.kind == ArgKind::Integer) {
        int64_t parsed = 0;
        if (!parseInteger(text, parsed)) {
            *why = text + ": " + spec.name + " must be a whole number";
            if (!spec.words.empty()) {
                *why += " or one of";
                for (const NamedValue& word : spec.words) *why += std::string(" ") + word.name;
            }
            return false;
        }
        if (parsed < spec.minimum || parsed > spec.maximum) {
            std::ostringstream range;
            range << text << ": " << spec.name << " must lie in " << spec.minimum << ".."
                  << spec.maximum;
            *why = range.str();
            return false;
        }
        value.integer = static_cast<int32_t>(parsed);
        value.real = static_cast<double>(parsed);
        return true;
    }
    errno = 0;
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0') {
        *why = text + ": " + spec.name + " must be a number";
        return false;
    }
    value.real = parsed;
    return true;
}

bool isOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-' && arg != "-"; }

// The option of the latest step that has one of this name.
Step* stepWithOption(std::vector<Step>& steps, const std::string& option) {
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
        if (step->operation->option && option == step->operation->option->name) {
            return &*step;
        }
    }
    return nullptr;
}

bool anyOperationHasOption(const std::string& option) {
    for (const Operation* operation : allOperations()) {
        if (operation->option && option == operation->option->name) return true;
    }
    return false;
}

}  // namespace

bool parseCommandLine(const std::vector<std::string>& args, Plan& plan, std::string* why) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasNext = i + 1 < args.size();
        if (arg == "--help" || arg == "-h") {
            plan.help = true;
        } else if (arg == "--version") {
            plan.version = true;
        } else if (arg == "--seed") {
            int64_t seed = 0;
            if (!hasNext || !parseInteger(args[i + 1], seed) || seed < 0 || seed > UINT32_MAX) {
                *why = "--seed: needs a whole number 0..4294967295";
                return false;
            }
            plan.seed = static_cast<unsigned>(seed);
            ++i;
        } else if (arg == "--out-dir") {
            if (!hasNext || args[i + 1].empty()) {
                *why = "--out-dir: needs a folder";
                return false;
            }
            plan.outDir = args[++i];
        } else if (arg == "--quality") {
            int64_t quality = 0;
            if (!hasNext || !parseInteger(args[i + 1], quality) || quality < 1 || quality > 100) {
                *why = "--quality: needs a whole number 1..100";
                return false;
            }
            plan.quality = static_cast<int>(quality);
            ++i;
        } else if (arg == "--alpha") {
            plan.keepAlpha = true;
        } else if (arg == "-j" || arg == "--jobs") {
            int64_t jobs = 0;
            if (!hasNext || !parseInteger(args[i + 1], jobs) || jobs < 1 || jobs > 1024) {
                *why = arg + ": needs a number of files at once, 1..1024";
                return false;
            }
            plan.jobs = static_cast<unsigned>(jobs);
            ++i;
        } else if (arg == "--threads") {
            int64_t threads = 0;
            if (!hasNext || !parseInteger(args[i + 1], threads) || threads < 1 || threads > 1024) {
                *why = "--threads: needs a number of threads, 1..1024";
                return false;
            }
            plan.threads = static_cast<int32_t>(threads);
            ++i;
        } else if (isOption(arg) && anyOperationHasOption(arg)) {
            Step* step = stepWithOption(plan.steps, arg);
            if (step == nullptr) {
                *why = arg + ": comes before any operation that takes it";
                return false;
            }
            if (!hasNext) {
                *why = arg + ": needs a value";
                return false;
            }
            if (!parseValue(step->operation->option->value, args[i + 1], step->values.back(),
                            why)) {
                *why = arg + " " + *why;
                return false;
            }
            step->optionGiven = true;
            ++i;
        } else if (isOption(arg)) {
            *why = arg + ": unknown option";
            return false;
        } else if (const Operation* operation = plan.files.empty() ? findOperation(arg) : nullptr) {
            Step step{operation, {}};
            for (const ArgSpec& spec : operation->args) {
                ++i;
                if (i >= args.size()) {
                    *why = arg + ": needs " + spec.name;
                    return false;
                }
                Value value;
                if (!parseValue(spec, args[i], value, why)) {
                    *why = arg + " " + *why;
                    return false;
                }
                step.values.push_back(value);
            }
            if (operation->option) step.values.push_back(operation->option->defaultValue);
            plan.steps.push_back(std::move(step));
        } else {
            plan.files.push_back(arg);
        }
    }
    if (plan.help || plan.version) return true;
    if (plan.steps.empty()) {
        *why = plan.files.empty() ? "no operation given (see --help)"
                                  : plan.files.front() + ": unknown operation (see --help)";
        return false;
    }
    if (plan.outDir) {
        if (plan.files.empty()) {
            *why = "--out-dir: needs at least one input file";
            return false;
        }
        return true;
    }
    if (plan.files.size() != 2) {
        *why = plan.files.size() < 2 ? "needs an input file and an output file"
                                     : plan.files[2] + ": unexpected argument";
        return false;
    }
    return true;
}

std::string helpText() {
    std::ostringstream out;
    out << "Usage: tesselane OPERATION [ARGS]... [OPERATION [ARGS]...]... INPUT OUTPUT\n"
           "       tesselane OPERATION [ARGS]... --out-dir FOLDER [-j N] INPUT...\n"
           "\n"
           "Reads INPUT, applies the operations in the order given, and writes OUTPUT. OUTPUT\n"
           "is replaced only when everything succeeded. With --out-dir, each INPUT is written to\n"
           "FOLDER under its own file name, up to N files at once; every file that can be done\n"
           "is done.\n"
           "\n"
           "Files: the input's format is told by its bytes ("
#if defined(TESSELANE_TOOL_FORMATS)
           "BMP, PNG, JPEG, WebP"
#else
           "BMP; this build has no PNG, JPEG or WebP"
#endif
           "). The\n"
           "output's comes from a FORMAT: prefix (png:out.dat, bmp:-) or the extension, in any\n"
           "case (bmp, png, jpg, jpeg, webp); without either it is BMP. - is standard input or\n"
           "output. Outputs carry no alpha unless --alpha asks for it (PNG, WebP); BMP is\n"
           "uncompressed 24-bit.\n"
           "\n"
           "Operations:\n";
    for (const Operation* operation : allOperations()) {
        std::string usage = std::string("  ") + operation->name;
        for (const ArgSpec& spec : operation->args) usage += std::string(" ") + spec.name;
        if (operation->option) {
            usage += std::string(" [") + operation->option->name + " " +
                     operation->option->value.name + "]";
        }
        out << usage;
        if (usage.size() < 30) {
            out << std::string(30 - usage.size(), ' ');
        } else {
            out << "\n" << std::string(30, ' ');
        }
        out << operation->summary << "\n";
        for (const ArgSpec& spec : operation->args) {
            if (spec.words.empty()) continue;
            out << std::string(32, ' ') << spec.name << ":";
            for (const NamedValue& word : spec.words) {
                out << " " << word.name << " (" << word.value << ")";
            }
            out << "\n";
        }
    }
    out << "\n"
           "Options:\n"
           "  --seed N                    seed the random generator before each file (noise\n"
           "                              is then reproducible)\n"
           "  --out-dir FOLDER            write each input to FOLDER (made if missing)\n"
           "  -j, --jobs N                with --out-dir, work on up to N files at once\n"
           "  --threads N                 threads for each file (default: the machine's cores,\n"
           "                              shared between the files at once)\n"
           "  --quality N                 JPEG and WebP quality, 1..100 (default 90)\n"
           "  --alpha                     keep alpha in PNG and WebP outputs\n"
           "  --help                      show this text\n"
           "  --version                   show the version\n"
           "\n"
           "Exit codes:\n"
           "  0  success\n"
           "  1  an input could not be read, an output could not be written, or an\n"
           "     operation cannot apply to a picture (the message names the file); with\n"
           "     --out-dir, when any file failed\n"
           "  2  the command line is wrong (the message names the argument)\n";
    return out.str();
}

}  // namespace tesselane::tool
