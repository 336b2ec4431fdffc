#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <string>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "tesselane/support/file_names.h"
#include "tesselane/support/platform.h"

namespace tesselane::platform {
namespace {

// Largest single read or write; the kernel may still take less.
constexpr size_t kMaxTransfer = size_t{1} << 30;

// Exceeding RLIMIT_FSIZE sends SIGXFSZ, which by default ends the process. While a file is
// written the signal is held back for this thread, so the write fails with EFBIG instead;
// a signal raised meanwhile is taken off again before the old mask returns.
class HoldFileSizeSignal {
  public:
    HoldFileSizeSignal() {
        sigemptyset(&signal_);
        sigaddset(&signal_, SIGXFSZ);
        pthread_sigmask(SIG_BLOCK, &signal_, &previous_);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGXFSZ) == 1;
    }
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

bool closeChecked(int fd) { return close(fd) == 0 || errno == EINTR; }

int syncChecked(int fd) {
    while (fsync(fd) != 0) {
        if (errno == EINTR) continue;
        // Some file systems and devices have nothing to sync.
        if (errno == EINVAL || errno == EROFS) return 0;
        return errno;
    }
    return 0;
}

// Syncs a folder, so that a name just made or renamed in it survives a power loss. The name is
// in place either way: a folder that cannot be synced is not an error.
void syncFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    syncChecked(fd);
    close(fd);
}

// The temporaries of the writes in progress, which removePendingTemporaries unlinks: an
// application's signal handler may call it (unlink is safe there), so a write arms a slot with
// its temporary's name while the name exists.
namespace cleanup {

constexpr size_t kSlots = 64;
constexpr size_t kPathCapacity = 4096;

struct Slot {
    std::atomic<int> state{0};  // 0 free, 1 being filled, 2 armed
    char path[kPathCapacity];
};

Slot slots[kSlots];

void removeAll() noexcept {
    const int savedErrno = errno;
    for (Slot& slot : slots) {
        if (slot.state.load(std::memory_order_acquire) == 2) unlink(slot.path);
    }
    errno = savedErrno;
}

// Arms a slot for path: the slot's index, or -1 when none is free or the name is too long
// (the write goes on without the clean-up).
int arm(const std::string& path) {
    if (path.size() >= kPathCapacity) return -1;
    for (size_t i = 0; i < kSlots; ++i) {
        int expected = 0;
        if (!slots[i].state.compare_exchange_strong(expected, 1)) continue;
        std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
        slots[i].state.store(2, std::memory_order_release);
        return static_cast<int>(i);
    }
    return -1;
}

void disarm(int slot) {
    if (slot < 0) return;
    slots[slot].state.store(0, std::memory_order_release);
}

}  // namespace cleanup

// A temporary's name, armed for removal by removePendingTemporaries while it lives.
class ArmedName {
  public:
    ArmedName() = default;
    ~ArmedName() { release(); }
    ArmedName(const ArmedName&) = delete;
    ArmedName& operator=(const ArmedName&) = delete;

    void set(const std::string& name) {
        release();
        name_ = name;
        slot_ = cleanup::arm(name_);
    }
    const std::string& name() const { return name_; }
    // The name no longer needs removing: renamed into place or already removed.
    void release() {
        cleanup::disarm(slot_);
        slot_ = -1;
    }
    // Removes the file under the name, and forgets it.
    void remove() {
        if (!name_.empty() && slot_ >= 0) unlink(name_.c_str());
        release();
    }

  private:
    std::string name_;
    int slot_ = -1;
};

std::string temporaryNameIn(const std::string& directory, unsigned attempt) {
    return temporaryName(directory, static_cast<long>(getpid()), attempt);
}

std::atomic<bool> namelessAllowed{true};

// Whether a nameless file can be given a name: through /proc/self/fd, which Linux offers to
// every process that has /proc.
bool canNameNameless() {
    return namelessAllowed.load(std::memory_order_relaxed) && access("/proc/self/fd", X_OK) == 0;
}

// Gives the nameless file behind fd a name: target itself when exclusive (it must not exist),
// otherwise a temporary name in directory, armed in name.
int linkNameless(int fd, const std::string& directory, const std::string& target, bool exclusive,
                 ArmedName& name) {
    char procPath[64];
    std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd);
    if (exclusive) {
        if (linkat(AT_FDCWD, procPath, AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
        return errno;
    }
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string temporary = temporaryNameIn(directory, attempt);
        name.set(temporary);
        if (linkat(AT_FDCWD, procPath, AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            return 0;
        }
        const int error = errno;
        name.release();
        if (error != EEXIST) return error;
    }
    return EEXIST;
}

// A new temporary file with a name in directory, armed in name: its descriptor, or -errno.
int createNamed(const std::string& directory, ArmedName& name) {
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string temporary = temporaryNameIn(directory, attempt);
        name.set(temporary);
        const int fd = open(temporary.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        const int error = errno;
        name.release();
        if (error != EEXIST) return -error;
    }
    return -EEXIST;
}

// Gives the temporary the permission bits (read, write and execute for owner, group and others)
// of the file it replaces, and its owner and group where the process may set them (the owner
// only by the superuser; a group the process belongs to). The bits go last: a change of owner
// may clear some of them.
void takeAttributes(int fd, const struct stat& replaced) {
    struct stat own {};
    if (fstat(fd, &own) != 0) return;
    // Either change may be refused; the file is then the writer's, as a new one would be.
    if (own.st_uid != replaced.st_uid || own.st_gid != replaced.st_gid) {
        if (fchown(fd, replaced.st_uid, replaced.st_gid) != 0 && own.st_gid != replaced.st_gid &&
            fchown(fd, static_cast<uid_t>(-1), replaced.st_gid) != 0) {
            errno = 0;
        }
    }
    if (fchmod(fd, replaced.st_mode & 0777) != 0) errno = 0;
}

// The descriptor number of /dev/stdout, /dev/stderr, /dev/fd/N and /proc/self/fd/N, which name
// a descriptor this process already has; -1 for other paths.
int descriptorNamed(const std::string& path) {
    if (path == "/dev/stdout") return STDOUT_FILENO;
    if (path == "/dev/stderr") return STDERR_FILENO;
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        const std::string start = prefix;
        if (path.compare(0, start.size(), start) != 0 || path.size() == start.size()) continue;
        int number = 0;
        for (size_t i = start.size(); i < path.size(); ++i) {
            if (path[i] < '0' || path[i] > '9' || number > 1000000) return -1;
            number = number * 10 + (path[i] - '0');
        }
        return number;
    }
    return -1;
}

int produceInto(int fd, const Producer& produce) {
    FileSink sink(static_cast<intptr_t>(fd));
    const bool produced = produce(sink);
    if (sink.error() != 0) return sink.error();
    return produced ? 0 : kProducerFailed;
}

// Writes to a device, FIFO or socket in order, from where it stands; nothing is renamed.
int writeStream(const std::string& path, const Producer& produce) {
    const int named = descriptorNamed(path);
    if (named >= 0) return produceInto(named, produce);
    int fd = -1;
    do {
        fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;
    const int error = produceInto(fd, produce);
    const bool closed = closeChecked(fd);
    return error != 0 ? error : closed ? 0 : errno;
}

// Writes a regular file at target, which exists (replaced is its status) or not (null): the
// bytes go to a file without a name, or with a temporary one, in target's folder; synced, it
// takes target's place by a rename, or by a link when target is new.
int writeRegular(const std::string& target, const struct stat* replaced, const Producer& produce) {
    const std::string directory = directoryOf(target);
    ArmedName temporary;
    int fd = -1;
    bool nameless = false;
#if defined(O_TMPFILE)
    if (canNameNameless()) {
        fd = open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        nameless = fd >= 0;
        // File systems without nameless files say so in several ways; the named way serves
        // them. A folder that cannot be written or does not exist fails either way.
        if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
    }
#endif
    if (fd < 0) {
        fd = createNamed(directory, temporary);
        if (fd < 0) return -fd;
    }
    int error = produceInto(fd, produce);
    if (error == 0 && replaced != nullptr) takeAttributes(fd, *replaced);
    if (error == 0) error = syncChecked(fd);
    bool exclusive = replaced == nullptr;
    bool linkedAsTarget = false;
    if (error == 0 && nameless) {
        error = linkNameless(fd, directory, target, exclusive, temporary);
        if (error == EEXIST && exclusive) {
            // Someone made the file meanwhile: replace it like any other.
            exclusive = false;
            error = linkNameless(fd, directory, target, exclusive, temporary);
        }
        linkedAsTarget = error == 0 && exclusive;
    }
    if (!closeChecked(fd) && error == 0) error = errno;
    if (error == 0 && !linkedAsTarget) {
        if (std::rename(temporary.name().c_str(), target.c_str()) == 0) {
            temporary.release();
        } else {
            error = errno;
        }
    }
    if (error != 0) {
        // A new file linked into place whose descriptor then failed to close is taken away.
        if (linkedAsTarget) unlink(target.c_str());
        temporary.remove();
        return error;
    }
    syncFolder(directory);
    return 0;
}

}  // namespace

struct ThreadEntry {
    static void* run(void* thread) {
        const Thread& self = *static_cast<Thread*>(thread);
        self.run_(self.context_);
        return nullptr;
    }
};

const bool kConcurrentReads = true;  // pread

unsigned processorCount() noexcept {
#if defined(__linux__)
    // The processors this process may run on, which a container or taskset may limit.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) return static_cast<unsigned>(std::min(count, 1024));
    }
#endif
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online < 1 ? 1u : static_cast<unsigned>(std::min(online, 1024L));
}

void yieldThread() noexcept { sched_yield(); }

bool Thread::start(void (*run)(void*), void* context) noexcept {
    static_assert(sizeof(pthread_t) <= sizeof handle_, "a thread handle fits");
    run_ = run;
    context_ = context;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, ThreadEntry::run, this) != 0) return false;
    std::memcpy(handle_, &thread, sizeof thread);
    return true;
}

void Thread::join() noexcept {
    pthread_t thread;
    std::memcpy(&thread, handle_, sizeof thread);
    pthread_join(thread, nullptr);
}

void* allocateAligned(size_t alignment, size_t bytes) noexcept {
    void* memory = nullptr;
    if (posix_memalign(&memory, alignment, bytes) != 0) return nullptr;
    return memory;
}

void freeAligned(void* memory) noexcept { std::free(memory); }

void adviseHugePages(void* memory, size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    madvise(memory, bytes, MADV_HUGEPAGE);
#else
    (void)memory;
    (void)bytes;
#endif
}

InputFile::~InputFile() {
    for (const intptr_t end : peekEnds_) {
        if (end >= 0) close(static_cast<int>(end));
    }
    if (handle_ >= 0 && !borrowed_) close(static_cast<int>(handle_));
}

int InputFile::open(const char* path) {
    // A FIFO opens once a writer opens it too, as for any reader.
    int fd = -1;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;
    return take(fd, false);
}

int InputFile::openStandardInput() {
#if defined(__EMSCRIPTEN__)
    // Under node the descriptor can be neither duplicated nor described: it is read as it is,
    // as a stream, and left open.
    handle_ = STDIN_FILENO;
    borrowed_ = true;
    return 0;
#else
    const int fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return errno;
    return take(fd, true);
#endif
}

int InputFile::take(intptr_t handle, bool stream) {
    handle_ = handle;
    struct stat info {};
    if (fstat(static_cast<int>(handle), &info) != 0) return errno;
    if (S_ISDIR(info.st_mode)) return EISDIR;
    regular_ = !stream && S_ISREG(info.st_mode);
    pipe_ = S_ISFIFO(info.st_mode);
    socket_ = S_ISSOCK(info.st_mode);
    size_ = regular_ ? static_cast<uint64_t>(info.st_size) : 0;
    return 0;
}

int InputFile::readSome(uint8_t* out, size_t count, size_t& got) {
    ssize_t read = 0;
    do {
        read = ::read(static_cast<int>(handle_), out, std::min(count, kMaxTransfer));
    } while (read < 0 && errno == EINTR);
    if (read < 0) return errno;
    got = static_cast<size_t>(read);
    return 0;
}

int InputFile::peek(uint8_t* out, size_t count, size_t& got) {
    got = 0;
    if (socket_) {
        ssize_t copied = 0;
        do {
            copied = recv(static_cast<int>(handle_), out, std::min(count, kMaxTransfer), MSG_PEEK);
        } while (copied < 0 && errno == EINTR);
        if (copied < 0) return errno == ENOTSOCK ? ENOTSUP : errno;
        got = static_cast<size_t>(copied);
        return 0;
    }
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
    if (!pipe_) return ENOTSUP;
    if (peekEnds_[0] < 0) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) return errno;
        peekEnds_[0] = ends[0];
        peekEnds_[1] = ends[1];
    }
    // tee copies what the stream's pipe holds into ours without taking it; ours is empty
    // between calls, so at most its capacity comes at once.
    ssize_t copied = 0;
    do {
        copied = tee(static_cast<int>(handle_), static_cast<int>(peekEnds_[1]),
                     std::min<size_t>(count, kMaxTransfer), 0);
    } while (copied < 0 && errno == EINTR);
    if (copied < 0) return errno == EINVAL ? ENOTSUP : errno;
    while (got < static_cast<size_t>(copied)) {
        const ssize_t read =
            ::read(static_cast<int>(peekEnds_[0]), out + got, static_cast<size_t>(copied) - got);
        if (read < 0 && errno == EINTR) continue;
        if (read <= 0) return read < 0 ? errno : EIO;
        got += static_cast<size_t>(read);
    }
    return 0;
#else
    (void)out;
    (void)count;
    return ENOTSUP;
#endif
}

int FileSink::writeSome(const uint8_t* data, size_t size, size_t& written) {
    ssize_t wrote = 0;
    do {
        wrote = ::write(static_cast<int>(handle_), data, std::min(size, kMaxTransfer));
    } while (wrote < 0 && errno == EINTR);
    if (wrote < 0) return errno;
    if (wrote == 0) return EIO;
    written = static_cast<size_t>(wrote);
    return 0;
}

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

void allowNamelessFiles(bool allowed) { namelessAllowed.store(allowed); }

void removePendingTemporaries() noexcept { cleanup::removeAll(); }

int writeFile(const char* path, const Producer& produce) {
    if (path == nullptr || *path == '\0') return ENOENT;
    HoldFileSizeSignal hold;
    const std::string given = path;
    if (descriptorNamed(given) >= 0) return writeStream(given, produce);
    struct stat entry {};
    if (lstat(path, &entry) != 0) {
        if (errno != ENOENT) return errno;
        return writeRegular(given, nullptr, produce);
    }
    std::string target = given;
    struct stat info = entry;
    if (S_ISLNK(entry.st_mode)) {
        // Followed to the end of its chain; a link to nothing is refused rather than replaced.
        if (stat(path, &info) != 0) return errno == ENOENT ? kDanglingLink : errno;
        if (S_ISREG(info.st_mode)) {
            char* real = realpath(path, nullptr);
            if (real == nullptr) return errno;
            target = real;
            std::free(real);
        }
    }
    if (S_ISDIR(info.st_mode)) return EISDIR;
    if (!S_ISREG(info.st_mode)) return writeStream(given, produce);
    return writeRegular(target, &info, produce);
}

}  // namespace tesselane::platform
