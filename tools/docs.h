#pragma once

// Every text that describes the tool, made from its tables (the operations' rows and the
// global options), so that help, the manual page and the shell completion never disagree.

#include <string>

#include "tesselane/ops/describe.h"

namespace tesselane::tool {

// tesselane --help.
std::string helpText();

// The manual page, tesselane.1, in man(7) markup.
std::string manPage(const std::string& version);

// A bash completion script for tesselane.
std::string bashCompletion();

// The tool's reference as Markdown tables (operations, then options), as docs/tool/options.md
// shows it.
std::string markdownReference();

}  // namespace tesselane::tool
