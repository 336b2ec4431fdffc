#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tesselane/codecs/codecs.h"
#include "tesselane/core/image.h"

// What the tests of the PNG, JPEG and WebP codecs share.

namespace tesselane::testing {

// The bytes of a string read by readFile, as the library takes them.
inline std::vector<uint8_t> bytesOf(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// A file of the committed collection in tests/data/formats.
std::string formatsDataFile(const std::string& name);

// decodePicture on bytes, the reason in *why.
std::unique_ptr<Image> decodeBytes(const std::vector<uint8_t>& bytes, Failure* why,
                                   const ReadOptions& options = {});

// encodePicture that must succeed.
std::vector<uint8_t> encoded(const Image& image, FileFormat format,
                             const WriteOptions& options = {});

// A smooth picture with an edge and a little noise, as JPEG and lossy WebP are made for;
// alpha a ramp across the columns.
std::unique_ptr<Image> photoImage(int32_t width, int32_t height, uint32_t seed);

// Whether each cut of file to keep bytes, for keep in [from, to), is refused with a reason; the
// first that is not, described.
::testing::AssertionResult everyCutRefused(const std::vector<uint8_t>& file, size_t from,
                                           size_t to);

// Damaged copies of the files of tests/data/formats named: each cut at every step-th length,
// and with every step-th byte changed.
std::vector<std::vector<uint8_t>> damagedCopies(const std::vector<std::string>& names, size_t step);

// Whether decoding each of inputs (in a child process) prints nothing and ends well, whatever
// each decode gives.
::testing::AssertionResult decodesSilently(const std::vector<std::vector<uint8_t>>& inputs);

// The hex SHA-256 of the picture's RGBA bytes, row by row from the top.
std::string pixelHash(const Image& image);

// The largest difference of any colour channel between two pictures of the same size, and
// the mean of all differences.
struct ColourDifference {
    int largest = 0;
    double mean = 0;
};
ColourDifference colourDifference(const Image& a, const Image& b);

}  // namespace tesselane::testing
