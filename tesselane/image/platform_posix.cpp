/*
 * Implements the platform interface for POSIX: aligned blocks from posix_memalign, file reads
 * through pread, and file replacement that writes to a temporary file and renames it over the
 * target. replaceFile first tries a nameless O_TMPFILE file and names it through /proc/self/fd
 * only after produce has succeeded. When that is unavailable or naming fails, it creates a named
 * temporary with O_EXCL instead. HoldFileSizeSignal covers the whole write, so going over the file
 * size limit shows up as a failed write. Reads and writes loop over partial transfers of at most 1
 * GiB and retry on EINTR.
 */
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "tesselane/image/detail/file_names.h"
#include "tesselane/image/detail/platform.h"

namespace tesselane::platform {
namespace {

// Largest single read or write; the kernel may still take less.
constexpr size_t kMaxTransfer = size_t{1} << 30;

// Exceeding RLIMIT_FSIZE sends SIGXFSZ, which by default ends the process. While a file is
// written the signal is held back for this thread, so the write fails with EFBIG instead;
// a signal raised meanwhile is taken off again before the old mask returns.
class HoldFileSizeSignal {
  public:
    // Blocks SIGXFSZ for this thread and saves the old mask. It also records whether the signal
    // was already pending, so that the destructor discards only a signal raised while the hold
    // lasted.
    HoldFileSizeSignal() {
        sigemptyset(&signal_);
        sigaddset(&signal_, SIGXFSZ);
        pthread_sigmask(SIG_BLOCK, &signal_, &previous_);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGXFSZ) == 1;
    }
    // sigtimedwait with a zero timeout takes the pending SIGXFSZ off without waiting. It must run
    // before the old mask comes back, because unblocking first would deliver the signal and end
    // the process.
    ~HoldFileSizeSignal() {
        sigset_t pending;
        sigpending(&pending);
        if (!wasPending_ && sigismember(&pending, SIGXFSZ) == 1) {
            const timespec noWait{0, 0};
            sigtimedwait(&signal_, nullptr, &noWait);
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    HoldFileSizeSignal(const HoldFileSizeSignal&) = delete;
    HoldFileSizeSignal& operator=(const HoldFileSizeSignal&) = delete;

  private:
    sigset_t signal_;
    sigset_t previous_;
    bool wasPending_ = false;
};

// An EINTR from close is treated as closed. Any other failure, such as a write error that only
// shows at close, fails the file.
bool closeChecked(int fd) { return close(fd) == 0 || errno == EINTR; }

std::string temporaryNameIn(const std::string& directory, unsigned attempt) {
    return temporaryName(directory, static_cast<long>(getpid()), attempt);
}

// Gives the nameless file behind fd a temporary name in directory.
bool linkNameless(int fd, const std::string& directory, std::string& name) {
    // The 64-byte buffer holds "/proc/self/fd/" followed by any int. linkat with AT_SYMLINK_FOLLOW
    // on that link gives the open nameless file a directory entry. Up to 100 names are tried,
    // moving on only when a name already exists; any other error returns false, so the caller
    // falls back to a named file.
    char procPath[64];
    std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        name = temporaryNameIn(directory, attempt);
        if (linkat(AT_FDCWD, procPath, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

// O_EXCL ensures an existing file is never opened or truncated. A name that already exists moves
// on to the next attempt, for up to 100 attempts. Any other error returns the failed open's -1 at
// once.
int createNamed(const std::string& directory, std::string& name) {
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        name = temporaryNameIn(directory, attempt);
        const int fd = open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// rename replaces the target in one step. On failure the temporary is removed, so no partial file
// stays behind.
bool putInPlace(const std::string& temporary, const std::string& target) {
    if (std::rename(temporary.c_str(), target.c_str()) == 0) return true;
    unlink(temporary.c_str());
    return false;
}

}  // namespace

void* allocateAligned(size_t alignment, size_t bytes) noexcept {
    void* memory = nullptr;
    // posix_memalign reports failure through its return value rather than errno, and leaves memory
    // unspecified in that case, hence the explicit null.
    if (posix_memalign(&memory, alignment, bytes) != 0) return nullptr;
    return memory;
}

void freeAligned(void* memory) noexcept { std::free(memory); }

// Only Linux builds that have MADV_HUGEPAGE give the advice, and its result is ignored, as befits
// a hint.
void adviseHugePages(void* memory, size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    madvise(memory, bytes, MADV_HUGEPAGE);
#else
    (void)memory;
    (void)bytes;
#endif
}

InputFile::~InputFile() {
    if (handle_ >= 0) close(static_cast<int>(handle_));
}

// The descriptor is stored in handle_ as soon as it opens, so the destructor closes it even when
// fstat fails or the path is a folder. Only regular files get a size; FIFOs and devices report 0.
int InputFile::open(const char* path) {
    // Non-blocking, so that opening a FIFO does not wait for a writer; regular files ignore
    // the flag.
    int fd = -1;
    do {
        fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;
    handle_ = fd;
    struct stat info {};
    if (fstat(fd, &info) != 0) return errno;
    if (S_ISDIR(info.st_mode)) return EISDIR;
    regular_ = S_ISREG(info.st_mode);
    size_ = regular_ ? static_cast<uint64_t>(info.st_size) : 0;
    return 0;
}

// pread leaves the file offset untouched, and short reads continue from where they stopped. An
// offset past what off_t can hold, or a read of 0 bytes, ends with kEndOfFile before count bytes
// have arrived.
int InputFile::readAt(uint64_t offset, uint8_t* out, size_t count) {
    while (count > 0) {
        if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return kEndOfFile;
        const size_t step = std::min(count, kMaxTransfer);
        const ssize_t got = pread(static_cast<int>(handle_), out, step, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return kEndOfFile;
        out += got;
        count -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return 0;
}

// A write of 0 bytes counts as a failure, so the loop cannot spin. failed_ sticks: later writes
// return false at once, and replaceFile checks it after produce.
bool FileSink::write(const uint8_t* data, size_t size) {
    while (size > 0 && !failed_) {
        const ssize_t written =
            ::write(static_cast<int>(handle_), data, std::min(size, kMaxTransfer));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            failed_ = true;
            break;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return !failed_;
}

bool replaceFile(const char* path, const std::function<bool(FileSink&)>& produce) {
    // A null or empty path is refused before any file is made.
    if (path == nullptr || *path == '\0') return false;
    const std::string target = path;
    const std::string directory = directoryOf(target);
    HoldFileSizeSignal hold;
    std::string temporary;

#if defined(O_TMPFILE)
    // A nameless file vanishes by itself if the process dies before it is complete.
    const int nameless = open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (nameless >= 0) {
        FileSink sink(nameless);
        // On failure the nameless file is only closed; having no name, it disappears with its
        // descriptor.
        if (!produce(sink) || sink.failed_) {
            close(nameless);
            return false;
        }
        // When naming fails, the code falls through to the named path after closing the file. The
        // bytes are discarded and produce runs a second time, so produce must be able to run more
        // than once.
        const bool named = linkNameless(nameless, directory, temporary);
        if (!closeChecked(nameless)) {
            if (named) unlink(temporary.c_str());
            return false;
        }
        if (named) return putInPlace(temporary, target);
        // No /proc to name it through: write the file again under a temporary name.
    }
#endif

    // Named temporary file in the target's directory, so the later rename stays within one file
    // system.
    const int fd = createNamed(directory, temporary);
    if (fd < 0) return false;
    FileSink sink(fd);
    bool ok = produce(sink) && !sink.failed_;
    // close is checked even when produce failed, and its result is folded into ok. Any failure
    // unlinks the temporary.
    ok = closeChecked(fd) && ok;
    if (!ok) {
        unlink(temporary.c_str());
        return false;
    }
    return putInPlace(temporary, target);
}

}  // namespace tesselane::platform
