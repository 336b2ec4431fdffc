// Arbitrary bytes as a WebP file, through the WebP codec's reader.

#include "fuzz/fuzz_picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return tesselane::fuzz::decodeAs(tesselane::FileFormat::WebP, data, size);
}
