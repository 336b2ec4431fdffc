#include "tools/run.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

#include "tools/files.h"
#include "tools/platform.h"

namespace tesselane::tool {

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
    std::string why;
    OutputSpec spec;
    if (!parseOutput(output, spec, &why)) {
        report(output, why);
        return kExitUsage;
    }
    if (plan.seed) std::srand(*plan.seed);
    ChainState state;
    state.threads = threadsPerFile(plan);
    state.image = loadPicture(input, &why, INT32_MAX, state.threads);
    if (!state.image) {
        report(describeInput(input), why);
        return kExitFailed;
    }
    for (const Step& step : plan.steps) {
        if (!step.operation->run(state, step.values, &why)) {
            report(describeInput(input), std::string(step.operation->name) + ": " + why);
            return kExitFailed;
        }
    }
    const unsigned links = spec.path.empty() ? 0 : otherHardLinks(spec.path);
    WriteOptions options;
    options.quality = plan.quality;
    options.keepAlpha = plan.keepAlpha;
    options.threads = state.threads;
    if (!savePicture(*state.image, spec, options, &why)) {
        report(describeOutput(spec), "cannot write: " + why);
        return kExitFailed;
    }
    if (links > 0) {
        report(spec.path, "note: replaced under this name only; its " + std::to_string(links) +
                              " other hard link" + (links > 1 ? "s keep" : " keeps") +
                              " the earlier picture");
    }
    return kExitOk;
}

int runBatch(const Plan& plan) {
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
    const size_t failed = runEach(plan.files, plan.jobs, [&](size_t file) {
        return runFile(plan, plan.files[file], outputs[file]);
    });
    return failed == 0 ? kExitOk : kExitFailed;
}

}  // namespace tesselane::tool
