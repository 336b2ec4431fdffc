// What replacing a file keeps and what it refuses: extended attributes and the ACL travel with
// the file, a file the user may not write is refused, one in a folder the user may not write is
// written in place, and the temporaries of killed writers do not outlive the next save.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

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

constexpr uid_t kNobody = 65534;

struct stat statOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info;
}

// Runs body in a child as an ordinary user: nobody when the test runs as the superuser, the
// test's own user otherwise. Exit status 90: the ids could not be dropped.
testing::ChildResult asOrdinaryUser(const std::function<int()>& body) {
    return testing::runInChild([&] {
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
            return 90;
        }
        return body();
    });
}

// Makes path the ordinary user's (asOrdinaryUser's) when the test runs as the superuser.
void giveToOrdinaryUser(const std::string& path) {
    if (geteuid() == 0) {
        ASSERT_EQ(lchown(path.c_str(), kNobody, kNobody), 0) << path;
    }
}

std::vector<std::string> temporariesIn(const std::string& folder) {
    std::vector<std::string> found;
    for (const std::string& name : listDirectory(folder)) {
        if (name.rfind(".tesselane-", 0) == 0) found.push_back(name);
    }
    return found;
}

std::string attribute(const std::string& path, const char* name) {
    char value[256];
    const ssize_t size = getxattr(path.c_str(), name, value, sizeof value);
    return size < 0 ? std::string("(none)") : std::string(value, static_cast<size_t>(size));
}

// The tags of a POSIX ACL's entries, and the id of those that name no one.
enum AclTag : uint32_t { kOwner = 0x01, kUser = 0x02, kGroup = 0x04, kMask = 0x10, kOther = 0x20 };
constexpr uint32_t kAnyone = 0xffffffff;

// A POSIX ACL as system.posix_acl_access and system.posix_acl_default hold it: version 2, then
// each entry's tag, permissions and id, little-endian.
std::string aclValue(const std::vector<std::array<uint32_t, 3>>& entries) {
    std::string value;
    const auto put = [&](uint32_t number, int bytes) {
        for (int i = 0; i < bytes; ++i) value.push_back(static_cast<char>(number >> (8 * i)));
    };
    put(2, 4);
    for (const auto& entry : entries) {
        put(entry[0], 2);
        put(entry[1], 2);
        put(entry[2], 4);
    }
    return value;
}

// Saves image at path, with nameless temporaries or named ones from the start.
bool saveWith(bool nameless, Image& image, const std::string& path, Failure* why) {
    platform::allowNamelessFiles(nameless);
    const bool saved = image.save(path.c_str(), why);
    platform::allowNamelessFiles(true);
    return saved;
}

TEST(SafeReplace, ExtendedAttributesAndTheAclTravelWithTheFile) {
    // user::rw- user:65533:r-- group::--- mask::r-- other::---: the mode shows the mask as the
    // group's bits (0640), yet the owning group may not read.
    const std::string acl = aclValue({{kOwner, 6, kAnyone},
                                      {kUser, 4, 65533},
                                      {kGroup, 0, kAnyone},
                                      {kMask, 4, kAnyone},
                                      {kOther, 0, kAnyone}});
    for (const bool nameless : {true, false}) {
        SCOPED_TRACE(nameless ? "nameless temporary" : "named temporary");
        TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        const std::string path = dir.file("kept.bmp");
        ASSERT_TRUE(testing::writeFile(path, "earlier"));
        if (geteuid() == 0) {
            ASSERT_EQ(chown(path.c_str(), 0, kNobody), 0);
        }
        const bool user = setxattr(path.c_str(), "user.tesselane.note", "kept", 4, 0) == 0 &&
                          setxattr(path.c_str(), "user.tesselane.empty", "", 0, 0) == 0;
        const bool withAcl =
            setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
        if (!user && !withAcl) GTEST_SKIP() << "this file system keeps no extended attributes";
        const mode_t mode = statOf(path).st_mode & 07777;

        Image image(3, 2);
        Failure why;
        ASSERT_TRUE(saveWith(nameless, image, path, &why)) << why.reason;

        EXPECT_EQ(readFile(path), testing::bmpFileOf(image));
        EXPECT_EQ(statOf(path).st_mode & 07777, mode);
        if (user) {
            EXPECT_EQ(attribute(path, "user.tesselane.note"), "kept");
            EXPECT_EQ(attribute(path, "user.tesselane.empty"), "");
        }
        if (withAcl) {
            EXPECT_EQ(attribute(path, "system.posix_acl_access"), acl);
            if (geteuid() == 0) {
                // A member of the owning group still may not read it.
                const auto member = testing::runInChild([&] {
                    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(65532) != 0)
                        return 3;
                    return open(path.c_str(), O_RDONLY) < 0 && errno == EACCES ? 0 : 1;
                });
                EXPECT_EQ(member.exitStatus, 0);
            }
        }
        EXPECT_EQ(listDirectory(dir.path()), std::vector<std::string>{"kept.bmp"});
    }
}

TEST(SafeReplace, AFolderDefaultAclGivesTheReplacementNoMoreReaders) {
    // A file made before its folder had a default ACL naming user 65533: its replacement, new
    // in that folder, would inherit the ACL; it is given the replaced file's attributes, none.
    const std::string inherited = aclValue({{kOwner, 6, kAnyone},
                                            {kUser, 6, 65533},
                                            {kGroup, 4, kAnyone},
                                            {kMask, 6, kAnyone},
                                            {kOther, 0, kAnyone}});
    for (const bool nameless : {true, false}) {
        SCOPED_TRACE(nameless ? "nameless temporary" : "named temporary");
        TempDir dir;
        const std::string path = dir.file("plain.bmp");
        ASSERT_TRUE(testing::writeFile(path, "earlier"));
        ASSERT_EQ(chmod(path.c_str(), 0600), 0);
        if (setxattr(dir.path().c_str(), "system.posix_acl_default", inherited.data(),
                     inherited.size(), 0) != 0) {
            GTEST_SKIP() << "this file system keeps no ACL";
        }
        Image image(2, 2);
        Failure why;
        ASSERT_TRUE(saveWith(nameless, image, path, &why)) << why.reason;
        EXPECT_EQ(attribute(path, "system.posix_acl_access"), "(none)");
        EXPECT_EQ(statOf(path).st_mode & 07777, 0600u);
    }
}

TEST(SafeReplace, PermissionsChooseBetweenReplacingWritingInPlaceAndRefusing) {
    enum Outcome { Replaced, InPlace, Refused };
    const struct {
        mode_t folder, file;
        Outcome outcome;
    } cases[] = {
        {0755, 0644, Replaced},
        {0755, 0444, Refused},  // the user's own read-only file, as ImageMagick refuses it
        {0555, 0444, Refused},
        {0555, 0666, InPlace},  // the folder refuses a temporary, the file may be written
        {0555, 0600, InPlace},
    };
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    Image image(5, 3);
    const std::string written = testing::bmpFileOf(image);
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::oct << c.folder << " " << c.file);
        const std::string folder = dir.file("folder" + std::to_string(number++));
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        const std::string path = folder + "/out.bmp";
        ASSERT_TRUE(testing::writeFile(path, "earlier"));
        ASSERT_EQ(chmod(path.c_str(), c.file), 0);
        giveToOrdinaryUser(folder);
        giveToOrdinaryUser(path);
        ASSERT_EQ(chmod(folder.c_str(), c.folder), 0);
        const ino_t before = statOf(path).st_ino;

        const auto child = asOrdinaryUser([&] {
            Failure why;
            if (image.save(path.c_str(), &why)) return 0;
            std::printf("%s", why.reason.c_str());
            return why.error == EACCES ? 1 : 2;
        });
        EXPECT_EQ(child.exitStatus, c.outcome == Refused ? 1 : 0) << child.out;
        if (c.outcome == Refused) {
            EXPECT_EQ(child.out, "permission denied (read-only file)");
            EXPECT_EQ(readFile(path), "earlier");
        } else {
            EXPECT_EQ(readFile(path), written);
        }
        EXPECT_EQ(statOf(path).st_ino == before, c.outcome != Replaced);
        EXPECT_EQ(statOf(path).st_mode & 07777, c.file);
        EXPECT_EQ(listDirectory(folder), std::vector<std::string>{"out.bmp"});
        ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    }

    // The superuser replaces a read-only file, as cp does; the file stays read-only.
    if (geteuid() == 0) {
        const std::string path = dir.file("locked.bmp");
        ASSERT_TRUE(testing::writeFile(path, "earlier"));
        ASSERT_EQ(chmod(path.c_str(), 0444), 0);
        Failure why;
        ASSERT_TRUE(image.save(path.c_str(), &why)) << why.reason;
        EXPECT_EQ(readFile(path), written);
        EXPECT_EQ(statOf(path).st_mode & 07777, 0444u);
    }
}

// A child that saves picture at path with named temporaries; not waited for.
pid_t startSaving(Image& picture, const std::string& path) {
    const pid_t child = fork();
    if (child == 0) {
        platform::allowNamelessFiles(false);
        _exit(picture.save(path.c_str()) ? 0 : 1);
    }
    return child;
}

// The size of the first temporary in folder, -1 while there is none.
off_t temporarySize(const std::string& folder) {
    for (const std::string& name : temporariesIn(folder)) {
        struct stat info {};
        if (stat((folder + "/" + name).c_str(), &info) == 0) return info.st_size;
    }
    return -1;
}

TEST(SafeReplace, TheNextSaveRemovesTheTemporariesOfKilledWriters) {
    TESSELANE_SKIP_WITHOUT_PROCESSES();
    TempDir dir;
    const std::string path = dir.file("out.bmp");
    ASSERT_TRUE(testing::writeFile(path, "earlier"));
    auto image = testing::randomImage(2400, 1600, 6);  // 11.5 MB
    const std::string complete = testing::bmpFileOf(*image);
    // The writer is killed once its temporary has reached each of these sizes, or at its end.
    size_t killedMidway = 0;
    for (const off_t grown :
         {0L, 1L, 4096L, 65536L, 1L << 20, 3L << 20, 6L << 20, 9L << 20, 11L << 20}) {
        SCOPED_TRACE(grown);
        const pid_t writer = startSaving(*image, path);
        ASSERT_GT(writer, 0);
        int status = 0;
        while (waitpid(writer, &status, WNOHANG) == 0) {
            if (temporarySize(dir.path()) >= grown) {
                kill(writer, SIGKILL);
                ++killedMidway;
                waitpid(writer, &status, 0);
                break;
            }
            usleep(50);
        }
        const std::string now = readFile(path);
        EXPECT_TRUE(now == "earlier" || now == complete) << now.size() << " bytes";
    }
    std::printf("killed %zu of 9 writers with their temporary on disk\n", killedMidway);

    const auto later = testing::runInChild([&] {
        platform::allowNamelessFiles(false);
        return Image(2, 2).save(dir.file("later.bmp").c_str()) ? 0 : 1;
    });
    EXPECT_EQ(later.exitStatus, 0);
    EXPECT_EQ(listDirectory(dir.path()), (std::vector<std::string>{"later.bmp", "out.bmp"}));
}

TEST(SafeReplace, ALiveWritersTemporaryIsLeftAlone) {
    TESSELANE_SKIP_WITHOUT_PROCESSES();
    TempDir dir;
    int ready[2];
    int go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const std::string slow = dir.file("slow.bin");
    const pid_t writer = fork();
    if (writer == 0) {
        // Writes half, says so, and waits to be told to write the rest.
        platform::allowNamelessFiles(false);
        const int error = platform::writeFile(slow.c_str(), [&](platform::FileSink& sink) {
            char signal = 0;
            return sink.write(reinterpret_cast<const uint8_t*>("abc"), 3) &&
                   write(ready[1], "r", 1) == 1 && read(go[0], &signal, 1) == 1 &&
                   sink.write(reinterpret_cast<const uint8_t*>("def"), 3);
        });
        _exit(error == 0 ? 0 : 1);
    }
    ASSERT_GT(writer, 0);
    close(ready[1]);
    close(go[0]);
    char signal = 0;
    ASSERT_EQ(read(ready[0], &signal, 1), 1);
    const std::vector<std::string> pending = temporariesIn(dir.path());
    ASSERT_EQ(pending.size(), 1u);

    // Another process's save into the folder, which removes abandoned temporaries only.
    const auto other = testing::runInChild([&] {
        platform::allowNamelessFiles(false);
        return Image(2, 2).save(dir.file("other.bmp").c_str()) ? 0 : 1;
    });
    EXPECT_EQ(other.exitStatus, 0);
    EXPECT_EQ(temporariesIn(dir.path()), pending);

    ASSERT_EQ(write(go[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(ready[0]);
    close(go[1]);
    EXPECT_EQ(readFile(slow), "abcdef");
    EXPECT_EQ(listDirectory(dir.path()), (std::vector<std::string>{"other.bmp", "slow.bin"}));
}

}  // namespace
}  // namespace tesselane
