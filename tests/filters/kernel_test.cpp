/*
 * Checks the built-in 5x5 convolution kernels against weights recomputed from their descriptions,
 * and checks which kernel kernelForKind picks for each kind. A Kernel is read as 25 doubles
 * addressed through weightAt, and every entry is compared with EXPECT_EQ. So the expected weights
 * are built only from dyadic fractions, which doubles hold exactly. builtIn pairs each kernel with
 * its weight function, and three tests run over that table: exact weights, whole 256ths, and sum
 * with symmetry.
 */
#include "tesselane/effects/filters/kernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tesselane {
namespace {

// Entries run dy fastest within dx, with offsets -2..+2 shifted to 0..4: (0, 0) is 5 x 2 + 2 = 12,
// (0, +1) is 13 and (+1, 0) is 17. Offsets outside -2..+2 would index outside the 25 entries.
double weightAt(const Kernel& kernel, int32_t dx, int32_t dy) {
    return kernel[static_cast<size_t>(5 * (dx + 2) + (dy + 2))];
}

// Row n of Pascal's triangle: C(n, 0), ..., C(n, n), which sum to 2^n.
std::vector<int32_t> pascalRow(int32_t n) {
    // Each pass adds the row to a copy of itself shifted one place: {1} becomes {1, 1}, then {1,
    // 2, 1}; n of 0 returns {1}.
    std::vector<int32_t> row{1};
    for (int32_t i = 0; i < n; ++i) {
        std::vector<int32_t> next(row.size() + 1, 0);
        for (size_t k = 0; k < row.size(); ++k) {
            next[k] += row[k];
            next[k + 1] += row[k];
        }
        row = next;
    }
    return row;
}

using Weight = std::function<double(int32_t dx, int32_t dy)>;

// The outer product of the binomial weights C(n, k) / 2^n with themselves, the first weight at
// offset `from` on both axes: each product of two dyadic fractions is exact in double.
Weight binomialOuterProduct(int32_t n, int32_t from) {
    const std::vector<int32_t> row = pascalRow(n);
    // The shift is on int32, so n must stay below 31; the kernels here use n up to 4.
    const double whole = static_cast<double>(int32_t{1} << n);
    const auto along = [row, n, from, whole](int32_t offset) {
        const int32_t k = offset - from;
        // Offsets outside from..from + n weigh 0. For n 2 and from -1, offset 0 gives k 1 and 2/4
        // = 0.5, so (0, 0) weighs 0.25.
        return k >= 0 && k <= n ? row[static_cast<size_t>(k)] / whole : 0.0;
    };
    return [along](int32_t dx, int32_t dy) { return along(dx) * along(dy); };
}

// A 4x4 block on offsets -1..+2: its 2x2 centre 59/256 each, the other cells of its border
// 2/256, its corners 1/256 (4 x 59 + 8 x 2 + 4 x 1 = 256).
double centredBlock4x4(int32_t dx, int32_t dy) {
    // Within the tested range only offset -2 lies left of the block. For example, (2, 2) has two
    // border offsets and gives 1/256, (0, 2) has one and gives 2/256, and (0, 1) has none and
    // gives 59/256.
    if (dx < -1 || dy < -1) return 0.0;
    const auto onBorder = [](int32_t offset) { return offset == -1 || offset == 2; };
    const int32_t borders = int32_t{onBorder(dx)} + int32_t{onBorder(dy)};
    return (borders == 0 ? 59 : borders == 1 ? 2 : 1) / 256.0;
}

struct NamedKernel {
    const char* name;
    const Kernel* kernel;
    Weight expected;  // computed from the kernel's description
};

const std::vector<NamedKernel>& builtIn() {
    // Function-local static, so the table and its weight closures are built once, on first use,
    // and shared by the tests.
    static const std::vector<NamedKernel> kernels = {
        // (1, 1) / 2 on offsets 0..+1: 1/4 on (0, 0), (0, +1), (+1, 0), (+1, +1).
        {"KernelBox2x2", &KernelBox2x2, binomialOuterProduct(1, 0)},
        // (1, 2, 1) / 4 on offsets -1..+1.
        {"KernelBinomial3x3", &KernelBinomial3x3, binomialOuterProduct(2, -1)},
        {"KernelSmooth4x4", &KernelSmooth4x4, centredBlock4x4},
        // (1, 4, 6, 4, 1) / 16 on offsets -2..+2.
        {"KernelBinomial5x5", &KernelBinomial5x5, binomialOuterProduct(4, -2)},
    };
    return kernels;
}

TEST(Kernel, BuiltInKernelsAreTheirDescriptions) {
    for (const NamedKernel& k : builtIn()) {
        SCOPED_TRACE(k.name);
        for (int32_t dx = -2; dx <= 2; ++dx) {
            for (int32_t dy = -2; dy <= 2; ++dy) {
                SCOPED_TRACE(::testing::Message() << "(" << dx << ", " << dy << ")");
                // Exact equality can hold because, for a matching kernel, both sides are the same
                // multiple of 1/256.
                EXPECT_EQ(weightAt(*k.kernel, dx, dy), k.expected(dx, dy));
            }
        }
    }
}

TEST(Kernel, BuiltInWeightsAreWhole256ths) {
    for (const NamedKernel& k : builtIn()) {
        SCOPED_TRACE(k.name);
        for (size_t i = 0; i < 25; ++i) {
            SCOPED_TRACE("entry " + std::to_string(i));
            const double units = (*k.kernel)[i] * 256.0;  // exact: 256 is a power of two
            EXPECT_GE(units, 0.0);
            EXPECT_LE(units, 256.0);
            // A whole number of units means the weight is a multiple of 1/256, and the two range
            // checks keep it between 0 and 1.
            EXPECT_EQ(units, std::floor(units));
            EXPECT_EQ((*k.kernel)[i], std::floor(units) / 256.0);
        }
    }
}

TEST(Kernel, BuiltInKernelsSumToOneAndAreSymmetricInDxAndDy) {
    for (const NamedKernel& k : builtIn()) {
        SCOPED_TRACE(k.name);
        double sum = 0;
        for (double w : *k.kernel) sum += w;
        // Compared exactly: every term and every partial sum is a small multiple of 1/256, so no
        // rounding occurs, and 1.0 is reached only if the numerators add to 256.
        EXPECT_EQ(sum, 1.0);
        for (int32_t dx = -2; dx <= 2; ++dx) {
            for (int32_t dy = -2; dy <= 2; ++dy) {
                // Swapping the arguments compares entry (dx, dy) with (dy, dx), so each kernel
                // must be symmetric about its diagonal.
                EXPECT_EQ(weightAt(*k.kernel, dx, dy), weightAt(*k.kernel, dy, dx));
            }
        }
    }
}

TEST(Kernel, EntryIndexRunsDyWithinDx) {
    // Box 2x2: 1/4 on (0, 0), (0, +1), (+1, 0), (+1, +1) only.
    EXPECT_EQ(KernelBox2x2[12], 0.25);  // (0, 0)
    // Entries 13 and 17 show that a step in dy moves one entry and a step in dx moves five;
    // entries 11 and 7 are the neighbours on the negative side.
    EXPECT_EQ(KernelBox2x2[13], 0.25);  // (0, +1)
    EXPECT_EQ(KernelBox2x2[17], 0.25);  // (+1, 0)
    EXPECT_EQ(KernelBox2x2[18], 0.25);  // (+1, +1)
    EXPECT_EQ(KernelBox2x2[11], 0.0);   // (0, -1)
    EXPECT_EQ(KernelBox2x2[7], 0.0);    // (-1, 0)
    // Smooth 4x4 reaches +2 but not -2 on both axes.
    EXPECT_EQ(weightAt(KernelSmooth4x4, 2, 2), 1 / 256.0);
    EXPECT_EQ(weightAt(KernelSmooth4x4, -1, -1), 1 / 256.0);
    EXPECT_EQ(weightAt(KernelSmooth4x4, -2, 0), 0.0);
    EXPECT_EQ(weightAt(KernelSmooth4x4, 0, -2), 0.0);
    EXPECT_EQ(weightAt(KernelBinomial5x5, -2, -2), 1 / 256.0);
    // 36/256 is 6/16 times 6/16, the product of the centre binomial weights.
    EXPECT_EQ(weightAt(KernelBinomial5x5, 0, 0), 36 / 256.0);
}

TEST(KernelForKind, ChoosesByKind) {
    const struct {
        int32_t kind;
        const Kernel* expected;
    } cases[] = {
        {INT32_MIN, nullptr},
        {-1, nullptr},
        {0, nullptr},
        {1, nullptr},
        {2, &KernelBox2x2},
        {3, &KernelBinomial3x3},
        {4, &KernelSmooth4x4},
        {5, &KernelBinomial5x5},
        {6, &KernelBinomial5x5},
        {7, &KernelBinomial5x5},
        {INT32_MAX, &KernelBinomial5x5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind));
        // Kinds of 1 or below give no kernel, and every kind of 5 or above gives the 5x5 binomial,
        // up to the int32 extremes.
        EXPECT_EQ(kernelForKind(c.kind), c.expected);
    }
}

}  // namespace
}  // namespace tesselane
