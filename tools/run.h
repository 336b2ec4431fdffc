#pragma once

#include <string>

#include "tools/command_line.h"

namespace tesselane::tool {

// One line on standard error: "tesselane: SUBJECT: REASON".
void report(const std::string& subject, const std::string& reason);

// The threads each file's operations may use: --threads when given, else the machine's cores
// shared between the files worked on at once (with -j J, cores / J each, at least 1).
Threads threadsPerFile(const Plan& plan);

// Loads input, applies the plan's steps and saves to output. Failures are reported on
// standard error as one line naming the file; returns an exit code.
int runFile(const Plan& plan, const std::string& input, const std::string& output);

// Every input of the plan into plan.outDir, through runEach (tools/platform.h): on POSIX up
// to plan.jobs at a time, each in a process of its own (so each file sees the generator
// exactly as a single run does). Finishes every file it can; a progress line is kept on
// standard error when it is a terminal.
int runBatch(const Plan& plan);

}  // namespace tesselane::tool
