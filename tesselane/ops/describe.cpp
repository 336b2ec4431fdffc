/*
 * Turns registry rows into the text that help and the documents show. describeChoices and
 * shortChoices state what an argument may be, one at length and one briefly, from its kind, bounds
 * and named words. operationHelp puts a whole help page together: usage lines from argumentUsage,
 * the wrapped summary and details, one helpEntry per argument and option, the alpha line and the
 * quoted example. wrap lays words out in columns up to kHelpWidth, and helpEntry builds on it for
 * two-column lists. shellWord and shellCommand quote the example so it reads as a shell command.
 */
#include "tesselane/ops/describe.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <sstream>
#include <vector>

namespace tesselane::ops {
namespace {

// Uses default stream formatting, six significant digits: 0.5 gives "0.5" and 1000000 gives
// "1e+06".
std::string realText(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// The separator goes only between words, never before the first.
void addWord(std::string& list, const std::string& word, const char* separator) {
    if (!list.empty()) list += separator;
    list += word;
}

// A realMinimum left at the lowest double counts as no lower bound.
bool lowBound(const ArgSpec& spec) {
    return spec.realMinimum > std::numeric_limits<double>::lowest();
}

}  // namespace

// Compares the name with the value's decimal text: name "90" and value 90 give "90", while name
// "bilinear" and value 1 give "bilinear (1)".
std::string wordText(const NamedValue& word) {
    const std::string number = std::to_string(word.value);
    return word.name == number ? number : std::string(word.name) + " (" + number + ")";
}

std::string describeChoices(const ArgSpec& spec) {
    std::string words;
    for (const NamedValue& word : spec.words) addWord(words, wordText(word), ", ");
    switch (spec.kind) {
        case ArgKind::Integer: {
            const std::string range =
                std::to_string(spec.minimum) + ".." + std::to_string(spec.maximum);
            if (words.empty()) return "a whole number " + range;
            // When the words name every value of the range, only the words are listed. For KIND,
            // 1..5 with five words gives "one of none (1), box (2), ...". A minimum above the
            // maximum means there is no range, so the words are listed alone there too.
            if (spec.minimum > spec.maximum ||
                spec.words.size() == static_cast<size_t>(spec.maximum) - spec.minimum + 1) {
                return "one of " + words;
            }
            return "a whole number " + range + " or one of " + words;
        }
        case ArgKind::Real:
        case ArgKind::Factor: {
            std::string text = "a finite number";
            // A realMaximum left at the largest double counts as no upper bound. An upper bound
            // without a lower one adds no range text.
            const bool high = spec.realMaximum < std::numeric_limits<double>::max();
            if (lowBound(spec) && high) {
                text += " in " + realText(spec.realMinimum) + ".." + realText(spec.realMaximum);
            } else if (lowBound(spec)) {
                text += spec.aboveMinimum ? " above " + realText(spec.realMinimum)
                                          : ", " + realText(spec.realMinimum) + " or more";
            }
            if (spec.kind == ArgKind::Factor) text += ", or a percentage such as 50%";
            return text;
        }
        case ArgKind::Size:
            return "a size: P% (both sides times P/100), WxH (fit inside, keeping the aspect "
                   "ratio), WxH! (exactly), Wx or xH (one side, the other following), WxH> "
                   "(only shrink), WxH< (only enlarge)";
        case ArgKind::Region:
            return "a region WxH+X+Y (W x H pixels from column X, row Y; offsets may be "
                   "negative, and the region is clipped to the picture)";
    }
    return "";
}

std::string shortChoices(const ArgSpec& spec) {
    std::string words;
    for (const NamedValue& word : spec.words) addWord(words, word.name, ", ");
    switch (spec.kind) {
        case ArgKind::Integer: {
            const std::string range =
                std::to_string(spec.minimum) + ".." + std::to_string(spec.maximum);
            if (words.empty()) return range;
            if (spec.minimum > spec.maximum ||
                spec.words.size() == static_cast<size_t>(spec.maximum) - spec.minimum + 1) {
                return words;
            }
            return range + " or " + words;
        }
        case ArgKind::Real:
        case ArgKind::Factor: {
            // Three cases: no lower bound, a lower bound that excludes itself, and one that
            // includes it.
            std::string text = !lowBound(spec)     ? "any number"
                               : spec.aboveMinimum ? "above 0"
                                                   : "0 or more";
            if (spec.kind == ArgKind::Factor) text += ", or P%";
            return text;
        }
        case ArgKind::Size:
            return "P%, WxH, WxH!, Wx, xH, WxH>, WxH<";
        case ArgKind::Region:
            return "offsets may be negative; clipped to the picture";
    }
    return "";
}

// A switch has no value spec, so only its name is written.
std::string optionUsage(const OptionSpec& option) {
    return std::string(option.name) + (option.value ? std::string(" ") + option.value->name : "");
}

std::string argumentUsage(const Operation& operation, bool alternative) {
    std::string usage = operation.name;
    for (const ArgSpec& spec : alternative ? operation.alternative : operation.args) {
        usage += std::string(" ") + spec.name;
    }
    for (const OptionSpec& option : operation.options) usage += " [" + optionUsage(option) + "]";
    return usage;
}

std::string argumentText(const ArgSpec& spec) {
    std::string text = spec.meaning;
    return text + (text.empty() ? "" : "; ") + describeChoices(spec);
}

std::string optionText(const OptionSpec& option) {
    std::string text = option.meaning;
    if (option.value) {
        text += "; " + std::string(option.value->name) + ": " + describeChoices(*option.value);
    }
    return text;
}

// The second usage line appears only for operations with an alternative form. The arguments of
// both forms are listed together under one heading, with a left column 14 wide.
std::string operationHelp(const Operation& operation) {
    std::string out = "Usage: tesselane " + argumentUsage(operation, false) + " INPUT OUTPUT\n";
    if (!operation.alternative.empty()) {
        out += "   or: tesselane " + argumentUsage(operation, true) + " INPUT OUTPUT\n";
    }
    out += '\n';
    out += wrap(sentence(operation.summary) + " " + operation.details, kHelpWidth, 0, 0);
    std::vector<const ArgSpec*> specs;
    for (const ArgSpec& spec : operation.args) specs.push_back(&spec);
    for (const ArgSpec& spec : operation.alternative) specs.push_back(&spec);
    if (!specs.empty()) {
        out += "\nArguments:\n";
        for (const ArgSpec* spec : specs) out += helpEntry(spec->name, argumentText(*spec), 14);
    }
    if (!operation.options.empty()) {
        out += "\nOptions:\n";
        for (const OptionSpec& option : operation.options) {
            out += helpEntry(optionUsage(option), optionText(option), 14);
        }
    }
    // The first line starts at column 7, the length of "Alpha: ", so wrapping counts that prefix.
    out += "\nAlpha: " + wrap(std::string(operation.alpha) + ".", kHelpWidth, 0, 7);
    out += "\nExample:\n  " + exampleCommand(operation) + "\n";
    return out;
}

// Words are split on any whitespace, so runs of spaces and line breaks in text collapse to single
// spaces. Because a word never breaks a line it starts, an overlong word still gets placed.
// Example: width 10, indent 2, text "aaaa bbbb cc" gives "aaaa bbbb" (column 9); then 9+1+2 > 10
// breaks, giving "aaaa bbbb\n  cc\n". Empty text gives "\n".
std::string wrap(const std::string& text, size_t width, size_t indent, size_t firstIndent) {
    std::istringstream words(text);
    std::string word;
    std::string out;
    size_t column = firstIndent;
    bool lineEmpty = true;
    while (words >> word) {
        if (!lineEmpty && column + 1 + word.size() > width) {
            out += '\n';
            out.append(indent, ' ');
            column = indent;
            lineEmpty = true;
        }
        if (!lineEmpty) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        lineEmpty = false;
    }
    return out + "\n";
}

// The left part needs two spare columns before the text. With width 14, "  --tile N" (10
// characters) is padded to 14; a left part whose line reaches 13 characters moves the text to the
// next line, indented 14.
std::string helpEntry(const std::string& left, const std::string& text, size_t width) {
    std::string out = "  " + left;
    if (out.size() + 2 > width) {
        return out + "\n" + std::string(width, ' ') + wrap(text, kHelpWidth, width, width);
    }
    out += std::string(width - out.size(), ' ');
    return out + wrap(text, kHelpWidth, width, width);
}

// Only an ASCII lower-case first letter is raised, and a full stop is added only when the text
// does not already end in one.
std::string sentence(std::string text) {
    if (!text.empty()) {
        if (text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
        if (text.back() != '.') text += '.';
    }
    return text;
}

// An empty word fails the first test and becomes ''. Each quote inside closes the quoting, adds an
// escaped quote and reopens it: it's becomes 'it'\''s'.
std::string shellWord(const std::string& word) {
    const auto plain = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::strchr("-_.,/:=+", c) != nullptr;
    };
    if (!word.empty() && std::all_of(word.begin(), word.end(), plain)) return word;
    std::string out = "'";
    for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A missing space returns npos, which min clamps to the end. Empty pieces between repeated spaces
// are skipped, so the output always has single spaces.
std::string shellCommand(const std::string& command) {
    std::string out;
    size_t start = 0;
    while (start < command.size()) {
        const size_t end = std::min(command.find(' ', start), command.size());
        if (end > start) {
            if (!out.empty()) out += ' ';
            out += shellWord(command.substr(start, end - start));
        }
        start = end + 1;
    }
    return out;
}

std::string exampleCommand(const Operation& operation, const std::string& files) {
    return "tesselane " + shellCommand(operation.example) + " " + files;
}

// Only ASCII capitals are lowered, so an argument named "W" becomes "w".
std::string pythonName(const ArgSpec& spec) {
    if (spec.python != nullptr) return spec.python;
    std::string name = spec.name;
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

}  // namespace tesselane::ops
