// Arbitrary bytes as a PNG file, through the PNG codec's reader.

#include "fuzz/fuzz_picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return tesselane::fuzz::decodeAs(tesselane::FileFormat::Png, data, size);
}
