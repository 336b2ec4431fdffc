#include "tools/command_line.h"

#include <algorithm>

#include "tesselane/ops/registry.h"

namespace tesselane::tool {
namespace {

using ops::findOperation;
using ops::isOption;

bool given(const Plan& plan, const char* name) {
    return std::find(plan.given.begin(), plan.given.end(), name) != plan.given.end();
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
    if (!ops::parseWholeNumber(value, 1, 1024, jobs)) {
        *why = "needs a number of files at once, 1..1024";
        return false;
    }
    plan.jobs = static_cast<unsigned>(jobs);
    return true;
}

bool applyThreads(Plan& plan, const std::string& value, std::string* why) {
    int64_t threads = 0;
    if (!ops::parseWholeNumber(value, 1, 1024, threads)) {
        *why = "needs a number of threads, 1..1024";
        return false;
    }
    plan.threads = static_cast<int32_t>(threads);
    return true;
}

bool applyQuality(Plan& plan, const std::string& value, std::string* why) {
    int64_t quality = 0;
    if (!ops::parseWholeNumber(value, 1, 100, quality)) {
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
        {"--quality", nullptr, "N", "JPEG, lossy WebP, AVIF and HEIF quality, 1..100 (default 90)",
         "", applyQuality},
        {"--alpha", nullptr, nullptr, "keep alpha in PNG, WebP, TIFF, AVIF and HEIF outputs", "",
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

namespace {

const GlobalOption* findGlobalOption(const std::string& arg) {
    for (const GlobalOption& option : globalOptions()) {
        if (arg == option.name || (option.alias != nullptr && arg == option.alias)) {
            return &option;
        }
    }
    return nullptr;
}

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
    Chain& chain = plan.chain;
    Failure failure;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        bool read = true;
        if (ops::findChainSetting(arg) != nullptr) {
            read = ops::readChainSetting(args, i, chain, plan.given, &failure);
        } else if (const GlobalOption* option = findGlobalOption(arg)) {
            if (option->name == std::string("--jobs")) jobsSpelling = arg;
            if (!parseGlobalOption(args, i, *option, plan, why)) return false;
        } else if (isOption(arg)) {
            read = ops::readOperationOption(args, i, chain, &failure);
        } else if (plan.files.empty() && findOperation(arg) != nullptr) {
            read = ops::readOperation(args, i, chain, &failure);
        } else {
            plan.files.push_back(arg);
        }
        if (!read) {
            *why = failure.reason;
            return false;
        }
    }
    if (plan.version) return true;
    if (chain.steps.empty()) {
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
