/*
 * Implements the platform interface over the Windows C runtime: aligned blocks from
 * _aligned_malloc, reads through _lseeki64 and _read, and file replacement through an exclusive
 * temporary file moved over the target with MoveFileExA. There is no nameless-file path and no
 * file-size signal to hold back, and the huge-page hint does nothing. Reads and writes are split
 * into parts of at most 1 GiB so each count fits the runtime's unsigned argument.
 */
#include "tesselane/image/detail/platform.h"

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
#include <limits>
#include <string>

#include "tesselane/image/detail/file_names.h"

namespace tesselane::platform {
namespace {

// Largest single read or write the C runtime takes.
constexpr size_t kMaxTransfer = size_t{1} << 30;

std::string temporaryNameIn(const std::string& directory, unsigned attempt) {
    return temporaryName(directory, static_cast<long>(_getpid()), attempt);
}

}  // namespace

void* allocateAligned(size_t alignment, size_t bytes) noexcept {
    // _aligned_malloc takes the size before the alignment, the reverse of posix_memalign. Its
    // blocks must be released by _aligned_free, never by free.
    return _aligned_malloc(bytes, alignment);
}

void freeAligned(void* memory) noexcept { _aligned_free(memory); }

void adviseHugePages(void*, size_t) noexcept {}

InputFile::~InputFile() {
    if (handle_ >= 0) _close(static_cast<int>(handle_));
}

// Binary mode keeps the runtime from translating line endings in the bytes. As on POSIX, the
// descriptor is stored before the stat, so the destructor closes it on every return.
int InputFile::open(const char* path) {
    const int fd = _open(path, _O_RDONLY | _O_BINARY);
    if (fd < 0) return errno;
    handle_ = fd;
    struct _stat64 info {};
    if (_fstat64(fd, &info) != 0) return errno;
    if ((info.st_mode & _S_IFMT) == _S_IFDIR) return EISDIR;
    regular_ = (info.st_mode & _S_IFMT) == _S_IFREG;
    size_ = regular_ ? static_cast<uint64_t>(info.st_size) : 0;
    return 0;
}

// One seek, then reads in sequence from there. The range check keeps the cast to long long from
// turning negative, and a read of 0 bytes before count is reached gives kEndOfFile.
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

// A return of 0 or less marks the sink failed for good, so later writes return false at once.
bool FileSink::write(const uint8_t* data, size_t size) {
    while (size > 0 && !failed_) {
        const int written = _write(static_cast<int>(handle_), data,
                                   static_cast<unsigned>(std::min(size, kMaxTransfer)));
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
    if (path == nullptr || *path == '\0') return false;
    const std::string target = path;
    const std::string directory = directoryOf(target);
    std::string temporary;
    int fd = -1;
    // Up to 100 temporary names are tried, each created exclusively. Any error other than an
    // existing name gives up at once.
    for (unsigned attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = temporaryNameIn(directory, attempt);
        fd = _open(temporary.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY,
                   _S_IREAD | _S_IWRITE);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    FileSink sink(fd);
    bool ok = produce(sink) && !sink.failed_;
    // The close result is folded in even when produce failed, so a late write error also discards
    // the file.
    ok = _close(fd) == 0 && ok;
    // MOVEFILE_WRITE_THROUGH makes the move return only after it has been flushed. On any failure
    // the temporary is deleted, leaving a file at path unchanged.
    if (ok && MoveFileExA(temporary.c_str(), target.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
        return true;
    }
    DeleteFileA(temporary.c_str());
    return false;
}

}  // namespace tesselane::platform
