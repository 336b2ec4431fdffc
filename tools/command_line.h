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
constexpr int kExitFailed = 1;  // a file could not be read or written, an operation refused,
                                // or --timeout ran out
constexpr int kExitUsage = 2;   // the command line itself is wrong

using ops::Chain;
using ops::Operation;
using ops::Size;
using ops::Step;

enum class Verbosity { Quiet, Normal, Verbose };

enum class AlphaChoice { AsPicture, Always, Never };

struct Plan {
    // The operations, --seed and --limit-pixels.
    Chain chain;
    // INPUT OUTPUT, or with outDir every input. With no operation the files are converted, as
    // far as the first looks like a file (looksLikeFile).
    std::vector<std::string> files;
    std::optional<std::string> outDir;
    // --format: with outDir, every output in that format, its extension replaced by this word
    // ("png", "jpg").
    std::optional<std::string> format;
    unsigned jobs = 1;
    // --threads: threads per file; unset, the tool shares the machine's cores between files.
    std::optional<int32_t> threads;
    // --memory: the working set each file's run may take, in bytes (tools/stream.h); unset,
    // half the memory available when the run starts.
    std::optional<int64_t> memory;
    // --timeout: the run ends, its temporaries removed, after this many seconds of wall time.
    std::optional<double> timeout;
    Verbosity verbosity = Verbosity::Normal;
    // How outputs are written (tools/files.h): --quality for JPEG, lossy WebP, AVIF and HEIF;
    // alpha in PNG, WebP, TIFF, AVIF and HEIF as the picture has it (Image::hasAlpha), always
    // with --alpha (opaque where the picture has none), never with --no-alpha.
    int quality = 90;
    AlphaChoice alpha = AlphaChoice::AsPicture;
    // --no-orient: keep the stored pixel order instead of turning the picture upright by its
    // EXIF orientation.
    bool orient = true;
    // --strip: write no ICC profile, EXIF or XMP.
    bool strip = false;
    // --to-srgb: convert the pixels from the file's ICC profile to sRGB (perceptual intent).
    bool toSrgb = false;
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

// Whether a word with no operation before it is taken for a file, so that the line converts
// it: "-", a FORMAT: prefix, or a name with an extension or a folder ("in.jpg", "./in",
// "photos/in"). Any other word ("blurr") is refused as an unknown operation rather than read
// as a file.
bool looksLikeFile(const std::string& word);

// Reads the arguments after the program name. On a mistake returns false with a one-line
// reason naming the argument in *why.
bool parseCommandLine(const std::vector<std::string>& args, Plan& plan, std::string* why);

}  // namespace tesselane::tool
