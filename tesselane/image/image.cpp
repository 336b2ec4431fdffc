/*
 * Builds, copies, loads, saves and crops Image pixel buffers, ending the process through
 * failAllocating or failLoading when a picture cannot be had, while tryLoad and save report
 * through a reason string instead. Every constructor goes through the Unfilled one, which checks
 * the size before allocating, except the one that takes over a decoded BmpPicture's pixels. Pixels
 * are stored row after row at index y x width + x, which pixelAt and crop both rely on.
 */
#include "tesselane/image/image.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "tesselane/image/detail/fatal.h"
#include "tesselane/image/detail/parallel.h"

namespace tesselane {
namespace {

// A null path counts as unreadable without touching the file system. An out-of-memory decode ends
// through failAllocating, and any other status but Ok ends through failLoading with the path.
BmpPicture loadOrFail(const char* path) {
    BmpPicture picture;
    const BmpStatus status =
        path != nullptr ? readBmpFile(path, picture, nullptr) : BmpStatus::Unreadable;
    if (status == BmpStatus::OutOfMemory) failAllocating();
    if (status != BmpStatus::Ok) failLoading(path);
    return picture;
}

// The only caller passes a count that checkedPixelCount has already found to be at least 1, so the
// cast to size_t cannot wrap.
PixelArray allocateOrFail(int32_t pixelCount) {
    return orEnd(allocatePixels(static_cast<size_t>(pixelCount)));
}

}  // namespace

// Pixels are left unset. checkedPixelCount runs in the initialiser list before the allocation, so
// a side below 1 or a count too large ends the process before any memory is asked for.
Image::Image(int32_t w, int32_t h, Unfilled)
    : width(w), height(h), pixelCount(checkedPixelCount(w, h)), sampleMode(0) {
    pixels = allocateOrFail(pixelCount);
    bitmap.width = w;
    bitmap.height = h;
}

// The allocation comes from the unfilled constructor; every pixel is then set to kBlankPixel.
Image::Image(int32_t w, int32_t h) : Image(w, h, Unfilled{}) {
    std::fill_n(pixels.get(), pixelCount, kBlankPixel);
}

// Takes over the decoded buffer without copying it, and derives pixelCount from the picture's own
// width and height.
Image::Image(BmpPicture&& picture)
    : pixels(std::move(picture.pixels)),
      width(picture.bitmap.width),
      height(picture.bitmap.height),
      pixelCount(width * height),
      sampleMode(0),
      bitmap(picture.bitmap) {}

// loadOrFail either returns a decoded picture or ends the process, so this constructor never
// leaves a half-built Image.
Image::Image(const char* path) : Image(loadOrFail(path)) {}

// Allocation goes through the checked unfilled path, then the pixels are copied byte for byte.
// sampleMode is not taken from other and stays 0.
Image::Image(const Image& other) : Image(other.width, other.height, Unfilled{}) {
    std::memcpy(pixels.get(), other.pixels.get(), static_cast<size_t>(pixelCount) * sizeof(Pixel));
    bitmap = other.bitmap;
}

// Unlike the path constructor, every failure, running out of memory included, returns null and
// writes the reason to why when why is not null.
std::unique_ptr<Image> Image::tryLoad(const char* path, std::string* why, Threads threads) {
    if (path == nullptr) {
        if (why != nullptr) *why = "no file name";
        return nullptr;
    }
    BmpPicture picture;
    if (readBmpFile(path, picture, why, threads) != BmpStatus::Ok) return nullptr;
    return std::unique_ptr<Image>(new Image(std::move(picture)));
}

// The file is always written at 24 bits per pixel with the image's current width and height. The
// adjusted header is stored back into bitmap whether or not the write succeeded.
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
    // Rows are split into parts sized by rowsPerPart(w), and row j copies w pixels from source row
    // y + j starting at column x. Example: crop(2, 1, 3, 2) on a width of 10 copies source pixels
    // 12..14, then 22..24.
    parallel::forRanges(threads, h, parallel::rowsPerPart(w), [&](int64_t begin, int64_t end) {
        for (int64_t j = begin; j < end; ++j) {
            const Pixel* from =
                pixels.get() +
                (static_cast<size_t>(y) + static_cast<size_t>(j)) * static_cast<size_t>(width) +
                static_cast<size_t>(x);
            std::memcpy(result->pixels.get() + static_cast<size_t>(j) * static_cast<size_t>(w),
                        from, static_cast<size_t>(w) * sizeof(Pixel));
        }
    });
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
