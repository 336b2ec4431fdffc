// Writing never harms what the output path names: links are followed, devices and FIFOs are
// streamed to, replaced files keep their permissions, failures leave everything as it was and
// say why.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tesselane/codecs/bmp.h"
#include "tesselane/codecs/codecs.h"
#include "tesselane/core/image.h"
#include "tesselane/support/platform.h"
#include "tests/helpers/images.h"
#include "tests/helpers/process.h"
#include "tests/helpers/temp_dir.h"

namespace tesselane {
namespace {

using testing::listDirectory;
using testing::readFile;
using testing::TempDir;

// Uses lstat, so a symbolic link reports itself rather than its target. A failing call is recorded
// as a test failure naming the path, and a zeroed struct is returned.
struct stat statOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info;
}

// Reads everything from fd on a thread of its own, so a writer to a pipe or FIFO never blocks.
class Drain {
  public:
    // The thread starts inside the constructor, so reading is under way before the caller writes.
    // open runs on that thread, which matters for a FIFO, whose opening for reading waits until a
    // writer opens it. A negative descriptor ends the thread with nothing read.
    explicit Drain(std::function<int()> open)
        : thread_([this, open] {
              const int fd = open();
              if (fd < 0) return;
              char buffer[65536];
              ssize_t got = 0;
              // Stops at end of file (0) or on an error (negative). For a pipe, end of file comes
              // only once every write end is closed.
              while ((got = read(fd, buffer, sizeof buffer)) > 0) {
                  bytes_.append(buffer, static_cast<size_t>(got));
              }
              close(fd);
          }) {}
    // Must be called before the Drain is destroyed, because destroying a joinable std::thread ends
    // the program. bytes_ is read only after the join, so no lock is needed.
    std::string finish() {
        thread_.join();
        return bytes_;
    }

  private:
    std::string bytes_;
    // Declared after bytes_, so members are built in that order and the string exists before the
    // thread appends to it.
    std::thread thread_;
};

TEST(SafeWrite, SymbolicLinksAreFollowedAndTheirTargetReplacedInItsOwnFolder) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("pictures").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("links").c_str(), 0755), 0);
    const std::string target = dir.file("pictures/photo.bmp");
    ASSERT_TRUE(testing::writeFile(target, "earlier"));
    // links/second -> links/first -> ../pictures/photo.bmp, relative on the way.
    ASSERT_EQ(symlink("../pictures/photo.bmp", dir.file("links/first").c_str()), 0);
    ASSERT_EQ(symlink("first", dir.file("links/second").c_str()), 0);
    auto image = testing::randomImage(5, 4, 1);
    Failure why;
    // The outer link is named, so two links must be resolved, each relative to its own folder,
    // before the target is reached.
    ASSERT_TRUE(image->save(dir.file("links/second").c_str(), &why)) << why.reason;
    EXPECT_EQ(readFile(target), testing::bmpFileOf(*image));
    EXPECT_TRUE(S_ISLNK(statOf(dir.file("links/first")).st_mode));
    EXPECT_TRUE(S_ISLNK(statOf(dir.file("links/second")).st_mode));
    // Neither folder gains an entry and both links stay links, so any replacement happened at the
    // target's own name.
    EXPECT_EQ(listDirectory(dir.file("pictures")), std::vector<std::string>{"photo.bmp"});
    EXPECT_EQ(listDirectory(dir.file("links")), (std::vector<std::string>{"first", "second"}));
}

TEST(SafeWrite, FailuresSayWhyAndLeaveTheFolderAsItWas) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
    ASSERT_EQ(symlink("nowhere.bmp", dir.file("dangling").c_str()), 0);
    ASSERT_EQ(symlink("missing/nowhere.bmp", dir.file("dangling-far").c_str()), 0);
    ASSERT_EQ(symlink("loop", dir.file("loop").c_str()), 0);
    ASSERT_TRUE(testing::writeFile(dir.file("file"), "a file"));
    // A snapshot taken before any case runs; every failed save is compared against it to show
    // nothing was created.
    const std::vector<std::string> before = listDirectory(dir.path());
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {dir.file("missing/out.bmp"), "no such folder"},
        {dir.file("folder"), "is a folder"},
        {dir.file("dangling"), "dangling symbolic link"},
        {dir.file("dangling-far"), "dangling symbolic link"},
        {dir.file("loop"), "too many levels of symbolic links"},
        {dir.file("file/out.bmp"), "a part of the path is not a folder"},
        {"", "no such folder"},
    };
    Image image(2, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Failure why;
        EXPECT_FALSE(image.save(c.path.c_str(), &why));
        // rfind(reason, 0) == 0 holds when the reason starts with the expected words, so a reason
        // may carry more after them.
        EXPECT_EQ(why.reason.rfind(c.reason, 0), 0u) << why.reason;
        EXPECT_EQ(listDirectory(dir.path()), before);
        EXPECT_TRUE(listDirectory(dir.file("folder")).empty());
    }
    EXPECT_EQ(readFile(dir.file("file")), "a file");
    Failure why;
    // A null name is its own case and expects this exact reason, not a prefix.
    EXPECT_FALSE(image.save(nullptr, &why));
    EXPECT_EQ(why.reason, "no file name");
}

TEST(SafeWrite, ReplacedFileKeepsItsPermissionBits) {
    // Set-user-ID, set-group-ID and sticky bits are not carried over.
    const struct {
        mode_t before, after;
    } cases[] = {{0600, 0600}, {0640, 0640}, {0604, 0604}, {0755, 0755}, {06755, 0755}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        TempDir dir;
        const std::string path = dir.file("private.bmp");
        ASSERT_TRUE(testing::writeFile(path, "earlier"));
        ASSERT_EQ(chmod(path.c_str(), c.before), 0);
        Image image(3, 2);
        ASSERT_TRUE(image.save(path.c_str()));
        // Masking with 07777 removes the file-type bits but keeps the special bits, so a
        // carried-over set-user-ID bit would show.
        EXPECT_EQ(statOf(path).st_mode & 07777, c.after);
        EXPECT_EQ(readFile(path), testing::bmpFileOf(image));
    }
}

TEST(SafeWrite, ReplacedFileKeepsItsOwnerWhereTheProcessMaySetIt) {
    if (geteuid() != 0) GTEST_SKIP() << "only the superuser can make files of another owner";
    TempDir dir;
    // Opened to everyone so the child, running under another user, can create files in the folder.
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    const std::string path = dir.file("theirs.bmp");
    ASSERT_TRUE(testing::writeFile(path, "earlier"));
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);

    // The superuser may keep owner and group.
    Image image(2, 2);
    ASSERT_TRUE(image.save(path.c_str()));
    EXPECT_EQ(statOf(path).st_uid, 65534u);
    EXPECT_EQ(statOf(path).st_gid, 65534u);
    EXPECT_EQ(statOf(path).st_mode & 07777, 0600u);

    // Another user who may write it (through its group) may not keep its owner: the file
    // becomes theirs, with its group and its bits.
    ASSERT_EQ(chmod(path.c_str(), 0660), 0);
    // The change of identity happens in a child, so the test process keeps superuser rights.
    const auto child = testing::runInChild([&] {
        // setgid must come first: once setuid gives up superuser rights, the group can no longer
        // be changed. Exit 3 marks a failed setup, apart from a failed save (1).
        if (setgid(65534) != 0 || setuid(65533) != 0) return 3;
        Image other(3, 3);
        return other.save(path.c_str()) ? 0 : 1;
    });
    ASSERT_EQ(child.exitStatus, 0);
    EXPECT_EQ(statOf(path).st_uid, 65533u);
    EXPECT_EQ(statOf(path).st_gid, 65534u);
    EXPECT_EQ(statOf(path).st_mode & 07777, 0660u);
}

TEST(SafeWrite, AFileWithOtherHardLinksIsReplacedUnderThisNameOnly) {
    TempDir dir;
    const std::string path = dir.file("picture.bmp");
    ASSERT_TRUE(testing::writeFile(path, "earlier"));
    // Gives the same file a second name, so the file has two links before the save.
    ASSERT_EQ(link(path.c_str(), dir.file("backup.bmp").c_str()), 0);
    Image image(2, 3);
    ASSERT_TRUE(image.save(path.c_str()));
    EXPECT_EQ(readFile(path), testing::bmpFileOf(image));
    EXPECT_EQ(readFile(dir.file("backup.bmp")), "earlier");
    // A link count of 1 shows the name now points to a new file; backup.bmp keeps the old one.
    EXPECT_EQ(statOf(path).st_nlink, 1u);
}

TEST(SafeWrite, FifoIsWrittenToAsAStream) {
    TempDir dir;
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto image = testing::randomImage(300, 200, 2);
    // The reader opens the FIFO on its own thread, because each end's open waits for the other.
    Drain reader([&] { return open(fifo.c_str(), O_RDONLY); });
    Failure why;
    EXPECT_TRUE(image->save(fifo.c_str(), &why)) << why.reason;
    EXPECT_EQ(reader.finish(), testing::bmpFileOf(*image));
    EXPECT_TRUE(S_ISFIFO(statOf(fifo).st_mode));
    // Nothing appears next to the FIFO, so no temporary was used.
    EXPECT_EQ(listDirectory(dir.path()), std::vector<std::string>{"pipe"});
}

TEST(SafeWrite, DescriptorPathsWriteToTheDescriptor) {
    // /proc/self/fd/N and /dev/fd/N name a descriptor the process has; /dev/stdout and
    // /dev/stderr take the same way (not tried here: a test never aims at the system's own).
    for (const std::string prefix : {"/proc/self/fd/", "/dev/fd/"}) {
        SCOPED_TRACE(prefix);
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        // Given the already open read end; the lambda only hands it over.
        Drain reader([&] { return ends[0]; });
        auto image = testing::randomImage(7, 5, 3);
        Failure why;
        EXPECT_TRUE(image->save((prefix + std::to_string(ends[1])).c_str(), &why)) << why.reason;
        // Closing the last write end lets the reader see end of file. Without it, finish would
        // wait forever.
        close(ends[1]);
        EXPECT_EQ(reader.finish(), testing::bmpFileOf(*image));
    }
}

// A character device node of our own, in the test's folder, with the numbers of a system one.
bool makeDevice(const std::string& path, unsigned major, unsigned minor) {
    // Returns false without calling mknod when not the superuser, and the caller then skips.
    return geteuid() == 0 && mknod(path.c_str(), S_IFCHR | 0666, makedev(major, minor)) == 0;
}

TEST(SafeWrite, CharacterDeviceIsWrittenToAndStaysADevice) {
    TempDir dir;
    const std::string null = dir.file("null");
    const std::string full = dir.file("full");
    if (!makeDevice(null, 1, 3) || !makeDevice(full, 1, 7)) {
        GTEST_SKIP() << "device nodes need the superuser";
    }
    Image image(4, 4);
    Failure why;
    EXPECT_TRUE(image.save(null.c_str(), &why)) << why.reason;
    EXPECT_TRUE(S_ISCHR(statOf(null).st_mode));
    // The full device answers every write with "no space left".
    EXPECT_FALSE(image.save(full.c_str(), &why));
    EXPECT_EQ(why.reason, "no space left on the device");
    EXPECT_TRUE(S_ISCHR(statOf(full).st_mode));
    EXPECT_EQ(listDirectory(dir.path()), (std::vector<std::string>{"full", "null"}));
}

TEST(SafeWrite, FullFileSystemSaysSoAndKeepsTheEarlierFile) {
    TempDir dir;
    const std::string small = dir.file("small");
    ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
    // The 64k size is below the image's file size, so the write runs out of space part way.
    if (geteuid() != 0 || mount("tesselane-test", small.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "a small file system of our own needs the superuser";
    }
    const std::string path = small + "/out.bmp";
    ASSERT_TRUE(testing::writeFile(path, "earlier"));
    auto image = testing::randomImage(200, 200, 4);  // 120 KB
    Failure why;
    EXPECT_FALSE(image->save(path.c_str(), &why));
    EXPECT_EQ(why.reason, "no space left on the device");
    // The earlier contents survive the failed save, and no partial temporary is left in the
    // folder.
    EXPECT_EQ(readFile(path), "earlier");
    EXPECT_EQ(listDirectory(small), std::vector<std::string>{"out.bmp"});
    // umount fails while any file in the mount is still open, so this also checks that nothing was
    // left open.
    EXPECT_EQ(umount(small.c_str()), 0);
}

TEST(SafeWrite, ReadOnlyFileSystemSaysSo) {
    TempDir dir;
    const std::string locked = dir.file("locked");
    ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
    if (geteuid() != 0 || mount("tesselane-test", locked.c_str(), "tmpfs", MS_RDONLY, "") != 0) {
        GTEST_SKIP() << "a read-only file system of our own needs the superuser";
    }
    Image image(2, 2);
    Failure why;
    EXPECT_FALSE(image.save((locked + "/out.bmp").c_str(), &why));
    EXPECT_EQ(why.reason, "read-only file system");
    EXPECT_EQ(umount(locked.c_str()), 0);
}

TEST(SafeWrite, FileSizeLimitSaysFileTooLarge) {
    TempDir dir;
    const std::string path = dir.file("out.bmp");
    const auto child = testing::runInChild([&] {
        // Soft and hard limits of 4096 bytes, set in a child so the parent is not bound by them. A
        // 100 x 100 image is larger.
        const rlimit limit{4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
        Failure why;
        if (testing::randomImage(100, 100, 1)->save(path.c_str(), &why)) return 1;
        return why.reason.rfind("file too large", 0) == 0 ? 0 : 2;
    });
    EXPECT_EQ(child.exitStatus, 0);
    // Not even a truncated out.bmp is left behind.
    EXPECT_TRUE(listDirectory(dir.path()).empty());
}

TEST(SafeWrite, PermissionDeniedSaysSo) {
    TempDir dir;
    const std::string folder = dir.file("locked");
    ASSERT_EQ(mkdir(folder.c_str(), 0555), 0);
    const auto child = testing::runInChild([&] {
        // The superuser passes permission checks regardless of the folder's bits, so it first
        // drops to another identity. Any other user is already refused.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 3;
        Failure why;
        if (Image(1, 1).save((folder + "/out.bmp").c_str(), &why)) return 1;
        return why.reason == "permission denied" ? 0 : 2;
    });
    EXPECT_EQ(child.exitStatus, 0);
}

// An application's handler that removes the pending temporaries, then stops as the signal
// would have.
extern "C" void removeAndStop(int number) {
    removePendingTemporaries();
    // Restoring the default action before raising again makes the process end by this signal, so
    // its parent sees the signal as the cause.
    signal(number, SIG_DFL);
    raise(number);
}

// Without nameless files the temporary has a name from the start: it is written once, and
// removed on every failure and by removePendingTemporaries, which an application's signal
// handler calls.
TEST(SafeWrite, NamedTemporaryIsWrittenOnceAndRemovedOnFailureAndOnRequest) {
    TempDir dir;
    const std::string path = dir.file("out.bmp");
    ASSERT_TRUE(testing::writeFile(path, "earlier"));

    const auto child = testing::runInChild([&] {
        // Turns off nameless files, so this child takes the named-temporary path.
        platform::allowNamelessFiles(false);
        int calls = 0;
        // calls counts how often the producer runs. It must be exactly one, so the data is never
        // produced a second time.
        const int error = platform::writeFile(path.c_str(), [&](platform::FileSink& sink) {
            ++calls;
            const uint8_t bytes[3] = {1, 2, 3};
            return sink.write(bytes, sizeof bytes);
        });
        if (error != 0 || calls != 1) return 1;
        // A producer that gives up leaves nothing behind.
        const int refused =
            platform::writeFile(path.c_str(), [](platform::FileSink&) { return false; });
        return refused == platform::kProducerFailed ? 0 : 2;
    });
    EXPECT_EQ(child.exitStatus, 0);
    // The three bytes from the first write survive the refused second write.
    EXPECT_EQ(readFile(path), std::string("\x01\x02\x03"));
    EXPECT_EQ(listDirectory(dir.path()), std::vector<std::string>{"out.bmp"});

    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(number);
        const auto stopped =
            testing::stopSavingBySignal(path, number, [&] { signal(number, removeAndStop); });
        EXPECT_EQ(stopped.signal, number);
        EXPECT_EQ(listDirectory(dir.path()), std::vector<std::string>{"out.bmp"});
        EXPECT_EQ(readFile(path), std::string("\x01\x02\x03"));
    }
}

// Pieces of every size, across the stretches the sink hands to the device as the file grows,
// make the file they add up to, with or without a temporary name.
TEST(SafeWrite, LargeFileInPiecesAcrossWriteBackStretchesIsExact) {
    constexpr size_t kStretch = platform::FileSink::kWriteBackStretch;
    // The running total is 1, then kStretch - 1 (one short of a boundary), then kStretch + 2
    // (across it). It ends at 4 x kStretch + 14 + kStretch / 3, so pieces start and end off the
    // boundaries and some pieces span several stretches.
    const size_t pieces[] = {1, kStretch - 2, 3, 2 * kStretch + 5, 7, kStretch, kStretch / 3};
    std::string expected;
    for (const size_t piece : pieces) {
        for (size_t i = 0; i < piece; ++i) {
            // Each byte depends on its offset, so a lost, repeated or shifted piece changes the
            // file. The size / 251 term keeps the pattern from repeating every 256 bytes.
            expected.push_back(
                static_cast<char>((expected.size() * 7 + expected.size() / 251) & 0xff));
        }
    }
    for (const bool nameless : {true, false}) {
        SCOPED_TRACE(nameless ? "nameless" : "named");
        TempDir dir;
        const std::string path = dir.file("out.bin");
        // Run in a child so the nameless-file setting does not carry into the parent's later
        // tests.
        const auto child = testing::runInChild([&] {
            platform::allowNamelessFiles(nameless);
            const auto* bytes = reinterpret_cast<const uint8_t*>(expected.data());
            return platform::writeFile(path.c_str(), [&](platform::FileSink& sink) {
                size_t at = 0;
                for (const size_t piece : pieces) {
                    if (!sink.write(bytes + at, piece)) return false;
                    at += piece;
                }
                return true;
            });
        });
        EXPECT_EQ(child.exitStatus, 0);
        // Compared with EXPECT_TRUE so a failure does not print strings several stretches long.
        EXPECT_TRUE(readFile(path) == expected);
        EXPECT_EQ(listDirectory(dir.path()), std::vector<std::string>{"out.bin"});
    }
}

TEST(SafeWrite, TheLibraryLeavesSignalsToTheApplication) {
    // No handler of the library's own during a write: the application's is called, the
    // write goes on and the application's handler is in place after it.
    static volatile sig_atomic_t received = 0;
    TempDir dir;
    const std::string path = dir.file("out.bmp");
    const auto child = testing::runInChild([&] {
        struct sigaction host {};
        // A lambda without captures converts to the plain function pointer sa_handler needs.
        host.sa_handler = [](int) { received = 1; };
        sigemptyset(&host.sa_mask);
        sigaction(SIGTERM, &host, nullptr);
        bool unchanged = true;
        platform::allowNamelessFiles(false);
        const int error = platform::writeFile(path.c_str(), [&](platform::FileSink& sink) {
            for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
                struct sigaction during {};
                // A null new action only reads the current handler, leaving it in place.
                sigaction(number, nullptr, &during);
                unchanged = unchanged &&
                            during.sa_handler == (number == SIGTERM ? host.sa_handler : SIG_DFL);
            }
            const uint8_t byte = 7;
            // Raised in the middle of writing. The handler runs and the write must still finish
            // with error 0.
            raise(SIGTERM);
            return sink.write(&byte, 1);
        });
        struct sigaction after {};
        sigaction(SIGTERM, nullptr, &after);
        // The child exits 0 only if the write succeeded, every check during it held, the handler
        // ran once and it is still installed.
        return error == 0 && unchanged && received == 1 && after.sa_handler == host.sa_handler ? 0
                                                                                               : 1;
    });
    EXPECT_EQ(child.exitStatus, 0);
    EXPECT_EQ(listDirectory(dir.path()), std::vector<std::string>{"out.bmp"});
    EXPECT_EQ(readFile(path), std::string("\x07"));
}

TEST(SafeRead, StreamsAreReadToTheirEnd) {
    auto image = testing::randomImage(320, 240, 5);
    const std::string bytes = testing::bmpFileOf(*image);
    TempDir dir;
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Loops because write to a pipe may take fewer bytes than asked; 0 or an error ends it.
    std::thread writer([&] {
        const int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        for (size_t at = 0; at < bytes.size();) {
            const ssize_t put = write(fd, bytes.data() + at, bytes.size() - at);
            if (put <= 0) break;
            at += static_cast<size_t>(put);
        }
        close(fd);
    });
    Failure why;
    auto loaded = Image::tryLoad(fifo.c_str(), &why);
    // Joined only after tryLoad returns, so the load has to read while the writer is still
    // sending.
    writer.join();
    ASSERT_TRUE(loaded) << why.reason;
    EXPECT_EQ(testing::bmpFileOf(*loaded), bytes);

    // A stream that does not start as a BMP file is refused at once, whatever follows.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // The write end stays open after these six bytes, so a loader waiting for end of file would
    // block. Refusing at once shows the decision comes from the first bytes.
    ASSERT_EQ(write(ends[1], "GIF89a", 6), 6);
    EXPECT_FALSE(Image::tryLoad(("/proc/self/fd/" + std::to_string(ends[0])).c_str(), &why));
    EXPECT_EQ(why.reason, "not a BMP file");
    close(ends[0]);
    close(ends[1]);
}

}  // namespace
}  // namespace tesselane
