// Arbitrary bytes as a HEIF or AVIF file, through the HEIF codec's reader (libheif reads both).

#include "fuzz/fuzz_picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using tesselane::FileFormat;
    const bool avif = tesselane::sniffFormat(data, size) == FileFormat::Avif;
    return tesselane::fuzz::decodeAs(avif ? FileFormat::Avif : FileFormat::Heif, data, size);
}
