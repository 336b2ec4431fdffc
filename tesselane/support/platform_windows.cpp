#include "tesselane/support/platform.h"

#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <process.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <string>

#include "tesselane/support/file_names.h"

namespace tesselane::platform {
namespace {

// Largest single read or write the C runtime takes.
constexpr size_t kMaxTransfer = size_t{1} << 30;

std::string temporaryNameIn(const std::string& directory, unsigned attempt) {
    return temporaryName(directory, static_cast<long>(_getpid()), attempt);
}

}  // namespace

struct ThreadEntry {
    static unsigned __stdcall run(void* thread) {
        const Thread& self = *static_cast<Thread*>(thread);
        self.run_(self.context_);
        return 0;
    }
};

// _read after _lseeki64 shares the descriptor's position.
const bool kConcurrentReads = false;

unsigned processorCount() noexcept {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return std::clamp<unsigned>(info.dwNumberOfProcessors, 1u, 1024u);
}

void yieldThread() noexcept { SwitchToThread(); }

static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*),
              "the slim lock and the condition variable are a pointer each");

void Mutex::lock() noexcept { AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&lock_)); }
void Mutex::unlock() noexcept { ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&lock_)); }

void Condition::wait(Mutex& mutex) noexcept {
    SleepConditionVariableSRW(reinterpret_cast<PCONDITION_VARIABLE>(&condition_),
                              reinterpret_cast<PSRWLOCK>(&mutex.lock_), INFINITE, 0);
}
void Condition::notifyAll() noexcept {
    WakeAllConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&condition_));
}

bool Thread::start(void (*run)(void*), void* context) noexcept {
    static_assert(sizeof(HANDLE) <= sizeof handle_, "a thread handle fits");
    run_ = run;
    context_ = context;
    const uintptr_t started = _beginthreadex(nullptr, 0, ThreadEntry::run, this, 0, nullptr);
    if (started == 0) return false;
    const HANDLE handle = reinterpret_cast<HANDLE>(started);
    std::memcpy(handle_, &handle, sizeof handle);
    return true;
}

void Thread::join() noexcept {
    HANDLE handle;
    std::memcpy(&handle, handle_, sizeof handle);
    WaitForSingleObject(handle, INFINITE);
    CloseHandle(handle);
}

void* allocateAligned(size_t alignment, size_t bytes) noexcept {
    return _aligned_malloc(bytes, alignment);
}

void freeAligned(void* memory) noexcept { _aligned_free(memory); }

void adviseHugePages(void*, size_t) noexcept {}

InputFile::~InputFile() {
    if (handle_ >= 0) _close(static_cast<int>(handle_));
}

int InputFile::open(const char* path) {
    const int fd = _open(path, _O_RDONLY | _O_BINARY);
    if (fd < 0) return errno;
    return take(fd, false);
}

int InputFile::openStandardInput() {
    const int fd = _dup(0);
    if (fd < 0) return errno;
    _setmode(fd, _O_BINARY);
    return take(fd, true);
}

int InputFile::take(intptr_t handle, bool stream) {
    handle_ = handle;
    struct _stat64 info {};
    if (_fstat64(static_cast<int>(handle), &info) != 0) return errno;
    if ((info.st_mode & _S_IFMT) == _S_IFDIR) return EISDIR;
    regular_ = !stream && (info.st_mode & _S_IFMT) == _S_IFREG;
    size_ = regular_ ? static_cast<uint64_t>(info.st_size) : 0;
    return 0;
}

int InputFile::peek(uint8_t* out, size_t count, size_t& got) {
    got = 0;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(static_cast<int>(handle_)));
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_PIPE) return ENOTSUP;
    // PeekNamedPipe does not wait: with nothing there yet, the caller reads instead.
    DWORD copied = 0;
    if (!PeekNamedPipe(handle, out, static_cast<DWORD>(std::min<size_t>(count, kMaxTransfer)),
                       &copied, nullptr, nullptr)) {
        // A pipe whose writer has gone and that holds nothing more has ended.
        return GetLastError() == ERROR_BROKEN_PIPE ? 0 : EIO;
    }
    if (copied == 0) return EAGAIN;
    got = copied;
    return 0;
}

int InputFile::readSome(uint8_t* out, size_t count, size_t& got) {
    const int read =
        _read(static_cast<int>(handle_), out, static_cast<unsigned>(std::min(count, kMaxTransfer)));
    if (read < 0) return errno;
    got = static_cast<size_t>(read);
    return 0;
}

int FileSink::writeSome(const uint8_t* data, size_t size, size_t& written) {
    const int wrote = _write(static_cast<int>(handle_), data,
                             static_cast<unsigned>(std::min(size, kMaxTransfer)));
    if (wrote < 0) return errno;
    if (wrote == 0) return EIO;
    written = static_cast<size_t>(wrote);
    return 0;
}

// Windows writes a file's pages in the background of its own accord; FlushFileBuffers at the
// end waits for the rest.
void FileSink::startWriteBack(uint64_t, uint64_t) noexcept {}

int FileSink::seekTo(uint64_t offset) {
    if (offset > static_cast<uint64_t>(std::numeric_limits<long long>::max())) return EFBIG;
    return _lseeki64(static_cast<int>(handle_), static_cast<long long>(offset), SEEK_SET) < 0
               ? errno
               : 0;
}

int FileSink::resizeTo(uint64_t size) {
    if (size > static_cast<uint64_t>(std::numeric_limits<long long>::max())) return EFBIG;
    return _chsize_s(static_cast<int>(handle_), static_cast<long long>(size));
}

int InputFile::readAt(uint64_t offset, uint8_t* out, size_t count) {
    const int fd = static_cast<int>(handle_);
    if (offset > static_cast<uint64_t>(std::numeric_limits<long long>::max())) return kEndOfFile;
    if (_lseeki64(fd, static_cast<long long>(offset), SEEK_SET) < 0) return errno;
    while (count > 0) {
        const int got = _read(fd, out, static_cast<unsigned>(std::min(count, kMaxTransfer)));
        if (got < 0) return errno;
        if (got == 0) return kEndOfFile;
        out += got;
        count -= static_cast<size_t>(got);
    }
    return 0;
}

namespace {

// errno for the last failure of a Windows call.
int lastError() {
    switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_WRITE_PROTECT:
            return EROFS;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        default:
            return EIO;
    }
}

// path made absolute, or path itself when that fails.
std::string fullPath(const std::string& path) {
    char buffer[MAX_PATH * 4];
    const DWORD length = GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
    if (length == 0 || length >= sizeof buffer) return path;
    return std::string(buffer, length);
}

int produceInto(int fd, const Producer& produce) {
    FileSink sink(static_cast<intptr_t>(fd));
    const bool produced = produce(sink);
    if (sink.error() != 0) return sink.error();
    return produced ? 0 : kProducerFailed;
}

// A device (NUL, CON, ...) is written to as a stream.
int writeStream(const char* path, const Producer& produce) {
    const int fd = _open(path, _O_WRONLY | _O_BINARY);
    if (fd < 0) return errno;
    const int error = produceInto(fd, produce);
    const bool closed = _close(fd) == 0;
    return error != 0 ? error : closed ? 0 : errno;
}

}  // namespace

// Windows has no nameless files: every write takes a temporary name.
void allowNamelessFiles(bool) {}

// The Windows writer keeps no list of its temporaries: each write deletes its own on failure,
// and a console's Ctrl+C ends the process between two of its steps at worst.
void removePendingTemporaries() noexcept {}

int writeFile(const char* path, const Producer& produce) {
    if (path == nullptr || *path == '\0') return ENOENT;
    struct _stat64 info {};
    const bool exists = _stat64(path, &info) == 0;
    if (exists && (info.st_mode & _S_IFMT) == _S_IFDIR) return EISDIR;
    if (exists && (info.st_mode & _S_IFMT) != _S_IFREG) return writeStream(path, produce);
    // A file with the read-only attribute is not replaced, as on POSIX systems one its
    // permissions keep from being written.
    if (exists && (info.st_mode & _S_IWRITE) == 0) return kReadOnlyFile;
    const std::string target = path;
    const std::string directory = directoryOf(target);
    std::string temporary;
    int fd = -1;
    for (unsigned attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = temporaryNameIn(directory, attempt);
        fd = _open(temporary.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY,
                   _S_IREAD | _S_IWRITE);
        if (fd < 0 && errno != EEXIST) return errno;
    }
    if (fd < 0) return EEXIST;
    int error = produceInto(fd, produce);
    if (error == 0 && _commit(fd) != 0) error = errno;
    if (_close(fd) != 0 && error == 0) error = errno;
    if (error == 0) {
        // ReplaceFile keeps the replaced file's attributes, access rights (its ACL) and
        // alternate streams; some systems take it only with full paths. Where it still fails,
        // a plain replacing move serves. A folder that refuses the temporary fails the save:
        // Windows writes no file in place. A temporary left by a killed process stays.
        const bool placed =
            (exists && ReplaceFileA(fullPath(target).c_str(), fullPath(temporary).c_str(), nullptr,
                                    REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0) ||
            MoveFileExA(temporary.c_str(), target.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        if (placed) return 0;
        error = lastError();
    }
    DeleteFileA(temporary.c_str());
    return error;
}

}  // namespace tesselane::platform
