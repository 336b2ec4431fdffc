// What applySteps carries from one step to the next besides the pixels: whether the alpha means
// something (each row's keepsAlpha), the file's metadata and its resolution.

#include "tesselane/ops/chain.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/helpers/images.h"
#include "tests/ops/words.h"

namespace tesselane::ops {
namespace {

// The picture after the chain written in line, from a random 7x5 picture read with alpha or not.
std::unique_ptr<Image> applied(const std::string& line, bool alpha) {
    Chain chain;
    Failure failure;
    EXPECT_TRUE(parseChain(wordsOf(line), chain, &failure)) << failure.reason;
    std::unique_ptr<Image> picture = testing::randomImage(7, 5, 3);
    picture->bitmap.bitDepth = alpha ? 32 : 24;
    picture->bitmap.xPixelsPerMeter = 3780;
    picture->bitmap.yPixelsPerMeter = 2835;
    picture->metadata.iccProfile = {1, 2, 3};
    picture->metadata.xmp = "<x/>";
    Random random(1);
    StepContext context;
    context.random = &random;
    EXPECT_TRUE(applySteps(chain, picture, context, &failure)) << failure.reason;
    return picture;
}

TEST(ApplySteps, CarriesAlphaAsEachRowKeepsIt) {
    const struct {
        const char* line;
        bool alphaBefore;
        bool alphaAfter;
    } cases[] = {
        {"flop", true, true},
        {"flop", false, false},  // no step gives alpha a meaning
        {"brightness 0.5", true, true},
        {"scale 2 2", true, true},  // a new picture
        {"rotate 30", true, true},
        {"opaque", true, false},
        {"blur box", true, false},
        {"patchwork", true, false},
        {"posterize 2", true, false},
        {"channel alpha", true, true},
        {"channel red", true, false},
        {"opaque flop", true, false},  // lost once, lost for good
        {"flop crop 3x3+1+1 negate", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line) + (c.alphaBefore ? ", with alpha" : ", without"));
        const auto picture = applied(c.line, c.alphaBefore);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->hasAlpha(), c.alphaAfter);
    }
}

TEST(ApplySteps, KeepsMetadataAndResolutionAcrossANewPicture) {
    for (const char* line : {"flop", "scale 2 3", "crop 2x2+1+1 rotate 45", "turn 90 patchwork"}) {
        SCOPED_TRACE(line);
        const auto picture = applied(line, true);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->bitmap.xPixelsPerMeter, 3780);
        EXPECT_EQ(picture->bitmap.yPixelsPerMeter, 2835);
        EXPECT_EQ(picture->metadata.iccProfile, (std::vector<uint8_t>{1, 2, 3}));
        EXPECT_EQ(picture->metadata.xmp, "<x/>");
    }
}

}  // namespace
}  // namespace tesselane::ops
