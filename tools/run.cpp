#include "tools/run.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "tesselane/codecs/colour_profile.h"
#include "tesselane/codecs/detail/codec.h"
#include "tesselane/geometry/turn.h"
#include "tesselane/support/parallel.h"
#include "tesselane/support/platform.h"
#include "tools/files.h"
#include "tools/platform.h"
#include "tools/stream.h"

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

// What can be known before the work: the input's size against the limit, each step's result
// until one is known only as a bound, and whether the output can hold the last.
bool checkBeforeWork(const Plan& plan, const Size& size, const std::string& input,
                     const OutputSpec& output) {
    Size last;
    Failure failure;
    if (!ops::plannedSize(plan.chain, size, last, &failure)) {
        report(input, failure.reason);
        return false;
    }
    if (last.bound) return true;
    if (!formatCanHold(output.format, {last.width, last.height}, &failure)) {
        report(describeOutput(output), "cannot write: " + failure.reason);
        return false;
    }
    return true;
}

// What is done to a picture on reading before the steps: turned upright by its EXIF
// orientation, unless --no-orient, and converted to sRGB with --to-srgb.
bool prepare(const Plan& plan, std::unique_ptr<Image>& picture, Threads threads, Failure* failure) {
    if (plan.orient && picture->metadata.orientation != 1) {
        std::unique_ptr<Image> upright = tryAutoOrient(*picture, failure, threads);
        if (!upright) return false;
        picture = std::move(upright);
    }
    if (plan.toSrgb && !convertToSrgb(*picture, RenderingIntent::Perceptual, failure)) {
        failure->reason = "--to-srgb: " + failure->reason;
        return false;
    }
    return true;
}

// The name of a batch output: the input's file name, with format its extension in place of
// the input's own (or added, when it has none).
std::string outputName(const std::string& name, const std::optional<std::string>& format) {
    if (!format || name.empty()) return name;
    const size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    return stem + "." + *format;
}

// The step a single run is working on, kept in one line on standard error ("tesselane:
// rotate 30 ...") and rewritten as the steps go: overwritten with spaces rather than by an
// escape sequence, which not every console takes. Does nothing unless on.
class StepProgress {
  public:
    explicit StepProgress(bool on) : on_(on) {}
    ~StepProgress() { clear(); }

    void show(const Step& step) { show(step.text); }
    void show(const std::string& what) {
        if (!on_) return;
        clear();
        const std::string line = "tesselane: " + what + " ...";
        std::fprintf(stderr, "\r%s", line.c_str());
        std::fflush(stderr);
        shown_ = line.size();
    }

    // Takes the line away, so that a message may take its place.
    void clear() {
        if (shown_ == 0) return;
        std::fprintf(stderr, "\r%s\r", std::string(shown_, ' ').c_str());
        std::fflush(stderr);
        shown_ = 0;
    }

  private:
    bool on_;
    size_t shown_ = 0;
};

// With more than one thread, a BMP file whose last step makes its rows in bands
// (Operation::rowsInBands) is written while that step works: a thread of its own packs and
// writes the rows as they are finished, the bottom ones first as the file holds them. The file
// is the one savePicture would write: its header takes the size of the step's result and the
// resolution of the step's source, which the result carries (the step does not orient), and
// nothing else of the picture. When the step fails, nothing is written.
class WriteAsMade {
  public:
    WriteAsMade(const Plan& plan, const OutputSpec& spec, Threads threads)
        : on(threads.count > 1 && !plan.chain.steps.empty() &&
             plan.chain.steps.back().operation->rowsInBands && spec.format == FileFormat::Bmp &&
             !spec.path.empty() && savedThroughTemporary(spec.path)) {}
    ~WriteAsMade() { end(nullptr); }

    // Starts writing what the last step makes of source; if no thread can be had, the file
    // is written after the step, as without.
    void start(const OutputSpec& spec, const Image& source) {
        path_ = spec.path;
        header_ = source.bitmap;
        links = otherHardLinks(spec.path);
        started = thread_.start([](void* self) { static_cast<WriteAsMade*>(self)->write(); }, this);
    }

    // The step ended with result (null: it failed); waits for the file.
    void end(const Image* result) {
        if (!started || joined_) return;
        if (result != nullptr) {
            rows.finish(*result);
        } else {
            rows.cancel();
        }
        const auto start = Clock::now();
        thread_.join();
        joined_ = true;
        waited = std::chrono::duration<double>(Clock::now() - start).count();
    }

    // Whether the file was written, or why not.
    bool saved(std::string* why) const {
        if (!written_) *why = failure_.reason;
        return written_;
    }

    const bool on;
    bool started = false;
    unsigned links = 0;  // other hard links of the file the output replaces
    double waited = 0;   // seconds the file took after the step
    parallel::RowsInProgress rows;

  private:
    void write() {
        const Image* made = rows.picture();
        // A picture the format cannot hold is refused by the caller, as without.
        if (made == nullptr ||
            !formatCanHold(FileFormat::Bmp, {made->width, made->height}, nullptr)) {
            return;
        }
        written_ = codec::writeBmpFileAsMade(path_.c_str(), rows, header_, &failure_);
    }

    std::string path_;
    FileHeader header_;
    platform::Thread thread_;
    bool joined_ = false;
    bool written_ = false;
    Failure failure_;
};

// Says that the output replaced had other names that keep the earlier picture.
void noteOtherLinks(const Plan& plan, const OutputSpec& spec, unsigned links) {
    if (links > 0 && plan.verbosity != Verbosity::Quiet) {
        report(spec.path, "note: replaced under this name only; its " + std::to_string(links) +
                              " other hard link" + (links > 1 ? "s keep" : " keeps") +
                              " the earlier picture");
    }
}

}  // namespace

void report(const std::string& subject, const std::string& reason) {
    std::fprintf(stderr, "tesselane: %s: %s\n", subject.c_str(), reason.c_str());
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
    Random random(plan.chain.seed.value_or(1));
    const std::string path = inputPath(input);
    std::optional<Size> peeked;
    if (const std::optional<ImageSize> size = peekPictureSize(path.c_str())) {
        peeked = Size{size->width, size->height};
    }
    if (peeked && !checkBeforeWork(plan, *peeked, inputName, spec)) return kExitFailed;
    ops::StepContext context;
    context.threads = threadsPerFile(plan);
    context.random = &random;
    // Between regular files the picture goes by strips (tools/stream.h), read by rows unless
    // its file is not read that way or it must be turned or converted first.
    const bool streaming = streams(input, spec);
    std::string capText;
    const int64_t cap = streaming ? memoryCap(plan, &capText) : 0;
    std::unique_ptr<RowReader> reader;
    if (streaming) {
        if (verbose) report(inputName, "working within " + capText);
        ReadOptions options;
        options.maxPixels = plan.chain.limitPixels;
        options.threads = context.threads;
        Failure refusal;
        reader = RowReader::open(path.c_str(), &refusal, options);
        if (reader && ((plan.orient && reader->metadata().orientation != 1) || plan.toSrgb)) {
            reader.reset();
        }
    }
    auto start = Clock::now();
    std::unique_ptr<Image> picture;
    Failure failure;
    Size size;
    if (reader) {
        size = Size{reader->size().width, reader->size().height};
        if (verbose) report(inputName, "reading " + sizeText(size) + " by strips");
    } else {
        picture = loadPicture(input, &why, plan.chain.limitPixels, context.threads);
        if (!picture) {
            report(inputName, why);
            return kExitFailed;
        }
        if (!prepare(plan, picture, context.threads, &failure)) {
            report(inputName, failure.reason);
            return kExitFailed;
        }
        size = Size{picture->width, picture->height};
        if (verbose) report(inputName, "read " + sizeText(size) + " in " + seconds(start));
    }
    if (!peeked && !checkBeforeWork(plan, size, inputName, spec)) return kExitFailed;
    // A batch keeps a line of its own; --verbose prints a line for each step instead.
    StepProgress progress(!plan.outDir && plan.verbosity == Verbosity::Normal &&
                          !plan.chain.steps.empty() && standardErrorIsTerminal());
    const auto printNotes = [&](const std::vector<std::string>& notes) {
        if (plan.verbosity == Verbosity::Quiet) return;
        for (const std::string& note : notes) report(inputName, note);
    };
    if (streaming) {
        StreamHooks hooks;
        hooks.started = [&](const std::string& steps) { progress.show(steps); };
        hooks.stepDone = [&](const Step& step, const Size& made, double stepSeconds) {
            progress.clear();
            if (verbose) {
                report(inputName,
                       step.text + ": " + sizeText(made) + " in " + secondsText(stepSeconds));
            }
            printNotes(context.notes);
        };
        hooks.streamed = [&](const std::string& steps, const Size& made, const std::string& strips,
                             double stepSeconds) {
            progress.clear();
            if (verbose) {
                report(inputName, steps + ": " + sizeText(made) + " in " + strips + ", " +
                                      secondsText(stepSeconds) +
                                      " (with the reading and writing streamed alongside)");
            }
        };
        hooks.note = [&](const std::string& note) { printNotes({note}); };
        const unsigned links = otherHardLinks(spec.path);
        Size written;
        start = Clock::now();
        const int code = streamFile(plan, StreamInput{std::move(reader), std::move(picture)},
                                    inputName, spec, context, cap, capText, hooks, &written);
        progress.clear();
        if (code != kExitOk) return code;
        if (verbose) {
            report(outputName,
                   "wrote " + sizeText(written) + " by strips, " + seconds(start) + " in all");
        }
        noteOtherLinks(plan, spec, links);
        return kExitOk;
    }
    size_t next = 0;
    if (!plan.chain.steps.empty()) progress.show(plan.chain.steps[next]);
    const auto stepDone = [&](const Step& step, double stepSeconds) {
        progress.clear();
        if (verbose) {
            const Size made{picture->width, picture->height};
            report(inputName,
                   step.text + ": " + sizeText(made) + " in " + secondsText(stepSeconds));
        }
        printNotes(context.notes);
        if (++next < plan.chain.steps.size()) progress.show(plan.chain.steps[next]);
    };
    WriteAsMade asMade(plan, spec, context.threads);
    bool applied = true;
    if (asMade.on) {
        // The steps before the last, then the last with the file written as its rows come.
        ops::Chain head = plan.chain;
        head.steps.pop_back();
        ops::Chain last = plan.chain;
        last.steps.erase(last.steps.begin(), last.steps.end() - 1);
        applied = ops::applySteps(head, picture, context, &failure, stepDone);
        if (applied) {
            asMade.start(spec, *picture);
            context.threads.rows = &asMade.rows;
            applied = ops::applySteps(last, picture, context, &failure, stepDone);
            context.threads.rows = nullptr;
            asMade.end(applied ? picture.get() : nullptr);
        }
    } else {
        applied = ops::applySteps(plan.chain, picture, context, &failure, stepDone);
    }
    progress.clear();
    if (!applied) {
        report(inputName, failure.reason);
        return kExitFailed;
    }
    size = Size{picture->width, picture->height};
    if (!formatCanHold(spec.format, {size.width, size.height}, &failure)) {
        report(outputName, "cannot write: " + failure.reason);
        return kExitFailed;
    }
    const unsigned links = asMade.started      ? asMade.links
                           : spec.path.empty() ? 0
                                               : otherHardLinks(spec.path);
    WriteOptions options;
    options.quality = plan.quality;
    options.keepAlpha = plan.alpha == AlphaChoice::Always ||
                        (plan.alpha == AlphaChoice::AsPicture && picture->hasAlpha());
    options.metadata = !plan.strip;
    options.threads = context.threads;
    start = Clock::now();
    if (asMade.started ? !asMade.saved(&why) : !savePicture(*picture, spec, options, &why)) {
        report(outputName, "cannot write: " + why);
        return kExitFailed;
    }
    if (verbose) {
        report(outputName, "wrote " + sizeText(size) + " in " +
                               (asMade.started ? secondsText(asMade.waited) + " after the step"
                                               : seconds(start)));
    }
    noteOtherLinks(plan, spec, links);
    return kExitOk;
}

int runBatch(const Plan& plan) {
    const auto start = Clock::now();
    const std::string folder = *plan.outDir;
    std::vector<std::string> outputs;
    // Why an input's output cannot be written (its extension names no format the tool
    // writes), for that file alone to fail; empty for the others.
    std::vector<std::string> refusals;
    std::set<std::string> names;
    for (const std::string& input : plan.files) {
        if (inputPath(input) == "-") {
            report(input, "standard input cannot be one of many inputs (--out-dir)");
            return kExitUsage;
        }
        // Each output keeps its input's name, and so the format its extension names, unless
        // --format gives the extension.
        const std::string name = outputName(baseName(inputPath(input)), plan.format);
        OutputSpec spec;
        std::string why;
        if (!name.empty() && !parseOutput(name, spec, &why)) {
            // A prefix on the command line is no help here: --format is.
            refusals.push_back(why.substr(0, why.find(" (a prefix")) +
                               " (--format chooses one for every output)");
        } else {
            refusals.emplace_back();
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
        if (!refusals[file].empty()) {
            report(plan.files[file], refusals[file]);
            return kExitFailed;
        }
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
