#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tesselane/ops/chain.h"
#include "tesselane/ops/operation.h"

namespace tesselane::tool {

// Exit codes, as help lists them.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // a file could not be read or written, or an operation refused
constexpr int kExitUsage = 2;   // the command line itself is wrong

using ops::Chain;
using ops::Operation;
using ops::Size;
using ops::Step;

enum class Verbosity { Quiet, Normal, Verbose };

struct Plan {
    // The operations, --seed and --limit-pixels.
    Chain chain;
    // INPUT OUTPUT, or with outDir every input.
    std::vector<std::string> files;
    std::optional<std::string> outDir;
    unsigned jobs = 1;
    // --threads: threads per file; unset, the tool shares the machine's cores between files.
    std::optional<int32_t> threads;
    Verbosity verbosity = Verbosity::Normal;
    // How outputs are written (tools/files.h): --quality for JPEG, lossy WebP, AVIF and HEIF,
    // --alpha to keep alpha in PNG, WebP, TIFF, AVIF and HEIF.
    int quality = 90;
    bool keepAlpha = false;
    // --help or "help": the help of each operation in helpTopics, or with none the tool's.
    bool help = false;
    std::vector<const Operation*> helpTopics;
    bool version = false;
    // The options of the tool and the chain settings as given, by their first name ("--jobs"
    // for -j too).
    std::vector<std::string> given;
};

// A setting of the whole run, "--name VALUE" or a switch, anywhere on the line.
struct GlobalOption {
    const char* name;         // e.g. "--jobs"
    const char* alias;        // e.g. "-j", or null
    const char* valueName;    // e.g. "N", or null for a switch
    const char* meaning;      // for help
    const char* completions;  // words the shell may offer for VALUE ("random"), "" for none,
                              // or "FOLDER" for folder names
    // Stores value (empty for a switch) in plan; false with a reason after "NAME: ".
    bool (*apply)(Plan& plan, const std::string& value, std::string* why);
};

// The tool's own options, in the order help lists them after the chain settings (--seed,
// --limit-pixels: tesselane/ops/chain.h).
const std::vector<GlobalOption>& globalOptions();

// Reads the arguments after the program name. On a mistake returns false with a one-line
// reason naming the argument in *why.
bool parseCommandLine(const std::vector<std::string>& args, Plan& plan, std::string* why);

}  // namespace tesselane::tool
