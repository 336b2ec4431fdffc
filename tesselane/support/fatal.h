#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

#include "tesselane/core/failure.h"

namespace tesselane {

// Prints "Error allocating image." on standard output, without a line break, and ends the
// process with exit code -1. The one way the library reports a size it cannot build.
[[noreturn]] void failAllocating();

// Prints "Error loading image: " and the path (or "(null)") on standard output, without a
// line break, and ends the process with exit code -1.
[[noreturn]] void failLoading(const char* path);

// width x height as a pixel count, or failAllocating() when either is below 1, when the
// count does not fit in int32_t, or when its byte size does not fit in size_t.
int32_t checkedPixelCount(int32_t width, int32_t height);

// result, or failAllocating() when it is null or false: how a plain operation is its
// try-variant that ends the process where the try-variant returns null or false.
template <typename Result>
Result orEnd(Result result) {
    if (!result) failAllocating();
    return result;
}

// Runs work and returns what it returns; working memory that cannot be had on the way
// (std::bad_alloc, or std::length_error for a buffer beyond what the address space can hold)
// returns a value-initialised result instead (null, false) with failOutOfMemory's reason for a
// width x height picture. How a try-variant keeps its promise never to end the process.
template <typename Work>
auto nullOnExhaustion(Failure* failure, int64_t width, int64_t height, Work&& work)
    -> decltype(work()) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    failOutOfMemory(failure, width, height);
    return decltype(work()){};
}

}  // namespace tesselane
