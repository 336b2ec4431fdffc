/*
 * Assembles PNG files for tests from raw scanline bytes. buildPng cuts fields.rows into rows, puts
 * filter byte 0 before each, wraps them in an uncompressed zlib stream and writes the signature,
 * IHDR, any chunks the caller gives, one IDAT and IEND. pngChunk adds each chunk's CRC, and the
 * append helpers write big-endian as PNG requires.
 */
#include "tests/helpers/png_builder.h"

#include <algorithm>

namespace tesselane::testing {
namespace {

void appendU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

// CRC-32 as PNG and zlib define it (polynomial 0xEDB88320, reflected), bit by bit.
uint32_t crc32(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is XORed in without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

uint32_t adler32(const std::vector<uint8_t>& data) {
    uint32_t a = 1;
    uint32_t b = 0;
    for (uint8_t byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

}  // namespace

void appendU16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

std::vector<uint8_t> pngChunk(const char type[4], const std::vector<uint8_t>& data) {
    std::vector<uint8_t> chunk;
    appendU32(chunk, static_cast<uint32_t>(data.size()));
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    // The CRC covers type and data but not the 4-byte length in front of them.
    appendU32(chunk, crc32(chunk.data() + 4, chunk.size() - 4));
    return chunk;
}

std::vector<uint8_t> zlibStored(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> stream = {0x78, 0x01};  // deflate, 32 KiB window, no dictionary
    size_t done = 0;
    do {
        // A stored block holds at most 65535 bytes, so longer data is split; with empty data the
        // loop still writes one final block of length zero.
        const size_t length = std::min<size_t>(data.size() - done, 65535);
        const bool last = done + length == data.size();
        stream.push_back(last ? 1 : 0);  // BFINAL, BTYPE 00 (stored)
        stream.push_back(static_cast<uint8_t>(length));
        stream.push_back(static_cast<uint8_t>(length >> 8));
        // LEN is followed by its one's complement NLEN, both little-endian unlike the rest of the
        // file.
        stream.push_back(static_cast<uint8_t>(~length));
        stream.push_back(static_cast<uint8_t>(~length >> 8));
        stream.insert(stream.end(), data.begin() + static_cast<std::ptrdiff_t>(done),
                      data.begin() + static_cast<std::ptrdiff_t>(done + length));
        done += length;
    } while (done < data.size());
    appendU32(stream, adler32(data));
    return stream;
}

std::vector<uint8_t> buildPng(const PngFields& fields) {
    static const uint8_t kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
    // Channels by colour type (0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA; others 0) times
    // bit depth; 8-bit RGB at width 5 gives 24 bits and 15 row bytes.
    const size_t bits = size_t{fields.bitDepth} * kChannels[fields.colourType % 7];
    const size_t rowBytes = (fields.width * bits + 7) / 8;
    std::vector<uint8_t> raw;
    // Every rowBytes bytes starts a new row with filter type 0; a short last piece is kept as it
    // is.
    for (size_t start = 0; start < fields.rows.size(); start += rowBytes) {
        raw.push_back(0);
        const size_t end = std::min(fields.rows.size(), start + rowBytes);
        raw.insert(raw.end(), fields.rows.begin() + static_cast<std::ptrdiff_t>(start),
                   fields.rows.begin() + static_cast<std::ptrdiff_t>(end));
    }
    std::vector<uint8_t> ihdr;
    appendU32(ihdr, fields.width);
    appendU32(ihdr, fields.height);
    // Compression, filter and interlace methods are all written as 0.
    ihdr.insert(ihdr.end(), {fields.bitDepth, fields.colourType, 0, 0, 0});
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto append = [&file](const std::vector<uint8_t>& chunk) {
        file.insert(file.end(), chunk.begin(), chunk.end());
    };
    append(pngChunk("IHDR", ihdr));
    for (const std::vector<uint8_t>& chunk : fields.chunks) append(chunk);
    append(pngChunk("IDAT", zlibStored(raw)));
    append(pngChunk("IEND", {}));
    return file;
}

}  // namespace tesselane::testing
