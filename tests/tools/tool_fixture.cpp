/*
 * Implements the fixture that the tool tests share. SetUp writes a random 41 x 29 BMP as input_ in
 * a temporary folder. libraryFile and libraryFileOf load a fresh copy of input_, apply library
 * code and return the bytes Image::save writes. expectToolWrites, expectRefusals and
 * expectHelpShows run the tool as a child process and check its exit status, streams and files
 * against those bytes or messages.
 */
#include "tests/tools/tool_fixture.h"

#include "tesselane/codecs/codecs.h"

#include <cstdlib>

#include "tests/helpers/images.h"

namespace tesselane::testing {

bool everyCodecBuilt() {
    // Only writing is asked about, and only for these three formats.
    return canWrite(FileFormat::Png) && canWrite(FileFormat::Jpeg) && canWrite(FileFormat::WebP);
}
namespace {

// The bytes that saving image gives, by way of a scratch file in dir.
std::string savedBytes(Image& image, const TempDir& dir) {
    // The fixed scratch name is removed after reading, so the folder holds only the fixture's own
    // files again.
    const std::string path = dir.file("library.bmp");
    EXPECT_TRUE(image.save(path.c_str()));
    const std::string bytes = readFile(path);
    std::remove(path.c_str());
    return bytes;
}

}  // namespace

std::string argumentLine(const std::vector<std::string>& args) {
    std::string line;
    // The last word keeps a trailing space too: {"blur", "box"} gives "blur box ".
    for (const std::string& arg : args) line += arg + " ";
    return line;
}

void ToolTest::SetUp() {
    input_ = dir_.file("in.bmp");
    output_ = dir_.file("out.bmp");
    ASSERT_TRUE(randomImage(41, 29, 11)->save(input_.c_str()));
}

std::string ToolTest::libraryFile(const std::function<void(Image&)>& steps, unsigned seed) const {
    auto image = Image::tryLoad(input_.c_str(), nullptr);
    EXPECT_TRUE(image);
    // A failed load returns "", which no saved picture equals; the EXPECT above has already
    // recorded the failure.
    if (!image) return "";
    // The seeding comes right before the steps, so their draws start where the tool's --seed puts
    // them.
    std::srand(seed);
    steps(*image);
    return savedBytes(*image, dir_);
}

std::string ToolTest::libraryFileOf(
    const std::function<std::unique_ptr<Image>(Image&)>& make) const {
    auto source = Image::tryLoad(input_.c_str(), nullptr);
    EXPECT_TRUE(source);
    if (!source) return "";
    return savedBytes(*make(*source), dir_);
}

void ToolTest::expectToolWrites(const std::vector<std::string>& operations,
                                const std::string& expected) const {
    std::vector<std::string> args = operations;
    SCOPED_TRACE(argumentLine(args));
    args.push_back(input_);
    // The input and output go after the operations, the order the tool takes: operations first,
    // then the two files.
    args.push_back(output_);
    const ChildResult run = runTool(args);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    // Standard error must be empty, so a warning or a note the tool prints fails the check even
    // when the file matches.
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(readFile(output_) == expected) << "the tool's file differs from the library's";
}

void ToolTest::expectRefusals(int exitStatus, const std::vector<Refusal>& cases) const {
    // One snapshot is taken before all cases; every case compares against it, so a file left by
    // any refused run, even a partial one, fails.
    const std::vector<std::string> before = listDirectory(dir_.path());
    for (const Refusal& c : cases) {
        SCOPED_TRACE(argumentLine(c.args));
        const ChildResult run = runTool(c.args);
        EXPECT_EQ(run.exitStatus, exitStatus);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.err.rfind("tesselane: ", 0), 0u) << run.err;
        // The only newline must be the last character. An empty error would pass this comparison,
        // but it fails the prefix check above.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(listDirectory(dir_.path()), before) << "the run left a file behind";
    }
}

void ToolTest::expectHelpShows(const std::vector<std::string>& texts) {
    const ChildResult help = runTool({"--help"});
    // Only standard output is searched; --help must also exit with 0.
    EXPECT_EQ(help.exitStatus, 0);
    for (const std::string& text : texts) {
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    }
}

}  // namespace tesselane::testing
