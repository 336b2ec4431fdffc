/*
 * Locates the Orientation entry in the first directory of a TIFF-structured EXIF block, reads or
 * rewrites its value in place, and strips the wrappers a format stores around that structure.
 * orientationEntry serves both the reader and the writer: it checks the header, the directory
 * offset, each entry's bounds and the entry's type and count before returning its offset.
 * exifToWrite copies a picture's EXIF and brings its Orientation into line with the picture's
 * metadata.
 */
#include "tesselane/codecs/metadata.h"

#include <cstring>

#include "tesselane/codecs/detail/codec.h"

namespace tesselane {
namespace {

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kShortType = 3;

bool isTiffHeader(const uint8_t* data, size_t size) {
    return size >= 8 &&
           ((std::memcmp(data, "II*\0", 4) == 0) || std::memcmp(data, "MM\0*", 4) == 0);
}

// Where the Orientation entry of exif's first directory starts, and its byte order; 0 when
// there is none.
size_t orientationEntry(const std::vector<uint8_t>& exif, bool& little) {
    const size_t size = exif.size();
    if (!isTiffHeader(exif.data(), size)) return 0;
    little = exif[0] == 'I';
    const auto read16 = [&](size_t at) {
        return static_cast<uint16_t>(little ? exif[at] | exif[at + 1] << 8
                                            : exif[at] << 8 | exif[at + 1]);
    };
    const auto read32 = [&](size_t at) {
        return static_cast<uint32_t>(read16(little ? at + 2 : at)) << 16 |
               read16(little ? at : at + 2);
    };
    const uint32_t directory = read32(4);
    // isTiffHeader has already ensured size is at least 8, so size - 2 cannot wrap, and the
    // directory's 2-byte entry count must fit.
    if (directory < 8 || directory > size - 2) return 0;
    const uint16_t entries = read16(directory);
    for (size_t entry = 0; entry < entries; ++entry) {
        // A 2-byte count comes first, then 12-byte entries: with the directory at 8, entry 1
        // starts at 22.
        const size_t at = directory + 2 + entry * 12;
        if (at + 12 > size) return 0;
        if (read16(at) == kOrientationTag) {
            // A single SHORT sits in the first two bytes of the value field at at + 8, which is
            // where both callers read and write.
            return read16(at + 2) == kShortType && read32(at + 4) == 1 ? at : 0;
        }
    }
    return 0;
}

}  // namespace

int32_t exifOrientation(const std::vector<uint8_t>& exif) {
    bool little = true;
    const size_t at = orientationEntry(exif, little);
    if (at == 0) return 1;
    const int32_t value =
        little ? exif[at + 8] | exif[at + 9] << 8 : exif[at + 8] << 8 | exif[at + 9];
    return value >= 1 && value <= 8 ? value : 1;
}

bool setExifOrientation(std::vector<uint8_t>& exif, int32_t value) {
    bool little = true;
    const size_t at = orientationEntry(exif, little);
    if (at == 0 || value < 1 || value > 8) return false;
    // Values 1 to 8 fit in the low byte, so the high byte is 0 in either byte order.
    exif[at + 8] = static_cast<uint8_t>(little ? value : 0);
    exif[at + 9] = static_cast<uint8_t>(little ? 0 : value);
    return true;
}

std::vector<uint8_t> exifFromBlock(const uint8_t* data, size_t size) {
    if (data == nullptr) return {};
    if (size >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0) {
        data += 6;
        size -= 6;
    } else if (size >= 4 && !isTiffHeader(data, size)) {
        // HEIF: the offset of the TIFF header past these four bytes.
        const uint32_t offset =
            uint32_t{data[0]} << 24 | uint32_t{data[1]} << 16 | uint32_t{data[2]} << 8 | data[3];
        // size is at least 4 here, so size - 4 cannot wrap; an offset past the end gives an empty
        // result.
        if (offset > size - 4) return {};
        data += 4 + offset;
        size -= 4 + offset;
        if (size >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0) {
            data += 6;
            size -= 6;
        }
    }
    if (!isTiffHeader(data, size)) return {};
    return std::vector<uint8_t>(data, data + size);
}

namespace codec {

std::vector<uint8_t> exifToWrite(const Image& image, const WriteOptions& options) {
    if (!options.metadata) return {};
    std::vector<uint8_t> exif = image.metadata.exif;
    // EXIF with no Orientation entry reads as 1. A different orientation then leaves exif
    // unchanged, because setExifOrientation returns false.
    if (exifOrientation(exif) != image.metadata.orientation) {
        setExifOrientation(exif, image.metadata.orientation);
    }
    return exif;
}

}  // namespace codec
}  // namespace tesselane
