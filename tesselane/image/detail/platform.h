#pragma once

// What the library needs of the operating system, behind one small interface: large aligned
// allocations, reading a file, and replacing a file atomically. platform_posix.cpp and
// platform_windows.cpp implement it; CMake builds the one for the target. Errors are errno
// values on every system. Internal; not part of the library's surface.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace tesselane::platform {

// bytes of memory aligned to alignment (a power of two, at least sizeof(void*)), or null when
// it cannot be had. Released by freeAligned.
void* allocateAligned(size_t alignment, size_t bytes) noexcept;
void freeAligned(void* memory) noexcept;

// Asks the system to back memory (from allocateAligned, aligned to 2 MiB) with huge pages; a
// hint that may do nothing.
void adviseHugePages(void* memory, size_t bytes) noexcept;

// A file opened for reading.
class InputFile {
  public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Opens path without waiting (a FIFO without a writer opens at once): 0, or the errno
    // value of the failure, EISDIR for a folder.
    int open(const char* path);

    // Whether the open file is a regular file, and its length in bytes when it is.
    bool isRegular() const { return regular_; }
    uint64_t size() const { return size_; }

    // Reads exactly count bytes from offset into out: 0; the errno value of a failed read; or
    // kEndOfFile when the file ends first.
    int readAt(uint64_t offset, uint8_t* out, size_t count);
    static constexpr int kEndOfFile = -1;

  private:
    intptr_t handle_ = -1;
    uint64_t size_ = 0;
    bool regular_ = false;
};

// Where replaceFile's producer writes the file's bytes, in order.
class FileSink {
  public:
    // Appends size bytes; false once anything has failed (a full disk, a size limit).
    bool write(const uint8_t* data, size_t size);

  private:
    friend bool replaceFile(const char*, const std::function<bool(FileSink&)>&);
    explicit FileSink(intptr_t handle) : handle_(handle) {}
    intptr_t handle_;
    bool failed_ = false;
};

// Writes a whole file through produce and puts it at path only once it is complete: the
// bytes go to a file in path's directory that has no name (or a temporary name) until
// they are all written, then it is renamed over path. False when produce returns false or
// anything fails; no partial file is then left and a file that was at path is unchanged.
// Exceeding the process's file size limit fails the write instead of ending the process.
bool replaceFile(const char* path, const std::function<bool(FileSink&)>& produce);

}  // namespace tesselane::platform
