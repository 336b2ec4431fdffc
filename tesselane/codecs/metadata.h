#pragma once

// The metadata every codec keeps (tesselane/core/image.h's Metadata): reading and resetting the
// orientation inside EXIF, and telling an EXIF block from what wraps it in the formats.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tesselane {

// The Orientation (tag 0x0112) of the first image directory of exif, a TIFF structure ("II*\0"
// or "MM\0*" first): 1 to 8, or 1 when exif holds none, a value outside 1..8 or is malformed.
// Reads nothing outside exif.
int32_t exifOrientation(const std::vector<uint8_t>& exif);

// Sets that Orientation to value (1 to 8) where exif has one; exif is left as it was, and false
// returned, when it has none or is malformed. What a writer does to EXIF once the pixels are
// upright, so that no viewer turns them again.
bool setExifOrientation(std::vector<uint8_t>& exif, int32_t value);

// The TIFF structure within an EXIF block as a format stores it: from a JPEG APP1 or a WebP
// EXIF chunk, "Exif\0\0" first or not; from HEIF, a 4-byte offset first. Empty when no
// "II*\0" or "MM\0*" header is where one of these puts it.
std::vector<uint8_t> exifFromBlock(const uint8_t* data, size_t size);

}  // namespace tesselane
