#pragma once

#include <functional>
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

// The size of the picture the steps make from one of size, as far as it is known before the
// work: it stops at the first step whose result is known only as a bound (last.bound set).
// False, with the reason, when the picture or a step's result passes plan.limitPixels ("the
// picture would be ...", "scale 9 9: the picture would be ...").
bool plannedSize(const Plan& plan, Size size, Size& last, std::string* why);

// Called after each step that applySteps finished, with the seconds it took; the step's notes
// are in the chain's state until it returns.
using StepDone = std::function<void(const Step& step, double seconds)>;

// Applies plan's steps to state.image in order, checking first what plannedSize checks and
// then, before each step, the size of its result against plan.limitPixels. False with the
// reason ("patchwork: ...", "rotate 30: the picture would be up to ...") when a step passes the
// limit or refuses the picture; state.image then holds what the steps before it made. Seeds
// nothing and reads no file: how runFile and the page's bindings apply a chain.
bool applySteps(const Plan& plan, ChainState& state, std::string* why, const StepDone& done = {});

// Loads input, applies the plan's steps and saves to output. Failures are reported on
// standard error as one line naming the file; returns an exit code. Before each step the
// size of its result is checked against plan.limitPixels; what can be checked before the
// work (the input's size from its header, each step's result as far as sizes are known, and
// whether the output can hold the last) is checked before anything is loaded.
int runFile(const Plan& plan, const std::string& input, const std::string& output);

// Every input of the plan into plan.outDir, through runEach (tools/platform.h): on POSIX up
// to plan.jobs at a time, each in a process of its own (so each file sees the generator
// exactly as a single run does). Finishes every file it can; a progress line is kept on
// standard error when it is a terminal, and replaced at the end by a summary, "N files done,
// M failed, T s", which --verbose prints anywhere and --quiet nowhere.
int runBatch(const Plan& plan);

}  // namespace tesselane::tool
