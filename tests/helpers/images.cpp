/*
 * Builds and compares images for tests. randomImage and uniformImage fill a new Image through its
 * pixels array. sameImage reports a size mismatch, or else the first differing pixel in row order,
 * and bmpFileOf encodes an image as BMP in memory.
 */
#include "tests/helpers/images.h"

#include <sstream>

#include "tesselane/codecs/codecs.h"

namespace tesselane::testing {

std::unique_ptr<Image> randomImage(int32_t width, int32_t height, uint32_t seed) {
    auto image = std::make_unique<Image>(width, height);
    std::mt19937 generator(seed);
    // Each 32-bit draw fills one pixel, lowest byte to the first field and top byte to alpha, so
    // one seed always gives the same image.
    for (int32_t i = 0; i < image->pixelCount; ++i) {
        const auto bits = static_cast<uint32_t>(generator());
        image->pixels[i] =
            Pixel{static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                  static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)};
    }
    return image;
}

std::unique_ptr<Image> uniformImage(int32_t width, int32_t height, Pixel value) {
    auto image = std::make_unique<Image>(width, height);
    for (int32_t i = 0; i < image->pixelCount; ++i) image->pixels[i] = value;
    return image;
}

std::vector<std::pair<int32_t, int32_t>> awkwardSizes() {
    return {{1, 1}, {1, 7},  {9, 1},  {2, 2},   {3, 5},  {5, 3},
            {7, 7}, {13, 4}, {4, 13}, {31, 17}, {64, 33}};
}

::testing::AssertionResult sameImage(const Image& expected, const Image& actual) {
    // Sizes are compared first so the pixel scan below never reads past the smaller image.
    if (expected.width != actual.width || expected.height != actual.height) {
        return ::testing::AssertionFailure()
               << "size " << actual.width << "x" << actual.height << ", expected " << expected.width
               << "x" << expected.height;
    }
    // Row by row, returning at the first mismatch, so only one pixel is ever reported.
    for (int32_t y = 0; y < expected.height; ++y) {
        for (int32_t x = 0; x < expected.width; ++x) {
            if (expected.pixelAt(x, y) != actual.pixelAt(x, y)) {
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") is " << describe(actual.pixelAt(x, y))
                       << ", expected " << describe(expected.pixelAt(x, y)) << " in "
                       << expected.width << "x" << expected.height;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

std::string describe(Pixel p) {
    std::ostringstream out;
    out << "(" << int{p.r} << ", " << int{p.g} << ", " << int{p.b} << ", " << int{p.a} << ")";
    return out.str();
}

std::string bmpFileOf(const Image& image) {
    std::vector<uint8_t> bytes;
    Failure failure;
    // A failed encode counts as a test failure with its reason, but whatever bytes holds is still
    // returned.
    EXPECT_TRUE(encodePicture(image, FileFormat::Bmp, {}, bytes, &failure)) << failure.reason;
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace tesselane::testing
