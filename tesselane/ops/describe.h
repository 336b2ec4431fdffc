#pragma once

// The registry's rows in words: what help, the manual page, the Python docstrings and the page
// all say of an operation and its arguments, and the text helpers they share.

#include <cstddef>
#include <string>

#include "tesselane/ops/operation.h"

namespace tesselane::ops {

// A named value as help shows it: "bilinear (1)", or "90" where the name is the number.
std::string wordText(const NamedValue& word);

// What an argument may be, in words: "a whole number 1..8", "one of red (0), green (1), ...".
std::string describeChoices(const ArgSpec& spec);

// The same briefly, for a table: "1..8", "red, green, blue, alpha", "0 or more".
std::string shortChoices(const ArgSpec& spec);

// "--tile N", or "--cover" for a switch.
std::string optionUsage(const OptionSpec& option);

// "crop WxH+X+Y", or with alternative the second form: "crop X Y W H"; each option follows in
// brackets.
std::string argumentUsage(const Operation& operation, bool alternative);

// An argument's meaning and what it may be: "tile size; a whole number 1..2147483647".
std::string argumentText(const ArgSpec& spec);

// An option's meaning, with what its value may be.
std::string optionText(const OptionSpec& option);

// tesselane help OPERATION: usage, what it does, each argument with what it may be, each
// option, what happens to alpha, and an example.
std::string operationHelp(const Operation& operation);

// Help's width: lines of at most 79 columns.
constexpr size_t kHelpWidth = 79;

// text broken into lines of at most width columns, each after indent spaces, each ending in a
// line break; the first line continues whatever precedes it at column firstIndent. A word
// longer than a line gets a line of its own.
std::string wrap(const std::string& text, size_t width, size_t indent, size_t firstIndent);

// A line of a help list: left in a column of width (after two spaces), then text wrapped beside
// it; left that fills the column gets a line of its own.
std::string helpEntry(const std::string& left, const std::string& text, size_t width);

// text with a capital first letter and a full stop at its end.
std::string sentence(std::string text);

// word as a shell takes it literally: itself when it holds only letters, digits and
// "-_.,/:=+", else in single quotes ('640x480>', '50%'), as ImageMagick's documents write
// such arguments; a single quote inside becomes '\''.
std::string shellWord(const std::string& word);

// The words of command (split at spaces) each as shellWord writes it, one space apart:
// "resize 640x480>" becomes "resize '640x480>'".
std::string shellCommand(const std::string& command);

// The row's example as a whole command line, safe to paste into a shell:
// "tesselane resize '640x480>' in.bmp out.bmp", with files the two files.
std::string exampleCommand(const Operation& operation, const std::string& files = "in.bmp out.bmp");

// The name a Python call gives an argument: its own, or the tool's in lower case.
std::string pythonName(const ArgSpec& spec);

}  // namespace tesselane::ops
