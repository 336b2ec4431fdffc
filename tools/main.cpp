// tesselane: applies a chain of the library's operations to picture files.

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tools/command_line.h"
#include "tools/docs.h"
#include "tools/platform.h"
#include "tools/run.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

using namespace tesselane::tool;

// Help or the version went out whole: kExitOk, or kExitFailed with the reason in one line
// (a reader that closed early, a full disk).
int standardOutputWritten() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return kExitOk;
    report("standard output", "cannot write: " + tesselane::errorWords(errno, false));
    return kExitFailed;
}

int runTool(const std::vector<std::string>& args) {
    failWritesInsteadOfSignals();
    returnLargeBlocksToTheSystem();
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
            std::fputs(tesselane::ops::operationHelp(*plan.helpTopics[i]).c_str(), stdout);
        }
        return standardOutputWritten();
    }
    if (plan.version) {
        std::printf("tesselane %s\n", TESSELANE_VERSION);
        return standardOutputWritten();
    }
    if (plan.timeout) {
        char message[96];
        std::snprintf(message, sizeof message, "tesselane: --timeout: stopped after %g s",
                      *plan.timeout);
        if (!stopAfter(*plan.timeout, message, &why)) {
            report("--timeout", why);
            return kExitFailed;
        }
    }
    if (plan.chain.randomSeed) {
        plan.chain.seed = std::random_device{}();
        if (plan.verbosity == Verbosity::Verbose) {
            std::fprintf(stderr, "tesselane: --seed %u\n", *plan.chain.seed);
        }
    }
    removeTemporariesOnSignals();
    if (plan.outDir) return runBatch(plan);
    return runFile(plan, plan.files[0], plan.files[1]);
}

}  // namespace

#if defined(_WIN32)
// The command line arrives as UTF-16 and goes on as UTF-8, the code page the manifest gives
// the process, in which the library's narrow file functions take names.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const int bytes =
            WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(static_cast<size_t>(bytes > 0 ? bytes : 1), '\0');
        WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), bytes, nullptr, nullptr);
        arg.resize(arg.size() - 1);
        args.push_back(arg);
    }
    // Messages name files in UTF-8; a console shows them as such.
    SetConsoleOutputCP(CP_UTF8);
    return runTool(args);
}
#else
int main(int argc, char** argv) { return runTool(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
