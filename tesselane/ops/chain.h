#pragma once

// Chains of operations: words in, checked steps out, sizes known before the work, and the
// steps applied to a picture. What the tool's command line, the page and the tests share; the
// words are the tool's ("crop 160x120+10+10 patchwork --tile 8"), and so are the messages.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tesselane/core/failure.h"
#include "tesselane/core/image.h"
#include "tesselane/ops/operation.h"

namespace tesselane::ops {

// The largest picture a chain makes or reads unless told otherwise: 16384 x 16384, 1 GiB as
// RGBA in memory and 768 MiB as a 24-bit BMP file. A decode holds at most 1 GiB and 16 MiB
// under it, its codec's full-size buffers included (ReadOptions::maxPixels).
constexpr int64_t kDefaultLimitPixels = int64_t{1} << 28;

struct Step {
    const Operation* operation;
    Arguments arguments;
    std::string text;  // the step as written, "scale 2 2 --tile 4", for messages
};

struct Chain {
    std::vector<Step> steps;
    // --seed: the seed of the generator the noise operations draw from (1 when not given, as
    // a process that never seeds rand() starts); randomSeed is --seed random, for the caller to
    // draw one.
    std::optional<uint32_t> seed;
    bool randomSeed = false;
    // --limit-pixels: no picture read or made may have more pixels.
    int64_t limitPixels = kDefaultLimitPixels;
};

// A setting of the whole chain written "--name VALUE" anywhere among its words.
struct ChainSetting {
    const char* name;         // "--seed"
    const char* valueName;    // "N|random"
    const char* meaning;      // for help
    const char* completions;  // words the shell may offer for VALUE ("random"), "" for none
    // Stores value in chain; false, filling *failure, with what the value may be.
    bool (*apply)(Chain& chain, const std::string& value, Failure* failure);
};

// --seed and --limit-pixels, in the order help lists them.
const std::vector<ChainSetting>& chainSettings();

// How strictly arguments are read: the command line takes each argument's range and words
// only; a caller that tests the library with any number (NaN, out of range) takes any number
// written as one.
enum class Checking { Ranges, NumbersOnly };

// A whole number written in decimal within low..high, as every count on the command line is
// read: false for anything else (a sign alone, spaces, a fraction, overflow).
bool parseWholeNumber(const std::string& text, int64_t low, int64_t high, int64_t& value);

// Whether word looks like an option, "-x" or "--name".
bool isOption(const std::string& word);

// Reads the operation at words[i] and its arguments, in the form their first one fits, into a
// new step of chain; i is left at its last argument. False, filling *failure ("scale: needs
// SY", "blur 9: KIND must be one of ..."), when they are not the operation's.
bool readOperation(const std::vector<std::string>& words, size_t& i, Chain& chain, Failure* failure,
                   Checking checking = Checking::Ranges);

// Reads the operation option at words[i] ("--tile 8", "--cover"), which belongs to the latest
// step whose operation takes it; i is left at its value. False, filling *failure, for an option
// no step takes, one given twice, or a value it does not take.
bool readOperationOption(const std::vector<std::string>& words, size_t& i, Chain& chain,
                         Failure* failure, Checking checking = Checking::Ranges);

// Reads the chain setting at words[i] (--seed, --limit-pixels) into chain; i is left at its
// value. False, filling *failure, for a value the setting does not take or a setting given
// twice (given names those read so far).
bool readChainSetting(const std::vector<std::string>& words, size_t& i, Chain& chain,
                      std::vector<std::string>& given, Failure* failure);

// The chain setting of that name, or null.
const ChainSetting* findChainSetting(const std::string& name);

// Words that are a chain alone: operations with their arguments and options, and chain
// settings. False, filling *failure, for a word that is none of these ("WORD: unexpected
// argument", "--x: unknown option (see tesselane --help)") or no operation at all.
bool parseChain(const std::vector<std::string>& words, Chain& chain, Failure* failure,
                Checking checking = Checking::Ranges);

// The size of the picture the steps make from one of size, as far as it is known before the
// work: it stops at the first step whose result is known only as a bound (last.bound set).
// False, filling *failure, when the picture or a step's result passes chain.limitPixels ("the
// picture would be ...", "scale 9 9: the picture would be ...").
bool plannedSize(const Chain& chain, Size size, Size& last, Failure* failure);

// Called after each step that applySteps finished, with the seconds it took; the step's notes
// are in the context until it returns.
using StepDone = std::function<void(const Step& step, double seconds)>;

// Applies the chain's steps to picture in order, checking first what plannedSize checks and
// then, before each step, the size of its result against chain.limitPixels; a step that makes
// a new picture replaces picture. False, filling *failure ("patchwork: ...", "rotate 30: the
// picture would be up to ..."), when a step passes the limit or refuses the picture; picture
// then holds what the steps before it made. Seeds nothing and reads no file.
bool applySteps(const Chain& chain, std::unique_ptr<Image>& picture, StepContext& context,
                Failure* failure, const StepDone& done = {});

}  // namespace tesselane::ops
