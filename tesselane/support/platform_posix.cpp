#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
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
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <sys/xattr.h>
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

// Takes the writer's lock on a temporary for as long as its descriptor is open: a later save
// into the folder removes only the temporaries whose lock it can take, those of writers that
// are gone. A file system without locks leaves the temporary unlocked, and such a save leaves
// it alone.
void lockTemporary(int fd) {
#if defined(__EMSCRIPTEN__)
    (void)fd;  // node's file system emulation has no locks, and its processes share no folder
#else
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
#endif
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A new temporary file with a name in directory, armed in name and locked: its descriptor, or
// -errno. Between the file's creation and its lock another save may take it for a dead
// writer's and remove it; the name is checked to lead to the locked file, and taken anew when
// it does not.
int createNamed(const std::string& directory, ArmedName& name) {
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string temporary = temporaryNameIn(directory, attempt);
        name.set(temporary);
        const int fd = open(temporary.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (fd < 0) {
            const int error = errno;
            name.release();
            if (error != EEXIST) return -error;
            continue;
        }
        lockTemporary(fd);
        struct stat own {};
        struct stat named {};
        if (fstat(fd, &own) == 0 && lstat(temporary.c_str(), &named) == 0 && sameFile(own, named)) {
            return fd;
        }
        close(fd);
        name.release();
    }
    return -EEXIST;
}

#if defined(__EMSCRIPTEN__)
// node's file system emulation has no locks: no temporary can be told abandoned.
void removeAbandonedTemporaries(const std::string&, const std::string&) {}
#else
// Whether a folder entry is one of this library's temporaries: .tesselane-*.tmp.
bool isTemporaryName(const char* entry) {
    static const char kStart[] = ".tesselane-";
    static const char kEnd[] = ".tmp";
    const size_t length = std::strlen(entry);
    return length >= sizeof kStart - 1 + sizeof kEnd - 1 &&
           std::strncmp(entry, kStart, sizeof kStart - 1) == 0 &&
           std::strcmp(entry + length - (sizeof kEnd - 1), kEnd) == 0;
}

// Removes the temporaries in directory that no writer holds locked: left by a process that
// was killed (SIGKILL, a crash, a power loss) in the middle of a save. A writer's lock lives
// as long as its descriptor, so a save in progress, in this process or another, keeps its
// own. The lock taken here is shared, enough to tell that no writer holds one; the name is
// checked to still lead to the file that was locked before it goes. Entries that cannot be
// opened (another user's) are left as they are.
void removeAbandonedTemporaries(const std::string& directory, const std::string& own) {
    const int folder = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return;
    DIR* entries = fdopendir(folder);
    if (entries == nullptr) {
        close(folder);
        return;
    }
    const std::string ownEntry = own.substr(own.find_last_of('/') + 1);
    std::vector<std::string> names;
    while (const dirent* entry = readdir(entries)) {
        if (isTemporaryName(entry->d_name) && ownEntry != entry->d_name) {
            try {
                names.emplace_back(entry->d_name);
            } catch (const std::exception&) {  // bad_alloc: the rest waits for another save
                break;
            }
        }
    }
    for (const std::string& entry : names) {
        const int fd = openat(folder, entry.c_str(),
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened {};
        struct stat named {};
        if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
            flock(fd, LOCK_SH | LOCK_NB) == 0 &&
            fstatat(folder, entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            sameFile(opened, named)) {
            unlinkat(folder, entry.c_str(), 0);
        }
        close(fd);
    }
    closedir(entries);
    errno = 0;
}
#endif

#if defined(__linux__)
// The names of a file's extended attributes, each ended by a NUL, from list (llistxattr or
// flistxattr): 0, or the errno value. A file system without them has none.
template <typename List>
int attributeNames(List list, std::vector<char>& names) {
    for (int tries = 0; tries < 8; ++tries) {
        const ssize_t size = list(nullptr, 0);
        if (size < 0) {
            names.clear();
            return errno == ENOTSUP ? 0 : errno;
        }
        names.resize(static_cast<size_t>(size));
        if (size == 0) return 0;
        const ssize_t got = list(names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<size_t>(got));
            return 0;
        }
        if (errno != ERANGE) return errno;  // ERANGE: the list grew meanwhile
    }
    return ERANGE;
}

// The value of one extended attribute, from get (lgetxattr or fgetxattr): 0, or the errno.
template <typename Get>
int attributeValue(Get get, const char* name, std::vector<char>& value) {
    for (int tries = 0; tries < 8; ++tries) {
        const ssize_t size = get(name, nullptr, 0);
        if (size < 0) return errno;
        value.resize(static_cast<size_t>(size));
        if (size == 0) return 0;
        const ssize_t got = get(name, value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<size_t>(got));
            return 0;
        }
        if (errno != ERANGE) return errno;
    }
    return ERANGE;
}

bool listed(const std::vector<char>& names, const char* name) {
    for (size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
        if (std::strcmp(names.data() + at, name) == 0) return true;
    }
    return false;
}

// Gives the temporary behind fd exactly the extended attributes of the file at replaced: its
// POSIX ACL (system.posix_acl_access), user.*, security.* and whatever else the process can
// read; an attribute the new file has from its folder (an inherited default ACL) and the
// replaced one lacks is removed. 0, or kAttributesNotCarried when one cannot be read or set
// (ENOMEM when memory runs out): the file is then not replaced, since without its ACL it
// could be readable by more users than before.
int carryExtendedAttributes(int fd, const std::string& replaced) {
    const char* path = replaced.c_str();
    const auto listTheirs = [&](char* list, size_t size) { return llistxattr(path, list, size); };
    const auto listOurs = [&](char* list, size_t size) { return flistxattr(fd, list, size); };
    const auto getTheirs = [&](const char* name, void* value, size_t size) {
        return lgetxattr(path, name, value, size);
    };
    const auto getOurs = [&](const char* name, void* value, size_t size) {
        return fgetxattr(fd, name, value, size);
    };
    try {
        std::vector<char> theirs;
        std::vector<char> ours;
        if (attributeNames(listTheirs, theirs) != 0 || attributeNames(listOurs, ours) != 0) {
            return kAttributesNotCarried;
        }
        std::vector<char> value;
        std::vector<char> present;
        for (size_t at = 0; at < theirs.size(); at += std::strlen(theirs.data() + at) + 1) {
            const char* name = theirs.data() + at;
            if (*name == '\0') continue;
            const int read = attributeValue(getTheirs, name, value);
            if (read == ENODATA) continue;  // removed since it was listed
            if (read != 0) return kAttributesNotCarried;
            // One the new file already has with the same value (a security label the system
            // gives every file) needs no permission to set.
            if (attributeValue(getOurs, name, present) == 0 && present == value) continue;
            if (fsetxattr(fd, name, value.data(), value.size(), 0) != 0) {
                return kAttributesNotCarried;
            }
        }
        for (size_t at = 0; at < ours.size(); at += std::strlen(ours.data() + at) + 1) {
            const char* name = ours.data() + at;
            if (*name == '\0' || listed(theirs, name)) continue;
            if (fremovexattr(fd, name) != 0 && errno != ENODATA) return kAttributesNotCarried;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
}
#else
int carryExtendedAttributes(int, const std::string&) { return 0; }
#endif

// Gives the temporary what the file it replaces has beside its bytes: its owner and group
// where the process may set them (the owner only by the superuser; a group the process
// belongs to), its extended attributes with its ACL, and its permission bits (read, write and
// execute for owner, group and others; set-user-ID, set-group-ID and sticky bits are not
// carried). A change of owner may clear bits and security attributes, so it goes first; the
// bits go last, after the ACL, so that its mask is the replaced file's group bits again. 0, or
// why the file must not be replaced.
int takeAttributes(int fd, const std::string& target, const struct stat& replaced) {
    struct stat own {};
    if (fstat(fd, &own) != 0) return errno;
    // Either change may be refused; the file is then the writer's, as a new one would be.
    if (own.st_uid != replaced.st_uid || own.st_gid != replaced.st_gid) {
        if (fchown(fd, replaced.st_uid, replaced.st_gid) != 0 && own.st_gid != replaced.st_gid &&
            fchown(fd, static_cast<uid_t>(-1), replaced.st_gid) != 0) {
            errno = 0;
        }
    }
    const int carried = carryExtendedAttributes(fd, target);
    if (carried != 0) return carried;
    // Bits that cannot be set may only stay as narrow as the replaced file's.
    if (fchmod(fd, replaced.st_mode & 0777) != 0) {
        if ((own.st_mode & ~replaced.st_mode & 0777) != 0) return errno;
        errno = 0;
    }
    return 0;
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

// Writes the file through produce; writeBack for a regular file synced at its end.
int produceInto(int fd, const Producer& produce, bool writeBack) {
    FileSink sink(static_cast<intptr_t>(fd), writeBack);
    const bool produced = produce(sink);
    if (sink.error() != 0) return sink.error();
    return produced ? 0 : kProducerFailed;
}

// Writes to a device, FIFO or socket in order, from where it stands; nothing is renamed.
int writeStream(const std::string& path, const Producer& produce) {
    const int named = descriptorNamed(path);
    if (named >= 0) return produceInto(named, produce, false);
    int fd = -1;
    do {
        fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;
    const int error = produceInto(fd, produce, false);
    const bool closed = closeChecked(fd);
    return error != 0 ? error : closed ? 0 : errno;
}

// Writes the whole content over the file at target itself, for a file the process may write
// in a folder where it may not make a temporary: produced in memory first, so that a failure
// to encode leaves the file as it was, the space reserved where the file system can, then
// written from the start, cut to its length and synced. Not atomic: a full disk or a kill
// during the write leaves a damaged file, and every hard link sees the new content. The file
// keeps its owner, permissions, ACL and attributes, being the same file. refused is what the
// folder answered, returned when the file at target is no longer the one that was found.
int writeInPlace(const std::string& target, const struct stat& replaced, const Producer& produce,
                 int refused) {
    std::vector<uint8_t> bytes;
    FileSink memory(&bytes);
    const bool produced = produce(memory);
    if (memory.error() != 0) return memory.error();
    if (!produced) return kProducerFailed;
    int fd = -1;
    do {
        fd = open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;
    struct stat opened {};
    int error = fstat(fd, &opened) != 0 ? errno : 0;
    if (error == 0 && (!S_ISREG(opened.st_mode) || !sameFile(opened, replaced))) error = refused;
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
    if (error == 0 && !bytes.empty() &&
        fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes.size())) != 0 &&
        (errno == ENOSPC || errno == EDQUOT)) {
        error = errno;  // nothing written yet: the file is as it was
    }
#endif
    if (error == 0) {
        FileSink sink(static_cast<intptr_t>(fd), true);
        sink.write(bytes.data(), bytes.size());
        error = sink.error();
    }
    if (error == 0) {
        while (ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) {
            if (errno != EINTR) {
                error = errno;
                break;
            }
        }
    }
    if (error == 0) error = syncChecked(fd);
    if (!closeChecked(fd) && error == 0) error = errno;
    return error;
}

// Whether the process may write the file at path, by its effective ids: 0, kReadOnlyFile for a
// file its permissions (or ACL, or an immutable flag) keep from being written, or EROFS. The
// superuser may write any file, as cp replaces any. Other answers (a program being run) are
// no reason to refuse a replacement.
int mayWrite(const std::string& path) {
#if defined(__EMSCRIPTEN__)
    const int flags = 0;  // one user under node, whose emulation takes no flags
#else
    const int flags = AT_EACCESS;
#endif
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, flags) == 0) return 0;
    if (errno == EACCES || errno == EPERM) return kReadOnlyFile;
    if (errno == EROFS) return EROFS;
    errno = 0;
    return 0;
}

// Writes a regular file at target, which exists (replaced is its status) or not (null): the
// bytes go to a file without a name, or with a temporary one, in target's folder; synced, it
// takes target's place by a rename, or by a link when target is new. A file the process may
// not write is not replaced; one it may write in a folder where it may not create a file is
// written in place.
int writeRegular(const std::string& target, const struct stat* replaced, const Producer& produce) {
    const std::string directory = directoryOf(target);
    if (replaced != nullptr) {
        const int refused = mayWrite(target);
        if (refused != 0) return refused;
    }
    ArmedName temporary;
    int fd = -1;
    bool nameless = false;
    int folderError = 0;
#if defined(O_TMPFILE)
    if (canNameNameless()) {
        fd = open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        nameless = fd >= 0;
        // File systems without nameless files say so in several ways; the named way serves
        // them. A folder that cannot be written or does not exist fails either way.
        if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            folderError = errno;
        }
    }
#endif
    if (fd < 0 && folderError == 0) {
        fd = createNamed(directory, temporary);
        if (fd < 0) folderError = -fd;
    }
    if (fd < 0) {
        if (replaced != nullptr && (folderError == EACCES || folderError == EPERM)) {
            return writeInPlace(target, *replaced, produce, folderError);
        }
        return folderError;
    }
    if (nameless) {
        lockTemporary(fd);  // before it has a name another save could see
    } else {
        removeAbandonedTemporaries(directory, temporary.name());
    }
    int error = produceInto(fd, produce, true);
    if (error == 0 && replaced != nullptr) error = takeAttributes(fd, target, *replaced);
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
    // The file is closed before it takes the name, so that a late error of its writing (which
    // some network file systems report then) keeps it out; a second descriptor holds the lock
    // until the temporary's name is gone.
    const int holder = fcntl(fd, F_DUPFD_CLOEXEC, 0);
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
    }
    if (holder >= 0) close(holder);
    if (error != 0) return error;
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

void FileSink::startWriteBack(uint64_t offset, uint64_t size) noexcept {
#if defined(__linux__) && !defined(__EMSCRIPTEN__) && defined(SYNC_FILE_RANGE_WRITE)
    // Starts the stretches on their way, then waits for the pages handed over before the
    // previous stretch, which have had the time of a stretch's writing to reach the device:
    // the file's dirty pages stay a few stretches, rather than a backlog the kernel would
    // throttle the writer for, and the sync at the end waits for about two stretches.
    const int fd = static_cast<int>(handle_);
    if (offset > static_cast<uint64_t>(std::numeric_limits<off64_t>::max()) - size) return;
    sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(size),
                    SYNC_FILE_RANGE_WRITE);
    if (offset >= kWriteBackStretch) {
        sync_file_range(fd, 0, static_cast<off64_t>(offset - kWriteBackStretch),
                        SYNC_FILE_RANGE_WAIT_BEFORE);
    }
#else
    (void)offset;
    (void)size;
#endif
}

int FileSink::seekTo(uint64_t offset) {
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return EFBIG;
    return lseek(static_cast<int>(handle_), static_cast<off_t>(offset), SEEK_SET) < 0 ? errno : 0;
}

int FileSink::resizeTo(uint64_t size) {
    if (size > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return EFBIG;
    while (ftruncate(static_cast<int>(handle_), static_cast<off_t>(size)) != 0) {
        if (errno != EINTR) return errno;
    }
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
