#include "tesselane/core/pixel.h"

#include "tesselane/support/platform.h"

namespace tesselane {
namespace {

// Arrays from 4 MiB on are aligned to 2 MiB and offered to transparent huge pages: a first
// touch then faults in 2 MiB at a time instead of 4 KiB, which makes fresh pictures cheap.
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kHugeThreshold = size_t{4} << 20;

}  // namespace

void PixelArrayDeleter::operator()(Pixel* pixels) const noexcept { platform::freeAligned(pixels); }

PixelArray allocatePixels(size_t count) {
    if (count == 0 || count > SIZE_MAX / sizeof(Pixel)) return PixelArray();
    size_t bytes = count * sizeof(Pixel);
    size_t alignment = 64;
    if (bytes >= kHugeThreshold && bytes <= SIZE_MAX - kHugePage) {
        alignment = kHugePage;
        bytes = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    }
    void* memory = platform::allocateAligned(alignment, bytes);
    if (memory == nullptr) return PixelArray();
    if (alignment == kHugePage) platform::adviseHugePages(memory, bytes);
    return PixelArray(static_cast<Pixel*>(memory));
}

}  // namespace tesselane
