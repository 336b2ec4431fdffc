/*
 * Tests makePatchwork, which splits a picture into tiles cut along their diagonals into triangles
 * and copies each source pixel into the result with only some of its channels kept (R, G, B or RG)
 * and alpha zero. Pixels it does not draw stay kBlankPixel. The default row choice, FromWidth,
 * draws only the rows above the picture's width, and Cover draws every row. The tests check
 * hand-worked masks, counts of blank pixels, patchworkWhiteRows and tryMakePatchwork. They also
 * compare results with the reference tile loop on random pictures and at every thread variant.
 */
#include "tesselane/effects/patchwork/patchwork.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/helpers/images.h"
#include "tests/helpers/variants.h"
#include "tests/reference/patchwork_reference.h"

namespace tesselane {
namespace {

using testing::describe;

// The result pixel that a mask gives for source pixel s.
Pixel masked(Pixel s, const char* mask) {
    // Turns a mask name from the expected tables into the pixel the result should hold: the kept
    // channels come from s, and the other channels and alpha are zero. Any other name, "-"
    // included, gives kBlankPixel, the value of an undrawn pixel.
    const std::string m = mask;
    if (m == "R") return Pixel{s.r, 0, 0, 0};
    if (m == "G") return Pixel{0, s.g, 0, 0};
    if (m == "B") return Pixel{0, 0, s.b, 0};
    if (m == "RG") return Pixel{s.r, s.g, 0, 0};
    return kBlankPixel;  // "-": not drawn
}

// rows is indexed [y][x] and must match the result's size exactly. The ASSERTs on height and on
// each row's width stop the loop before it reads past the table. Comparing against the masked
// source pixel fixes which tile and triangle each pixel falls in without naming the tiles.
void expectMasks(const Image& source, const Image& result,
                 const std::vector<std::vector<const char*>>& rows) {
    ASSERT_EQ(result.height, static_cast<int32_t>(rows.size()));
    for (int32_t y = 0; y < result.height; ++y) {
        ASSERT_EQ(result.width, static_cast<int32_t>(rows[y].size()));
        for (int32_t x = 0; x < result.width; ++x) {
            const Pixel expected = masked(source.pixelAt(x, y), rows[y][x]);
            EXPECT_EQ(result.pixelAt(x, y), expected)
                << "(" << x << ", " << y << ") is " << describe(result.pixelAt(x, y))
                << ", expected mask " << rows[y][x];
        }
    }
}

// Taken as the number of undrawn pixels, which holds only because a drawn pixel never equals
// kBlankPixel, the rule the Cover tests state.
int32_t countBlank(const Image& image) {
    int32_t count = 0;
    for (int32_t i = 0; i < image.pixelCount; ++i) count += image.pixels[i] == kBlankPixel;
    return count;
}

// The uniform source turns the masks into numbers: B keeps only 30, RG keeps 10 and 20, R keeps
// 10, and alpha is 0 in each.
TEST(Patchwork, WorkedExampleFourByThreeTileTwo) {
    // Tiles (i, j): row 0 (0,0) (0,0) (0,1) (0,1); row 1 (1,0) (1,1) (1,1) (1,2);
    // row 2 (2,1) (2,1) (2,2) (2,2).
    const auto source = testing::uniformImage(4, 3, Pixel{10, 20, 30, 255});
    const auto result = makePatchwork(*source, 2);
    expectMasks(*source, *result,
                {{"B", "B", "RG", "RG"}, {"R", "G", "G", "B"}, {"RG", "RG", "R", "R"}});
    EXPECT_EQ(result->pixelAt(0, 0), (Pixel{0, 0, 30, 0}));
    EXPECT_EQ(result->pixelAt(2, 0), (Pixel{10, 20, 0, 0}));
    EXPECT_EQ(result->pixelAt(0, 1), (Pixel{10, 0, 0, 0}));
    EXPECT_EQ(result->sampleMode, Nearest);
}

// With FromWidth only rows 0..3, as many as the width, are drawn; row 3 continues the same tile
// pattern.
TEST(Patchwork, TallPictureKeepsWhiteBandBelowTheTileRows) {
    // 4x8, t = 2: tile rows 0..3; row 3 reads G, B, B, RG; rows 4..7 stay blank.
    const auto source = testing::randomImage(4, 8, 3);
    const auto result = makePatchwork(*source, 2);
    expectMasks(*source, *result,
                {{"B", "B", "RG", "RG"},
                 {"R", "G", "G", "B"},
                 {"RG", "RG", "R", "R"},
                 {"G", "B", "B", "RG"},
                 {"-", "-", "-", "-"},
                 {"-", "-", "-", "-"},
                 {"-", "-", "-", "-"},
                 {"-", "-", "-", "-"}});
}

// A tile as large as the picture: the top triangle (x >= y, x + y <= 19) is B, the right one G,
// the left one R, and the bottom one is undrawn. Rows 11..19 each leave 2y - 20 pixels, and 2 + 4
// + ... + 18 = 90.
TEST(Patchwork, TwentyByTwentyShowsFourTrianglesOneUndrawn) {
    const auto source = testing::uniformImage(20, 20, Pixel{10, 20, 30, 255});
    const auto result = makePatchwork(*source, 20);
    int32_t undrawn = 0;
    for (int32_t y = 0; y < 20; ++y) {
        for (int32_t x = 0; x < 20; ++x) {
            const char* mask = x >= y ? (x + y <= 19 ? "B" : "G") : (x + y <= 19 ? "R" : "-");
            undrawn += std::string(mask) == "-";
            ASSERT_EQ(result->pixelAt(x, y), masked(source->pixelAt(x, y), mask)) << x << ", " << y;
        }
    }
    EXPECT_EQ(undrawn, 90);
}

// 100x100 leaves 450, the sum of 10, 20, ..., 90 counted row by row below. 240x320 leaves 80 whole
// rows (19200) plus 12 tiles' bottom triangles of 90 each (1080), which makes 20280. 1x1 with tile
// 20 draws nothing, and with tile 1 it draws everything.
TEST(Patchwork, UndrawnPixelsByPictureSize) {
    const struct {
        int32_t width, height, tile, undrawn;
    } cases[] = {
        {320, 240, 20, 0},     {100, 100, 20, 450},
        {240, 320, 20, 20280}, {9, 5, 20, 45},  // narrower than half a tile: no tile rows at all
        {1, 1, 20, 1},         {1, 1, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " tile " +
                     std::to_string(c.tile));
        const auto source = testing::uniformImage(c.width, c.height, Pixel{1, 2, 3, 4});
        EXPECT_EQ(countBlank(*makePatchwork(*source, c.tile)), c.undrawn);
    }
}

// The last tile row spans rows 80..99, and each of the 5 tiles' bottom triangles leaves 2(y - 90)
// pixels in row y. So row 91 leaves 10, row 99 leaves 90, and rows up to 90 leave none.
TEST(Patchwork, HundredSquareLeavesTrianglesInItsLastRows) {
    const auto source = testing::uniformImage(100, 100, Pixel{1, 2, 3, 4});
    const auto result = makePatchwork(*source, 20);
    for (int32_t y = 0; y < 100; ++y) {
        int32_t undrawn = 0;
        for (int32_t x = 0; x < 100; ++x) undrawn += result->pixelAt(x, y) == kBlankPixel;
        EXPECT_EQ(undrawn, y >= 91 ? 10 * (y - 90) : 0) << "row " << y;
    }
}

// The loop walks up from the bottom row and stops at the first row holding a drawn pixel. white
// ends as the number of wholly blank rows, which is height when nothing is drawn. Tiles run from
// -2 to 22, so values below one are covered too.
TEST(Patchwork, WhiteRowsCountTheWhollyUndrawnRowsAtTheBottom) {
    // Worked: 240x320 tile 20 leaves rows 240..319; a square leaves only part rows.
    EXPECT_EQ(patchworkWhiteRows(240, 320, 20), 80);
    EXPECT_EQ(patchworkWhiteRows(100, 100, 20), 0);
    EXPECT_EQ(patchworkWhiteRows(9, 5, 20), 5);  // no tile row at all
    // Against the drawn picture, on awkward sizes and tiles.
    std::mt19937 random(7);
    for (int k = 0; k < 200; ++k) {
        const auto width = static_cast<int32_t>(1 + random() % 40);
        const auto height = static_cast<int32_t>(1 + random() % 90);
        const auto tile = static_cast<int32_t>(static_cast<int32_t>(random() % 25) - 2);
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " tile " +
                     std::to_string(tile));
        const auto result =
            makePatchwork(*testing::uniformImage(width, height, Pixel{1, 2, 3, 4}), tile);
        int32_t white = 0;
        for (int32_t y = height - 1; y >= 0; --y, ++white) {
            bool undrawn = true;
            for (int32_t x = 0; x < width; ++x)
                undrawn = undrawn && result->pixelAt(x, y) == kBlankPixel;
            if (!undrawn) break;
        }
        ASSERT_EQ(patchworkWhiteRows(width, height, tile), white);
    }
}

// Every row from y = 240, the width, down to the bottom stays blank.
TEST(Patchwork, TallerThanWideLeavesEveryRowFromTheWidthOnUndrawn) {
    const auto source = testing::uniformImage(240, 320, Pixel{1, 2, 3, 4});
    const auto result = makePatchwork(*source, 20);
    for (int32_t y = 240; y < 320; ++y) {
        for (int32_t x = 0; x < 240; ++x) ASSERT_EQ(result->pixelAt(x, y), kBlankPixel);
    }
}

// For example (0, 0) gives order[2], "B", and (3, 0) gives order[1], "G".
TEST(Patchwork, TileOneDrawsRowsAboveTheWidthWithMaskByDiagonal) {
    // t = 1: (x, y) is drawn exactly when y < width, with mask (x + y + 2) mod 4.
    const char* order[4] = {"R", "G", "B", "RG"};
    const auto source = testing::randomImage(5, 9, 11);
    const auto result = makePatchwork(*source, 1);
    for (int32_t y = 0; y < 9; ++y) {
        for (int32_t x = 0; x < 5; ++x) {
            const char* mask = y < 5 ? order[(x + y + 2) % 4] : "-";
            ASSERT_EQ(result->pixelAt(x, y), masked(source->pixelAt(x, y), mask)) << x << ", " << y;
        }
    }
}

// Zero, negative tiles and INT32_MIN all give the same picture as tile 1.
TEST(Patchwork, TileBelowOneCountsAsOne) {
    const auto source = testing::randomImage(7, 9, 5);
    const auto one = makePatchwork(*source, 1);
    for (int32_t tile : {0, -1, -20, INT32_MIN}) {
        SCOPED_TRACE(tile);
        EXPECT_TRUE(testing::sameImage(*one, *makePatchwork(*source, tile)));
    }
}

// No tile fits, so all 7 * 3 = 21 pixels stay blank.
TEST(Patchwork, HugeTileDrawsNothing) {
    const auto source = testing::randomImage(7, 3, 5);
    EXPECT_EQ(countBlank(*makePatchwork(*source, INT32_MAX)), 21);
}

// The result is built apart from the source, and alpha is zero even where a pixel is drawn.
TEST(Patchwork, LeavesTheSourceUnchangedAndAlphaZero) {
    const auto source = testing::randomImage(33, 17, 9);
    const Image before(*source);
    const auto result = makePatchwork(*source, 4);
    EXPECT_TRUE(testing::sameImage(before, *source));
    for (int32_t i = 0; i < result->pixelCount; ++i) ASSERT_EQ(result->pixels[i].a, 0);
}

// Each size gets its own picture from the seed w * 131 + h. An ASSERT inside the lambda returns
// only from the lambda, so HasFatalFailure ends the test after the first mismatch instead of going
// on through every size.
TEST(Patchwork, MatchesTheTileLoopOnRandomPictures) {
    std::mt19937 generator(2024);
    std::vector<std::pair<int32_t, int32_t>> sizes = testing::awkwardSizes();
    for (int k = 0; k < 40; ++k) {
        sizes.emplace_back(1 + static_cast<int32_t>(generator() % 90),
                           1 + static_cast<int32_t>(generator() % 90));
    }
    for (const auto& [w, h] : sizes) {
        const auto source = testing::randomImage(w, h, static_cast<uint32_t>(w * 131 + h));
        for (int32_t tile : {1, 2, 3, 5, 7, 20, 64, 200}) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " tile " +
                         std::to_string(tile));
            const auto expected = reference::makePatchwork(*source, tile);
            testing::forEachVariant([&](Threads threads) {
                ASSERT_TRUE(testing::sameImage(
                    *expected, *makePatchwork(*source, tile, PatchworkRows::FromWidth, threads)));
            });
            if (HasFatalFailure()) return;
        }
    }
}

// A second worked pixel is (1, 5): j = 3, i = 3 - floor(-4 / 2) = 5, and the mask is (3 + 10 + 2)
// mod 4 = 3, which gives RG.
TEST(PatchworkCover, FourByEightTileTwoDrawsTheRowsBelowTheWidthToo) {
    // Rows 0..3 as FromWidth draws them; rows 4..7 from tile (i, j), j = floor((x + y) / 2),
    // i = j - floor((x - y) / 2), mask (j + 2i + 2) mod 4: (0, 4) is tile (4, 2), red only.
    const auto source = testing::randomImage(4, 8, 3);
    const auto result = makePatchwork(*source, 2, PatchworkRows::Cover);
    expectMasks(*source, *result,
                {{"B", "B", "RG", "RG"},
                 {"R", "G", "G", "B"},
                 {"RG", "RG", "R", "R"},
                 {"G", "B", "B", "RG"},
                 {"R", "R", "G", "G"},
                 {"B", "RG", "RG", "R"},
                 {"G", "G", "B", "B"},
                 {"RG", "R", "R", "G"}});
    EXPECT_EQ(result->sampleMode, Nearest);
}

// Cover must leave no pixel blank, and wherever FromWidth drew a pixel Cover must give the same
// value. The cases include one-pixel strips, tiles of zero, negative and huge sizes, and pictures
// taller than wide.
TEST(PatchworkCover, WritesEveryPixelAndAgreesWhereFromWidthDraws) {
    // No mask gives the blank value (one of G and B is always 0), so a blank pixel is undrawn.
    const struct {
        int32_t width, height, tile;
    } cases[] = {
        {1, 1, 1},    {1, 1, 20},        {1, 9, 1},   {1, 40, 3},     {9, 1, 2},
        {40, 1, 20},  {2, 7, 1},         {7, 2, 1},   {5, 9, 1},      {6, 13, 4},
        {13, 6, 4},   {9, 5, 20},        {17, 33, 7}, {240, 320, 20}, {100, 100, 20},
        {3, 5, 1000}, {8, 3, INT32_MAX}, {5, 3, 0},   {5, 8, -7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " tile " +
                     std::to_string(c.tile));
        const auto source = testing::randomImage(c.width, c.height, 17);
        const auto cover = makePatchwork(*source, c.tile, PatchworkRows::Cover);
        const auto fromWidth = makePatchwork(*source, c.tile);
        EXPECT_EQ(countBlank(*cover), 0);
        for (int32_t k = 0; k < cover->pixelCount; ++k) {
            ASSERT_EQ(cover->pixels[k].a, 0);
            if (fromWidth->pixels[k] != kBlankPixel) {
                ASSERT_EQ(cover->pixels[k], fromWidth->pixels[k]) << "pixel " << k;
            }
        }
    }
}

// Same check as for FromWidth but with Cover and only the default threads; the sizes go up to 70
// tall, so rows below the width come up often.
TEST(PatchworkCover, MatchesTheTileLoopOnRandomPictures) {
    std::mt19937 generator(7);
    std::vector<std::pair<int32_t, int32_t>> sizes = testing::awkwardSizes();
    for (int k = 0; k < 24; ++k) {
        sizes.emplace_back(1 + static_cast<int32_t>(generator() % 40),
                           1 + static_cast<int32_t>(generator() % 70));
    }
    for (const auto& [w, h] : sizes) {
        const auto source = testing::randomImage(w, h, static_cast<uint32_t>(w * 31 + h));
        for (int32_t tile : {1, 2, 3, 4, 5, 7, 20, 64, 200}) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " tile " +
                         std::to_string(tile));
            ASSERT_TRUE(
                testing::sameImage(*reference::makePatchwork(*source, tile, PatchworkRows::Cover),
                                   *makePatchwork(*source, tile, PatchworkRows::Cover)));
        }
    }
}

// The reason is set to "untouched" beforehand, so the last check shows that a successful call does
// not write to the Failure. The picture must match makePatchwork for both row choices.
TEST(TryMakePatchwork, GivesThePatchworkOfEitherChoice) {
    const auto source = testing::randomImage(11, 19, 4);
    for (const PatchworkRows rows : {PatchworkRows::FromWidth, PatchworkRows::Cover}) {
        Failure why;
        why.reason = "untouched";
        const auto result = tryMakePatchwork(*source, 3, rows, &why);
        ASSERT_NE(result, nullptr);
        EXPECT_TRUE(testing::sameImage(*makePatchwork(*source, 3, rows), *result));
        EXPECT_EQ(why.reason, "untouched");
    }
}

}  // namespace
}  // namespace tesselane
