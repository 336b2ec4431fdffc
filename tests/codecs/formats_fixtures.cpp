/*
 * Test helpers for the codec tests: they find data files under the source tree, decode from
 * memory, encode with an expectation of success, build a seeded photo-like image, and probe how
 * the decoder treats cut and damaged files. decodeBytes wraps decodePicture and is what
 * everyCutRefused and decodesSilently drive. damagedCopies makes the inputs that decodesSilently
 * runs in a child process. pixelHash and colourDifference compare decoded pictures exactly or by
 * channel distance.
 */
#include "tests/codecs/formats_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <random>

#include "tests/helpers/process.h"
#include "tests/helpers/sha256.h"
#include "tests/helpers/temp_dir.h"

namespace tesselane::testing {

std::string formatsDataFile(const std::string& name) {
    return std::string(TESSELANE_SOURCE_DIR) + "/tests/data/formats/" + name;
}

std::unique_ptr<Image> decodeBytes(const std::vector<uint8_t>& bytes, Failure* why,
                                   const ReadOptions& options) {
    return decodePicture(bytes.data(), bytes.size(), why, options);
}

std::vector<uint8_t> encoded(const Image& image, FileFormat format, const WriteOptions& options) {
    std::vector<uint8_t> bytes;
    Failure why;
    EXPECT_TRUE(encodePicture(image, format, options, bytes, &why)) << why.reason;
    return bytes;
}

// Red follows a sine across x, green a ramp down y, and blue a step at the anti-diagonal, each
// with ±3 noise from the seeded generator, so one seed always gives the same picture. Alpha rises
// from 0 in the left column to 255 in the right; max(1, width - 1) keeps a width of 1 from
// dividing by zero, and gives alpha 0.
std::unique_ptr<Image> photoImage(int32_t width, int32_t height, uint32_t seed) {
    auto image = std::make_unique<Image>(width, height);
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> noise(-3, 3);
    // Clamps to 0..255 before the cast, which truncates any fraction.
    const auto byte = [](double v) {
        return static_cast<uint8_t>(std::min(255.0, std::max(0.0, v)));
    };
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const double r = 128 + 100 * std::sin(x / 9.0) + noise(generator);
            const double g = 40 + 170.0 * y / height + noise(generator);
            const double b = x + y > (width + height) / 2 ? 215 : 45;
            image->pixelAt(x, y) = Pixel{byte(r), byte(g), byte(b + noise(generator)),
                                         static_cast<uint8_t>(x * 255 / std::max(1, width - 1))};
        }
    }
    return image;
}

::testing::AssertionResult everyCutRefused(const std::vector<uint8_t>& file, size_t from,
                                           size_t to) {
    // Tries each prefix length in [from, to) that is no longer than the file. A decode that
    // succeeds, or one that fails with an empty reason, ends the check and names the length.
    for (size_t keep = from; keep < to && keep <= file.size(); ++keep) {
        Failure why;
        const std::vector<uint8_t> cut(file.begin(),
                                       file.begin() + static_cast<std::ptrdiff_t>(keep));
        if (decodeBytes(cut, &why)) return ::testing::AssertionFailure() << keep << " bytes read";
        if (why.reason.empty()) {
            return ::testing::AssertionFailure() << keep << " bytes refused without a reason";
        }
    }
    return ::testing::AssertionSuccess();
}

std::vector<std::vector<uint8_t>> damagedCopies(const std::vector<std::string>& names,
                                                size_t step) {
    std::vector<std::vector<uint8_t>> copies;
    for (const std::string& name : names) {
        const std::vector<uint8_t> file = bytesOf(readFile(formatsDataFile(name)));
        // For each offset in steps of step, it makes two copies: the file cut to at bytes (empty
        // at offset 0), and the whole file with that one byte XORed with 0x5A. A 10-byte file at
        // step 4 gives 6 copies, at offsets 0, 4 and 8.
        for (size_t at = 0; at < file.size(); at += step) {
            copies.emplace_back(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at));
            copies.push_back(file);
            copies.back()[at] = static_cast<uint8_t>(file[at] ^ 0x5A);
        }
    }
    return copies;
}

::testing::AssertionResult decodesSilently(const std::vector<std::vector<uint8_t>>& inputs) {
    // Decodes with a null reason in a child process. It passes only on exit status 0 with nothing
    // on stdout or stderr, so a crash or any printed message fails it.
    const ChildResult child = runInChild([&] {
        for (const std::vector<uint8_t>& bytes : inputs) decodeBytes(bytes, nullptr);
        return 0;
    });
    if (child.exitStatus == 0 && child.out.empty() && child.err.empty()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "exit status " << child.exitStatus << ", printed: " << child.out << child.err;
}

std::string pixelHash(const Image& image) {
    // Hashes the raw Pixel array, pixelCount * sizeof(Pixel) bytes, so alpha counts as well.
    return sha256Hex(image.pixels.get(), static_cast<size_t>(image.pixelCount) * sizeof(Pixel));
}

ColourDifference colourDifference(const Image& a, const Image& b) {
    ColourDifference difference;
    double sum = 0;
    for (int32_t i = 0; i < a.pixelCount; ++i) {
        const Pixel p = a.pixels[i];
        const Pixel q = b.pixels[i];
        // Alpha is left out. The mean divides the summed channel differences by three per pixel:
        // one pixel off by (3,0,0) gives a mean of 1 and a largest of 3. b needs at least a's
        // pixel count.
        for (const int d : {std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)}) {
            difference.largest = std::max(difference.largest, d);
            sum += d;
        }
    }
    difference.mean = sum / (3.0 * a.pixelCount);
    return difference;
}

}  // namespace tesselane::testing
