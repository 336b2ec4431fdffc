#include "tools/platform.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "tools/run.h"

namespace tesselane::tool {

std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool makeFolder(const std::string& folder, std::string* why) {
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (!part.empty() && mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            *why = std::strerror(errno);
            return false;
        }
        if (slash == std::string::npos) break;
    }
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        *why = "not a folder";
        return false;
    }
    return true;
}

void setBinaryMode(std::FILE*) {}

unsigned otherHardLinks(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink < 2) return 0;
    return static_cast<unsigned>(info.st_nlink - 1);
}

size_t runEach(const std::vector<std::string>& names, unsigned jobs,
               const std::function<int(size_t)>& work) {
    const bool terminal = isatty(STDERR_FILENO) == 1;
    const size_t total = names.size();
    size_t next = 0;
    size_t finished = 0;
    size_t failed = 0;
    struct Child {
        size_t file;
        int errors;  // read end of the pipe carrying the child's standard error
    };
    std::map<pid_t, Child> running;

    const auto progress = [&] {
        if (!terminal) return;
        std::fprintf(stderr, "\r\033[K[%zu/%zu] %zu failed", finished, total, failed);
        std::fflush(stderr);
    };
    // A child's messages, shown above the progress line.
    const auto relay = [&](int errors) {
        std::string text;
        char buffer[4096];
        ssize_t got;
        while ((got = read(errors, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
            if (got > 0) text.append(buffer, static_cast<size_t>(got));
        }
        close(errors);
        if (text.empty()) return;
        if (terminal) std::fputs("\r\033[K", stderr);
        std::fputs(text.c_str(), stderr);
    };

    progress();
    while (finished < total) {
        while (running.size() < jobs && next < total) {
            int pipeEnds[2];
            if (pipe(pipeEnds) != 0) {
                report(names[next], std::string("cannot start: ") + std::strerror(errno));
                ++failed, ++finished, ++next;
                continue;
            }
            std::fflush(nullptr);
            const pid_t pid = fork();
            if (pid == 0) {
                close(pipeEnds[0]);
                dup2(pipeEnds[1], STDERR_FILENO);
                close(pipeEnds[1]);
                const int code = work(next);
                std::fflush(nullptr);
                _exit(code);
            }
            close(pipeEnds[1]);
            if (pid < 0) {
                close(pipeEnds[0]);
                report(names[next], std::string("cannot start: ") + std::strerror(errno));
                ++failed, ++finished, ++next;
                continue;
            }
            running[pid] = Child{next++, pipeEnds[0]};
        }
        if (running.empty()) break;
        int status = 0;
        const pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0) {
            if (errno == EINTR) continue;
            break;
        }
        const auto child = running.find(pid);
        if (child == running.end()) continue;
        relay(child->second.errors);
        if (WIFSIGNALED(status)) {
            if (terminal) std::fputs("\r\033[K", stderr);
            report(names[child->second.file],
                   "stopped by signal " + std::to_string(WTERMSIG(status)));
        }
        failed += !(WIFEXITED(status) && WEXITSTATUS(status) == kExitOk);
        ++finished;
        running.erase(child);
        progress();
    }
    if (terminal) std::fputs("\r\033[K", stderr);
    return failed;
}

}  // namespace tesselane::tool
