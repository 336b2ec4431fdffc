#include "tools/run.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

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
    if (plan.seed) std::srand(*plan.seed);
    std::string why;
    ChainState state;
    state.threads = threadsPerFile(plan);
    state.image = Image::tryLoad(input.c_str(), &why, state.threads);
    if (!state.image) {
        report(input, why);
        return kExitFailed;
    }
    for (const Step& step : plan.steps) {
        if (!step.operation->run(state, step.values, &why)) {
            report(input, std::string(step.operation->name) + ": " + why);
            return kExitFailed;
        }
    }
    const unsigned links = otherHardLinks(output);
    if (!state.image->save(output.c_str(), &why, state.threads)) {
        report(output, "cannot write: " + why);
        return kExitFailed;
    }
    if (links > 0) {
        report(output, "note: replaced under this name only; its " + std::to_string(links) +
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
        const std::string name = baseName(input);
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
