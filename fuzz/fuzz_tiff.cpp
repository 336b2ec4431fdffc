// Arbitrary bytes as a TIFF file, through the TIFF codec's reader.

#include "fuzz/fuzz_picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return tesselane::fuzz::decodeAs(tesselane::FileFormat::Tiff, data, size);
}
