/*
 * Builds, copies and crops Images. Constructors that may end the process allocate through
 * allocateOrFail. The try-factories check sizes themselves, call allocatePixels and return null
 * with a Failure instead. The two private constructors take over a pixel array that is already
 * owned, coming from tryCreate or from a DecodedPicture, and allocate nothing. Both crop forms
 * copy rows through copyRegion in parallel bands.
 */
#include "tesselane/core/image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "tesselane/support/fatal.h"
#include "tesselane/support/parallel.h"

namespace tesselane {
namespace {

PixelArray allocateOrFail(int32_t pixelCount) {
    // The allocation result goes to orEnd and is not tested here.
    return orEnd(allocatePixels(static_cast<size_t>(pixelCount)));
}

// Copies the w x h region at (x, y) of source, whose rows are width pixels long, into out.
// Bands of rows in parallel.
void copyRegion(const Pixel* source, int32_t width, int32_t x, int32_t y, int32_t w, int32_t h,
                Pixel* out, Threads threads) {
    // The rows of out are w pixels long, while the rows of source are width long; each band copies
    // whole rows.
    parallel::forRanges(threads, h, parallel::rowsPerPart(w), [&](int64_t begin, int64_t end) {
        for (int64_t j = begin; j < end; ++j) {
            // The offset is formed in size_t: with y + j = 50000 and width = 50000 the product is
            // 2.5e9, beyond int32_t.
            const Pixel* from =
                source +
                (static_cast<size_t>(y) + static_cast<size_t>(j)) * static_cast<size_t>(width) +
                static_cast<size_t>(x);
            std::memcpy(out + static_cast<size_t>(j) * static_cast<size_t>(w), from,
                        static_cast<size_t>(w) * sizeof(Pixel));
        }
    });
}

}  // namespace

Image::Image(int32_t w, int32_t h, PixelArray&& array) noexcept
    : pixels(std::move(array)), width(w), height(h), pixelCount(w * h), sampleMode(0) {
    bitmap.width = w;
    bitmap.height = h;
}

Image::Image(int32_t w, int32_t h, Unfilled)
    : width(w), height(h), pixelCount(checkedPixelCount(w, h)), sampleMode(0) {
    // Assigned in the body because pixels is declared before pixelCount: initialising it in the
    // list would read pixelCount before it is set.
    pixels = allocateOrFail(pixelCount);
    bitmap.width = w;
    bitmap.height = h;
}

Image::Image(int32_t w, int32_t h) : Image(w, h, Unfilled{}) {
    std::fill_n(pixels.get(), pixelCount, kBlankPixel);
}

// bitmap copies the whole file header, so a 32-bit picture keeps hasAlpha. pixelCount may use
// width and height because they are declared, and so initialised, before it.
Image::Image(DecodedPicture&& picture)
    : pixels(std::move(picture.pixels)),
      width(picture.header.width),
      height(picture.header.height),
      pixelCount(width * height),
      sampleMode(0),
      bitmap(picture.header),
      metadata(std::move(picture.metadata)) {}

// The Unfilled constructor can end the process on failure. sampleMode is not copied and stays 0.
Image::Image(const Image& other) : Image(other.width, other.height, Unfilled{}) {
    std::memcpy(pixels.get(), other.pixels.get(), static_cast<size_t>(pixelCount) * sizeof(Pixel));
    bitmap = other.bitmap;
    metadata = other.metadata;
}

std::unique_ptr<Image> Image::tryCreate(int32_t w, int32_t h, Unfilled, Failure* failure) {
    // The product is taken in 64 bits: 65536 x 32768 is 2^31, one more than INT32_MAX.
    if (w < 1 || h < 1 || int64_t{w} * h > INT32_MAX) {
        char reason[80];
        std::snprintf(reason, sizeof reason, "a %dx%d picture %s", static_cast<int>(w),
                      static_cast<int>(h),
                      w < 1 || h < 1 ? "has no pixels" : "passes 2^31 - 1 pixels");
        fail(failure, Failure::Kind::Refused, reason);
        return nullptr;
    }
    PixelArray array = allocatePixels(static_cast<size_t>(w) * static_cast<size_t>(h));
    std::unique_ptr<Image> image;
    // The nothrow new makes a failed Image allocation an OutOfMemory failure too. array is only
    // bound by reference in that case, so it still owns the pixels and frees them on return.
    if (array) image.reset(new (std::nothrow) Image(w, h, std::move(array)));
    if (!image) failOutOfMemory(failure, w, h);
    return image;
}

std::unique_ptr<Image> Image::tryCreate(int32_t w, int32_t h, Failure* failure) {
    auto image = tryCreate(w, h, Unfilled{}, failure);
    if (image) std::fill_n(image->pixels.get(), image->pixelCount, kBlankPixel);
    return image;
}

std::unique_ptr<Image> Image::tryCopy(Failure* failure) const {
    auto copy = tryCreate(width, height, Unfilled{}, failure);
    if (!copy) return nullptr;
    // If copying the metadata throws, copy and its pixels are freed, and the reason names the
    // picture's size.
    std::memcpy(copy->pixels.get(), pixels.get(), static_cast<size_t>(pixelCount) * sizeof(Pixel));
    copy->bitmap = bitmap;
    try {
        copy->metadata = metadata;
    } catch (const std::bad_alloc&) {
        failOutOfMemory(failure, width, height);
        return nullptr;
    }
    return copy;
}

std::unique_ptr<Image> Image::fromPicture(DecodedPicture&& picture, Failure* failure) {
    const int32_t w = picture.header.width;
    const int32_t h = picture.header.height;
    // Nothing is moved before this check, so a refused picture keeps its pixels.
    if (!picture.pixels || w < 1 || h < 1 || int64_t{w} * h > INT32_MAX) {
        fail(failure, Failure::Kind::Refused, "the decoded picture has no pixels");
        return nullptr;
    }
    std::unique_ptr<Image> image(new (std::nothrow) Image(std::move(picture)));
    if (!image) failOutOfMemory(failure, w, h);
    return image;
}

std::unique_ptr<Image> Image::crop(int32_t x, int32_t y, int32_t w, int32_t h,
                                   Threads threads) const {
    // make_unique can throw std::bad_alloc for the Image object itself; the pixel allocation goes
    // through the Unfilled constructor.
    auto result = std::make_unique<Image>(w, h, Unfilled{});
    copyRegion(pixels.get(), width, x, y, w, h, result->pixels.get(), threads);
    return result;
}

std::unique_ptr<Image> Image::tryCrop(int32_t x, int32_t y, int32_t w, int32_t h, Failure* failure,
                                      Threads threads) const {
    if (w < 1 || h < 1) {
        fail(failure, Failure::Kind::Refused, "the region is empty");
        return nullptr;
    }
    // In 64 bits: x + w may pass INT32_MAX.
    if (x < 0 || y < 0 || int64_t{x} + w > width || int64_t{y} + h > height) {
        char reason[80];
        std::snprintf(reason, sizeof reason, "the region passes the picture's %dx%d",
                      static_cast<int>(width), static_cast<int>(height));
        fail(failure, Failure::Kind::Refused, reason);
        return nullptr;
    }
    // tryCreate still reports a w x h beyond 2^31 - 1 pixels or a failed allocation.
    auto result = tryCreate(w, h, Unfilled{}, failure);
    if (result) copyRegion(pixels.get(), width, x, y, w, h, result->pixels.get(), threads);
    return result;
}

void Image::setSampleMode(int32_t mode) { sampleMode = mode; }

bool Image::inBounds(int32_t x, int32_t y) const {
    return x >= 0 && y >= 0 && x < width && y < height;
}

Pixel& Image::pixelAt(int32_t x, int32_t y) {
    // The index is computed in size_t, as in copyRegion, so a large y * width cannot overflow.
    return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
}

const Pixel& Image::pixelAt(int32_t x, int32_t y) const {
    return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
}

}  // namespace tesselane
