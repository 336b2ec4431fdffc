#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// PNG files laid out by the tests themselves, without a PNG library: chunks with their CRC, and
// image data as a zlib stream of stored (uncompressed) blocks, so a test controls every byte.

namespace tesselane::testing {

// One chunk: length, type, data, CRC-32 of type and data.
std::vector<uint8_t> pngChunk(const char type[4], const std::vector<uint8_t>& data);

// A zlib stream holding data in stored blocks, with its Adler-32.
std::vector<uint8_t> zlibStored(const std::vector<uint8_t>& data);

struct PngFields {
    uint32_t width = 1;
    uint32_t height = 1;
    uint8_t bitDepth = 8;
    uint8_t colourType = 2;  // 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA
    // Chunks between IHDR and IDAT, each from pngChunk (PLTE, tRNS, pHYs, ...).
    std::vector<std::vector<uint8_t>> chunks;
    // The rows as the PNG holds them, without their filter bytes (filter 0 is added to each).
    std::vector<uint8_t> rows;
};

// Signature, IHDR (not interlaced), the chunks, one IDAT, IEND.
std::vector<uint8_t> buildPng(const PngFields& fields);

// Big-endian 16-bit samples, as 16-bit PNG rows hold them.
void appendU16(std::vector<uint8_t>& out, uint32_t value);

}  // namespace tesselane::testing
