// Every seed of the codecs' fuzzers (the files of tests/data/formats) and every
// input that once made one fail is read again here, under the fuzzers' pixel limit, so the
// ordinary suite (and its sanitizer build) keeps them passing.
// tests/codecs/bmp_fuzz_corpus_test.cpp does the same for the BMP reader.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tesselane/codecs/codecs.h"
#include "tests/codecs/formats_fixtures.h"
#include "tests/helpers/temp_dir.h"

namespace tesselane {
namespace {

TEST(FormatsFuzzCorpus, EveryKeptInputIsReadOrRefusedWithAReason) {
    ReadOptions options;
    options.maxPixels = int64_t{1} << 22;  // as fuzz/fuzz_picture.h
    int files = 0;
    const struct {
        const char* name;
        const char* extension;
    } fuzzers[] = {{"png", ".png"},  {"jpeg", ".jpg"},  {"webp", ".webp"}, {"gif", ".gif"},
                   {"tiff", ".tif"}, {"heif", ".heic"}, {"heif", ".avif"}};
    for (const auto& [name, extension] : fuzzers) {
        for (const std::string& path :
             {std::string(TESSELANE_SOURCE_DIR) + "/tests/data/formats",
              std::string(TESSELANE_SOURCE_DIR) + "/fuzz/regressions/" + name}) {
            for (const std::string& file : testing::listDirectory(path)) {
                const bool seed = file.size() > std::strlen(extension) &&
                                  file.compare(file.size() - std::strlen(extension),
                                               std::string::npos, extension) == 0;
                if (file[0] == '.' || (path.find("/regressions/") == std::string::npos && !seed)) {
                    continue;
                }
                SCOPED_TRACE(path + "/" + file);
                Failure why;
                const auto image = testing::decodeBytes(
                    testing::bytesOf(testing::readFile(path + "/" + file)), &why, options);
                EXPECT_NE(static_cast<bool>(image), !why.reason.empty()) << why.reason;
                ++files;
            }
        }
    }
    EXPECT_GE(files, 20);
}

}  // namespace
}  // namespace tesselane
