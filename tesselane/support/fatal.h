#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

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

// pointer, or failAllocating() when it is null: how an operation that ends the process keeps
// the promise of its try-variant, which returns null in the same cases.
template <typename Pointer>
Pointer orEnd(Pointer pointer) {
    if (!pointer) failAllocating();
    return pointer;
}

// Stores reason in *why when why is not null. A copy that cannot be had for want of memory
// leaves *why empty: reporting a failure never fails itself.
void tellWhy(std::string* why, const char* reason) noexcept;

// tellWhy with "not enough memory for a WxH picture": what a try-variant says when the
// memory for a picture, or for the working memory of building or changing one, cannot be had.
void tellOutOfMemory(std::string* why, int64_t width, int64_t height) noexcept;

// Runs work and returns what it returns; working memory that cannot be had on the way
// (std::bad_alloc, or std::length_error for a buffer beyond what the address space can hold)
// returns a value-initialised result instead (null, false) with tellOutOfMemory's reason for a
// width x height picture. How a try-variant keeps its promise never to end the process.
template <typename Work>
auto nullOnExhaustion(std::string* why, int64_t width, int64_t height, Work&& work)
    -> decltype(work()) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    tellOutOfMemory(why, width, height);
    return decltype(work()){};
}

}  // namespace tesselane
