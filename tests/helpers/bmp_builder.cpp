/*
 * Lays out BMP files byte by byte for tests. ByteWriter appends little-endian fields to a growing
 * vector, and buildBmp uses three writers in turn: the info header, then a body of header, masks,
 * colour table and gap, then the whole file. This order lets the pixel offset and file size be
 * measured before the 14-byte file header that holds them is written. packRow and packRows make
 * the bytes a test puts in pixelData, and readBmpBytes hands a built file to readBmpMemory.
 */
#include "tests/helpers/bmp_builder.h"

#include <algorithm>

namespace tesselane::testing {

ByteWriter& ByteWriter::u8(uint32_t value) {
    bytes_.push_back(static_cast<uint8_t>(value));
    return *this;
}

// Low byte first: u8 keeps only the bottom 8 bits, so 0x1234 writes 34 then 12, and u32 and i32
// build on this the same way.
ByteWriter& ByteWriter::u16(uint32_t value) { return u8(value).u8(value >> 8); }

ByteWriter& ByteWriter::u32(uint32_t value) { return u16(value).u16(value >> 16); }

ByteWriter& ByteWriter::i32(int32_t value) { return u32(static_cast<uint32_t>(value)); }

ByteWriter& ByteWriter::text(const char* characters) {
    for (const char* c = characters; *c != '\0'; ++c) u8(static_cast<uint8_t>(*c));
    return *this;
}

ByteWriter& ByteWriter::bytes(const std::vector<uint8_t>& values) {
    bytes_.insert(bytes_.end(), values.begin(), values.end());
    return *this;
}

ByteWriter& ByteWriter::zeros(size_t count) {
    bytes_.insert(bytes_.end(), count, 0);
    return *this;
}

std::vector<uint8_t> buildBmp(const BmpFields& fields) {
    ByteWriter info;
    // The 12-byte header stores width and height in 16 bits, so only their low 16 bits are
    // written; -1 becomes FF FF.
    if (fields.headerSize == 12) {
        info.u32(12)
            .u16(static_cast<uint32_t>(fields.width))
            .u16(static_cast<uint32_t>(fields.height))
            .u16(fields.planes)
            .u16(fields.bitCount);
    } else {
        info.u32(fields.headerSize)
            .i32(fields.width)
            .i32(fields.height)
            .u16(fields.planes)
            .u16(fields.bitCount)
            .u32(fields.compression)
            .u32(fields.sizeImage)
            .i32(fields.xPixelsPerMeter)
            .i32(fields.yPixelsPerMeter)
            .u32(fields.coloursUsed)
            .u32(fields.coloursImportant);
        // An OS/2 2.x header has its own fields past the first 40 bytes; left at zero.
        if (fields.headerSize != 64) {
            // All four masks are appended here; the resize below keeps none of them for a 40-byte
            // header and only three for 52.
            for (uint32_t mask : fields.masks) info.u32(mask);
        }
    }
    // The size field is always written; a declared size past 4 KiB writes 4 KiB.
    std::vector<uint8_t> header = info.data();
    // Worked sizes: headerSize 16 keeps size, width, height, planes and bit count (4+4+4+2+2); 108
    // pads the 56 written bytes with 52 zeros.
    header.resize(std::clamp<size_t>(fields.headerSize, 4, 4096), 0);

    ByteWriter body;
    body.bytes(header);
    for (uint32_t mask : fields.masksAfterHeader) body.u32(mask);
    for (const Pixel& entry : fields.colourTable) {
        body.u8(entry.b).u8(entry.g).u8(entry.r);
        // Alpha is written for every header except the 12-byte one.
        if (fields.headerSize != 12) body.u8(entry.a);
    }
    body.zeros(fields.gap);

    // Counts the 14-byte file header (signature, size, two reserved words, offset) plus the body,
    // so extra masks or a gap move the offset; the defaults give 14 + 40 = 54.
    const size_t offBits = 14 + body.size();
    const size_t fileSize = offBits + fields.pixelData.size();
    ByteWriter file;
    file.text("BM")
        .u32(fields.fileSize.value_or(static_cast<uint32_t>(fileSize)))
        .u16(0)
        .u16(0)
        .u32(fields.offBits.value_or(static_cast<uint32_t>(offBits)))
        .bytes(body.data())
        .bytes(fields.pixelData);
    return file.data();
}

std::vector<uint8_t> packRow(uint32_t bits, const std::vector<uint32_t>& values) {
    ByteWriter row;
    if (bits < 8) {
        // Below 8 bits each byte holds 8 / bits values, the first in the highest bits, values
        // masked to bits; at 4 bits, 1, 2, 3 give 0x12 then 0x30, the missing value counting as
        // zero.
        const size_t perByte = 8 / bits;
        for (size_t start = 0; start < values.size(); start += perByte) {
            uint32_t byte = 0;
            for (size_t i = 0; i < perByte; ++i) {
                const uint32_t value = start + i < values.size() ? values[start + i] : 0;
                byte |= (value & ((1u << bits) - 1)) << (8 - bits * static_cast<uint32_t>(i + 1));
            }
            row.u8(byte);
        }
    } else {
        for (uint32_t value : values) {
            if (bits == 8) row.u8(value);
            if (bits == 16) row.u16(value);
            if (bits == 24) row.u8(value).u8(value >> 8).u8(value >> 16);
            if (bits == 32) row.u32(value);
        }
    }
    // The outer % 4 stops a row already on a 4-byte boundary from gaining four zeros; a 3-byte row
    // gets one.
    row.zeros((4 - row.size() % 4) % 4);
    return row.data();
}

std::vector<uint8_t> packRows(uint32_t bits, const std::vector<std::vector<uint32_t>>& rows) {
    std::vector<uint8_t> data;
    for (const std::vector<uint32_t>& values : rows) {
        const std::vector<uint8_t> row = packRow(bits, values);
        data.insert(data.end(), row.begin(), row.end());
    }
    return data;
}

std::string asString(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

bool readBmpBytes(const std::vector<uint8_t>& bytes, DecodedPicture& picture, Failure* why) {
    return readBmpMemory(bytes.data(), bytes.size(), picture, why);
}

}  // namespace tesselane::testing
