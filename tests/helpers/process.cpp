/*
 * Runs test code, other programs or the command-line tool in a forked child and collects what it
 * left behind. runInChild, runProgram and stopSavingBySignal all go through runForked, which
 * points the child's standard output and error at two files in a TempDir, waits for the child and
 * reads both files into a ChildResult. programPath asks /bin/sh through runProgram, and runTool
 * hands runProgram the tool path the build defines. limitAddressSpaceToHeadroom caps the calling
 * process's address space and then tests the cap with one oversized allocation.
 */
#include "tests/helpers/process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "tesselane/core/pixel.h"
#include "tesselane/support/platform.h"
#include "tests/helpers/temp_dir.h"

namespace tesselane::testing {

bool startsProcesses() {
#if defined(__EMSCRIPTEN__)
    return false;
#else
    return true;
#endif
}
namespace {

// Output goes to files rather than pipes so that a chatty child cannot block on a full pipe.
ChildResult runForked(const std::function<void()>& child) {
    TempDir dir;
    const std::string outPath = dir.file("out");
    const std::string errPath = dir.file("err");
    // Flushes every stdio stream before forking; otherwise text still buffered in the parent would
    // be copied into the child and written out a second time.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // The files are opened in the child, after the fork, so only the child's descriptors 1 and
        // 2 point at them; the parent reads them by path once the child is gone.
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // When either file cannot be opened, the child ends with 127 before running anything.
        if (out < 0 || err < 0) _exit(127);
        dup2(out, 1);
        dup2(err, 2);
        close(out);
        close(err);
        child();
        // Reached only when child() returns, as when execv fails in runProgram. _exit skips atexit
        // handlers and static destructors, so the parent's state copied into the child is not torn
        // down twice.
        _exit(127);
    }
    ChildResult result;
    int status = 0;
    // When fork or waitpid fails, the result keeps its defaults: exitStatus -1, signal 0 and empty
    // output.
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return result;
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    // The files are read after waitpid has returned, so all output is in them, and before the
    // TempDir removes them on return.
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

}  // namespace

ChildResult runInChild(const std::function<int()>& body) {
    return runForked([&] {
        const int code = body();
        // _exit does not flush stdio, so anything body printed through stdio would be lost without
        // this flush.
        std::fflush(nullptr);
        _exit(code);
    });
}

bool limitAddressSpaceToHeadroom(size_t headroom) {
    // The first field of statm is the size of the address space in pages.
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return false;
    unsigned long pages = 0;
    const bool read = std::fscanf(statm, "%lu", &pages) == 1;
    std::fclose(statm);
    if (!read) return false;
    // Current size plus headroom, e.g. 5000 pages of 4096 bytes plus 1048576 gives 21528576 bytes.
    // The soft and hard limits are set to the same value.
    const rlim_t bytes = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                         static_cast<rlim_t>(headroom);
    const rlimit limit{bytes, bytes};
    if (setrlimit(RLIMIT_AS, &limit) != 0) return false;
    // Through the library's allocator, which the compiler cannot see through and drop.
    return !allocatePixels(2 * headroom / sizeof(Pixel));
}

ChildResult runProgram(const std::string& program, const std::vector<std::string>& args,
                       const std::function<void()>& prepare) {
    return runForked([&] {
        if (prepare) prepare();
        std::vector<char*> argv;
        // execv takes char* const[], hence the const_casts. The pointers stay valid because
        // program and args outlive the call, and the nullptr pushed last ends the list.
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        // execv returns only on failure, and runForked then exits with 127.
        execv(program.c_str(), argv.data());
    });
}

std::string programPath(const std::string& program) {
    // command -v runs through the shell because it is a shell builtin. Output that does not start
    // with '/' is treated as not found, as are a failed run and empty output, and only the first
    // line is kept.
    const ChildResult found = runProgram("/bin/sh", {"-c", "command -v " + program});
    if (found.exitStatus != 0 || found.out.empty() || found.out[0] != '/') return "";
    return found.out.substr(0, found.out.find('\n'));
}

ChildResult runTool(const std::vector<std::string>& args, const std::function<void()>& prepare) {
#if defined(TESSELANE_TOOL_PATH)
    return runProgram(TESSELANE_TOOL_PATH, args, prepare);
#else
    (void)args;
    (void)prepare;
    // Without TESSELANE_TOOL_PATH, the default result comes back: exitStatus -1 and no output.
    return ChildResult{};
#endif
}

ChildResult stopSavingBySignal(const std::string& path, int number,
                               const std::function<void()>& prepare) {
    return runInChild([&] {
        prepare();
        // Turns off nameless files before the save, so the write goes through a named temporary as
        // the header describes.
        platform::allowNamelessFiles(false);
        platform::writeFile(path.c_str(), [&](platform::FileSink& sink) {
            const uint8_t bytes[100] = {};
            sink.write(bytes, sizeof bytes);
            // The signal is raised after 100 zero bytes are written and before writeFile finishes.
            // Whether the lines after it run depends on what prepare installed for that signal.
            std::raise(number);
            return true;
        });
        return 0;
    });
}

}  // namespace tesselane::testing
