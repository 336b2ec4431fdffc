#include "tools/platform.h"

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "tesselane/codecs/codecs.h"
#include "tools/command_line.h"

namespace tesselane::tool {

std::string baseName(const std::string& path) {
    size_t start = path.size() >= 2 && path[1] == ':' ? 2 : 0;  // past a drive, as in "C:a.bmp"
    const size_t separator = path.find_last_of("/\\");
    if (separator != std::string::npos && separator >= start) start = separator + 1;
    return path.substr(start);
}

bool makeFolder(const std::string& folder, std::string* why) {
    // Each parent in turn, then the folder. Parents that cannot be made are passed over: a
    // drive ("C:") or a share ("\\server\share") is not made but is there, and a parent that
    // is really missing makes the folder's own attempt fail.
    for (size_t separator = folder.find_first_of("/\\", 1); separator != std::string::npos;
         separator = folder.find_first_of("/\\", separator + 1)) {
        _mkdir(folder.substr(0, separator).c_str());
    }
    if (_mkdir(folder.c_str()) != 0 && errno != EEXIST) {
        *why = std::strerror(errno);
        return false;
    }
    // Unlike _stat, this accepts a trailing separator.
    const DWORD attributes = GetFileAttributesA(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        *why = "not a folder";
        return false;
    }
    return true;
}

unsigned otherHardLinks(const std::string&) { return 0; }

bool isRegularFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

int64_t availableMemory() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return 0;
    const uint64_t bytes = status.ullAvailPhys;
    return bytes < (uint64_t{1} << 62) ? static_cast<int64_t>(bytes) : int64_t{1} << 62;
}

// Windows replaces a file through a temporary unless the name is a device (CON, NUL, ...);
// the early start is kept for plain files and new names.
bool savedThroughTemporary(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND;
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

void returnLargeBlocksToTheSystem() {}

void removeTemporariesOnSignals() {}

void failWritesInsteadOfSignals() {}

namespace {

// The line the --timeout thread writes, and how long it sleeps first.
struct Deadline {
    std::string message;
    DWORD milliseconds = 0;
};

DWORD WINAPI stopAtDeadline(void* context) {
    const Deadline& deadline = *static_cast<const Deadline*>(context);
    Sleep(deadline.milliseconds);
    tesselane::removePendingTemporaries();
    const HANDLE errors = GetStdHandle(STD_ERROR_HANDLE);
    DWORD wrote = 0;
    if (errors != nullptr && errors != INVALID_HANDLE_VALUE) {
        WriteFile(errors, deadline.message.data(), static_cast<DWORD>(deadline.message.size()),
                  &wrote, nullptr);
    }
    // The other threads may be blocked in a read or write that never returns: the process
    // ends at once, its handles closed by the system. The library's Windows saves keep no
    // list of temporaries, so a save caught in the middle leaves its temporary.
    TerminateProcess(GetCurrentProcess(), kExitFailed);
    return 0;
}

}  // namespace

bool stopAfter(double seconds, const std::string& message, std::string* why) {
    // Batch mode runs in this process: the one thread stops it all.
    static Deadline deadline;
    deadline.message = message + "\r\n";
    deadline.milliseconds = static_cast<DWORD>(std::max(1.0, std::ceil(seconds * 1000)));
    const HANDLE thread = CreateThread(nullptr, 0, stopAtDeadline, &deadline, 0, nullptr);
    if (thread == nullptr) {
        *why = "cannot start its timer (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    CloseHandle(thread);
    return true;
}

bool standardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

void setBinaryMode(std::FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

size_t runEach(const std::vector<std::string>& names, unsigned, bool progress,
               const std::function<int(size_t)>& work) {
    // The console may not take escape sequences: the progress line ends with a carriage
    // return, so that a message overwrites it, and is cleared with spaces.
    size_t failed = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        if (progress) std::fprintf(stderr, "[%zu/%zu] %zu failed\r", i, names.size(), failed);
        failed += work(i) != kExitOk;
        if (progress) std::fputs("                                        \r", stderr);
    }
    return failed;
}

}  // namespace tesselane::tool
