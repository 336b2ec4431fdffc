/*
 * Turns the operation registry (allOperations) and the option tables (chain settings, then the
 * tool's own options) into each user-facing text: the help screen, a man page, a Markdown
 * reference, per-operation site pages with gallery pictures, and a bash completion script. Every
 * generator walks the same tables, so a new operation or option appears in all of them without
 * further edits. Shared prose (kDescription, filesText, kLimits, exitCodes) is written once. It is
 * then passed through the escaper of each target: wrap for the terminal, roff for man, and prose,
 * cell and code for Markdown.
 */
#include "tools/docs.h"

#include <cstring>
#include <limits>
#include <sstream>
#include <utility>
#include <vector>

#include "tesselane/codecs/codecs.h"
#include "tesselane/ops/describe.h"
#include "tesselane/ops/registry.h"
#include "tools/command_line.h"

namespace tesselane::tool {
namespace {

using namespace ops;

// A setting the tool takes anywhere on the line: the chain's (--seed, --limit-pixels), then
// the tool's own, as help lists them.
struct OptionRow {
    // Mirrors GlobalOption without its apply function, so chain settings and the tool's options
    // can be listed together. alias and valueName may be null; completions is a word list, empty,
    // or FOLDER.
    const char* name;
    const char* alias;
    const char* valueName;
    const char* meaning;
    const char* completions;
};

// Filled once by an immediately run lambda: the chain settings come first, always with a null
// alias, then globalOptions in its own order. Help, man page, Markdown table and completion script
// all list options in this order.
const std::vector<OptionRow>& optionRows() {
    static const std::vector<OptionRow> rows = [] {
        std::vector<OptionRow> all;
        for (const ChainSetting& setting : chainSettings()) {
            all.push_back(
                {setting.name, nullptr, setting.valueName, setting.meaning, setting.completions});
        }
        for (const GlobalOption& option : globalOptions()) {
            all.push_back(
                {option.name, option.alias, option.valueName, option.meaning, option.completions});
        }
        return all;
    }();
    return rows;
}

// The tool's help text wrapped to help's width.
std::string wrapped(const std::string& text, size_t indent, size_t firstIndent) {
    return wrap(text, kHelpWidth, indent, firstIndent);
}

// Shared by helpText, which wraps it, and manPage, which escapes it for roff; an edit here changes
// both.
const char* const kDescription =
    "Reads INPUT, applies the operations in the order given, and writes OUTPUT. OUTPUT is "
    "replaced only when everything succeeded. With --out-dir, each INPUT is written to FOLDER "
    "under its own file name, up to N files at once; every file that can be done is done. The "
    "options of an operation (such as --tile N) follow it or the file names; the tool's own "
    "options go anywhere. Without an operation INPUT is converted to OUTPUT's format, when "
    "INPUT looks like a file (-, a FORMAT: prefix, or a name with an extension or a folder); "
    "any other first word is taken for a misspelt operation. On a terminal the step at work "
    "is shown on standard error.";

// What the tool reads and writes, in the formats this build has.
std::string filesText() {
    // Sorts the eight formats by canRead into what this build reads and what it lacks, keeping the
    // listed order. Example: a build without HEIF and AVIF readers lists the other six, then ";
    // this build has no" and those two, all inside the returned sentence's parentheses.
    std::string read;
    std::string missing;
    for (const FileFormat format :
         {FileFormat::Bmp, FileFormat::Png, FileFormat::Jpeg, FileFormat::WebP, FileFormat::Gif,
          FileFormat::Tiff, FileFormat::Heif, FileFormat::Avif}) {
        std::string& list = canRead(format) ? read : missing;
        if (!list.empty()) list += ", ";
        list += formatTitle(format);
    }
    if (!missing.empty()) read += "; this build has no " + missing;
    return "The input's format is told by its bytes (" + read +
           "). The output's comes from a FORMAT: prefix (png:out.dat, bmp:-) or the extension, "
           "in any case (bmp, png, jpg, jpeg, webp, tif, tiff, avif, heic, heif, hif); without "
           "either it is BMP. GIF is read, not written. - is standard input or output. PNG, "
           "WebP, TIFF, AVIF and HEIF outputs carry alpha when the picture has it (it came from "
           "a file with alpha, and no operation set it to one value); --alpha writes it always "
           "(opaque where the picture has none), --no-alpha never. BMP is uncompressed 24-bit.";
}

// Printed under Limits by helpText and under LIMITS by manPage.
const char* const kLimits =
    "Before each step the tool works out the size of its result (for rotate, a bound on it) "
    "and refuses a picture of more pixels than --limit-pixels allows, as it refuses an input "
    "of more when its header gives the size; a result the output file cannot hold (a BMP "
    "stops at 4 GiB, a JPEG at 65500 pixels a side, a WebP at 16383) is refused before the "
    "work when its size is known. Standard input, or a FIFO, is read to the end of the "
    "picture file it starts with and no further, and refused once it passes 16 bytes for each "
    "pixel --limit-pixels allows plus 64 MiB. A picture that "
    "cannot be had for want of memory is reported as such; the tool never ends without its "
    "message. Writing to a pipe whose reader has gone, or past the file "
    "size limit (ulimit -f) fails like any write, with one line (standard output: "
    "cannot write: broken pipe) and exit code 1, never by a signal. --timeout SECONDS ends a "
    "run that takes longer, however it is blocked, with one line and exit code 1, and leaves "
    "no partial output.";

// Codes as text paired with their meanings, for helpText and manPage. They match kExitOk,
// kExitFailed and kExitUsage in tools/command_line.h and must change with them.
const std::vector<std::pair<const char*, const char*>>& exitCodes() {
    static const std::vector<std::pair<const char*, const char*>> codes = {
        {"0", "success"},
        {"1",
         "an input could not be read, an output could not be written (standard output's "
         "reader gone, the file size limit passed), or an operation cannot apply to a picture "
         "(the message names the file); --timeout ran out; with --out-dir, when any file "
         "failed"},
        {"2", "the command line is wrong (the message names the argument)"},
    };
    return codes;
}

// Adds word to a list of words separated by separator.
void addWord(std::string& list, const std::string& word, const char* separator = " ") {
    // The separator goes only between words. addWord on an empty list gives "a", and a second call
    // with "b" gives "a b". The Markdown reference passes "; " and the completion's case patterns
    // "|".
    if (!list.empty()) list += separator;
    list += word;
}

std::string globalUsage(const OptionRow& option) {
    // An option without an alias is padded with four spaces, the width of "-j, ", so that long
    // names line up in help under "-j, --jobs N". manPage strips that padding again.
    std::string usage = option.alias != nullptr ? std::string(option.alias) + ", " : "    ";
    usage += option.name;
    if (option.valueName != nullptr) usage += std::string(" ") + option.valueName;
    return usage;
}

// man(7) text: backslashes and dashes escaped, and no line taken for a request.
std::string roff(const std::string& text) {
    // In roff a backslash begins an escape, so it becomes \e, which prints one backslash. A plain
    // dash may be set as a hyphen, so \- keeps it a minus sign that can be copied into a shell.
    std::string out;
    for (const char c : text) {
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
    }
    // A line starting with a dot or an apostrophe would be read as a request; the zero-width \& in
    // front makes it plain text.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
    return out;
}

// Markdown table cell text: a bar would end the cell.
std::string cell(const std::string& text) {
    // Only bars are escaped, with a backslash, so code spans and other Markdown already in the
    // text are left as they are.
    std::string out;
    for (const char c : text) {
        if (c == '|') out += '\\';
        out += c;
    }
    return out;
}

// text in Markdown's code quotes.
std::string code(const std::string& text) {
    std::string out(1, '`');
    out += text;
    out += '`';
    return out;
}

// Markdown prose: the characters Markdown would take for markup, escaped.
std::string prose(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // The \0 check is needed because strchr also finds the string's terminating NUL, so a NUL
        // character would otherwise gain a backslash.
        if (c != '\0' && std::strchr("\\`*_[]<>|#$", c) != nullptr) out += '\\';
        out += c;
    }
    return out;
}

// Whether any word of command (split at spaces) begins a step of operation.
bool showsOperation(const std::string& command, const Operation& operation) {
    // Words are split on whitespace and compared whole. So "opaque trim resize" shows trim, but
    // not an operation whose name is only a prefix of one of those words.
    std::istringstream words(command);
    for (std::string word; words >> word;) {
        if (word == operation.name) return true;
    }
    return false;
}

// The completion of the format prefixes this build writes, as in png:out.dat; none when it
// writes BMP alone.
std::string prefixCompletion() {
    // Follows builtFormats' order and skips formats this build cannot write. BMP is skipped
    // because "bmp:" is always put first in the word list, and JPEG also gets "jpg:" beside its
    // own name. With no other writable format an empty string comes back, and only file names are
    // completed.
    std::string prefixes;
    for (const FileFormat format : builtFormats()) {
        if (!canWrite(format) || format == FileFormat::Bmp) continue;
        if (format == FileFormat::Jpeg) addWord(prefixes, "jpg:");
        addWord(prefixes, std::string(formatName(format)) + ":");
    }
    if (prefixes.empty()) return "";
    return "    COMPREPLY+=($(compgen -W 'bmp: " + prefixes + "' -- \"$cur\"))\n";
}

}  // namespace

// Sections follow in a fixed order: usage lines, description, files, operations with their
// summaries, options, limits and exit codes. Each entry goes through helpEntry, with 32 for
// operations and options and 5 for exit codes.
std::string helpText() {
    std::string out =
        "Usage: tesselane [OPTION]... OPERATION [ARGS]... [OPERATION [ARGS]...]...\n"
        "                 INPUT OUTPUT\n"
        "       tesselane [OPTION]... OPERATION [ARGS]... --out-dir FOLDER INPUT...\n"
        "       tesselane [OPTION]... INPUT OUTPUT     (a conversion)\n"
        "       tesselane help OPERATION     (or tesselane OPERATION --help)\n\n";
    out += wrapped(kDescription, 0, 0);
    out += "\nFiles: " + wrapped(filesText(), 0, 7);
    out +=
        "\nOperations (tesselane help OPERATION tells each one's arguments, what it does "
        "to\nalpha, and gives an example):\n";
    for (const Operation* operation : allOperations()) {
        std::string usage = argumentUsage(*operation, false);
        if (!operation->alternative.empty()) {
            // argumentUsage with true begins with the operation's name and a space. The substr
            // drops those, so that after the bar only the alternative arguments follow.
            usage += " | " + argumentUsage(*operation, true).substr(strlen(operation->name) + 1);
        }
        out += helpEntry(usage, operation->summary, 32);
        for (const ArgSpec& spec : operation->args) {
            // Only arguments with named words get an extra line, "NAME: word word…", indented 34
            // spaces under the summary.
            if (spec.words.empty()) continue;
            std::string words = std::string(spec.name) + ":";
            for (const NamedValue& word : spec.words) {
                words += ' ';
                words += wordText(word);
            }
            out += std::string(34, ' ') + wrapped(words, 36, 34);
        }
    }
    out += "\nOptions:\n";
    for (const OptionRow& option : optionRows()) {
        out += helpEntry(globalUsage(option), option.meaning, 32);
    }
    out += "\nLimits:\n  " + wrapped(kLimits, 2, 2);
    out += "\nExit codes:\n";
    for (const auto& [code, meaning] : exitCodes()) out += helpEntry(code, meaning, 5);
    return out;
}

// version appears only in the .TH header, whose date field is left empty; every other text from
// the tables passes through roff.
std::string manPage(const std::string& version) {
    std::ostringstream out;
    out << ".TH TESSELANE 1 \"\" \"tesselane " << version << "\" \"User Commands\"\n"
        << ".SH NAME\n"
        << "tesselane \\- patchwork, tone, filter and geometry effects on pictures\n"
        << ".SH SYNOPSIS\n"
        << ".B tesselane\n"
        << "[\\fIOPTION\\fR]... \\fIOPERATION\\fR [\\fIARGS\\fR]... [\\fIOPERATION\\fR "
           "[\\fIARGS\\fR]...]... \\fIINPUT OUTPUT\\fR\n"
        << ".br\n"
        << ".B tesselane\n"
        << "[\\fIOPTION\\fR]... \\fIOPERATION\\fR [\\fIARGS\\fR]... \\fB\\-\\-out\\-dir\\fR "
           "\\fIFOLDER\\fR [\\fB\\-j\\fR \\fIN\\fR] \\fIINPUT\\fR...\n"
        << ".br\n"
        << ".B tesselane\n"
        << "[\\fIOPTION\\fR]... \\fIINPUT OUTPUT\\fR\n"
        << ".br\n"
        << ".B tesselane help\n"
        << "\\fIOPERATION\\fR\n"
        << ".SH DESCRIPTION\n"
        << roff(kDescription) << "\n"
        << ".SH FILES\n"
        << roff(filesText()) << "\n"
        << ".SH OPERATIONS\n";
    for (const Operation* operation : allOperations()) {
        std::string heading = argumentUsage(*operation, false);
        // Unlike help, the heading here keeps the operation's name after the bar too.
        if (!operation->alternative.empty()) heading += " | " + argumentUsage(*operation, true);
        out << ".SS \"" << roff(heading) << "\"\n"
            << roff(sentence(operation->summary) + " " + operation->details) << "\n";
        // Writes one .TP tagged paragraph: the term in italics on its own line, then the text
        // indented under it.
        const auto item = [&out](const std::string& term, const std::string& text) {
            out << ".TP\n.I " << roff(term) << "\n" << roff(text) << "\n";
        };
        for (const ArgSpec& spec : operation->args) item(spec.name, argumentText(spec));
        for (const ArgSpec& spec : operation->alternative) item(spec.name, argumentText(spec));
        for (const OptionSpec& option : operation->options) {
            out << ".TP\n.B " << roff(optionUsage(option)) << "\n"
                << roff(optionText(option)) << "\n";
        }
        out << ".PP\nAlpha: " << roff(std::string(operation->alpha) + ".") << "\n"
            << ".PP\nExample: \\fB" << roff(exampleCommand(*operation)) << "\\fR\n";
    }
    out << ".SH OPTIONS\n";
    for (const OptionRow& option : optionRows()) {
        // An alias-less usage starts with globalUsage's four spaces of padding; substr(4) removes
        // them, so the bold heading starts at the name.
        out << ".TP\n.B " << roff(globalUsage(option).substr(option.alias ? 0 : 4)) << "\n"
            << roff(sentence(option.meaning)) << "\n";
    }
    out << ".SH LIMITS\n" << roff(kLimits) << "\n.SH \"EXIT STATUS\"\n";
    for (const auto& [code, meaning] : exitCodes()) {
        out << ".TP\n.B " << code << "\n" << roff(sentence(meaning)) << "\n";
    }
    out << ".SH EXAMPLES\n";
    // Arguments a shell would take apart are quoted; the glob picks a batch's inputs.
    for (const char* example :
         {"patchwork --tile 40 photo.bmp tiles.bmp",
          "opaque trim resize '800x600>' scan.bmp small.bmp", "photo.jpg photo.png",
          "--seed 7 noise 0.3 blur box --out-dir out -j 4 photos/*.bmp",
          "--out-dir png --format png photos/*.jpg"}) {
        // The examples go through roff, so their dashes print as minus signs and stay valid shell
        // when copied.
        out << ".PP\n.B tesselane " << roff(example) << "\n";
    }
    return out.str();
}

// Builds two tables, operations then options. Each cell goes through cell after its code spans are
// built, so a bar in a usage or a meaning cannot split the row.
std::string markdownReference() {
    std::string out = "| operation | what it does | arguments | alpha |\n|---|---|---|---|\n";
    for (const Operation* operation : allOperations()) {
        std::string usage = "`";
        usage += argumentUsage(*operation, false);
        usage += '`';
        if (!operation->alternative.empty()) {
            usage += " or `";
            usage += argumentUsage(*operation, true);
            usage += '`';
        }
        std::string arguments;
        // Arguments of both forms are listed together, followed by each option with its value's
        // choices and its meaning, all joined with "; " into one cell.
        for (const auto* form : {&operation->args, &operation->alternative}) {
            for (const ArgSpec& spec : *form) {
                addWord(arguments, code(spec.name) + " " + shortChoices(spec), "; ");
            }
        }
        for (const OptionSpec& option : operation->options) {
            std::string text = code(optionUsage(option));
            if (option.value) {
                text += ' ';
                text += shortChoices(*option.value);
            }
            addWord(arguments, text + ": " + option.meaning, "; ");
        }
        out += "| " + cell(usage) + " | " + cell(operation->summary) + " | " + cell(arguments) +
               " | " + cell(operation->alpha) + " |\n";
    }
    out += "\n| option | meaning |\n|---|---|\n";
    for (const OptionRow& option : optionRows()) {
        std::string usage;
        if (option.alias != nullptr) usage = code(option.alias) + ", ";
        std::string name = option.name;
        if (option.valueName != nullptr) name += std::string(" ") + option.valueName;
        usage += code(name);
        out += "| " + cell(usage) + " | " + cell(sentence(option.meaning)) + " |\n";
    }
    return out;
}

// Each line is split at bars. Blank lines, lines starting with "#" and lines with fewer than two
// fields are skipped, and fields past the third are ignored. The first two fields fill
// GalleryPicture's first two members, and a third sets source. Example: "a|b|" yields only two
// fields, because getline produces no empty field after a trailing bar, so source is not set.
std::vector<GalleryPicture> galleryPictures(const std::string& list) {
    std::vector<GalleryPicture> pictures;
    std::istringstream lines(list);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, '|');) fields.push_back(field);
        if (fields.size() < 2) continue;
        GalleryPicture picture{fields[0], fields[1]};
        if (fields.size() > 2) picture.source = fields[2];
        pictures.push_back(picture);
    }
    return pictures;
}

// Builds one page per operation and an index.md that links them all. The index is inserted at the
// front after the loop, so it comes first though it is finished last. It ends with a hidden MyST
// toctree, whose fence is closed at that insert.
std::vector<SitePage> operationPages(const std::vector<GalleryPicture>& gallery,
                                     const std::string& galleryFolder) {
    std::vector<SitePage> pages;
    std::string index =
        "# Operations\n\nEvery operation of the tool, each with its page: what it does, its "
        "arguments and what they may be, what it does with alpha, an example and the gallery's "
        "pictures of it. `tesselane help OPERATION` prints the same help.\n\n"
        "| operation | what it does |\n|---|---|\n";
    std::string toctree = "\n```{toctree}\n:hidden:\n\n";
    for (const Operation* operation : allOperations()) {
        const std::string name = operation->name;
        index += "| [" + prose(name) + "](" + name + ".md) | " + prose(operation->summary) + " |\n";
        toctree += name + "\n";

        // "(operation-NAME)=" is a MyST label other pages can refer to. The page repeats the usage
        // lines with INPUT OUTPUT appended, one line per form.
        std::string page = "(operation-" + name + ")=\n# " + name + "\n\n" +
                           prose(sentence(operation->summary) + " " + operation->details) +
                           "\n\n```text\ntesselane " + argumentUsage(*operation, false) +
                           " INPUT OUTPUT\n";
        if (!operation->alternative.empty()) {
            page += "tesselane " + argumentUsage(*operation, true) + " INPUT OUTPUT\n";
        }
        page += "```\n";
        // Arguments of both forms share one table; an operation with neither gets no Arguments
        // section.
        if (!operation->args.empty() || !operation->alternative.empty()) {
            page += "\n## Arguments\n\n| argument | meaning | what it may be |\n|---|---|---|\n";
            for (const auto* form : {&operation->args, &operation->alternative}) {
                for (const ArgSpec& spec : *form) {
                    page += "| " + code(spec.name) + " | " + prose(spec.meaning) + " | " +
                            prose(describeChoices(spec)) + " |\n";
                }
            }
        }
        if (!operation->options.empty()) {
            page += "\n## Options\n\n| option | meaning |\n|---|---|\n";
            for (const OptionSpec& option : operation->options) {
                page += "| " + cell(code(optionUsage(option))) + " | " + prose(optionText(option)) +
                        " |\n";
            }
        }
        page += "\n## Alpha\n\n" + prose(sentence(operation->alpha)) + "\n";
        page += "\n## Example\n\n```sh\n" + exampleCommand(*operation) + "\n```\n";
        std::string pictures;
        // A gallery entry appears on the page of every operation its command names. The command is
        // shown with --seed 1 in front, and the source picture and the result are linked side by
        // side as PNG files from galleryFolder.
        for (const GalleryPicture& picture : gallery) {
            if (!showsOperation(picture.operations, *operation)) continue;
            pictures += "\n```sh\ntesselane --seed 1 " + shellCommand(picture.operations) + " " +
                        picture.source + ".bmp out.bmp\n```\n\n![" + picture.source + "](" +
                        galleryFolder + "/" + picture.source + ".png) ![" + picture.name + "](" +
                        galleryFolder + "/" + picture.name + ".png)\n";
        }
        // The Gallery section is left out when no gallery picture shows this operation.
        if (!pictures.empty()) page += "\n## Gallery\n" + pictures;
        // Ends with operationHelp's text under the command that prints it, so the page shows
        // exactly the tool's help.
        page += "\n## Help\n\n```text\n$ tesselane help " + name + "\n" +
                operationHelp(*operation) + "```\n";
        pages.push_back({name + ".md", page});
    }
    pages.insert(pages.begin(), {"index.md", index + toctree + "```\n"});
    return pages;
}

// Writes a script of shell functions made from the tables. _tesselane_words maps "operation index"
// to an argument's fixed words, _tesselane_count gives how many arguments an operation takes,
// _tesselane_options gives its options, and _tesselane_option_takes_value tells which options
// consume the next word. _tesselane drives completion with them.
std::string bashCompletion() {
    std::ostringstream out;
    out << "# bash completion for tesselane, made from the tool's tables.\n\n"
        << "# The words an operation's argument (numbered from 0) may be; the operation is $1.\n"
        << "_tesselane_words() {\n    case \"$1 $2\" in\n";
    for (const Operation* operation : allOperations()) {
        // Only the first form's arguments are listed, numbered by position from 0; an argument
        // without named words produces no case.
        for (size_t i = 0; i < operation->args.size(); ++i) {
            std::string words;
            for (const NamedValue& word : operation->args[i].words) {
                addWord(words, word.name);
            }
            if (!words.empty()) {
                out << "        "
                    << shellWord(std::string(operation->name) + " " + std::to_string(i))
                    << ") echo " << shellWord(words) << " ;;\n";
            }
        }
    }
    out << "    esac\n}\n\n"
        << "# How many arguments the operation $1 takes, its first being $2.\n"
        << "_tesselane_count() {\n    case \"$1\" in\n";
    for (const Operation* operation : allOperations()) {
        out << "        " << shellWord(operation->name) << ") ";
        // With two forms, the count depends on the word after the operation name. "crop 160x120"
        // takes the args count, 1, while "crop 100 60 160 120" takes the alternative's count, 4.
        if (!operation->alternative.empty()) {
            // The first form's first argument is a geometry, written with an x.
            out << "case \"$2\" in *[xX]*) echo " << operation->args.size() << " ;; *) echo "
                << operation->alternative.size() << " ;; esac ;;\n";
        } else {
            out << "echo " << operation->args.size() << " ;;\n";
        }
    }
    // An unknown word gives -1, which the walk's "due greater than 0" test treats like zero.
    out << "        *) echo -1 ;;\n    esac\n}\n\n"
        << "# The options of the operation $1, and what each takes (a value or nothing).\n"
        << "_tesselane_options() {\n    case \"$1\" in\n";
    for (const Operation* operation : allOperations()) {
        if (operation->options.empty()) continue;
        std::string names;
        for (const OptionSpec& option : operation->options) {
            addWord(names, option.name);
        }
        out << "        " << shellWord(operation->name) << ") echo " << shellWord(names) << " ;;\n";
    }
    out << "    esac\n}\n\n_tesselane_option_takes_value() {\n    case \"$1\" in\n";
    // Collects one case pattern of every word that takes a value, such as "--tile|--jobs|-j". It
    // holds operation options that have a value spec, from all operations, then global options
    // with a valueName and their aliases.
    std::string valued;
    for (const Operation* operation : allOperations()) {
        for (const OptionSpec& option : operation->options) {
            if (option.value) addWord(valued, option.name, "|");
        }
    }
    for (const OptionRow& option : optionRows()) {
        if (option.valueName == nullptr) continue;
        addWord(valued, option.name, "|");
        if (option.alias != nullptr) addWord(valued, option.alias, "|");
    }
    out << "        " << valued << ") return 0 ;;\n    esac\n    return 1\n}\n\n";
    std::string globals;
    for (const OptionRow& option : optionRows()) {
        addWord(globals, option.name);
        if (option.alias != nullptr) addWord(globals, option.alias);
    }
    std::string operations;
    for (const Operation* operation : allOperations()) {
        addWord(operations, operation->name);
    }
    out << "_tesselane() {\n"
        << "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
        << "    local operations=" << shellWord(operations) << "\n"
        << "    local globals=" << shellWord(globals) << "\n"
        << "    COMPREPLY=()\n"
        << "    case \"$prev\" in\n";
    // After a global option that takes a value, that value's completions are offered: directory
    // names for FOLDER, otherwise its word list, where an empty list offers nothing.
    for (const OptionRow& option : optionRows()) {
        if (option.valueName == nullptr) continue;
        std::string names = option.name;
        if (option.alias != nullptr) names += std::string("|") + option.alias;
        out << "        " << names << ") ";
        if (std::string(option.completions) == "FOLDER") {
            out << "COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n";
        } else {
            out << "COMPREPLY=($(compgen -W " << shellWord(option.completions)
                << " -- \"$cur\")); return ;;\n";
        }
    }
    // Checks run in this order: values of a known option, then operation names after "help", then
    // the walk below. After the walk, pending arguments get their words, and a word starting with
    // a dash gets the global options plus those of every operation seen. Operation names are
    // offered until a file has appeared, and file names, after any format prefixes, are always
    // added last.
    out << "    esac\n"
        << "    _tesselane_option_takes_value \"$prev\" && return\n"
        << "    if [ \"$COMP_CWORD\" -ge 2 ] && [ \"${COMP_WORDS[1]}\" = help ]; then\n"
        << "        COMPREPLY=($(compgen -W \"$operations\" -- \"$cur\"))\n"
        << "        return\n"
        << "    fi\n"
        // Walk the line: the latest operation, how many of its arguments are still due, the
        // operations seen, and whether a file has been given (after which names are files).
        << "    local i=1 word operation='' due=0 seen='' files=0 index=0\n"
        << "    while [ $i -lt $COMP_CWORD ]; do\n"
        << "        word=${COMP_WORDS[i]}\n"
        << "        if [ $due -gt 0 ]; then\n"
        << "            due=$((due - 1)); index=$((index + 1))\n"
        << "        elif _tesselane_option_takes_value \"$word\"; then\n"
        << "            i=$((i + 1))\n"
        << "        elif [[ $word == -* ]]; then\n"
        << "            :\n"
        << "        elif [ $files -eq 0 ] && [[ \" $operations \" == *\" $word \"* ]]; then\n"
        << "            operation=$word; seen=\"$seen $word\"; index=0\n"
        << "            due=$(_tesselane_count \"$word\" \"${COMP_WORDS[i+1]}\")\n"
        << "        else\n"
        << "            files=1\n"
        << "        fi\n"
        << "        i=$((i + 1))\n"
        << "    done\n"
        << "    if [ $due -gt 0 ]; then\n"
        << "        COMPREPLY=($(compgen -W \"$(_tesselane_words \"$operation\" $index)\" -- "
           "\"$cur\"))\n"
        << "        return\n"
        << "    fi\n"
        << "    if [[ $cur == -* ]]; then\n"
        << "        local options=$globals name\n"
        << "        for name in $seen; do options=\"$options $(_tesselane_options \"$name\")\"; "
           "done\n"
        << "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
        << "        return\n"
        << "    fi\n"
        << "    if [ $files -eq 0 ]; then\n"
        << "        COMPREPLY=($(compgen -W \"$operations help\" -- \"$cur\"))\n"
        << "    fi\n"
        // An output's format may be named by a prefix, as in png:out.dat.
        << prefixCompletion() << "    COMPREPLY+=($(compgen -f -- \"$cur\"))\n"
        << "    return 0\n"
        << "}\n"
        << "complete -o filenames -F _tesselane tesselane\n";
    return out.str();
}

}  // namespace tesselane::tool
