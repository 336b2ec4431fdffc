/*
 * Turns the tool's argument list into a Plan. Global options come from the globalOptions table.
 * Chain settings, operations and their options are read through the ops registry into plan.chain,
 * and every other word becomes a file. parseCommandLine settles help first, then walks the words
 * left to right, each reader moving the index past the values it consumes. Afterwards it checks
 * combinations: --version ends the checks, a line with no operation must be a conversion, --format
 * needs --out-dir, and outside batch mode there must be exactly two files. Refusals come back
 * through *why as "WORD: reason", and plan.given records the names seen so a repeat is refused.
 */
#include "tools/command_line.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "tesselane/codecs/codecs.h"
#include "tesselane/ops/registry.h"
#include "tools/files.h"
#include "tools/stream.h"

namespace tesselane::tool {
namespace {

using ops::findOperation;
using ops::isOption;

// parseGlobalOption records option.name in plan.given; readChainSetting is handed the same list
// for the chain settings.
bool given(const Plan& plan, const char* name) {
    return std::find(plan.given.begin(), plan.given.end(), name) != plan.given.end();
}

bool applyOutDir(Plan& plan, const std::string& value, std::string* why) {
    // Any non-empty value is taken as the folder; it is not checked or made here.
    if (value.empty()) {
        *why = "needs a folder";
        return false;
    }
    plan.outDir = value;
    return true;
}

bool applyJobs(Plan& plan, const std::string& value, std::string* why) {
    int64_t jobs = 0;
    // Values outside 1..1024, or not whole numbers, are refused with the message below; the range
    // fits the unsigned field.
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

bool applyMemory(Plan& plan, const std::string& value, std::string* why) {
    int64_t bytes = 0;
    // parseMemory comes from tools/stream.h and turns suffixes such as 12K into bytes.
    if (!parseMemory(value, bytes)) {
        *why = "needs a number of bytes, 1 or more, with K, M or G for KiB, MiB or GiB (512M)";
        return false;
    }
    plan.memory = bytes;
    return true;
}

bool applyTimeout(Plan& plan, const std::string& value, std::string* why) {
    // The longest, in seconds: more than eleven days.
    constexpr double kLongestTimeout = 1e6;
#if defined(__EMSCRIPTEN__)
    // Under node a read or write that waits (a FIFO, a standard input that sends nothing)
    // holds the one thread: nothing could end it.
    (void)plan;
    (void)value;
    (void)kLongestTimeout;
    *why = "not in the WebAssembly tool, whose reads and writes node cannot interrupt";
    return false;
#else
    char* end = nullptr;
    // An empty value, or one that starts with whitespace, skips strtod and leaves end null, so it
    // is refused below; strtod alone would skip the spaces and accept " 5".
    const double seconds = value.empty() || std::isspace(static_cast<unsigned char>(value[0]))
                               ? 0.0
                               : std::strtod(value.c_str(), &end);
    // The test !(seconds > 0.0) refuses NaN along with zero and negatives, *end != '\0' refuses
    // trailing text such as "5s", and "inf" fails the upper bound; "0.5" passes, "2e6" does not.
    if (end == nullptr || *end != '\0' || !(seconds > 0.0) || !(seconds <= kLongestTimeout)) {
        *why = "needs a number of seconds above 0, at most 1000000 (decimals allowed: 0.5)";
        return false;
    }
    plan.timeout = seconds;
    return true;
#endif
}

bool applyQuality(Plan& plan, const std::string& value, std::string* why) {
    int64_t quality = 0;
    // The quality is kept as given; which output formats use it is decided elsewhere.
    if (!ops::parseWholeNumber(value, 1, 100, quality)) {
        *why = "needs a whole number 1..100";
        return false;
    }
    plan.quality = static_cast<int>(quality);
    return true;
}

bool applyFormat(Plan& plan, const std::string& value, std::string* why) {
    const std::optional<FileFormat> format = formatFromName(value);
    // GIF is known by name but refused, and the message then adds that it is only read; the
    // message ends with the formats this build writes.
    if (!format || *format == FileFormat::Gif) {
        *why = std::string(format ? "GIF is read, not written; " : "") +
               "needs a format written: " + writableNames();
        return false;
    }
    if (!canWrite(*format)) {
        *why = std::string(formatTitle(*format)) +
               " output needs a codec this build lacks; it writes " + writableNames();
        return false;
    }
    // The spelling given is stored, not the FileFormat found from it.
    plan.format = value;
    return true;
}

bool applyVerbosity(Plan& plan, Verbosity verbosity, std::string* why) {
    // The same flag given twice is refused earlier, in parseGlobalOption as "given twice"; so
    // reaching here with a level already set means the other flag came first.
    if (plan.verbosity != Verbosity::Normal) {
        *why = plan.verbosity == Verbosity::Verbose ? "cannot go with --verbose"
                                                    : "cannot go with --quiet";
        return false;
    }
    plan.verbosity = verbosity;
    return true;
}

bool applyAlpha(Plan& plan, AlphaChoice alpha, std::string* why) {
    // As with verbosity, only the opposite flag can reach this refusal; a repeat of the same flag
    // is caught earlier.
    if (plan.alpha != AlphaChoice::AsPicture) {
        *why = plan.alpha == AlphaChoice::Always ? "cannot go with --alpha"
                                                 : "cannot go with --no-alpha";
        return false;
    }
    plan.alpha = alpha;
    return true;
}

}  // namespace

const std::vector<GlobalOption>& globalOptions() {
    // A null value name marks a flag that takes no value; its apply function is then called with
    // "". The table is built once, on first use.
    static const std::vector<GlobalOption> options = {
        {"--out-dir", nullptr, "FOLDER",
         "batch mode: every file is an input, written to FOLDER under its own name (FOLDER is "
         "made if missing)",
         "FOLDER", applyOutDir},
        {"--jobs", "-j", "N", "with --out-dir, work on up to N files at once (1..1024)", "",
         applyJobs},
        {"--format", nullptr, "FORMAT",
         "with --out-dir, write every output as FORMAT (bmp, png, jpg, webp), its extension "
         "replaced, as mogrify -format",
         "bmp png jpg webp tiff avif heic", applyFormat},
        {"--threads", nullptr, "N",
         "threads for each file (default: the machine's cores, shared between the files at "
         "once)",
         "", applyThreads},
        {"--memory", nullptr, "N",
         "the memory each file's run may hold, in bytes, or with K, M or G in KiB, MiB or GiB "
         "(default: half the memory available when the run starts, shared between the files at "
         "once). Between regular files the picture goes through the steps a strip of rows at a "
         "time, so the rows held grow with its width, not its size; a step that needs the whole "
         "picture (rotate, trim, the warps and turns, and blur and sharpen except from BMP to BMP) "
         "holds its picture and result, and fails before the work when they need more than N",
         "", applyMemory},
        {"--timeout", nullptr, "SECONDS",
         "end the run after SECONDS of wall time (decimals allowed: 0.5), even while it waits "
         "on a pipe or a FIFO: no partial output is left, one line gives the reason and the exit "
         "code is 1; with --out-dir the files at work are stopped and named. The WebAssembly "
         "tool refuses it",
         "", applyTimeout},
        {"--quality", nullptr, "N", "JPEG, lossy WebP, AVIF and HEIF quality, 1..100 (default 90)",
         "", applyQuality},
        {"--alpha", nullptr, nullptr,
         "write an alpha channel in PNG, WebP, TIFF, AVIF and HEIF outputs even when the picture "
         "has none (it is "
         "then opaque); without it they carry alpha when the picture has it",
         "",
         [](Plan& plan, const std::string&, std::string* why) {
             return applyAlpha(plan, AlphaChoice::Always, why);
         }},
        {"--no-alpha", nullptr, nullptr, "write no alpha channel, whatever the picture has", "",
         [](Plan& plan, const std::string&, std::string* why) {
             return applyAlpha(plan, AlphaChoice::Never, why);
         }},
        {"--no-orient", nullptr, nullptr,
         "keep the stored pixel order; by default a picture whose EXIF orientation says it is "
         "turned (a phone photo) is turned upright on reading and written with orientation 1",
         "",
         [](Plan& plan, const std::string&, std::string*) {
             // Flags that cannot conflict with another just set their field and never refuse.
             plan.orient = false;
             return true;
         }},
        {"--strip", nullptr, nullptr,
         "write no ICC profile, EXIF or XMP (by default the input's are kept in the outputs "
         "that carry them: PNG, JPEG, WebP, TIFF (no EXIF), AVIF and HEIF)",
         "",
         [](Plan& plan, const std::string&, std::string*) {
             plan.strip = true;
             return true;
         }},
        {"--to-srgb", nullptr, nullptr,
         "convert the colours from the input's ICC profile to sRGB (perceptual intent) and "
         "write no profile, so that the picture shows right where profiles are ignored",
         "",
         [](Plan& plan, const std::string&, std::string*) {
             plan.toSrgb = true;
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
    // A linear search that matches either the long name or the alias (such as -j or -v).
    for (const GlobalOption& option : globalOptions()) {
        if (arg == option.name || (option.alias != nullptr && arg == option.alias)) {
            return &option;
        }
    }
    return nullptr;
}

// --help (or -h) anywhere, or "help" first: the help of the operations named on the line.
bool parseHelp(const std::vector<std::string>& args, Plan& plan, std::string* why) {
    // The word help counts only in first place, while --help or -h counts anywhere on the line.
    const bool helpWord = !args.empty() && args[0] == "help";
    const bool helpOption = std::any_of(args.begin(), args.end(), [](const std::string& arg) {
        return arg == "--help" || arg == "-h";
    });
    if (!helpWord && !helpOption) return false;
    plan.help = true;
    // The loop skips a leading help word. Every word naming an operation becomes a topic, with
    // other words either ignored or refused.
    for (size_t i = helpWord ? 1 : 0; i < args.size(); ++i) {
        if (const Operation* operation = findOperation(args[i])) {
            // An unknown word is refused only in the "help WORD" form without --help; option-like
            // words and repeated help words are passed over. The return is still true, with *why
            // set, so parseCommandLine fails.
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
    // A repeated option is refused before its value is read; the check uses plan.given.
    if (given(plan, option.name)) {
        *why = arg + ": given twice";
        return false;
    }
    plan.given.push_back(option.name);
    std::string value;
    if (option.valueName != nullptr) {
        // With the value missing, the option's apply runs on a scratch Plan with "" to borrow its
        // refusal text, so the message says what the value may be. The real plan stays untouched,
        // and if apply accepts "", the value's name preset in *why stays as the message.
        if (i + 1 >= args.size()) {
            // What an empty value is refused with says what the value may be.
            Plan scratch;
            *why = option.valueName;
            option.apply(scratch, "", why);
            *why = arg + ": " + *why;
            return false;
        }
        // Moving i past the value makes parseCommandLine's loop resume after it.
        value = args[++i];
    }
    if (!option.apply(plan, value, why)) {
        *why = arg + ": " + *why;
        return false;
    }
    return true;
}

// The number of single-character edits that turn a into b.
size_t editDistance(const std::string& a, const std::string& b) {
    // Edit distance kept in one rolling row, with diagonal holding the previous row's value at
    // j-1; "blr" against "blur" gives 1, and an empty word gives the other word's length.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// "; did you mean blur?" for a word two edits or fewer from an operation's name, else "".
std::string closestOperation(const std::string& word) {
    const Operation* closest = nullptr;
    // Starting best at 3 admits only distances 0 to 2, and the strict < keeps the first of equal
    // matches in allOperations order.
    size_t best = 3;
    for (const Operation* operation : ops::allOperations()) {
        const size_t distance = editDistance(word, operation->name);
        if (distance < best) {
            best = distance;
            closest = operation;
        }
    }
    return closest == nullptr ? "" : std::string("; did you mean ") + closest->name + "?";
}

}  // namespace

bool looksLikeFile(const std::string& word) {
    // A word counts as a file if it is "-", if it holds a dot, slash or backslash, or if the part
    // before its first colon names a format, as in png:out.
    if (word == "-" || word.find_first_of("./\\") != std::string::npos) return true;
    const size_t colon = word.find(':');
    return colon != std::string::npos && formatFromName(word.substr(0, colon)).has_value();
}

bool parseCommandLine(const std::vector<std::string>& args, Plan& plan, std::string* why) {
    // When help was asked for, success depends only on *why staying empty, so this relies on *why
    // being empty on entry.
    if (parseHelp(args, plan, why)) return why->empty();
    std::string jobsSpelling;
    Chain& chain = plan.chain;
    Failure failure;
    // The order of tests decides a word's meaning: chain settings, then global options, then other
    // option-like words as options of the operations read so far, then operation names before the
    // first file, and anything else is a file. In "blur in.bmp edges out.bmp", the word edges is a
    // file.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        bool read = true;
        if (ops::findChainSetting(arg) != nullptr) {
            read = ops::readChainSetting(args, i, chain, plan.given, &failure);
        } else if (const GlobalOption* option = findGlobalOption(arg)) {
            // The spelling used (--jobs or -j) is kept, so the refusal below names the form the
            // user typed.
            if (option->name == std::string("--jobs")) jobsSpelling = arg;
            if (!parseGlobalOption(args, i, *option, plan, why)) return false;
        } else if (isOption(arg)) {
            read = ops::readOperationOption(args, i, chain, &failure);
        } else if (plan.files.empty() && findOperation(arg) != nullptr) {
            read = ops::readOperation(args, i, chain, &failure);
        } else {
            plan.files.push_back(arg);
        }
        // The chain readers report through failure, while global options have already written *why
        // and returned above.
        if (!read) {
            *why = failure.reason;
            return false;
        }
    }
    // With --version nothing else is checked, not even whether files or operations were given.
    if (plan.version) return true;
    if (chain.steps.empty()) {
        // No operation: a conversion, when the first word is a file; else a misspelt operation.
        if (plan.files.empty()) {
            *why = "no operation given (see tesselane --help)";
            return false;
        }
        // With no steps, the first file must look like a file for a plain conversion; otherwise it
        // is taken as a misspelt operation and may get a suggestion.
        if (!looksLikeFile(plan.files.front())) {
            *why = plan.files.front() + ": unknown operation" +
                   closestOperation(plan.files.front()) + " (see tesselane --help)";
            return false;
        }
    }
    if (plan.format && !plan.outDir) {
        *why =
            "--format: works with --out-dir; a single output's name or prefix gives its "
            "format (png:out)";
        return false;
    }
    // In batch mode every file is an input, with no upper count, and the return comes before the
    // --jobs check, since --jobs is allowed there.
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
