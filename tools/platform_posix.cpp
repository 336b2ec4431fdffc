#include "tools/platform.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "tesselane/codecs/codecs.h"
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

namespace {

extern "C" void removeTemporariesAndStop(int number) {
    tesselane::removePendingTemporaries();
    signal(number, SIG_DFL);
    raise(number);
}

}  // namespace

void removeTemporariesOnSignals() {
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        if (sigaction(number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        struct sigaction ours {};
        ours.sa_handler = removeTemporariesAndStop;
        sigemptyset(&ours.sa_mask);
        sigaction(number, &ours, nullptr);
    }
}

bool standardErrorIsTerminal() {
#if defined(__EMSCRIPTEN__)
    // Under node every standard stream reads as a terminal, a pipe included: no progress lines.
    return false;
#else
    return isatty(STDERR_FILENO) == 1;
#endif
}

size_t runEach(const std::vector<std::string>& names, unsigned jobs, bool progress,
               const std::function<int(size_t)>& work) {
    const size_t total = names.size();
    size_t next = 0;
    size_t finished = 0;
    size_t failed = 0;
    struct Child {
        size_t file;
        int errors;  // read end of the pipe carrying the child's standard error
    };
    std::map<pid_t, Child> running;

    const auto showProgress = [&] {
        if (!progress) return;
        std::fprintf(stderr, "\r\033[K[%zu/%zu] %zu failed", finished, total, failed);
        std::fflush(stderr);
    };
    // Clears the progress line so that a message takes its place.
    const auto clearLine = [&] {
        if (progress) std::fputs("\r\033[K", stderr);
    };
    // A child's messages, shown above the progress line; false when it said nothing.
    const auto relay = [&](int errors) {
        std::string text;
        char buffer[4096];
        ssize_t got;
        while ((got = read(errors, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
            if (got > 0) text.append(buffer, static_cast<size_t>(got));
        }
        close(errors);
        if (text.empty()) return false;
        clearLine();
        std::fputs(text.c_str(), stderr);
        return true;
    };
    const auto fail = [&](size_t file, const std::string& reason) {
        clearLine();
        report(names[file], reason);
        ++failed, ++finished;
    };

    showProgress();
    while (finished < total) {
        while (running.size() < jobs && next < total) {
            int pipeEnds[2];
            if (pipe(pipeEnds) != 0) {
                fail(next++, std::string("cannot start: ") + std::strerror(errno));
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
                fail(next++, std::string("cannot start: ") + std::strerror(errno));
                continue;
            }
            running[pid] = Child{next++, pipeEnds[0]};
        }
        if (running.empty()) break;
        int status = 0;
        const pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0) {
            if (errno == EINTR) continue;
            // The children can no longer be waited for: each still counted as running fails.
            const std::string reason =
                std::string("lost track of its run: ") + std::strerror(errno);
            for (const auto& [lost, child] : running) {
                relay(child.errors);
                fail(child.file, reason);
            }
            running.clear();
            continue;
        }
        const auto child = running.find(pid);
        if (child == running.end()) continue;
        const size_t file = child->second.file;
        const bool said = relay(child->second.errors);
        running.erase(child);
        if (WIFSIGNALED(status)) {
            fail(file, "stopped by signal " + std::to_string(WTERMSIG(status)));
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != kExitOk) {
            if (said) {
                ++failed, ++finished;
            } else {
                fail(file, "failed with exit status " + std::to_string(WEXITSTATUS(status)));
            }
        } else {
            ++finished;
        }
        showProgress();
    }
    clearLine();
    return failed;
}

}  // namespace tesselane::tool
