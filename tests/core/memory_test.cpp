// Memory that runs out: every try-variant returns null (or false) with the reason and the
// process goes on, while the plain operations still end it as the loadable module's hosts
// expect. Memory runs out for real: each case runs in a forked child whose address space is
// held to what it has mapped plus a little headroom, so any allocation the size of a picture
// fails. The pictures are made before the fork.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "tesselane/tesselane.h"
#include "tests/helpers/images.h"
#include "tests/helpers/process.h"

namespace tesselane {
namespace {

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

constexpr size_t kHeadroom = size_t{32} << 20;
// What a child exits with when its address-space limit does not hold.
constexpr int kLimitIgnored = 77;

// 4096 x 3000 (48 MB) of opaque black, beyond the headroom.
Image& big() {
    static const std::unique_ptr<Image> image =
        testing::uniformImage(4096, 3000, Pixel{0, 0, 0, 255});
    return *image;
}

// 5,000,000 x 3 of one grey: its two rows (40 MB) are beyond the headroom too.
constexpr Pixel kWideGrey{77, 77, 77, 77};
Image& wide() {
    static const std::unique_ptr<Image> image = testing::uniformImage(5000000, 3, kWideGrey);
    return *image;
}

// 3 x 2 of one colour, for the operations whose working memory is what runs out.
constexpr Pixel kSmallColour{10, 20, 30, 40};
Image& small() {
    static const std::unique_ptr<Image> image = testing::uniformImage(3, 2, kSmallColour);
    return *image;
}

bool allOf(const Image& image, Pixel value) {
    for (int32_t i = 0; i < image.pixelCount; ++i) {
        if (image.pixels[i] != value) return false;
    }
    return true;
}

// Takes all the memory the limit leaves but 4 KiB, for operations whose working memory is
// small: a block of 4 KiB is set aside, then blocks of 1 MiB down to 16 bytes are taken until
// none can be had, each holding the address of the one before (written, so the allocations
// cannot be left out), and the 4 KiB are given back for small needs such as the reason's text.
void takeAlmostAllMemory() {
    void* spare = std::malloc(size_t{4} << 10);
    void* last = nullptr;
    for (const size_t size :
         {size_t{1} << 20, size_t{64} << 10, size_t{4} << 10, size_t{256}, size_t{16}}) {
        while (void* block = std::malloc(size)) {
            std::memcpy(block, &last, sizeof last);
            last = block;
        }
    }
    std::free(spare);
}

struct Attempt {
    const char* what;
    // True when the operation gave a result, or changed what it must leave as it was.
    std::function<bool(Failure* why)> run;
    const char* reason;      // what *why must then say; a trailing '*' takes any ending
    bool almostAll = false;  // whether to run it after takeAlmostAllMemory
};

TEST(OutOfMemory, TryVariantsReturnNullWithTheReasonAndTheProcessGoesOn) {
    TESSELANE_SKIP_WITHOUT_PROCESSES();
    big();
    wide();
    small();
    const auto made = [](const std::unique_ptr<Image>& image) { return image != nullptr; };
    const Attempt attempts[] = {
        {"Image::tryCreate",
         [&](Failure* why) { return made(Image::tryCreate(4096, 3000, why)); },
         "not enough memory for a 4096x3000 picture"},
        {"Image::tryCreate unfilled",
         [&](Failure* why) {
             return made(Image::tryCreate(3000, 4096, Image::Unfilled{}, why));
         },
         "not enough memory for a 3000x4096 picture"},
        {"Image::tryCopy", [&](Failure* why) { return made(big().tryCopy(why)); },
         "not enough memory for a 4096x3000 picture"},
        {"Image::tryCrop",
         [&](Failure* why) { return made(big().tryCrop(1, 1, 4000, 2999, why)); },
         "not enough memory for a 4000x2999 picture"},
        {"tryScaleImage",
         [&](Failure* why) { return made(tryScaleImage(big(), 1.0, 1.0, why)); },
         "not enough memory for a 4096x3000 picture"},
        // The 20 MB row fits; its 40 MB of column positions do not.
        {"tryScaleImage, working memory",
         [&](Failure* why) {
             const auto one = testing::uniformImage(1, 1, Pixel{1, 2, 3, 4});
             return made(tryScaleImage(*one, 5e6, 1.0, why));
         },
         "not enough memory for a 5000000x1 picture"},
        {"tryRotateImage", [&](Failure* why) { return made(tryRotateImage(big(), 30.0, why)); },
         "not enough memory for a *"},
        // Every sample opaque black: the whole canvas, 2 x trunc(hypot(4096, 3000)) + 1 square.
        {"tryRotateImage, unknown mode",
         [&](Failure* why) {
             big().setSampleMode(5);
             return made(tryRotateImage(big(), 30.0, why));
         },
         "not enough memory for a 10155x10155 picture"},
        {"tryTrimWhite", [&](Failure* why) { return made(tryTrimWhite(big(), why)); },
         "not enough memory for a 4096x3000 picture"},
        {"tryWarpImage SineWave",
         [&](Failure* why) { return made(tryWarpImage(big(), SineWave, why)); },
         "not enough memory for a 4096x3000 picture"},
        {"tryWarpImage PolarSquare",
         [&](Failure* why) { return made(tryWarpImage(big(), PolarSquare, why)); },
         "not enough memory for a 6001x6001 picture"},
        {"tryWarpImage PolarSameSize",
         [&](Failure* why) { return made(tryWarpImage(big(), PolarSameSize, why)); },
         "not enough memory for a 4096x3000 picture"},
        {"tryWarpImage, a copy",
         [&](Failure* why) { return made(tryWarpImage(big(), 9, why)); },
         "not enough memory for a 4096x3000 picture"},
        {"tryTurnImage 90", [&](Failure* why) { return made(tryTurnImage(big(), 90, why)); },
         "not enough memory for a 3000x4096 picture"},
        {"tryTurnImage 180", [&](Failure* why) { return made(tryTurnImage(big(), 180, why)); },
         "not enough memory for a 4096x3000 picture"},
        {"tryTurnImage 270", [&](Failure* why) { return made(tryTurnImage(big(), -90, why)); },
         "not enough memory for a 3000x4096 picture"},
        {"tryTurnImage 0", [&](Failure* why) { return made(tryTurnImage(big(), 0, why)); },
         "not enough memory for a 4096x3000 picture"},
        {"tryFlipImage", [&](Failure* why) { return made(tryFlipImage(big(), why)); },
         "not enough memory for a 4096x3000 picture"},
        {"tryFlopImage", [&](Failure* why) { return made(tryFlopImage(big(), why)); },
         "not enough memory for a 4096x3000 picture"},
        {"tryMakePatchwork FromWidth",
         [&](Failure* why) {
             return made(tryMakePatchwork(big(), 20, PatchworkRows::FromWidth, why));
         },
         "not enough memory for a 4096x3000 picture"},
        {"tryMakePatchwork Cover",
         [&](Failure* why) {
             return made(tryMakePatchwork(big(), 1, PatchworkRows::Cover, why));
         },
         "not enough memory for a 4096x3000 picture"},
        {"tryAdjustSaturation",
         [&](Failure* why) {
             return tryAdjustSaturation(small(), 1.5, why) || !allOf(small(), kSmallColour);
         },
         "not enough memory for a 3x2 picture", true},
        {"tryLaplacianEdges",
         [&](Failure* why) {
             return tryLaplacianEdges(wide(), why) || !allOf(wide(), kWideGrey);
         },
         "not enough memory for a 5000000x3 picture"},
    };
    for (const Attempt& attempt : attempts) {
        SCOPED_TRACE(attempt.what);
        const auto child = testing::runInChild([&] {
            Failure why; why.reason = "unset";
            if (!testing::limitAddressSpaceToHeadroom(kHeadroom)) return kLimitIgnored;
            if (attempt.almostAll) takeAlmostAllMemory();
            const bool result = attempt.run(&why);
            std::fputs(why.reason.c_str(), stdout);
            return result ? 1 : 0;
        });
        if (child.exitStatus == kLimitIgnored)
            GTEST_SKIP() << "the address-space limit does not hold here";
        EXPECT_EQ(child.exitStatus, 0) << child.out << child.err;
        const std::string reason = attempt.reason;
        if (reason.back() == '*') {
            EXPECT_EQ(child.out.substr(0, reason.size() - 1), reason.substr(0, reason.size() - 1));
        } else {
            EXPECT_EQ(child.out, reason);
        }
    }
}

TEST(OutOfMemory, PlainOperationsStillEndTheProcess) {
    TESSELANE_SKIP_WITHOUT_PROCESSES();
    big();
    wide();
    const struct {
        const char* what;
        std::function<void()> run;
    } operations[] = {
        {"Image(width, height)", [] { Image image(4096, 3000); }},
        {"Image::crop", [] { big().crop(0, 0, 4096, 3000); }},
        {"scaleImage", [] { scaleImage(big(), 1.0, 1.0); }},
        {"warpImage", [] { warpImage(big(), PolarSquare); }},
        {"turnImage", [] { turnImage(big(), 90); }},
        {"flipImage", [] { flipImage(big()); }},
        {"makePatchwork", [] { makePatchwork(big(), 20); }},
        {"laplacianEdges", [] { laplacianEdges(wide()); }},
    };
    for (const auto& operation : operations) {
        SCOPED_TRACE(operation.what);
        const auto child = testing::runInChild([&] {
            if (!testing::limitAddressSpaceToHeadroom(kHeadroom)) return kLimitIgnored;
            operation.run();
            return 0;
        });
        if (child.exitStatus == kLimitIgnored)
            GTEST_SKIP() << "the address-space limit does not hold here";
        EXPECT_EQ(child.exitStatus, 255);
        EXPECT_EQ(child.out, "Error allocating image.");
    }
}

#endif

}  // namespace
}  // namespace tesselane
