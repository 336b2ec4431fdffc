/*
 * Tests for Image: blank construction, copying, taking over a decoded picture, cropping, bounds
 * checks, pixel addressing, sample mode and Pixel layout. The throwing-free plain constructors and
 * crop have no failure return, so each bad case runs inside runInChild and the parent checks the
 * child's exit status 255 and its printed "Error allocating image." message. The try-variants
 * return null instead and write a reason into a Failure, which the tests compare word for word.
 * Copies, crops and adopted pictures all start with Nearest sampling whatever the source used.
 */
#include "tesselane/core/image.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "tests/helpers/images.h"
#include "tests/helpers/process.h"
#include "tests/helpers/temp_dir.h"

namespace tesselane {
namespace {

using testing::describe;
using testing::runInChild;

// Every awkward size must give exactly its own dimensions, pixelCount of w * h, Nearest sampling
// and kBlankPixel everywhere; ASSERT stops at the first wrong pixel rather than reporting each
// one.
TEST(BlankImage, IsTransparentWhiteWithModeNearest) {
    for (const auto& [w, h] : testing::awkwardSizes()) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        Image image(w, h);
        EXPECT_EQ(image.width, w);
        EXPECT_EQ(image.height, h);
        EXPECT_EQ(image.pixelCount, w * h);
        EXPECT_EQ(image.sampleMode, Nearest);
        for (int32_t i = 0; i < image.pixelCount; ++i) ASSERT_EQ(image.pixels[i], kBlankPixel);
    }
}

TEST(BlankImage, SizeItCannotBuildEndsTheProcess) {
    TESSELANE_SKIP_WITHOUT_PROCESSES();
    // The cases are zero sides, negative sides, INT32_MIN, and products past int32: 65536 * 32768
    // = 2^31, one more than INT32_MAX.
    const struct {
        int32_t width;
        int32_t height;
    } cases[] = {
        {0, 1},
        {1, 0},
        {-1, 5},
        {5, -1},
        {INT32_MIN, 1},
        {1, INT32_MIN},
        {65536, 32768},  // 2^31 pixels: one past INT32_MAX
        {INT32_MAX, INT32_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // The constructor cannot report failure to its caller, so it runs in a child; the lambda's
        // return 0 is never reached when the size is refused.
        const auto child = runInChild([&] {
            Image image(c.width, c.height);
            return 0;
        });
        EXPECT_EQ(child.exitStatus, 255);
        EXPECT_EQ(child.out, "Error allocating image.");
    }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A legal size whose memory cannot be mapped must end the process just as an illegal size does.
TEST(BlankImage, MemoryThatCannotBeHadEndsTheProcess) {
    TESSELANE_SKIP_WITHOUT_PROCESSES();
    const auto child = runInChild([] {
        // Both soft and hard limits are 256 << 20 = 268,435,456 bytes; 31000 * 31000 = 961,000,000
        // pixels stays under INT32_MAX, so only the 3,844,000,000-byte buffer can fail.
        const rlimit limit{size_t{256} << 20, size_t{256} << 20};
        setrlimit(RLIMIT_AS, &limit);
        Image image(31000, 31000);  // 3.8 GB: more than a 32-bit process can map, too
        return 0;
    });
    EXPECT_EQ(child.exitStatus, 255);
    EXPECT_EQ(child.out, "Error allocating image.");
}
#endif

// The edit at (2, 1) after construction must show in the copy, the sample mode must fall back to
// Nearest, and the copy must own a separate buffer.
TEST(CopyImage, CopiesCurrentPixelsButNotTheSampleMode) {
    auto source = testing::randomImage(5, 3, 7);
    source->setSampleMode(Gaussian5x5);
    source->pixelAt(2, 1) = Pixel{1, 2, 3, 4};  // an edit after construction is copied too
    const Image copy(*source);
    EXPECT_TRUE(testing::sameImage(*source, copy));
    EXPECT_EQ(copy.sampleMode, Nearest);
    EXPECT_NE(copy.pixels.get(), source->pixels.get());
}

TEST(FromPicture, TakesOverThePixelsAndHeaderValues) {
    DecodedPicture picture;
    picture.header.width = 3;
    picture.header.height = 2;
    picture.header.bitDepth = 32;
    picture.header.xPixelsPerMeter = 2835;
    picture.pixels = allocatePixels(6);
    for (uint8_t i = 0; i < 6; ++i) picture.pixels[i] = Pixel{i, 1, 2, 3};
    const Pixel* held = picture.pixels.get();
    // fromPicture keeps the picture's buffer pointer and its header fields instead of copying
    // pixels.
    const auto image = Image::fromPicture(std::move(picture));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixels.get(), held) << "the pixels are taken over, not copied";
    EXPECT_EQ(image->width, 3);
    EXPECT_EQ(image->height, 2);
    EXPECT_EQ(image->pixelCount, 6);
    EXPECT_EQ(image->sampleMode, Nearest);
    EXPECT_EQ(image->bitmap.bitDepth, 32);
    EXPECT_EQ(image->bitmap.xPixelsPerMeter, 2835);
    // pixelAt(2, 1) is index 2 + 1 * 3 = 5, whose first channel the fill loop set to 5.
    EXPECT_EQ(image->pixelAt(2, 1), (Pixel{5, 1, 2, 3}));
}

// A refused picture keeps its pixels after std::move, so the caller still owns them; only {2, 2,
// false} has a legal size, and every case with pixels is refused for its size.
TEST(FromPicture, RefusesAPictureWithoutPixelsOrWithASizeAnImageCannotHave) {
    const struct {
        int32_t width;
        int32_t height;
        bool withPixels;
    } cases[] = {{2, 2, false}, {0, 1, true}, {1, -1, true}, {65536, 32768, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        DecodedPicture picture;
        picture.header.width = c.width;
        picture.header.height = c.height;
        if (c.withPixels) picture.pixels = allocatePixels(1);
        EXPECT_FALSE(Image::fromPicture(std::move(picture)));
        EXPECT_EQ(static_cast<bool>(picture.pixels), c.withPixels) << "left as it was";
    }
}

TEST(Crop, CopiesRequestedRegion) {
    // 4x3 source, pixel (x, y) = (x, y, x + y, 10 x + y); crop (1, 1, 3, 2) takes x 1..3, y 1..2.
    Image source(4, 3);
    for (int32_t y = 0; y < 3; ++y) {
        for (int32_t x = 0; x < 4; ++x) {
            source.pixelAt(x, y) =
                Pixel{static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(x + y),
                      static_cast<uint8_t>(10 * x + y)};
        }
    }
    source.setSampleMode(Bilinear);
    // crop takes (x, y, width, height): here x 1..3 and y 1..2, so region (0, 0) is source (1, 1)
    // = {1, 1, 2, 11}.
    const auto region = source.crop(1, 1, 3, 2);
    ASSERT_EQ(region->width, 3);
    ASSERT_EQ(region->height, 2);
    EXPECT_EQ(region->sampleMode, Nearest);
    for (int32_t j = 0; j < 2; ++j) {
        for (int32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(region->pixelAt(i, j), source.pixelAt(1 + i, 1 + j))
                << i << ", " << j << ": " << describe(region->pixelAt(i, j));
        }
    }
    // A crop of the full extent must reproduce the source pixel for pixel.
    const auto whole = source.crop(0, 0, 4, 3);
    EXPECT_TRUE(testing::sameImage(source, *whole));
}

TEST(Crop, EmptyRegionEndsTheProcess) {
    TESSELANE_SKIP_WITHOUT_PROCESSES();
    for (const auto& [w, h] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{-2, 1}}) {
        // Structured bindings cannot be captured by a lambda before C++20, so each is copied into
        // an init-capture.
        const auto child = runInChild([w = w, h = h] {
            Image source(3, 3);
            source.crop(0, 0, w, h);
            return 0;
        });
        EXPECT_EQ(child.exitStatus, 255);
        EXPECT_EQ(child.out, "Error allocating image.");
    }
}

// The "untouched" sentinel shows that a successful call leaves the Failure alone.
TEST(TryCreate, GivesTheConstructorsPicturesOrRefusesTheSize) {
    Failure why; why.reason = "untouched";
    const auto blank = Image::tryCreate(3, 2, &why);
    ASSERT_NE(blank, nullptr);
    EXPECT_TRUE(testing::sameImage(Image(3, 2), *blank));
    const auto unfilled = Image::tryCreate(2, 3, Image::Unfilled{}, &why);
    ASSERT_NE(unfilled, nullptr);
    EXPECT_EQ(unfilled->width, 2);
    EXPECT_EQ(unfilled->height, 3);
    EXPECT_EQ(unfilled->sampleMode, Nearest);
    EXPECT_EQ(why.reason, "untouched");

    const struct {
        int32_t width, height;
        const char* reason;
    } cases[] = {
        {0, 1, "a 0x1 picture has no pixels"},
        {5, -1, "a 5x-1 picture has no pixels"},
        {INT32_MIN, 1, "a -2147483648x1 picture has no pixels"},
        {65536, 32768, "a 65536x32768 picture passes 2^31 - 1 pixels"},
        {INT32_MAX, INT32_MAX, "a 2147483647x2147483647 picture passes 2^31 - 1 pixels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(Image::tryCreate(c.width, c.height, &why), nullptr);
        EXPECT_EQ(why.reason, c.reason);
        // A null Failure pointer is accepted; the refused call still returns null.
        EXPECT_EQ(Image::tryCreate(c.width, c.height, Image::Unfilled{}, nullptr), nullptr);
    }
}

// The copy keeps bitmap fields such as xPixelsPerMeter but, like the copy constructor, resets
// sampling to Nearest.
TEST(TryCopy, CopiesAsTheCopyConstructorDoes) {
    auto source = testing::randomImage(5, 3, 7);
    source->setSampleMode(Bilinear);
    source->bitmap.xPixelsPerMeter = 1234;
    const auto copy = source->tryCopy(nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(testing::sameImage(*source, *copy));
    EXPECT_EQ(copy->sampleMode, Nearest);
    EXPECT_EQ(copy->bitmap.xPixelsPerMeter, 1234);
}

// Accepted regions must equal crop's result, including ones reaching the last column and row such
// as (3, 2, 1, 1).
TEST(TryCrop, CropsRegionsInsideAndRefusesTheOthers) {
    const auto source = testing::randomImage(4, 3, 9);
    for (const auto& [x, y, w, h] : {std::array{0, 0, 4, 3}, std::array{1, 1, 3, 2},
                                     std::array{3, 2, 1, 1}, std::array{0, 2, 4, 1}}) {
        SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(w) +
                     ", " + std::to_string(h));
        const auto region = source->tryCrop(x, y, w, h, nullptr);
        ASSERT_NE(region, nullptr);
        EXPECT_TRUE(testing::sameImage(*source->crop(x, y, w, h), *region));
    }
    // A non-positive side is reported as empty; every other refusal names the picture's size,
    // including cases where x + w or y + h overflows int32, and INT32_MIN offsets.
    const struct {
        int32_t x, y, w, h;
        const char* reason;
    } refused[] = {
        {0, 0, 0, 1, "the region is empty"},
        {0, 0, 1, -3, "the region is empty"},
        {-1, 0, 2, 2, "the region passes the picture's 4x3"},
        {0, -1, 2, 2, "the region passes the picture's 4x3"},
        {3, 0, 2, 1, "the region passes the picture's 4x3"},
        {0, 1, 4, 3, "the region passes the picture's 4x3"},
        {INT32_MAX, 0, INT32_MAX, 1, "the region passes the picture's 4x3"},
        {1, INT32_MAX, 1, INT32_MAX, "the region passes the picture's 4x3"},
        {INT32_MIN, INT32_MIN, 1, 1, "the region passes the picture's 4x3"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y) + ", " + std::to_string(c.w) +
                     ", " + std::to_string(c.h));
        Failure why;
        EXPECT_EQ(source->tryCrop(c.x, c.y, c.w, c.h, &why), nullptr);
        EXPECT_EQ(why.reason, c.reason);
    }
}

// Inside means 0 <= x < width and 0 <= y < height; the int32 extremes must fall outside.
TEST(InBounds, AcceptsExactlyThePicture) {
    const Image image(3, 2);
    const struct {
        int32_t x, y;
        bool inside;
    } cases[] = {
        {0, 0, true},  {2, 1, true},          {-1, 0, false},        {0, -1, false},
        {3, 0, false}, {0, 2, false},         {INT32_MIN, 0, false}, {0, INT32_MAX, false},
        {2, 0, true},  {INT32_MAX, 1, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(image.inBounds(c.x, c.y), c.inside) << c.x << ", " << c.y;
    }
}

// Pixels are row-major: index = x + y * width, so (2, 1) in a width of 3 is index 5; the const
// overload reads the same slot.
TEST(PixelAt, AddressesRowMajor) {
    Image image(3, 2);
    image.pixelAt(2, 1) = Pixel{9, 8, 7, 6};
    EXPECT_EQ(image.pixels[2 + 1 * 3], (Pixel{9, 8, 7, 6}));
    const Image& view = image;
    EXPECT_EQ(view.pixelAt(2, 1), (Pixel{9, 8, 7, 6}));
}

// setSampleMode stores any int without range checks, including negative values and INT32_MIN.
TEST(SetSampleMode, StoresAnyValue) {
    Image image(1, 1);
    for (int32_t mode : {2, 1, 0, 3, -1, INT32_MIN}) {
        image.setSampleMode(mode);
        EXPECT_EQ(image.sampleMode, mode);
    }
}

// A value-initialised Pixel is opaque black, and memcpy shows the four brace values occupy bytes 0
// to 3 in order.
TEST(PixelType, IsFourBytesRgbaWithOpaqueBlackDefault) {
    const Pixel defaulted{};
    EXPECT_EQ(defaulted, (Pixel{0, 0, 0, 255}));
    const Pixel p{1, 2, 3, 4};
    uint8_t bytes[4];
    std::memcpy(bytes, &p, sizeof bytes);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[1], 2);
    EXPECT_EQ(bytes[2], 3);
    EXPECT_EQ(bytes[3], 4);
}

}  // namespace
}  // namespace tesselane
