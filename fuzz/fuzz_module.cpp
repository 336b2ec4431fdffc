// Arbitrary bytes as the module's input file: Tesselane writes its patchwork to a temporary
// output, which must read back as a 24-bit BMP of the input's size. Inputs the reader refuses
// would end the process inside the module (its documented behaviour, tested elsewhere), so
// they are passed over here.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tesselane/entry/entry.h"
#include "tesselane/codecs/bmp.h"

namespace {

std::u16string utf16(const std::string& path) { return std::u16string(path.begin(), path.end()); }

const std::string& workDirectory() {
    static const std::string directory = [] {
        char pattern[] = "/tmp/tesselane-fuzz-module-XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        return std::string(pattern);
    }();
    return directory;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tesselane;
    DecodedPicture source;
    if (!readBmpMemory(data, size, source, nullptr)) return 0;
    // Keep the output small enough for a fast fuzzing loop.
    if (int64_t{source.header.width} * source.header.height > (1 << 22)) return 0;

    const std::string input = workDirectory() + "/in.bmp";
    const std::string output = workDirectory() + "/out.bmp";
    FILE* file = std::fopen(input.c_str(), "wb");
    if (file == nullptr || std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
    std::remove(output.c_str());

    if (Tesselane(utf16(input).c_str(), utf16(output).c_str()) != 999) std::abort();

    DecodedPicture result;
    if (!readBmpFile(output.c_str(), result, nullptr)) std::abort();
    if (result.header.bitDepth != 24 || result.header.width != source.header.width ||
        result.header.height != source.header.height) {
        std::abort();
    }
    return 0;
}
