#pragma once

// Every text that describes the tool, made from its tables (the operations' rows and the
// global options), so that help, the manual page and the shell completion never disagree.

#include <string>

#include "tools/operation.h"

namespace tesselane::tool {

// tesselane --help.
std::string helpText();

// tesselane help OPERATION: usage, what it does, each argument with what it may be, each
// option, what happens to alpha, and an example.
std::string operationHelp(const Operation& operation);

// The manual page, tesselane.1, in man(7) markup.
std::string manPage(const std::string& version);

// A bash completion script for tesselane.
std::string bashCompletion();

// The tool's reference as Markdown tables (operations, then options), as the README shows it.
std::string markdownReference();

}  // namespace tesselane::tool
