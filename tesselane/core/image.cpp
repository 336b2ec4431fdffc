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

BmpPicture loadOrFail(const char* path) {
    BmpPicture picture;
    const BmpStatus status =
        path != nullptr ? readBmpFile(path, picture, nullptr) : BmpStatus::Unreadable;
    if (status == BmpStatus::OutOfMemory) failAllocating();
    if (status != BmpStatus::Ok) failLoading(path);
    return picture;
}

PixelArray allocateOrFail(int32_t pixelCount) {
    return orEnd(allocatePixels(static_cast<size_t>(pixelCount)));
}

// Copies the w x h region at (x, y) of source, whose rows are width pixels long, into out.
// Bands of rows in parallel.
void copyRegion(const Pixel* source, int32_t width, int32_t x, int32_t y, int32_t w, int32_t h,
                Pixel* out, Threads threads) {
    parallel::forRanges(threads, h, parallel::rowsPerPart(w), [&](int64_t begin, int64_t end) {
        for (int64_t j = begin; j < end; ++j) {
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
    pixels = allocateOrFail(pixelCount);
    bitmap.width = w;
    bitmap.height = h;
}

Image::Image(int32_t w, int32_t h) : Image(w, h, Unfilled{}) {
    std::fill_n(pixels.get(), pixelCount, kBlankPixel);
}

Image::Image(BmpPicture&& picture)
    : pixels(std::move(picture.pixels)),
      width(picture.bitmap.width),
      height(picture.bitmap.height),
      pixelCount(width * height),
      sampleMode(0),
      bitmap(picture.bitmap) {}

Image::Image(const char* path) : Image(loadOrFail(path)) {}

Image::Image(const Image& other) : Image(other.width, other.height, Unfilled{}) {
    std::memcpy(pixels.get(), other.pixels.get(), static_cast<size_t>(pixelCount) * sizeof(Pixel));
    bitmap = other.bitmap;
}

std::unique_ptr<Image> Image::tryCreate(int32_t w, int32_t h, Unfilled, std::string* why) {
    if (w < 1 || h < 1 || int64_t{w} * h > INT32_MAX) {
        char reason[80];
        std::snprintf(reason, sizeof reason, "a %dx%d picture %s", static_cast<int>(w),
                      static_cast<int>(h),
                      w < 1 || h < 1 ? "has no pixels" : "passes 2^31 - 1 pixels");
        tellWhy(why, reason);
        return nullptr;
    }
    PixelArray array = allocatePixels(static_cast<size_t>(w) * static_cast<size_t>(h));
    std::unique_ptr<Image> image;
    if (array) image.reset(new (std::nothrow) Image(w, h, std::move(array)));
    if (!image) tellOutOfMemory(why, w, h);
    return image;
}

std::unique_ptr<Image> Image::tryCreate(int32_t w, int32_t h, std::string* why) {
    auto image = tryCreate(w, h, Unfilled{}, why);
    if (image) std::fill_n(image->pixels.get(), image->pixelCount, kBlankPixel);
    return image;
}

std::unique_ptr<Image> Image::tryCopy(std::string* why) const {
    auto copy = tryCreate(width, height, Unfilled{}, why);
    if (!copy) return nullptr;
    std::memcpy(copy->pixels.get(), pixels.get(), static_cast<size_t>(pixelCount) * sizeof(Pixel));
    copy->bitmap = bitmap;
    return copy;
}

std::unique_ptr<Image> Image::tryLoad(const char* path, std::string* why, Threads threads) {
    if (path == nullptr) {
        if (why != nullptr) *why = "no file name";
        return nullptr;
    }
    BmpPicture picture;
    if (readBmpFile(path, picture, why, threads) != BmpStatus::Ok) return nullptr;
    return std::unique_ptr<Image>(new Image(std::move(picture)));
}

std::unique_ptr<Image> Image::fromPicture(BmpPicture&& picture) {
    const int32_t w = picture.bitmap.width;
    const int32_t h = picture.bitmap.height;
    if (!picture.pixels || w < 1 || h < 1 || int64_t{w} * h > INT32_MAX) return nullptr;
    return std::unique_ptr<Image>(new (std::nothrow) Image(std::move(picture)));
}

bool Image::save(const char* path, std::string* why, Threads threads) {
    if (path == nullptr) {
        if (why != nullptr) *why = "no file name";
        return false;
    }
    Bitmap written = bitmap;
    written.width = width;
    written.height = height;
    written.bitDepth = 24;
    const bool ok = writeBmpFile(path, pixels.get(), written, why, threads);
    bitmap = written;
    return ok;
}

std::unique_ptr<Image> Image::crop(int32_t x, int32_t y, int32_t w, int32_t h,
                                   Threads threads) const {
    auto result = std::make_unique<Image>(w, h, Unfilled{});
    copyRegion(pixels.get(), width, x, y, w, h, result->pixels.get(), threads);
    return result;
}

std::unique_ptr<Image> Image::tryCrop(int32_t x, int32_t y, int32_t w, int32_t h, std::string* why,
                                      Threads threads) const {
    if (w < 1 || h < 1) {
        tellWhy(why, "the region is empty");
        return nullptr;
    }
    // In 64 bits: x + w may pass INT32_MAX.
    if (x < 0 || y < 0 || int64_t{x} + w > width || int64_t{y} + h > height) {
        char reason[80];
        std::snprintf(reason, sizeof reason, "the region passes the picture's %dx%d",
                      static_cast<int>(width), static_cast<int>(height));
        tellWhy(why, reason);
        return nullptr;
    }
    auto result = tryCreate(w, h, Unfilled{}, why);
    if (result) copyRegion(pixels.get(), width, x, y, w, h, result->pixels.get(), threads);
    return result;
}

void Image::setSampleMode(int32_t mode) { sampleMode = mode; }

bool Image::inBounds(int32_t x, int32_t y) const {
    return x >= 0 && y >= 0 && x < width && y < height;
}

Pixel& Image::pixelAt(int32_t x, int32_t y) {
    return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
}

const Pixel& Image::pixelAt(int32_t x, int32_t y) const {
    return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
}

}  // namespace tesselane
