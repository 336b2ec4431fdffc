#pragma once

// Names beside a file, for writing it under another name first. Internal.

#include <atomic>
#include <cstdio>
#include <string>

namespace tesselane::platform {

// The folder path lies in: "." for a bare name, "/" for a file at the root.
inline std::string directoryOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    if (slash == 0) return path.substr(0, 1);
    return path.substr(0, slash);
}

// A hidden name in directory, unique within the process of id processId; attempt tells
// retries apart.
inline std::string temporaryName(const std::string& directory, long processId, unsigned attempt) {
    static std::atomic<unsigned> counter{0};
    char name[96];
    std::snprintf(name, sizeof name, "/.tesselane-%ld-%u-%u.tmp", processId, counter.fetch_add(1),
                  attempt);
    return directory + name;
}

}  // namespace tesselane::platform
