#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tesselane/core/image.h"
#include "tests/helpers/images.h"
#include "tests/helpers/variants.h"

namespace tesselane::testing {

// An image whose rows are the given rows of grey values (all rows the same length), alpha a.
inline std::unique_ptr<Image> greyImage(const std::vector<std::vector<uint8_t>>& rows,
                                        uint8_t a = 255) {
    const auto height = static_cast<int32_t>(rows.size());
    const auto width = static_cast<int32_t>(rows.front().size());
    auto image = std::make_unique<Image>(width, height);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            image->pixelAt(x, y) = grey(rows[static_cast<size_t>(y)][static_cast<size_t>(x)], a);
        }
    }
    return image;
}

// Sizes for the differential tests of the filters: the shared awkward sizes, and some that
// span several 32-column strips, have short or long columns, or odd widths.
inline std::vector<std::pair<int32_t, int32_t>> filterSizes() {
    std::vector<std::pair<int32_t, int32_t>> sizes = awkwardSizes();
    const std::pair<int32_t, int32_t> more[] = {
        {2, 9},  {3, 3},  {4, 4},   {5, 5},   {6, 2},   {33, 1},  {33, 6},
        {70, 5}, {3, 90}, {97, 41}, {1, 700}, {700, 1}, {300, 3},
    };
    sizes.insert(sizes.end(), std::begin(more), std::end(more));
    return sizes;
}

// Expects a filter that takes a kernel kind to leave a random picture as it was for every kind
// of 1 or less.
inline void expectKindOneOrLessChangesNothing(void (*filter)(Image&, int32_t, Threads)) {
    for (int32_t kind : {1, 0, -1, -5, INT32_MIN}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        auto image = randomImage(7, 5, 3);
        const Image before(*image);
        filter(*image, kind, Threads{});
        EXPECT_TRUE(sameImage(before, *image));
    }
}

// Runs the optimised filter, in every variant, and its plain reference on the same random
// picture of every filter size, the pictures seeded from seed and the size, and wants the same
// pixels; stops at the first difference.
inline void expectMatchesReference(const std::function<void(Image&, Threads)>& fast,
                                   const std::function<void(Image&)>& plain, uint32_t seed) {
    for (const auto& [w, h] : filterSizes()) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const auto source = randomImage(w, h, seed + static_cast<uint32_t>(w * 31 + h));
        Image expected(*source);
        plain(expected);
        forEachVariant([&](Threads threads) {
            Image actual(*source);
            fast(actual, threads);
            ASSERT_TRUE(sameImage(expected, actual));
        });
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// The same for a filter that takes a kernel kind, for every kind from the ordinary ones to
// those beyond either end.
inline void expectMatchesReferenceForEveryKind(void (*fast)(Image&, int32_t, Threads),
                                               void (*plain)(Image&, int32_t)) {
    for (int32_t kind : {-1, 0, 1, 2, 3, 4, 5, 6, 7, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        expectMatchesReference([&](Image& image, Threads threads) { fast(image, kind, threads); },
                               [&](Image& image) { plain(image, kind); },
                               static_cast<uint32_t>(kind) * 7919u);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

}  // namespace tesselane::testing
