// Colour conversion to sRGB through Little CMS, with profiles made here: sRGB itself changes
// nothing, a wider gamut comes out more saturated, grey stays grey, and profiles that cannot
// serve are refused with the picture left as it was.

#include "tesselane/codecs/colour_profile.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tests/helpers/images.h"

namespace tesselane {
namespace {

std::vector<uint8_t> saved(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    EXPECT_TRUE(cmsSaveProfileToMem(profile, nullptr, &size));
    std::vector<uint8_t> bytes(size);
    EXPECT_TRUE(cmsSaveProfileToMem(profile, bytes.data(), &size));
    cmsCloseProfile(profile);
    return bytes;
}

// Adobe RGB (1998)'s primaries, white and gamma.
std::vector<uint8_t> wideGamutProfile() {
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    std::vector<uint8_t> bytes = saved(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(gamma);
    return bytes;
}

std::vector<uint8_t> linearGreyProfile() {
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    std::vector<uint8_t> bytes = saved(cmsCreateGrayProfile(cmsD50_xyY(), linear));
    cmsFreeToneCurve(linear);
    return bytes;
}

double meanSaturation(const Image& image) {
    double sum = 0;
    for (int32_t i = 0; i < image.pixelCount; ++i) {
        const Pixel p = image.pixels[i];
        const int high = std::max({p.r, p.g, p.b});
        const int low = std::min({p.r, p.g, p.b});
        sum += high == 0 ? 0.0 : double(high - low) / high;
    }
    return sum / image.pixelCount;
}

TEST(ColourProfile, ConvertsToSrgbAndDropsTheProfile) {
    ASSERT_TRUE(canConvertColour());
    for (const RenderingIntent intent :
         {RenderingIntent::Perceptual, RenderingIntent::RelativeColorimetric}) {
        // sRGB to sRGB: every pixel as it was, within the rounding of 8 bits.
        auto image = testing::randomImage(31, 17, 3);
        const auto before = std::make_unique<Image>(*image);
        image->metadata.iccProfile = saved(cmsCreate_sRGBProfile());
        Failure why;
        ASSERT_TRUE(convertToSrgb(*image, intent, &why)) << why.reason;
        EXPECT_TRUE(image->metadata.iccProfile.empty());
        for (int32_t i = 0; i < image->pixelCount; ++i) {
            const Pixel a = image->pixels[i];
            const Pixel b = before->pixels[i];
            EXPECT_LE(std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b), 3) << i;
            EXPECT_EQ(a.a, b.a);
        }
        // A wider gamut shows more saturated once in sRGB; alpha is copied.
        image = testing::randomImage(64, 64, 4);
        image->metadata.iccProfile = wideGamutProfile();
        const double washedOut = meanSaturation(*image);
        const auto alphaBefore = std::make_unique<Image>(*image);
        ASSERT_TRUE(convertToSrgb(*image, intent, &why)) << why.reason;
        EXPECT_GT(meanSaturation(*image), washedOut + 0.02);
        for (int32_t i = 0; i < image->pixelCount; ++i) {
            EXPECT_EQ(image->pixels[i].a, alphaBefore->pixels[i].a);
        }
        // A linear grey profile: grey stays grey, and mid grey comes out lighter in sRGB.
        image = std::make_unique<Image>(4, 1);
        for (int32_t i = 0; i < 4; ++i) {
            const auto v = static_cast<uint8_t>(i * 85);
            image->pixels[i] = Pixel{v, v, v, 7};
        }
        image->metadata.iccProfile = linearGreyProfile();
        ASSERT_TRUE(convertToSrgb(*image, intent, &why)) << why.reason;
        for (int32_t i = 0; i < 4; ++i) {
            const Pixel p = image->pixels[i];
            EXPECT_TRUE(p.r == p.g && p.g == p.b) << i;
            EXPECT_EQ(p.a, 7);
        }
        EXPECT_GT(image->pixels[1].r, 85 + 40);
    }
}

TEST(ColourProfile, ProfilesThatCannotServeAreRefused) {
    auto lab = [] { return saved(cmsCreateLab4Profile(nullptr)); };
    const struct {
        std::vector<uint8_t> profile;
        const char* reason;
    } cases[] = {
        {std::vector<uint8_t>(200, 0x41), "the ICC profile cannot be read"},
        {lab(), "the ICC profile is for Lab pictures"},
    };
    for (const auto& c : cases) {
        auto image = testing::randomImage(5, 5, 9);
        image->metadata.iccProfile = c.profile;
        const auto before = std::make_unique<Image>(*image);
        Failure why;
        EXPECT_FALSE(convertToSrgb(*image, RenderingIntent::Perceptual, &why));
        EXPECT_EQ(why.reason, c.reason);
        EXPECT_EQ(image->metadata.iccProfile, c.profile);
        EXPECT_TRUE(testing::sameImage(*before, *image));
    }
    // No profile: sRGB already, nothing to do.
    auto plain = testing::randomImage(5, 5, 9);
    const auto before = std::make_unique<Image>(*plain);
    EXPECT_TRUE(convertToSrgb(*plain, RenderingIntent::Perceptual, nullptr));
    EXPECT_TRUE(testing::sameImage(*before, *plain));
}

}  // namespace
}  // namespace tesselane
