#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tesselane/core/image.h"
#include "tests/helpers/process.h"
#include "tests/helpers/temp_dir.h"

// What the tests of the command-line tool share: a folder with a random picture in it, the
// files the library itself writes for comparison, and the checks on a refused command line.

namespace tesselane::testing {

// What the tool says of a file whose bytes are no picture it reads.
constexpr const char* kNotAPicture = "not a picture file";

// Whether this build has the PNG, JPEG and WebP codecs, which the tests of those formats need.
bool everyCodecBuilt();

// The arguments one after another, each followed by a space: a trace's words.
std::string argumentLine(const std::vector<std::string>& args);

// A command line the tool must refuse, and a part of the one line it writes on standard error.
struct Refusal {
    std::vector<std::string> args;
    std::string message;
};

class ToolTest : public ::testing::Test {
  protected:
    void SetUp() override;

    // The file the library writes after steps change the picture loaded from input_ in place,
    // the generator seeded with seed first as the tool's --seed does (a generator never
    // seeded draws as one seeded with 1).
    std::string libraryFile(const std::function<void(Image&)>& steps, unsigned seed = 1) const;
    // The file the library writes of the new picture that make builds from input_.
    std::string libraryFileOf(const std::function<std::unique_ptr<Image>(Image&)>& make) const;

    // Runs the tool with the operations, input_ and output_, and expects success, nothing on
    // standard error and output_ holding expected.
    void expectToolWrites(const std::vector<std::string>& operations,
                          const std::string& expected) const;

    // Runs each command line and expects exit status exitStatus, one line on standard error
    // that starts "tesselane: " and holds the case's message, nothing on standard output, and
    // nothing new in the folder.
    void expectRefusals(int exitStatus, const std::vector<Refusal>& cases) const;
    // The same for mistakes in the command line itself, which exit with 2.
    void expectUsageErrors(const std::vector<Refusal>& cases) const { expectRefusals(2, cases); }

    // Expects --help to succeed and to show each of the texts.
    static void expectHelpShows(const std::vector<std::string>& texts);

    TempDir dir_;
    std::string input_;   // a random 41 x 29 picture
    std::string output_;  // a file name in the folder, for the tool to write
};

}  // namespace tesselane::testing
