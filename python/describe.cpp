/*
 * Turns the registry's rows into the Python functions the extension binds, and into the text said
 * of them. makeFunctions gives each row with a Python name one function, plus one more per option
 * that names a pythonFunction; all of a row's functions share the parameter list from
 * parametersOf. pythonFunctions builds that list once and keeps it for the program's life, so the
 * spec pointers into the registry rows stay usable. signatureLine and stubDefinition print
 * parameters through parameterTexts. docstring and rowDocstring both end in docstringOf, which
 * swaps the tool's names for Python's through renamesOf and renamed, then wraps.
 */
#include "python/describe.h"

#include <cctype>
#include <sstream>
#include <utility>

#include "tesselane/ops/describe.h"
#include "tesselane/ops/registry.h"

namespace tesselane::python {
namespace {

using ops::ArgSpec;
using ops::Operation;
using ops::OptionSpec;
using Renames = std::vector<std::pair<std::string, std::string>>;
using Role = PythonParameter::Role;

// The meaning listed for the keyword random, which parametersOf adds only to rows whose order is
// Draws.
const char* const kRandomText =
    "the Random to draw from; None (the default) draws from the module's generator, which "
    "seed(n) seeds. The call takes the generator for its whole run, so that calls from "
    "several threads take their draws one call after another";

// Default stream formatting gives six significant digits: 0.5 gives "0.5", 20.0 gives "20",
// 1234567.0 gives "1.23457e+06".
std::string realText(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// The Python member of the enum spec's words stands for value, as "WarpKind.SINE_WAVE".
std::string memberText(const ArgSpec& spec, int64_t value) {
    // The first word with this value and a Python spelling wins; with none, the bare number
    // stands, so 3 gives "3".
    for (const ops::NamedValue& word : spec.words) {
        if (word.value == value && word.python != nullptr) {
            return std::string(spec.pythonEnum->name) + "." + word.python;
        }
    }
    return std::to_string(value);
}

// A strict enum takes only its members; a loose one takes plain integers too, as "Union[Name,
// int]". Size and Region specs are strings, Integer is int, and any other kind is typed float.
std::string typeOf(const ArgSpec& spec) {
    if (spec.pythonEnum) {
        const std::string name = spec.pythonEnum->name;
        return spec.pythonEnum->strict ? name : "Union[" + name + ", int]";
    }
    if (spec.kind == ops::ArgKind::Size || spec.kind == ops::ArgKind::Region) return "str";
    return spec.kind == ops::ArgKind::Integer ? "int" : "float";
}

// The parameter starts positional and without defaultText, so it is required until the caller sets
// a default. index lets docstring find an option's meaning in row.options.
PythonParameter argument(const ArgSpec& spec, Role role, size_t index) {
    PythonParameter parameter{ops::pythonName(spec), role, &spec, index};
    parameter.type = typeOf(spec);
    return parameter;
}

// The parameters of row's function: the picture, the arguments, the options (but switches
// offered as functions of their own), then the keywords threads and random where they apply.
std::vector<PythonParameter> parametersOf(const Operation& row) {
    // The picture comes first and is required, with no spec behind it.
    std::vector<PythonParameter> parameters = {{"image", Role::Image}};
    parameters.back().type = "Image";
    // Arguments get no default, so they are all required and precede every option, as Python needs
    // required parameters before defaulted ones.
    for (size_t i = 0; i < row.args.size(); ++i) {
        parameters.push_back(argument(row.args[i], Role::Argument, i));
    }
    for (size_t i = 0; i < row.options.size(); ++i) {
        const OptionSpec& option = row.options[i];
        // An option with a value takes its default from defaultValue as an enum member, a decimal
        // integer or realText's real. A switch with a pythonSwitch becomes an enum parameter
        // defaulting to the member for defaultValue.integer. An option with neither adds no
        // parameter.
        if (option.value) {
            parameters.push_back(argument(*option.value, Role::Option, i));
            const ops::Value& value = option.defaultValue;
            parameters.back().defaultText =
                option.value->pythonEnum ? memberText(*option.value, value.integer)
                : option.value->kind == ops::ArgKind::Integer ? std::to_string(value.integer)
                                                              : realText(value.real);
        } else if (option.pythonSwitch) {
            parameters.push_back(argument(*option.pythonSwitch, Role::Option, i));
            parameters.back().defaultText =
                memberText(*option.pythonSwitch, option.defaultValue.integer);
        }
    }
    // Both keywords are built keywordOnly (the true) and come last, so parameterTexts puts its
    // single "*" right before them.
    if (row.threads) {
        parameters.push_back({"threads", Role::Threads, nullptr, 0, true, "int", "1"});
    }
    if (row.order == ops::Order::Draws) {
        parameters.push_back(
            {"random", Role::Random, nullptr, 0, true, "Optional[Random]", "None"});
    }
    return parameters;
}

// The hyphen counts as part of a word, so a name is not replaced inside a hyphenated word: "size"
// in "tile-size" stays as it is.
bool isWordCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
}

// text with each whole word of renames replaced by its Python words in backticks.
std::string renamed(const std::string& text, const Renames& renames) {
    std::string out;
    // At each position the renames are tried in order, and the first that matches a whole word is
    // written and skipped past; otherwise one character is copied. Output is never rescanned, so a
    // Python name already in backticks is not renamed again. With ("tile", "tile_size"), "tile of
    // 4" gives "`tile_size` of 4".
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto& [from, to] : renames) {
            const size_t end = i + from.size();
            if (text.compare(i, from.size(), from) == 0 &&
                (i == 0 || !isWordCharacter(text[i - 1])) &&
                (end >= text.size() || !isWordCharacter(text[end]))) {
                out += "`" + to + "`";
                i = end;
                replaced = true;
                break;
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

// The tool's names for what a row's Python function takes, and the Python words for them.
Renames renamesOf(const Operation& row, bool alternative) {
    Renames renames;
    // alternative selects the row's alternative arguments, as for a method bound by hand.
    for (const ArgSpec& spec : alternative ? row.alternative : row.args) {
        renames.push_back({spec.name, ops::pythonName(spec)});
    }
    for (const OptionSpec& option : row.options) {
        // Both the option's own name and its value's name map to the value's Python name.
        if (option.value) {
            renames.push_back({option.name, ops::pythonName(*option.value)});
            renames.push_back({option.value->name, ops::pythonName(*option.value)});
        } else if (option.pythonSwitch) {
            // A switch reads as setting its keyword to the member of value 1, as
            // "keyword=Enum.MEMBER".
            renames.push_back({option.name, ops::pythonName(*option.pythonSwitch) + "=" +
                                                memberText(*option.pythonSwitch, 1)});
        } else if (option.pythonFunction != nullptr) {
            renames.push_back({option.name, option.pythonFunction});
        }
    }
    return renames;
}

// The docstring of row's texts with text, listing arguments (name, meaning) and closing with
// the command line.
std::string docstringOf(const Operation& row, const std::string& text, const Renames& renames,
                        const std::vector<std::pair<std::string, std::string>>& arguments) {
    // The summary is renamed and made a sentence, text is added as given, and details only when
    // non-empty. row.alpha must be non-empty here, since back() reads its last character to decide
    // whether a period is added.
    std::string doc = ops::sentence(renamed(row.summary, renames)) + "\n\n" + text;
    if (row.details[0] != '\0') doc += "\n\n" + renamed(row.details, renames);
    const std::string alpha = row.alpha;
    doc += "\n\nAlpha: " + alpha + (alpha.back() == '.' ? "" : ".");
    if (!arguments.empty()) {
        doc += "\n\nArguments:";
        for (const auto& [name, meaning] : arguments) doc += "\n    " + name + ": " + meaning;
    }
    // The example command uses "IN OUT" as its file placeholders, and the whole docstring is
    // wrapped to the default 76 columns.
    doc += "\n\nCommand line: " + ops::exampleCommand(row, "IN OUT");
    return wrapped(doc);
}

std::vector<PythonFunction> makeFunctions() {
    std::vector<PythonFunction> functions;
    for (const Operation* row : ops::allOperations()) {
        // A row without a Python name is skipped together with its switch variants.
        if (row->python == nullptr) continue;
        // Each variant shares the row and its full parameter list; only variant, which is the
        // option's index, and the docstring text differ.
        functions.push_back({row->python, row, -1, parametersOf(*row), row->pythonText});
        for (size_t i = 0; i < row->options.size(); ++i) {
            const OptionSpec& option = row->options[i];
            if (option.pythonFunction == nullptr) continue;
            functions.push_back({option.pythonFunction, row, static_cast<int>(i),
                                 parametersOf(*row), option.pythonText});
        }
    }
    return functions;
}

std::string returnsOf(const PythonFunction& function) {
    // A row that makes a new picture returns Image; every other row works in place and returns
    // None.
    return function.row->makes == ops::Makes::NewPicture ? "Image" : "None";
}

// "name: type = default", or with bare "name=default" as the signature line has it.
std::string parameterText(const PythonParameter& parameter) {
    std::string text = parameter.name + ": " + parameter.type;
    if (!parameter.defaultText.empty()) text += " = " + parameter.defaultText;
    return text;
}

// The parameter texts with "*" before the first keyword-only one.
std::vector<std::string> parameterTexts(const PythonFunction& function) {
    std::vector<std::string> texts;
    // keywords makes sure at most one "*" is written, before the first keyword-only parameter.
    bool keywords = false;
    for (const PythonParameter& parameter : function.parameters) {
        if (parameter.keywordOnly && !keywords) {
            texts.push_back("*");
            keywords = true;
        }
        texts.push_back(parameterText(parameter));
    }
    return texts;
}

}  // namespace

const char* const kThreadsText =
    "how many threads may share the work: 1 (the default) the calling thread alone, 0 one per "
    "processor; the result is the same, byte for byte, for every count";

const std::vector<PythonFunction>& pythonFunctions() {
    // Built on the first call (a function-local static's initialisation is thread-safe since
    // C++11) and never changed after, so the returned reference stays valid for the program's
    // life.
    static const std::vector<PythonFunction> functions = makeFunctions();
    return functions;
}

std::vector<const ArgSpec*> pythonEnums() {
    std::vector<const ArgSpec*> enums;
    // Enums are told apart by name, compared as strings, so specs sharing an enum name give one
    // entry: the first met in registry order.
    const auto add = [&enums](const ArgSpec& spec) {
        if (!spec.pythonEnum) return;
        for (const ArgSpec* known : enums) {
            if (std::string(known->pythonEnum->name) == spec.pythonEnum->name) return;
        }
        enums.push_back(&spec);
    };
    for (const Operation* row : ops::allOperations()) {
        for (const ArgSpec& spec : row->args) add(spec);
        for (const OptionSpec& option : row->options) {
            if (option.value) add(*option.value);
            if (option.pythonSwitch) add(*option.pythonSwitch);
        }
    }
    return enums;
}

// A function f with one int argument n and threads, whose row makes a new picture, gives "f(image:
// Image, n: int, *, threads: int = 1) -> Image".
std::string signatureLine(const PythonFunction& function) {
    std::string line = function.name + "(";
    const std::vector<std::string> texts = parameterTexts(function);
    for (size_t i = 0; i < texts.size(); ++i) line += (i > 0 ? ", " : "") + texts[i];
    return line + ") -> " + returnsOf(function);
}

std::string stubDefinition(const PythonFunction& function) {
    const std::string oneLine = "def " + signatureLine(function) + ":";
    // The 100-column limit counts "def " and the closing colon. A longer definition puts each
    // parameter, "*" included, on a line of its own with a trailing comma.
    if (oneLine.size() <= 100) return oneLine;
    std::string out = "def " + function.name + "(\n";
    for (const std::string& text : parameterTexts(function)) out += "    " + text + ",\n";
    return out + ") -> " + returnsOf(function) + ":";
}

std::string docstring(const PythonFunction& function) {
    const Operation& row = *function.row;
    Renames renames = renamesOf(row, false);
    std::vector<std::pair<std::string, std::string>> arguments;
    // The picture is never listed and an argument only when it has a meaning. An option is always
    // listed, its meaning looked up through index in row.options.
    for (const PythonParameter& parameter : function.parameters) {
        switch (parameter.role) {
            case Role::Image:
                break;
            case Role::Argument:
                if (parameter.spec->meaning[0] != '\0') {
                    arguments.push_back({parameter.name, parameter.spec->meaning});
                }
                break;
            case Role::Option:
                arguments.push_back({parameter.name, row.options[parameter.index].meaning});
                break;
            case Role::Threads:
                arguments.push_back({parameter.name, kThreadsText});
                break;
            case Role::Random:
                arguments.push_back({parameter.name, kRandomText});
                break;
        }
    }
    return docstringOf(row, function.text, renames, arguments);
}

std::string rowDocstring(const Operation& row, const std::string& text, bool alternative) {
    std::vector<std::pair<std::string, std::string>> arguments;
    // Unlike docstring, the list holds only arguments with a meaning, plus threads where the row
    // has it: no options and no random.
    for (const ArgSpec& spec : alternative ? row.alternative : row.args) {
        if (spec.meaning[0] != '\0') arguments.push_back({ops::pythonName(spec), spec.meaning});
    }
    if (row.threads) arguments.push_back({"threads", kThreadsText});
    return docstringOf(row, text, renamesOf(row, alternative), arguments);
}

std::string wrapped(const std::string& text, size_t width) {
    std::string out;
    std::istringstream paragraphs(text);
    std::string line;
    // Each line is handled on its own; a blank or all-space line becomes a bare newline, so
    // paragraph breaks survive.
    while (std::getline(paragraphs, line)) {
        const size_t indent = line.find_first_not_of(' ');
        if (indent == std::string::npos) {
            out += "\n";
            continue;
        }
        // An indented line is a list line: what wraps of it hangs four columns further in.
        out += std::string(indent, ' ') +
               ops::wrap(line.substr(indent), width, indent + (indent > 0 ? 4 : 0), indent);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    // Trailing newlines are stripped before this point, so callers add their own separators.
    return out;
}

}  // namespace tesselane::python
