/*
 * Ends the process with a message on standard output when a picture cannot be allocated or loaded,
 * and checks width x height before any allocation, so that a size that cannot be represented ends
 * the process instead of overflowing.
 */
#include "tesselane/support/fatal.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "tesselane/core/pixel.h"

namespace tesselane {
namespace {

[[noreturn]] void endProcess(const char* message, const char* detail) {
    std::fputs(message, stdout);
    if (detail != nullptr) std::fputs(detail, stdout);
    std::fflush(stdout);
    std::exit(-1);
}

}  // namespace

void failAllocating() { endProcess("Error allocating image.", nullptr); }

void failLoading(const char* path) {
    endProcess("Error loading image: ", path != nullptr ? path : "(null)");
}

int32_t checkedPixelCount(int32_t width, int32_t height) {
    if (width < 1 || height < 1) failAllocating();
    const int64_t count = int64_t{width} * int64_t{height};
    // For example, 50000 x 50000 = 2.5e9 exceeds INT32_MAX and ends here.
    if (count > INT32_MAX) failAllocating();
    if (static_cast<uint64_t>(count) > SIZE_MAX / sizeof(Pixel)) failAllocating();
    return static_cast<int32_t>(count);
}

}  // namespace tesselane
