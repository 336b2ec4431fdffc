#pragma once

// Numbers in a file's bytes, in the byte order the format names: BMP's little-endian fields,
// PNG's big-endian ones. Internal.

#include <cstdint>

namespace tesselane::codec {

inline uint16_t readLittle16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

inline uint32_t readLittle32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline void putLittle16(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

inline void putLittle32(uint8_t* at, uint32_t value) {
    putLittle16(at, value & 0xFFFF);
    putLittle16(at + 2, value >> 16);
}

inline void putBig32(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

}  // namespace tesselane::codec
