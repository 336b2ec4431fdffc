#include "tools/run.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

#include "tools/files.h"
#include "tools/platform.h"

namespace tesselane::tool {
namespace {

using Clock = std::chrono::steady_clock;

std::string sizeText(const Size& size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

std::string seconds(Clock::time_point since) {
    return secondsText(std::chrono::duration<double>(Clock::now() - since).count());
}

bool exceeds(const Size& size, int64_t limit) {
    return size.width > limit || size.height > limit || size.width * size.height > limit;
}

std::string tooLarge(const Size& size, int64_t limit) {
    return "the picture would be " + std::string(size.bound ? "up to " : "") + sizeText(size) +
           ", more than the limit of " + std::to_string(limit) +
           " pixels (--limit-pixels N to change it)";
}

// The size after step for a picture of size in.
Size sizeAfter(const Step& step, const Size& in) {
    const auto resultSize = step.operation->resultSize;
    return resultSize != nullptr ? resultSize(in, step.arguments) : in;
}

// What can be known before the work: the input's size against the limit, each step's result
// until one is known only as a bound, and whether the output can hold the last.
bool checkBeforeWork(const Plan& plan, const Size& size, const std::string& input,
                     const OutputSpec& output) {
    Size last;
    std::string why;
    if (!plannedSize(plan, size, last, &why)) {
        report(input, why);
        return false;
    }
    if (last.bound) return true;
    Failure failure;
    if (!formatCanHold(output.format, {last.width, last.height}, &failure)) {
        report(describeOutput(output), "cannot write: " + failure.reason);
        return false;
    }
    return true;
}

}  // namespace

void report(const std::string& subject, const std::string& reason) {
    std::fprintf(stderr, "tesselane: %s: %s\n", subject.c_str(), reason.c_str());
}

bool plannedSize(const Plan& plan, Size size, Size& last, std::string* why) {
    if (exceeds(size, plan.limitPixels)) {
        *why = tooLarge(size, plan.limitPixels);
        return false;
    }
    for (const Step& step : plan.steps) {
        size = sizeAfter(step, size);
        if (exceeds(size, plan.limitPixels)) {
            *why = step.text + ": " + tooLarge(size, plan.limitPixels);
            return false;
        }
        if (size.bound) break;
    }
    last = size;
    return true;
}

bool applySteps(const Plan& plan, ChainState& state, std::string* why, const StepDone& done) {
    Size size{state.image->width, state.image->height};
    Size last;
    if (!plannedSize(plan, size, last, why)) return false;
    for (const Step& step : plan.steps) {
        const Size next = sizeAfter(step, size);
        if (exceeds(next, plan.limitPixels)) {
            *why = step.text + ": " + tooLarge(next, plan.limitPixels);
            return false;
        }
        const auto start = Clock::now();
        Failure failure;
        if (!step.operation->run(state, step.arguments, &failure)) {
            *why = std::string(step.operation->name) + ": " + failure.reason;
            return false;
        }
        size = Size{state.image->width, state.image->height};
        if (done) done(step, std::chrono::duration<double>(Clock::now() - start).count());
        state.notes.clear();
    }
    return true;
}

Threads threadsPerFile(const Plan& plan) {
    if (plan.threads) return Threads{*plan.threads};
    // Every core by default; files worked on at once share them.
    const int32_t cores = Threads::allCores().count;
    const auto jobs = static_cast<int32_t>(plan.outDir ? std::min(plan.jobs, 1024u) : 1u);
    return Threads{std::max(1, cores / jobs)};
}

int runFile(const Plan& plan, const std::string& input, const std::string& output) {
    const bool verbose = plan.verbosity == Verbosity::Verbose;
    std::string why;
    OutputSpec spec;
    if (!parseOutput(output, spec, &why)) {
        report(output, why);
        return kExitUsage;
    }
    const std::string inputName = describeInput(input);
    const std::string outputName = describeOutput(spec);
    if (plan.seed) std::srand(*plan.seed);
    const std::string path = inputPath(input);
    std::optional<Size> peeked;
    if (const std::optional<ImageSize> size = peekPictureSize(path.c_str())) {
        peeked = Size{size->width, size->height};
    }
    if (peeked && !checkBeforeWork(plan, *peeked, inputName, spec)) return kExitFailed;
    ChainState state;
    state.threads = threadsPerFile(plan);
    auto start = Clock::now();
    state.image = loadPicture(input, &why, plan.limitPixels, state.threads);
    if (!state.image) {
        report(inputName, why);
        return kExitFailed;
    }
    Size size{state.image->width, state.image->height};
    if (verbose) report(inputName, "read " + sizeText(size) + " in " + seconds(start));
    if (!peeked && !checkBeforeWork(plan, size, inputName, spec)) return kExitFailed;
    const bool ok = applySteps(plan, state, &why, [&](const Step& step, double stepSeconds) {
        if (verbose) {
            const Size made{state.image->width, state.image->height};
            report(inputName,
                   step.text + ": " + sizeText(made) + " in " + secondsText(stepSeconds));
        }
        if (plan.verbosity != Verbosity::Quiet) {
            for (const std::string& note : state.notes) report(inputName, note);
        }
    });
    if (!ok) {
        report(inputName, why);
        return kExitFailed;
    }
    size = Size{state.image->width, state.image->height};
    Failure failure;
    if (!formatCanHold(spec.format, {size.width, size.height}, &failure)) {
        report(outputName, "cannot write: " + failure.reason);
        return kExitFailed;
    }
    const unsigned links = spec.path.empty() ? 0 : otherHardLinks(spec.path);
    WriteOptions options;
    options.quality = plan.quality;
    options.keepAlpha = plan.keepAlpha;
    options.threads = state.threads;
    start = Clock::now();
    if (!savePicture(*state.image, spec, options, &why)) {
        report(outputName, "cannot write: " + why);
        return kExitFailed;
    }
    if (verbose) report(outputName, "wrote " + sizeText(size) + " in " + seconds(start));
    if (links > 0 && plan.verbosity != Verbosity::Quiet) {
        report(spec.path, "note: replaced under this name only; its " + std::to_string(links) +
                              " other hard link" + (links > 1 ? "s keep" : " keeps") +
                              " the earlier picture");
    }
    return kExitOk;
}

int runBatch(const Plan& plan) {
    const auto start = Clock::now();
    const std::string folder = *plan.outDir;
    std::vector<std::string> outputs;
    std::set<std::string> names;
    for (const std::string& input : plan.files) {
        if (inputPath(input) == "-") {
            report(input, "standard input cannot be one of many inputs (--out-dir)");
            return kExitUsage;
        }
        // Each output keeps its input's name, and so the format its extension names.
        const std::string name = baseName(inputPath(input));
        OutputSpec spec;
        std::string why;
        if (!name.empty() && !parseOutput(name, spec, &why)) {
            report(input, why);
            return kExitUsage;
        }
        if (name.empty() || !names.insert(name).second) {
            report(input, "another input has the same file name, so both would write " + folder +
                              "/" + name);
            return kExitUsage;
        }
        outputs.push_back(folder + "/" + name);
    }
    std::string why;
    if (!makeFolder(folder, &why)) {
        report(folder, why);
        return kExitFailed;
    }
    const bool terminal = standardErrorIsTerminal();
    const bool quiet = plan.verbosity == Verbosity::Quiet;
    const size_t failed = runEach(plan.files, plan.jobs, terminal && !quiet, [&](size_t file) {
        return runFile(plan, plan.files[file], outputs[file]);
    });
    if (!quiet && (terminal || plan.verbosity == Verbosity::Verbose)) {
        const size_t done = plan.files.size() - failed;
        std::fprintf(stderr, "tesselane: %zu file%s done, %zu failed, %s\n", done,
                     done == 1 ? "" : "s", failed, seconds(start).c_str());
    }
    return failed == 0 ? kExitOk : kExitFailed;
}

}  // namespace tesselane::tool
