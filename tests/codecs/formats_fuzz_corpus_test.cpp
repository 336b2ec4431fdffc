// Every seed of the PNG, JPEG and WebP fuzzers and every input that once made one fail is read
// again here, under the fuzzers' pixel limit, so the ordinary suite (and its sanitizer build)
// keeps them passing. tests/codecs/bmp_fuzz_corpus_test.cpp does the same for the BMP reader.

#include <gtest/gtest.h>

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
    for (const char* name : {"png", "jpeg", "webp"}) {
        for (const std::string folder : {"/fuzz/corpus/", "/fuzz/regressions/"}) {
            const std::string path = std::string(TESSELANE_SOURCE_DIR) + folder + name;
            for (const std::string& file : testing::listDirectory(path)) {
                if (file[0] == '.') continue;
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
