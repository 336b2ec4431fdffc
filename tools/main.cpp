// tesselane: applies a chain of the library's operations to BMP files.

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tools/command_line.h"
#include "tools/docs.h"
#include "tools/run.h"

int main(int argc, char** argv) {
    using namespace tesselane::tool;
    const std::vector<std::string> args(argv + 1, argv + argc);
    Plan plan;
    std::string why;
    if (!parseCommandLine(args, plan, &why)) {
        std::fprintf(stderr, "tesselane: %s\n", why.c_str());
        return kExitUsage;
    }
    if (plan.help) {
        if (plan.helpTopics.empty()) std::fputs(helpText().c_str(), stdout);
        for (size_t i = 0; i < plan.helpTopics.size(); ++i) {
            if (i > 0) std::fputs("\n", stdout);
            std::fputs(operationHelp(*plan.helpTopics[i]).c_str(), stdout);
        }
        return kExitOk;
    }
    if (plan.version) {
        std::printf("tesselane %s\n", TESSELANE_VERSION);
        return kExitOk;
    }
    if (plan.randomSeed) {
        plan.seed = std::random_device{}();
        if (plan.verbosity == Verbosity::Verbose) {
            std::fprintf(stderr, "tesselane: --seed %u\n", *plan.seed);
        }
    }
    if (plan.outDir) return runBatch(plan);
    return runFile(plan, plan.files[0], plan.files[1]);
}
