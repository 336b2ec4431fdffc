/*
 * Checks the row sampling primitives against plain per-channel rounding by sampling::scaleSmall.
 * scaleColumns gathers and scales chosen pixels of a row, while combineRows and combineRowsBy sum
 * four rows under a top and a bottom weight. Each case computes its expected pixels once, outside
 * testing::forEachVariant, and every variant must match them byte for byte. That holds both with
 * and without the integer multipliers that sampling::weightMultipliers finds. The last test pins
 * down which multipliers the weights of a 2x enlargement get, which differs under
 * simd::Isa::Scalar.
 */
#include "tesselane/geometry/detail/bilinear_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tesselane/core/image.h"
#include "tesselane/geometry/detail/sampler.h"
#include "tesselane/support/simd.h"
#include "tests/helpers/images.h"
#include "tests/helpers/variants.h"

namespace tesselane {
namespace {

// Expects actual to hold expected's pixels, naming the first place they differ.
void expectPixels(const std::vector<Pixel>& expected, const std::vector<Pixel>& actual) {
    // The size check comes first so the loop never reads past the shorter vector. ASSERT stops at
    // the first differing pixel, and comparing describe strings prints both pixels readably.
    ASSERT_EQ(expected.size(), actual.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(testing::describe(actual[i]), testing::describe(expected[i])) << "pixel " << i;
    }
}

// scaleColumns against floor(c * w + 0.5) channel by channel, at every instruction set, for
// runs of columns around the vector widths whose weights mix ones with an integer multiplier
// (0, 1, halves, fifths) and random ones, most of which have none.
TEST(ScaleColumns, GivesThePlainRoundingWithAndWithoutMultipliers) {
    // The seed is fixed, so every run draws the same columns and weights.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> anyWeight(0.0, 1.0);
    // Eight weights, picked by random() % 8; these are the mix described above, ones with an
    // integer multiplier.
    const double exactWeights[] = {0.0, 1.0, 0.5, 0.2, 0.4, 0.6, 0.8, 0.25};
    const auto row = testing::randomImage(37, 1, 11);
    for (size_t count : {size_t{1}, size_t{3}, size_t{4}, size_t{7}, size_t{8}, size_t{9},
                         size_t{17}, size_t{40}}) {
        // Share of random weights: none, one in five, all.
        for (int randomShare : {0, 5, 1}) {
            std::vector<int32_t> columns(count);
            std::vector<double> weights(count);
            for (size_t i = 0; i < count; ++i) {
                // A column may be any of the row's 37, and repeats are allowed.
                columns[i] = static_cast<int32_t>(random() % 37);
                // With randomShare 0 the test short-circuits before the modulo, so no weight is
                // random. With 5 about one in five is random, and with 1, random() % 1 is always
                // 0, so all are.
                const bool plain =
                    randomShare != 0 && random() % static_cast<uint32_t>(randomShare) == 0;
                weights[i] = plain ? anyWeight(random) : exactWeights[random() % 8];
            }
            std::vector<Pixel> expected(count);
            // All four channels, alpha included, are rounded alike, and the result is shared by
            // every variant.
            for (size_t i = 0; i < count; ++i) {
                const Pixel p = row->pixels[static_cast<size_t>(columns[i])];
                const auto channel = [&](uint8_t c) {
                    return static_cast<uint8_t>(
                        sampling::scaleSmall(static_cast<double>(c), weights[i]));
                };
                expected[i] = Pixel{channel(p.r), channel(p.g), channel(p.b), channel(p.a)};
            }
            testing::forEachVariant([&](Threads) {
                SCOPED_TRACE(std::to_string(count) + " columns, random share " +
                             std::to_string(randomShare));
                // The multipliers are found inside the variant because they depend on the active
                // instruction set; under Scalar the last test finds none.
                const sampling::WeightMultipliers multipliers =
                    sampling::weightMultipliers(weights.data(), count);
                // The found multipliers and a null pointer must both give the same rounding.
                for (const sampling::WeightMultipliers* given :
                     {&multipliers, static_cast<const sampling::WeightMultipliers*>(nullptr)}) {
                    std::vector<Pixel> out(count);
                    sampling::scaleColumns(row->pixels.get(), columns.data(), weights.data(), given,
                                           count, out.data());
                    expectPixels(expected, out);
                }
            });
        }
    }
}

// combineRows, and combineRowsBy with the multipliers weightMultipliers finds, against the sum
// of floor(c * w + 0.5) terms capped at 255, at every instruction set, for rows around the vector
// widths and pairs of row weights with and without multipliers.
TEST(CombineRows, GivesThePlainRoundingWithAndWithoutMultipliers) {
    const double weights[] = {0.0, 1.0, 0.5, 0.2, 0.8, 0.25, 0.75, 0.123456789, 0.876543211};
    const auto rows = testing::randomImage(40, 4, 5);
    const Pixel* row[4];
    // row[k] points at pixel 40 x k, the start of row k of the 40-wide picture, so counts up to 40
    // stay inside each row.
    for (size_t k = 0; k < 4; ++k) row[k] = rows->pixels.get() + 40 * k;
    for (size_t count : {size_t{1}, size_t{3}, size_t{4}, size_t{7}, size_t{8}, size_t{9},
                         size_t{17}, size_t{40}}) {
        // The top weight scales rows 0 and 1, and the bottom weight scales rows 2 and 3; the nine
        // weights give 81 pairs.
        for (double top : weights) {
            for (double bottom : weights) {
                const auto term = [](uint8_t c, double w) {
                    return static_cast<int32_t>(sampling::scaleSmall(static_cast<double>(c), w));
                };
                std::vector<Pixel> expected(count);
                for (size_t i = 0; i < count; ++i) {
                    // The pointer to member lets the same sum serve r, g, b and a.
                    const auto channel = [&](uint8_t Pixel::*c) {
                        const int32_t sum = term(row[0][i].*c, top) + term(row[1][i].*c, top) +
                                            term(row[2][i].*c, bottom) + term(row[3][i].*c, bottom);
                        // Each term is rounded on its own before the sum, and the sum is capped.
                        // With top and bottom both 1.0, four channels of up to 255 each can reach
                        // 1020, which the cap brings back to 255.
                        return static_cast<uint8_t>(std::min(sum, 255));
                    };
                    expected[i] = Pixel{channel(&Pixel::r), channel(&Pixel::g), channel(&Pixel::b),
                                        channel(&Pixel::a)};
                }
                testing::forEachVariant([&](Threads) {
                    SCOPED_TRACE(std::to_string(count) + " pixels, weights " + std::to_string(top) +
                                 ", " + std::to_string(bottom));
                    std::vector<Pixel> out(count);
                    sampling::combineRows(row[0], row[1], row[2], row[3], top, bottom, count,
                                          out.data());
                    expectPixels(expected, out);
                    const double pair[] = {top, bottom};
                    const sampling::WeightMultipliers found = sampling::weightMultipliers(pair, 2);
                    // combineRowsBy is checked only when both weights of the pair have a
                    // multiplier; an empty list, as under Scalar, skips it too. The return ends
                    // only this variant's check.
                    if (found.exact.empty() || found.exact[0] == 0 || found.exact[1] == 0) return;
                    // Overwriting the output with a marker pixel makes any pixel combineRowsBy
                    // leaves unwritten fail, instead of passing on combineRows's result.
                    std::fill(out.begin(), out.end(), Pixel{1, 2, 3, 4});
                    // Each row multiplier is taken from the low 16 bits of its lane word.
                    sampling::combineRowsBy(row[0], row[1], row[2], row[3],
                                            static_cast<int32_t>(found.lanes[0] & 0xFFFF),
                                            static_cast<int32_t>(found.lanes[1] & 0xFFFF), count,
                                            out.data());
                    expectPixels(expected, out);
                });
            }
        }
    }
}

// The weights of enlarging by 2, 0 and 0.5, have multipliers wherever a vector path uses them.
TEST(WeightMultipliers, FoundForHalvesWhereVectorPathsRun) {
    // These are the weights of enlarging by 2: 0, 0.5, 1 and 0.5.
    const double weights[] = {0.0, 0.5, 1.0, 0.5};
    testing::forEachVariant([&](Threads) {
        const sampling::WeightMultipliers found = sampling::weightMultipliers(weights, 4);
        // Under Scalar no multipliers are found for these weights.
        if (simd::active() == simd::Isa::Scalar) {
            EXPECT_TRUE(found.exact.empty());
            return;
        }
        ASSERT_EQ(found.exact.size(), 4u);
        for (size_t i = 0; i < 4; ++i) EXPECT_EQ(found.exact[i], 1) << i;
        // The weight 0.5 repeats 0x4000 in each of four 16-bit lanes, which is why combineRowsBy
        // is given only the low 16 bits.
        EXPECT_EQ(found.lanes[1], 0x4000400040004000u);
    });
}

}  // namespace
}  // namespace tesselane
