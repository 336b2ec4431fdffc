/*
 * Makes a fresh directory under $TMPDIR, or /tmp when that is unset or empty, with mkdtemp, and
 * deletes it with all its contents in the destructor. removeTree walks the tree through
 * listDirectory. The other helpers read and write whole files, test whether a path exists and list
 * a directory's entries in sorted order.
 */
#include "tests/helpers/temp_dir.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tesselane::testing {
namespace {

void removeTree(const std::string& path) {
    struct stat info {};
    // lstat does not follow symbolic links, so a link is unlinked itself and its target is left
    // alone. A path that is already gone is skipped.
    if (lstat(path.c_str(), &info) != 0) return;
    if (S_ISDIR(info.st_mode)) {
        // Restores owner read, write and search permission first, so a directory a test made
        // unreadable can still be listed and emptied. Failures of chmod, rmdir and unlink are
        // ignored.
        chmod(path.c_str(), 0700);
        for (const std::string& name : listDirectory(path)) removeTree(path + "/" + name);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

}  // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tesselane-test-XXXXXX";
    // mkdtemp replaces the XXXXXX in the pattern's own buffer, so pattern then holds the
    // directory's name.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() { removeTree(path_); }

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    if (!in) return std::string();
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The stream's state is false if opening or writing failed.
    return static_cast<bool>(out);
}

bool fileExists(const std::string& path) {
    struct stat info {};
    // stat follows links, so a link whose target is missing counts as not existing.
    return stat(path.c_str(), &info) == 0;
}

std::vector<std::string> listDirectory(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return names;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    // Sorted so the order does not depend on the order readdir returns.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace tesselane::testing
