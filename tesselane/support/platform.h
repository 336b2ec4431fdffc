#pragma once

// What the library needs of the operating system, behind one small interface: large aligned
// allocations, threads, reading a file, and writing one safely. platform_posix.cpp and
// platform_windows.cpp implement it (CMake builds the one for the target), on primitives of
// their own; platform.cpp holds what they share. Errors are errno
// values on every system, or one of the codes below. Internal; not part of the library's
// surface.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#if !defined(_WIN32)
#include <condition_variable>
#include <mutex>
#endif

namespace tesselane::platform {

// bytes of memory aligned to alignment (a power of two, at least sizeof(void*)), or null when
// it cannot be had. Released by freeAligned.
void* allocateAligned(size_t alignment, size_t bytes) noexcept;
void freeAligned(void* memory) noexcept;

// Asks the system to back memory (from allocateAligned, aligned to 2 MiB) with huge pages; a
// hint that may do nothing.
void adviseHugePages(void* memory, size_t bytes) noexcept;

// How many threads the machine runs at once, at least 1.
unsigned processorCount() noexcept;

// Gives the processor to another thread that is ready to run, if any.
void yieldThread() noexcept;

// A lock for threads of the library's own, held through a Lock, and a condition to wait on
// under it. Windows' builds may lack std::mutex (mingw-w64's win32
// thread model), so there they are the system's slim lock and condition variable.
#if defined(_WIN32)
class Mutex {
  public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    void lock() noexcept;
    void unlock() noexcept;

  private:
    friend class Condition;
    void* lock_ = nullptr;  // an SRWLOCK, whose initial value is null
};

class Condition {
  public:
    Condition() = default;
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;
    // Releases mutex, which the caller holds, until woken (or spuriously), then takes it again.
    void wait(Mutex& mutex) noexcept;
    void notifyAll() noexcept;

  private:
    void* condition_ = nullptr;  // a CONDITION_VARIABLE, whose initial value is null
};
#else
class Mutex {
  public:
    void lock() { mutex_.lock(); }
    void unlock() noexcept { mutex_.unlock(); }

  private:
    friend class Condition;
    std::mutex mutex_;
};

class Condition {
  public:
    // Releases mutex, which the caller holds, until woken (or spuriously), then takes it again.
    void wait(Mutex& mutex) {
        std::unique_lock<std::mutex> held(mutex.mutex_, std::adopt_lock);
        condition_.wait(held);
        held.release();
    }
    void notifyAll() noexcept { condition_.notify_all(); }

  private:
    std::condition_variable condition_;
};
#endif

// Holds a Mutex from construction to destruction, and may let it go and take it again
// meanwhile (std::unique_lock, which Windows' builds may lack too).
class Lock {
  public:
    explicit Lock(Mutex& mutex) : mutex_(mutex) { mutex_.lock(); }
    ~Lock() {
        if (held_) mutex_.unlock();
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    void lock() {
        mutex_.lock();
        held_ = true;
    }
    void unlock() noexcept {
        mutex_.unlock();
        held_ = false;
    }
    // Waits on condition, letting the mutex go meanwhile, until ready() is true.
    template <typename Ready>
    void waitUntil(Condition& condition, Ready&& ready) {
        while (!ready()) condition.wait(mutex_);
    }

  private:
    Mutex& mutex_;
    bool held_ = true;
};

// A thread of the library's own, started and joined within one call of an operation.
class Thread {
  public:
    Thread() = default;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts run(context) on a new thread; false, with nothing started, when the system
    // cannot give one. A started thread must be joined before this object goes.
    bool start(void (*run)(void*), void* context) noexcept;
    // Waits for the started thread to end.
    void join() noexcept;

  private:
    friend struct ThreadEntry;  // the system's entry point, in each platform file
    void (*run_)(void*) = nullptr;
    void* context_ = nullptr;
    alignas(8) unsigned char handle_[16] = {};
};

// Codes beside the errno values that reading and writing return.
constexpr int kEndOfFile = -1;       // the file ended before the bytes asked for
constexpr int kDanglingLink = -2;    // the path is a symbolic link to nothing
constexpr int kProducerFailed = -3;  // the producer returned false: its own reason applies
constexpr int kReadOnlyFile = -4;    // the process may not write the file, so does not replace it
// The replaced file's extended attributes (its ACL among them) cannot be given to the new one.
constexpr int kAttributesNotCarried = -5;

// Whether InputFile::readAt may be called from several threads at once.
extern const bool kConcurrentReads;

// A file opened for reading.
class InputFile {
  public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Opens path (a FIFO once it has a writer): 0, or the errno value of the failure, EISDIR
    // for a folder.
    int open(const char* path);

    // Whether the open file is a regular file, and its length in bytes when it is.
    bool isRegular() const { return regular_; }
    uint64_t size() const { return size_; }

    // Reads exactly count bytes from offset into out of a regular file: 0, the errno value of
    // a failed read, or kEndOfFile when the file ends first. Several threads may read at once
    // where kConcurrentReads is true.
    int readAt(uint64_t offset, uint8_t* out, size_t count);

    // Opens the process's standard input, in binary mode, as a stream whatever it is (a
    // regular file behind it is read on from where it stands): 0, or the errno value.
    int openStandardInput();

    // Reads up to count bytes from where a stream stands into out: 0 with got (0 at its end,
    // else at least 1 byte, waiting for one), or the errno value. Each system's file has its
    // own.
    int readSome(uint8_t* out, size_t count, size_t& got);

    // Copies up to count of the bytes that come next in a stream into out without taking
    // them, so that readSome gives them again: 0 with got (0 at its end, else at least 1
    // byte, waiting for one), EAGAIN when none has come yet and the system does not wait for
    // one (Windows), ENOTSUP where the stream cannot be peeked at, or another errno value.
    // Linux peeks at pipes and FIFOs (through tee), POSIX systems at sockets, Windows at
    // pipes; nothing else is.
    int peek(uint8_t* out, size_t count, size_t& got);

  private:
    // Keeps handle, open, and learns what it is (each system's own): a stream whatever it is
    // when stream is true. 0, or the errno value.
    int take(intptr_t handle, bool stream);

    intptr_t handle_ = -1;
    uint64_t size_ = 0;
    bool regular_ = false;
    bool pipe_ = false;  // a pipe or FIFO
    bool socket_ = false;
    bool borrowed_ = false;            // standard input itself, not to be closed
    intptr_t peekEnds_[2] = {-1, -1};  // the pipe peek copies through, made on first use
};

// Where writeFile's producer writes the file's bytes, in order, from the thread that called
// writeFile (the one that holds back the file size signal on POSIX systems).
class FileSink {
  public:
    // Appends size bytes; false once anything has failed (a full disk, a size limit).
    bool write(const uint8_t* data, size_t size);

    // Collects the bytes in memory instead of writing them.
    explicit FileSink(std::vector<uint8_t>* memory) : memory_(memory) {}
    // Writes to the handle. With writeBack, a regular file synced at its end: every stretch of
    // kWriteBackStretch bytes written is handed to the device at once, so the sync at the end
    // finds little left to do.
    explicit FileSink(intptr_t handle, bool writeBack = false)
        : handle_(handle), writeBack_(writeBack), regular_(writeBack) {}

    // The errno value of the first failure, 0 while all went well.
    int error() const { return error_; }

    // Whether bytes may be written anywhere in the file (writeAt, extendTo): in memory, and
    // in a regular file written to and synced at its end (writeBack set), not in a stream.
    bool seekable() const { return memory_ != nullptr || regular_; }
    // Writes size bytes at offset of a seekable sink, the file growing to hold them (what
    // lies between its end and offset reads as zeros); what write then appends goes after
    // them. False once anything has failed, or ESPIPE for a sink that cannot seek.
    bool writeAt(uint64_t offset, const uint8_t* data, size_t size);
    // Makes a seekable sink's file size bytes long, zeros past its end.
    bool extendTo(uint64_t size);

    static constexpr uint64_t kWriteBackStretch = uint64_t{8} << 20;

  private:
    // Writes between 1 and size bytes to the handle: 0 with written, or the errno value (EIO
    // for a write that took nothing). Each system's file has its own.
    int writeSome(const uint8_t* data, size_t size, size_t& written);
    // Asks the system to start writing the size bytes from offset, already written, to the
    // device without waiting for them, and to bound how much is left waiting: a request, whose
    // failure the sync at the end reports if it matters. Each system's file has its own (Linux
    // the only one that does something).
    void startWriteBack(uint64_t offset, uint64_t size) noexcept;
    // Moves where the handle's writes go to offset, and sets its file's length: 0, or the
    // errno value. Each system's file has its own.
    int seekTo(uint64_t offset);
    int resizeTo(uint64_t size);

    intptr_t handle_ = -1;
    std::vector<uint8_t>* memory_ = nullptr;
    int error_ = 0;
    bool writeBack_ = false;
    bool regular_ = false;     // a regular file: the writeBack sinks
    uint64_t written_ = 0;     // bytes written to the handle
    uint64_t handedOver_ = 0;  // of which startWriteBack has been asked for
};

using Producer = std::function<bool(FileSink&)>;

// Writes a whole file through produce without ever harming what path names:
// - a regular file (or what a chain of symbolic links leads to) is replaced atomically in its
//   own folder, once every byte is written and synced; it keeps its permission bits (not
//   set-user-ID, set-group-ID or sticky), its extended attributes and ACL, and its owner and
//   group where the process may set them; a file whose attributes cannot be carried over is
//   not replaced (kAttributesNotCarried). A file with other hard links is replaced under this
//   name only: its other names keep the earlier content. A file the process may not write is
//   refused (kReadOnlyFile), unless the process is the superuser. A file the process may write
//   in a folder where it may not create one is written in place instead, once the whole
//   content is at hand: not atomically.
// - a new file appears complete, with the permissions the umask allows.
// - a device, FIFO or socket, and /dev/stdout, /dev/stderr and /dev/fd/N, are written to as a
//   stream, never renamed over.
// - a folder, and a symbolic link to nothing, are refused.
// Returns 0, or why it failed: an errno value or a code above. On failure no partial file is
// left and a regular file that was at path is unchanged (but for a write in place). Exceeding
// the process's file size limit fails the write (EFBIG) instead of ending the process. A
// temporary name is armed for removePendingTemporaries while it exists, and locked by its
// writer: a write that takes a temporary name removes the temporaries in its folder that no
// writer holds, left by a process that was killed. The words for the codes are errorWords'
// (tesselane/core/failure.h).
int writeFile(const char* path, const Producer& produce);

// Unlinks the temporaries of the writes in progress; safe in a signal handler.
void removePendingTemporaries() noexcept;

// Whether writeFile may write regular files without a name first (Linux's O_TMPFILE, where
// /proc can name them later); off, every write takes a temporary name from the start, as on
// file systems without nameless files. On by default; for tests of the named way.
void allowNamelessFiles(bool allowed);

}  // namespace tesselane::platform
