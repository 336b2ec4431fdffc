#pragma once

#include <optional>
#include <string>

#include "tools/command_line.h"
#include "tools/files.h"

namespace tesselane::tool {

// One line on standard error: "tesselane: SUBJECT: REASON".
void report(const std::string& subject, const std::string& reason);

// The threads each file's operations may use: --threads when given, else the machine's cores
// shared between the files worked on at once (with -j J, cores / J each, at least 1).
Threads threadsPerFile(const Plan& plan);

// Loads input, applies the plan's steps and saves to output. Failures are reported on
// standard error as one line naming the file; returns an exit code. Before each step the
// size of its result is checked against the chain's limit; what can be checked before the
// work (the input's size from its header, each step's result as far as sizes are known, and
// whether the output can hold the last) is checked before anything is loaded. The noise
// operations draw from a generator seeded, for each file, with --seed (1 without it). When
// standard error is a terminal, and the run is neither a batch's nor -q or -v, the step at
// work is shown there ("tesselane: rotate 30 ...") and the line blanked once the steps end.
// PNG and WebP outputs carry alpha as plan.alpha says. With more than one thread, a BMP file
// whose last step makes its rows in bands (scale, rotate) is written while the step works,
// the same bytes; --verbose then gives the time the file took after the step.
int runFile(const Plan& plan, const std::string& input, const std::string& output);

// Every input of the plan into plan.outDir, through runEach (tools/platform.h): on POSIX up
// to plan.jobs at a time, each in a process of its own (so each file sees the generator
// exactly as a single run does). Each output is named after its input, with plan.format its
// extension when given. Finishes every file it can: one whose output's extension names no
// format the tool writes fails alone, named on standard error. A progress line is kept on
// standard error when it is a terminal, and replaced at the end by a summary, "N files done,
// M failed, T s", which --verbose prints anywhere and --quiet nowhere.
int runBatch(const Plan& plan);

}  // namespace tesselane::tool
