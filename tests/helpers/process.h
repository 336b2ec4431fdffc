#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace tesselane::testing {

// Whether this build starts processes: not under WebAssembly, whose tests run inside node with
// neither fork nor exec.
bool startsProcesses();

// Skips a test that needs a child process (runInChild, runProgram, runTool) where there are none.
#define TESSELANE_SKIP_WITHOUT_PROCESSES()        \
    if (!::tesselane::testing::startsProcesses()) \
    GTEST_SKIP() << "no child processes in this " \
                    "build"

// What a child process left behind.
struct ChildResult {
    int exitStatus = -1;  // exit status 0..255, or -1 when it did not exit normally
    int signal = 0;       // the signal that ended it, if any
    std::string out;      // its standard output
    std::string err;      // its standard error
};

// Runs body in a forked child with standard output and error captured; the child exits with
// body's result.
ChildResult runInChild(const std::function<int()>& body);

// A child that calls prepare (installing a signal handler, say), then saves a file at path
// with a named temporary and raises number in the middle of writing it: what a signal during
// a save leaves behind.
ChildResult stopSavingBySignal(const std::string& path, int number,
                               const std::function<void()>& prepare);

// Limits the calling process's address space (RLIMIT_AS) to what it has mapped now plus
// headroom bytes, so that any allocation larger than headroom fails as it would on a machine
// out of memory. False when the limit does not hold here, found by an allocation of twice the
// headroom that still succeeds (an emulator such as qemu-user keeps the limit to itself): the
// caller then skips. For forked children (runInChild); never under AddressSanitizer or
// ThreadSanitizer, whose own mappings the limit would break.
bool limitAddressSpaceToHeadroom(size_t headroom);

// Runs a program with arguments (no shell) and captures its output. prepare, when given, runs
// in the child just before the program starts, its output already captured: to set a limit
// (setrlimit), or put a pipe of the test's own in place of a standard stream.
ChildResult runProgram(const std::string& program, const std::vector<std::string>& args,
                       const std::function<void()>& prepare = {});

// Where program is found on PATH, or "" when it is not installed.
std::string programPath(const std::string& program);

// Runs the command-line tool with arguments, as a user would; prepare as for runProgram.
ChildResult runTool(const std::vector<std::string>& args,
                    const std::function<void()>& prepare = {});

}  // namespace tesselane::testing
