// The texts made from the tool's tables: each operation's help, the manual page and the bash
// completion that the build writes, which must say what the tables say.

#include "tools/docs.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tesselane/codecs/codecs.h"
#include "tesselane/ops/describe.h"
#include "tesselane/ops/registry.h"
#include "tests/helpers/process.h"
#include "tests/helpers/temp_dir.h"
#include "tools/command_line.h"

namespace tesselane::tool {
namespace {

using namespace ops;

using testing::ChildResult;

// Every name a user may write: the operations, their options, the tool's own options.
std::vector<std::string> everyName() {
    // Names are collected in registry order, and duplicates are kept.
    std::vector<std::string> names;
    for (const Operation* operation : allOperations()) {
        names.push_back(operation->name);
        for (const OptionSpec& option : operation->options) names.push_back(option.name);
    }
    for (const ChainSetting& setting : chainSettings()) names.push_back(setting.name);
    for (const GlobalOption& option : globalOptions()) {
        names.push_back(option.name);
        // Only some global options have an alias, and a null one is skipped.
        if (option.alias != nullptr) names.push_back(option.alias);
    }
    return names;
}

// text with man(7)'s escaped dashes made plain again.
std::string unescaped(std::string text) {
    // Each "\-" loses its backslash, and the search resumes on the kept dash, so "\-\-tile"
    // becomes "--tile".
    for (size_t at = text.find("\\-"); at != std::string::npos; at = text.find("\\-", at)) {
        text.erase(at, 1);
    }
    return text;
}

TEST(OperationHelp, TellsEverythingTheRowSays) {
    for (const Operation* operation : allOperations()) {
        SCOPED_TRACE(operation->name);
        const std::string help = operationHelp(*operation);
        // The text with its line breaks and indents as single spaces.
        std::string flowing;
        // Reading word by word turns line breaks and indents into single spaces, so a description
        // wrapped over lines still matches. flowing ends with a trailing space.
        std::istringstream words(help);
        for (std::string word; words >> word;) flowing += word + " ";
        // rfind(prefix, 0) == 0 checks that the text starts with prefix.
        EXPECT_EQ(help.rfind(std::string("Usage: tesselane ") + operation->name, 0), 0u) << help;
        // Arguments are checked in both the main form and the alternative form of the operation.
        for (const auto* form : {&operation->args, &operation->alternative}) {
            for (const ArgSpec& spec : *form) {
                // Each argument's name must open an indented line and be followed by a space.
                EXPECT_NE(help.find(std::string("\n  ") + spec.name + " "), std::string::npos)
                    << spec.name;
                for (const NamedValue& word : spec.words) {
                    EXPECT_NE(flowing.find(wordText(word)), std::string::npos) << word.name;
                }
            }
        }
        for (const OptionSpec& option : operation->options) {
            EXPECT_NE(help.find(std::string("\n  ") + option.name), std::string::npos);
        }
        EXPECT_NE(help.find("\nAlpha: "), std::string::npos);
        EXPECT_NE(help.find("\nExample:\n  " + exampleCommand(*operation) + "\n"),
                  std::string::npos);
        // Every line fits a terminal of 80 columns.
        std::istringstream lines(help);
        for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;
    }
}

TEST(OperationHelp, ExamplesAreCommandLinesTheToolTakes) {
    for (const Operation* operation : allOperations()) {
        SCOPED_TRACE(operation->example);
        std::vector<std::string> args;
        std::istringstream words(operation->example);
        for (std::string word; words >> word;) args.push_back(word);
        // Examples hold only the operation's words, so file names are added to give the parser a
        // whole command line.
        args.push_back("in.bmp");
        args.push_back("out.bmp");
        Plan plan;
        std::string why;
        EXPECT_TRUE(parseCommandLine(args, plan, &why)) << why;
        // The parsed chain must contain this operation, so an example cannot show only other
        // operations.
        EXPECT_TRUE(std::any_of(plan.chain.steps.begin(), plan.chain.steps.end(),
                                [&](const Step& step) { return step.operation == operation; }));
    }
}

// Where a POSIX shell would not take line literally, outside quotes: a redirection, a pipe or
// list, a subshell, an expansion, history, bash's braces or a glob (a glob only outside a batch,
// where it picks the inputs); an unterminated quote is at the line's end. A '#' that starts a
// word begins a comment, which is not looked at. npos where the shell takes every word as
// written.
size_t firstUnquotedSpecial(const std::string& line) {
    // Any "--out-dir" on the line makes it a batch, where globs are allowed because they select
    // the inputs.
    const bool batch = line.find("--out-dir") != std::string::npos;
    char quote = 0;
    bool wordStart = true;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // Inside single quotes nothing is special until the closing quote.
        if (quote == '\'') {
            if (c == '\'') quote = 0;
            continue;
        }
        if (quote == '"') {
            if (c == '"') quote = 0;
            // Inside double quotes, $, `, ! and backslash still act, so the first of them is
            // reported.
            if (std::strchr("$`!\\", c) != nullptr) return i;
            continue;
        }
        if (c == ' ' || c == '\t') {
            wordStart = true;
            continue;
        }
        // A '#' in the middle of a word is taken literally; only at a word's start does it begin a
        // comment.
        if (c == '#' && wordStart) return std::string::npos;
        if (c == '\'' || c == '"') {
            quote = c;
        } else if (std::strchr("<>|&;()!^%@$`[]\\", c) != nullptr || (c == '~' && wordStart) ||
                   ((c == '*' || c == '?') && !batch)) {
            // For example, in "tesselane resize 640x480> in.bmp" the '>' is at index 24, after
            // "tesselane " (10), "resize " (7) and "640x480" (7).
            return i;
        } else if (c == '{') {
            // Braces expand only around a comma or "..": GNU parallel's {} and {/} stay.
            const std::string rest = line.substr(i, line.find(' ', i) - i);
            if (rest.find(',') != std::string::npos || rest.find("..") != std::string::npos) {
                return i;
            }
        }
        // Any other character, an opening quote included, continues the current word.
        wordStart = false;
    }
    // An unterminated quote reports line.size(), which is 16 for "tesselane x 'a b".
    return quote != 0 ? line.size() : std::string::npos;
}

TEST(ShellSafety, TheCheckFindsWhatAShellWouldTakeApart) {
    const struct {
        std::string line;
        size_t at;
    } cases[] = {
        {"tesselane resize 640x480> in.bmp out.bmp", 24},
        {"tesselane resize '640x480>' in.bmp out.bmp", std::string::npos},
        {"tesselane resize \"640x480<\" a b", std::string::npos},
        {"tesselane resize '640x480!' a b  # a comment > here", std::string::npos},
        {"tesselane resize 50% a b", 19},
        {"tesselane crop 160x120+10+10 a b", std::string::npos},
        {"tesselane blur box a b; rm a", 22},
        {"tesselane blur box a b | cat", 23},
        {"tesselane x \"a!\" b", 14},
        {"tesselane x 'a b", 16},
        {"tesselane x ~/a.bmp b", 12},
        {"tesselane x a*.bmp b", 13},
        {"tesselane x --out-dir o photos/*.bmp", std::string::npos},
        {"tesselane x {a,b}.bmp c", 12},
        {"tesselane patchwork {} out/{/}", std::string::npos},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(firstUnquotedSpecial(c.line), c.at);
    }
    // shellCommand quotes only the word the shell would take apart and leaves the others as they
    // are.
    EXPECT_EQ(shellCommand("resize 640x480> crop 5x5+1+1"), "resize '640x480>' crop 5x5+1+1");
    // A single quote inside a word closes the quoting, adds an escaped quote and opens the quoting
    // again.
    EXPECT_EQ(shellWord("it's"), "'it'\\''s'");
    // An empty word becomes '' so that it still passes as an argument.
    EXPECT_EQ(shellWord(""), "''");
}

// Expects each command line to be safe to paste into a shell.
void expectShellSafe(const std::vector<std::string>& lines, const std::string& where) {
    for (const std::string& line : lines) {
        const size_t at = firstUnquotedSpecial(line);
        // The message, with line.substr(at), is built only when the check fails, when at is inside
        // the line, so substr never receives npos.
        EXPECT_EQ(at, std::string::npos)
            << where << ": " << line << "\n  a shell takes apart: " << line.substr(at);
    }
}

// The lines of text that start, after spaces and a prefix, with "tesselane ": each without
// the prefix and what ends it.
std::vector<std::string> commandLines(const std::string& text, const std::string& prefix,
                                      const std::string& suffix = "") {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // On a line of only spaces, find_first_not_of gives npos and erase clears the whole line.
        line.erase(0, line.find_first_not_of(' '));
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        line.erase(0, prefix.size());
        if (line.compare(0, 10, "tesselane ") != 0) continue;
        // The suffix is removed only when present; lines without it are still kept.
        if (!suffix.empty() && line.size() >= suffix.size() &&
            line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0) {
            line.erase(line.size() - suffix.size());
        }
        lines.push_back(line);
    }
    return lines;
}

TEST(ShellSafety, EveryExampleOfHelpAndTheManualPageIsSafeToPaste) {
    std::vector<std::string> examples;
    for (const Operation* operation : allOperations()) {
        // With an empty prefix, any line starting with "tesselane " after spaces counts, which in
        // the help is only the example.
        for (const std::string& line : commandLines(operationHelp(*operation), "")) {
            examples.push_back(line);
        }
    }
    // Each help must hold exactly one command line, so the count equals the number of operations.
    ASSERT_EQ(examples.size(), allOperations().size());
    expectShellSafe(examples, "help");
    // The version string does not matter here. The escapes are removed so the commands read as a
    // shell would get them.
    const std::string man = unescaped(manPage("0"));
    // ".B " lines are the page's bold example commands, and at least three are expected.
    std::vector<std::string> manExamples = commandLines(man, ".B ");
    EXPECT_GE(manExamples.size(), 3u);
    // Each operation's example sits in bold between \fB and \fR after "Example: ".
    for (const std::string& line : commandLines(man, "Example: \\fB", "\\fR")) {
        manExamples.push_back(line);
    }
    EXPECT_GE(manExamples.size(), allOperations().size() + 5);
    expectShellSafe(manExamples, "manual page");
}

// The commands the documents give: lines of their ```sh blocks, and `tesselane ...` in the
// text.
std::vector<std::string> documentCommands(const std::string& text) {
    std::vector<std::string> commands;
    std::istringstream in(text);
    bool shell = false;
    for (std::string line; std::getline(in, line);) {
        // On a blank line, find_first_not_of gives npos, which std::min turns into size, giving an
        // empty string.
        const std::string trimmed = line.substr(std::min(line.size(), line.find_first_not_of(' ')));
        if (trimmed.compare(0, 3, "```") == 0) {
            // Any fence closes a block, and only an opening "```sh" starts one: "```text" leaves
            // shell false.
            shell = !shell && trimmed == "```sh";
            continue;
        }
        if (shell && trimmed.compare(0, 10, "tesselane ") == 0) commands.push_back(trimmed);
        // Inline commands run from each "`tesselane " to the next backtick; one with no closing
        // backtick is skipped.
        for (size_t at = line.find("`tesselane "); at != std::string::npos;
             at = line.find("`tesselane ", at + 1)) {
            const size_t end = line.find('`', at + 1);
            if (end != std::string::npos) commands.push_back(line.substr(at + 1, end - at - 1));
        }
    }
    return commands;
}

// The Markdown pages under folder (a path from the sources' top), its subfolders' included but
// for those whose names start with '.' or '_'.
void markdownPages(const std::string& folder, std::vector<std::string>& pages) {
    const std::string top = std::string(TESSELANE_SOURCE_DIR) + "/";
    DIR* dir = opendir((top + folder).c_str());
    ASSERT_NE(dir, nullptr) << folder;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
    closedir(dir);
    // Sorting gives the pages in the same order on every file system.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (name.empty() || name[0] == '.' || name[0] == '_') continue;
        const std::string path = folder + "/" + name;
        struct stat info {};
        // A failing ASSERT returns only from this call, so the caller goes on with the pages found
        // so far.
        ASSERT_EQ(stat((top + path).c_str(), &info), 0) << path;
        if (S_ISDIR(info.st_mode)) {
            markdownPages(path, pages);
        } else if (name.size() > 3 && name.compare(name.size() - 3, 3, ".md") == 0) {
            pages.push_back(path);
        }
    }
}

std::string sourceFile(const std::string& path) {
    return testing::readFile(std::string(TESSELANE_SOURCE_DIR) + "/" + path);
}

TEST(ShellSafety, EveryCommandOfTheDocumentsIsSafeToPaste) {
    // README.md sits at the top of the sources and is added before the walk through docs.
    std::vector<std::string> documents{"README.md"};
    markdownPages("docs", documents);
    for (const std::string& document : documents) {
        SCOPED_TRACE(document);
        const std::string text = sourceFile(document);
        ASSERT_FALSE(text.empty());
        expectShellSafe(documentCommands(text), document);
    }
    // The pages that show the tool at work: no command found in one would be a parse gone wrong.
    for (const char* document :
         {"README.md", "docs/gallery.md", "docs/tool/guide.md", "docs/tool/files.md",
          "docs/tool/batches.md", "docs/cpp/guide.md"}) {
        SCOPED_TRACE(document);
        // Each named page must also have been found by the walk, so a move or rename is caught.
        EXPECT_NE(std::find(documents.begin(), documents.end(), document), documents.end());
        EXPECT_FALSE(documentCommands(sourceFile(document)).empty());
    }
}

// The targets of a Markdown text's links and pictures, "[...](target)", outside ``` blocks.
std::vector<std::string> linkTargets(const std::string& text) {
    std::vector<std::string> targets;
    std::istringstream in(text);
    bool code = false;
    for (std::string line; std::getline(in, line);) {
        // Any fence toggles, so links inside code blocks of any language are ignored.
        if (line.find_first_not_of(' ') != std::string::npos &&
            line.compare(line.find_first_not_of(' '), 3, "```") == 0) {
            code = !code;
            continue;
        }
        if (code) continue;
        // Picture links "![...](...)" match as well, because they contain "](" too.
        for (size_t at = line.find("]("); at != std::string::npos; at = line.find("](", at + 2)) {
            const size_t end = line.find(')', at + 2);
            if (end != std::string::npos) targets.push_back(line.substr(at + 2, end - at - 2));
        }
    }
    return targets;
}

// README.md and the guide pages link to one another by relative paths, which the site's
// build resolves as they are: each must name a file of the sources.
TEST(DocumentLinks, EveryRelativeLinkNamesAFile) {
    for (const char* document :
         {"README.md", "docs/gallery.md", "docs/tool/guide.md", "docs/tool/options.md",
          "docs/tool/files.md", "docs/tool/limits.md", "docs/tool/imagemagick.md",
          "docs/tool/batches.md", "docs/formats.md", "docs/cpp/guide.md", "docs/python/guide.md",
          "docs/page.md", "docs/module.md", "docs/guarantees.md", "docs/platforms.md",
          "docs/internals.md", "docs/benchmarks.md"}) {
        SCOPED_TRACE(document);
        const std::string text = sourceFile(document);
        ASSERT_FALSE(text.empty());
        const std::string path(document);
        // The folder keeps its trailing slash. For "README.md", find_last_of gives npos, npos + 1
        // wraps to 0, and the folder is the top itself.
        const std::string folder =
            std::string(TESSELANE_SOURCE_DIR) + "/" + path.substr(0, path.find_last_of('/') + 1);
        for (std::string target : linkTargets(text)) {
            if (target.compare(0, 7, "http://") == 0 || target.compare(0, 8, "https://") == 0) {
                continue;
            }
            ASSERT_FALSE(target.empty()) << "a link without a target";
            EXPECT_NE(target.front(), '#') << target << ": a heading of the same page";
            // Only the file is checked: "guide.md#limits" becomes "guide.md", and a target without
            // '#' stays whole.
            target = target.substr(0, target.find('#'));
            EXPECT_EQ(access((folder + target).c_str(), F_OK), 0) << target << ": no such file";
        }
    }
}

// The site's pages of the operations: one for each row, with everything its help says.
TEST(SitePages, EveryOperationHasItsPageWithTheRowsHelpAndExample) {
    // With no gallery pictures, no page may have a Gallery section.
    const std::vector<SitePage> pages = operationPages({}, "../../gallery");
    // The first page is the index; the rest follow allOperations() in order, one per operation.
    ASSERT_EQ(pages.size(), allOperations().size() + 1);
    EXPECT_EQ(pages[0].file, "index.md");
    for (size_t i = 0; i < allOperations().size(); ++i) {
        const Operation& operation = *allOperations()[i];
        const std::string name = operation.name;
        SCOPED_TRACE(name);
        const SitePage& page = pages[i + 1];
        EXPECT_EQ(page.file, name + ".md");
        // The page opens with a label line "(operation-NAME)=" and then the heading.
        EXPECT_EQ(page.text.rfind("(operation-" + name + ")=\n# " + name + "\n", 0), 0u);
        EXPECT_NE(page.text.find("```text\n$ tesselane help " + name + "\n" +
                                 operationHelp(operation) + "```\n"),
                  std::string::npos);
        EXPECT_NE(page.text.find("```sh\n" + exampleCommand(operation) + "\n```\n"),
                  std::string::npos);
        for (const auto* form : {&operation.args, &operation.alternative}) {
            for (const ArgSpec& spec : *form) {
                EXPECT_NE(page.text.find("| `" + std::string(spec.name) + "` |"),
                          std::string::npos);
            }
        }
        EXPECT_NE(page.text.find("\n## Alpha\n"), std::string::npos);
        EXPECT_EQ(page.text.find("## Gallery"), std::string::npos);
        EXPECT_NE(pages[0].text.find("| [" + name + "](" + name + ".md) |"), std::string::npos);
        // A line holding only the name is the index's toctree entry.
        EXPECT_NE(pages[0].text.find("\n" + name + "\n"), std::string::npos) << "toctree";
    }
}

// A gallery picture shows on the page of each operation its command runs.
TEST(SitePages, ShowTheGalleryPicturesOfTheirOperation) {
    // Each list line is "name|command", with an optional third field naming the source picture.
    // The '#' line is skipped, so 4 lines give 3 pictures.
    const std::vector<GalleryPicture> gallery = galleryPictures(
        "# a comment\nscale|scale 0.6 0.9\nscale-bilinear|sample-mode bilinear scale 1.4 1.4\n"
        "opaque-trim|opaque trim|bordered\n");
    ASSERT_EQ(gallery.size(), 3u);
    EXPECT_EQ(gallery[2].source, "bordered");
    const std::vector<SitePage> pages = operationPages(gallery, "pictures");
    // A missing page is recorded as a failure, and an empty text is returned so the checks go on.
    const auto page = [&pages](const std::string& name) {
        for (const SitePage& each : pages) {
            if (each.file == name + ".md") return each.text;
        }
        ADD_FAILURE() << "no page of " << name;
        return std::string();
    };
    const struct {
        const char* operation;
        std::vector<std::string> shown;
        std::vector<std::string> absent;
    } cases[] = {
        {"scale", {"scale", "scale-bilinear"}, {"opaque-trim"}},
        {"sample-mode", {"scale-bilinear"}, {"(pictures/scale.png)"}},
        {"trim", {"opaque-trim"}, {"scale"}},
        {"blur", {}, {"## Gallery"}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.operation);
        const std::string text = page(each.operation);
        for (const std::string& picture : each.shown) {
            EXPECT_NE(text.find("](pictures/" + picture + ".png)"), std::string::npos) << picture;
        }
        for (const std::string& absent : each.absent) {
            EXPECT_EQ(text.find(absent), std::string::npos) << absent;
        }
    }
    // The example is built from the gallery command with "--seed 1", the source's .bmp and
    // out.bmp.
    EXPECT_NE(page("trim").find("```sh\ntesselane --seed 1 opaque trim bordered.bmp out.bmp\n"),
              std::string::npos);
    EXPECT_NE(page("trim").find("![bordered](pictures/bordered.png)"), std::string::npos);
}

// The build makes the files where it can run what it builds.
#if defined(TESSELANE_MAN_PAGE)
TEST(GeneratedDocs, AreWhatTheTablesMake) {
    const std::string man = testing::readFile(TESSELANE_MAN_PAGE);
    const std::string completion = testing::readFile(TESSELANE_COMPLETION);
    // The installed files must match what the tables give now, so a changed table without a
    // rebuild fails here.
    EXPECT_TRUE(man == manPage(TESSELANE_VERSION)) << "rebuild: the manual page is stale";
    EXPECT_TRUE(completion == bashCompletion()) << "rebuild: the completion is stale";
    const std::string help = helpText();
    // Every name a user may write must appear in all three texts; the manual page is unescaped
    // first so dashes compare plainly.
    for (const std::string& name : everyName()) {
        SCOPED_TRACE(name);
        EXPECT_NE(unescaped(man).find(name), std::string::npos) << "manual page";
        EXPECT_NE(completion.find(name), std::string::npos) << "completion";
        EXPECT_NE(help.find(name), std::string::npos) << "help";
    }
}

TEST(GeneratedDocs, TheOptionsPageShowsTheTablesAsTheyAre) {
    const std::string page = sourceFile("docs/tool/options.md");
    const std::string begin = "<!-- reference: made by tesselane_make_docs markdown -->\n";
    const size_t start = page.find(begin);
    // The end is searched from start, so an end marker earlier on the page is not taken. If start
    // is npos the ASSERTs stop the test before substr.
    const size_t end = page.find("<!-- end of reference -->", start);
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(page.substr(start + begin.size(), end - start - begin.size()), markdownReference())
        << "run build/tools/tesselane_make_docs markdown and put its tables in "
           "docs/tool/options.md";
}

// tesselane_make_docs site writes the pages, linking the pictures that exist beside the list.
TEST(GeneratedDocs, SiteWritesAPageForEachOperation) {
    TESSELANE_SKIP_WITHOUT_PROCESSES();
#if defined(TESSELANE_TOOL_EMULATED)
    GTEST_SKIP() << "the generator is cross-built: its pages are checked by the native build";
#endif
    const testing::TempDir folder;
    const std::string docs = folder.path() + "/docs";
    const std::string out = docs + "/tool/reference";
    // Only flip.png exists, while the list names both flip and flop.
    std::filesystem::create_directories(docs + "/gallery");
    testing::writeFile(docs + "/gallery.txt", "flip|flip\nflop|flop\n");
    testing::writeFile(docs + "/gallery/flip.png", "a picture");
    const ChildResult run =
        testing::runProgram(TESSELANE_MAKE_DOCS, {"site", out, docs + "/gallery.txt"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // The expected pages are built with flip alone, so the generator must leave out flop, whose
    // picture is missing.
    const std::vector<SitePage> pages = operationPages({{"flip", "flip"}}, "../../gallery");
    for (const SitePage& page : pages) {
        EXPECT_EQ(testing::readFile(out + "/" + page.file), page.text) << page.file;
    }
}

TEST(GeneratedDocs, ManRendersThePageWithoutWarnings) {
    TESSELANE_SKIP_WITHOUT_PROCESSES();
    if (access("/usr/bin/man", X_OK) != 0) GTEST_SKIP() << "no man(1)";
    // The page's path is passed as $0 of the sh -c script. --warnings sends formatter warnings to
    // standard error, and col -b removes overstriking so plain text remains.
    const ChildResult run =
        testing::runProgram("/bin/sh", {"-c",
                                        "MANWIDTH=80 MAN_KEEP_FORMATTING= exec /usr/bin/man "
                                        "--warnings -E UTF-8 -l \"$0\" | col -b",
                                        TESSELANE_MAN_PAGE});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    // An empty standard error means the page rendered without a single warning.
    EXPECT_EQ(run.err, "");
    for (const Operation* operation : allOperations()) {
        EXPECT_NE(run.out.find(exampleCommand(*operation)), std::string::npos) << operation->name;
    }
    EXPECT_NE(run.out.find("EXIT STATUS"), std::string::npos) << run.out;
}

TEST(GeneratedDocs, BashCompletesWhatTheToolTakes) {
    TESSELANE_SKIP_WITHOUT_PROCESSES();
    if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash";
    // An empty folder keeps file names out of what bash offers.
    const testing::TempDir empty;  // no files to offer besides the words
    struct Case {
        std::vector<std::string> words;  // the line, the last word being completed
        std::string offered;             // sorted, space-separated
    };
    std::vector<Case> cases = {
        {{"pat"}, "patchwork"},
        {{"s"}, "sample-mode saturation scale sharpen"},
        {{"warp", ""}, "polar polar-same sine"},
        {{"blur", "bi"}, "binomial3 binomial5"},
        {{"sample-mode", "b"}, "bilinear"},
        {{"channel", ""}, "alpha blue green red"},
        {{"patchwork", "--ti"}, "--tile --timeout"},  // the operation's and the tool's
        {{"patchwork", "--tile", ""}, ""},
        {{"--seed", ""}, "random"},
        {{"--limit-pixels", ""}, "none"},
        {{"--qui"}, "--quiet"},
        {{"help", "sh"}, "sharpen"},
        {{"crop", "5x5+1+1", "ed"}, "edges"},
        {{"crop", "1", "2", "3", "4", "ed"}, "edges"},
        {{"trim", "in.bmp", "ed"}, ""},  // after a file, no operations
        {{"trim", "--tile"}, ""},        // only the operations on the line bring their options
    };
    // The format prefixes of the codecs built.
    cases.push_back({{"trim", "in.bmp", "pn"}, canWrite(FileFormat::Png) ? "png:" : ""});
    // "w" offers warp, plus "webp:" only when WebP can be written.
    cases.push_back({{"w"}, canWrite(FileFormat::WebP) ? "warp webp:" : "warp"});
    for (const auto& c : cases) {
        std::string line = "tesselane";
        std::string words = "tesselane";
        for (const std::string& word : c.words) {
            line += " " + word;
            // Each word is single-quoted so that an empty word still fills a slot of COMP_WORDS.
            words += " '" + word + "'";
        }
        SCOPED_TRACE(line);
        // COMP_CWORD counts the words after "tesselane", which is the last word's index: for
        // {"warp", ""} it is 2. Sorting makes the order of COMPREPLY irrelevant.
        const std::string script = "cd '" + empty.path() +
                                   "' && . '" TESSELANE_COMPLETION "' && COMP_WORDS=(" + words +
                                   ") && COMP_CWORD=" + std::to_string(c.words.size()) +
                                   "; _tesselane; printf '%s\\n' \"${COMPREPLY[@]}\" | sort";
        const ChildResult run = testing::runProgram("/bin/bash", {"-c", script});
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(run.err, "");
        std::string offered;
        std::istringstream lines(run.out);
        for (std::string word; std::getline(lines, word);) {
            // printf with an empty COMPREPLY still prints one empty line, which this skips,
            // leaving offered empty.
            if (!word.empty()) offered += (offered.empty() ? "" : " ") + word;
        }
        EXPECT_EQ(offered, c.offered);
    }
}

#endif

}  // namespace
}  // namespace tesselane::tool
