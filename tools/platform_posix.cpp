#include "tools/platform.h"

#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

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

namespace {

// Whether files can be made in the folder of path.
bool folderTakesFiles(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
#if defined(__EMSCRIPTEN__)
    const int flags = 0;  // node's emulation takes no flags
#else
    const int flags = AT_EACCESS;
#endif
    return faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, flags) == 0;
}

}  // namespace

unsigned otherHardLinks(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink < 2) return 0;
    // In a folder where no file can be made the save writes into the file itself, and every
    // link sees the new picture.
    if (!folderTakesFiles(path)) return 0;
    return static_cast<unsigned>(info.st_nlink - 1);
}

bool isRegularFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

int64_t availableMemory() {
#if defined(__linux__)
    if (std::FILE* file = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        long long kibibytes = -1;
        while (std::fgets(line, sizeof line, file) != nullptr) {
            if (std::sscanf(line, "MemAvailable: %lld kB", &kibibytes) == 1) break;
            kibibytes = -1;
        }
        std::fclose(file);
        if (kibibytes > 0 && kibibytes < (int64_t{1} << 50)) return kibibytes * 1024;
    }
#endif
#if defined(_SC_AVPHYS_PAGES) && defined(_SC_PAGESIZE)
    const long pages = sysconf(_SC_AVPHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0 && pages < (int64_t{1} << 50) / pageSize) {
        return static_cast<int64_t>(pages) * pageSize;
    }
#endif
    return 0;
}

bool savedThroughTemporary(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) return false;
    } else if (errno != ENOENT) {
        return false;
    }
    return folderTakesFiles(path);
}

namespace {

extern "C" void removeTemporariesAndStop(int number) {
    tesselane::removePendingTemporaries();
    signal(number, SIG_DFL);
    raise(number);
}

}  // namespace

void returnLargeBlocksToTheSystem() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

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

void failWritesInsteadOfSignals() {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

namespace {

// What the --timeout handler needs, kept where a signal handler may read it: the line it
// writes, and in runEach's parent the children at work with their files' names.
namespace deadline {

char message[512];
size_t messageLength = 0;
// Whether this process is one of runEach's children, which end quietly: the parent names
// their files.
std::atomic<bool> inChild{false};
// Whether standard error is a terminal, where a step or progress line may have to be cleared
// first.
std::atomic<bool> terminal{false};

struct Watched {
    std::atomic<pid_t> pid{0};
    const char* name = nullptr;
    size_t length = 0;
};
constexpr size_t kMostChildren = 1024;  // --jobs at most
Watched children[kMostChildren];

// A child at work on the file name (which outlives it); called with SIGALRM held.
void watch(pid_t pid, const std::string& name) {
    for (Watched& child : children) {
        if (child.pid.load() != 0) continue;
        child.name = name.c_str();
        child.length = name.size();
        child.pid.store(pid);
        return;
    }
}

// The child has been waited for; called with SIGALRM held.
void forget(pid_t pid) {
    for (Watched& child : children) {
        if (child.pid.load() == pid) child.pid.store(0);
    }
}

// In a new child: its siblings are not its own to stop.
void becomeChild() {
    for (Watched& child : children) child.pid.store(0);
    inChild.store(true);
}

// write(2) until every byte is out or it fails.
void writeAll(const char* text, size_t length) {
    while (length > 0) {
        const ssize_t wrote = write(STDERR_FILENO, text, length);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;
        text += wrote;
        length -= static_cast<size_t>(wrote);
    }
}

void writeText(const char* text) { writeAll(text, std::strlen(text)); }

extern "C" void stopAtDeadline(int) {
    tesselane::removePendingTemporaries();
    if (inChild.load()) _exit(kExitFailed);
    for (const Watched& child : children) {
        const pid_t pid = child.pid.load();
        if (pid > 0) kill(pid, SIGALRM);
    }
    if (terminal.load()) writeText("\r\033[K");
    for (const Watched& child : children) {
        const pid_t pid = child.pid.load();
        if (pid <= 0) continue;
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        writeText("tesselane: ");
        writeAll(child.name, child.length);
        writeText(": stopped by --timeout\n");
    }
    writeAll(message, messageLength);
    _exit(kExitFailed);
}

}  // namespace deadline

// Holds SIGALRM back in this thread while it lives, or until release.
class AlarmHeld {
  public:
    AlarmHeld() {
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &alarm, &previous_);
    }
    ~AlarmHeld() { release(); }
    AlarmHeld(const AlarmHeld&) = delete;
    AlarmHeld& operator=(const AlarmHeld&) = delete;

    void release() {
        if (released_) return;
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
        released_ = true;
    }

  private:
    sigset_t previous_;
    bool released_ = false;
};

// Waits for the child pid to end and takes its status: 0, or the errno value of the failure.
// It is no longer watched once waited for, so that the --timeout handler never signals a
// process number that may have been reused; until it ends, the handler may stop it.
int reap(pid_t pid, int& status) {
#if defined(WNOWAIT) && !defined(__EMSCRIPTEN__)
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) return errno;
    }
#endif
    AlarmHeld held;
    pid_t waited = 0;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    const int error = waited < 0 ? errno : 0;
    deadline::forget(pid);
    return error;
}

}  // namespace

bool stopAfter(double seconds, const std::string& message, std::string* why) {
#if defined(__EMSCRIPTEN__)
    (void)seconds;
    (void)message;
    (void)deadline::stopAtDeadline;
    *why = "node cannot interrupt a read or write that waits";
    return false;
#else
    const size_t length = std::min(message.size(), sizeof deadline::message - 1);
    std::memcpy(deadline::message, message.data(), length);
    deadline::message[length] = '\n';
    deadline::messageLength = length + 1;
    deadline::terminal.store(isatty(STDERR_FILENO) == 1);
    struct sigaction handler {};
    handler.sa_handler = deadline::stopAtDeadline;
    sigfillset(&handler.sa_mask);
    if (sigaction(SIGALRM, &handler, nullptr) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    // Whole microseconds, rounded up so that the shortest time still sets the timer.
    const double whole = std::floor(seconds);
    auto micro = static_cast<long>(std::ceil((seconds - whole) * 1e6));
    auto full = static_cast<time_t>(whole);
    if (micro >= 1000000) ++full, micro -= 1000000;
    if (full == 0 && micro == 0) micro = 1;
    itimerval timer{};
    timer.it_value.tv_sec = full;
    timer.it_value.tv_usec = static_cast<suseconds_t>(micro);
    if (setitimer(ITIMER_REAL, &timer, nullptr) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    return true;
#endif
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
        int errors;        // read end of the pipe carrying the child's standard error
        std::string text;  // what it has written there so far
    };
    std::map<pid_t, Child> running;
    // A tool started with SIGCHLD ignored would have its children reaped by the system, and
    // their exit statuses lost.
    signal(SIGCHLD, SIG_DFL);

    const auto showProgress = [&] {
        if (!progress) return;
        std::fprintf(stderr, "\r\033[K[%zu/%zu] %zu failed", finished, total, failed);
        std::fflush(stderr);
    };
    // Clears the progress line so that a message takes its place.
    const auto clearLine = [&] {
        if (progress) std::fputs("\r\033[K", stderr);
    };
    const auto fail = [&](size_t file, const std::string& reason) {
        clearLine();
        report(names[file], reason);
        ++failed, ++finished;
    };
    // Adds what the child's pipe holds now to its text: false once the pipe is at its end
    // (every writer gone) or cannot be read, when it is closed.
    const auto readSome = [](Child& child) {
        char buffer[65536];
        ssize_t got;
        do {
            got = read(child.errors, buffer, sizeof buffer);
        } while (got < 0 && errno == EINTR);
        if (got > 0) {
            child.text.append(buffer, static_cast<size_t>(got));
            return true;
        }
        close(child.errors);
        child.errors = -1;
        return false;
    };
    // The child's pipe has ended: waits for the child, shows what it said above the progress
    // line and counts it.
    const auto finish = [&](pid_t pid) {
        const Child child = std::move(running.at(pid));
        running.erase(pid);
        int status = 0;
        const int lost = reap(pid, status);
        if (!child.text.empty()) {
            clearLine();
            std::fputs(child.text.c_str(), stderr);
        }
        if (lost != 0) {
            fail(child.file, std::string("lost track of its run: ") + std::strerror(lost));
        } else if (WIFSIGNALED(status)) {
            fail(child.file, "stopped by signal " + std::to_string(WTERMSIG(status)));
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != kExitOk) {
            if (!child.text.empty()) {
                ++failed, ++finished;
            } else {
                fail(child.file, "failed with exit status " + std::to_string(WEXITSTATUS(status)));
            }
        } else {
            ++finished;
        }
        showProgress();
    };

    showProgress();
    std::vector<pollfd> waiting;
    std::vector<pid_t> owners;
    while (finished < total) {
        while (running.size() < jobs && next < total) {
            int pipeEnds[2];
            if (pipe(pipeEnds) != 0) {
                fail(next++, std::string("cannot start: ") + std::strerror(errno));
                continue;
            }
            std::fflush(nullptr);
            AlarmHeld held;  // the child is watched before the timer may go off
            const pid_t pid = fork();
            if (pid == 0) {
                deadline::becomeChild();
                for (const auto& [sibling, child] : running) close(child.errors);
                close(pipeEnds[0]);
                dup2(pipeEnds[1], STDERR_FILENO);
                close(pipeEnds[1]);
                held.release();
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
            deadline::watch(pid, names[next]);
            running[pid] = Child{next++, pipeEnds[0], {}};
        }
        if (running.empty()) break;
        waiting.clear();
        owners.clear();
        for (const auto& [pid, child] : running) {
            waiting.push_back(pollfd{child.errors, POLLIN, 0});
            owners.push_back(pid);
        }
        if (poll(waiting.data(), waiting.size(), -1) < 0) {
            if (errno == EINTR) continue;
            // Without poll, the first child's pipe is read to its end; the others wait.
            Child& first = running.begin()->second;
            while (readSome(first)) {
            }
            finish(running.begin()->first);
            continue;
        }
        for (size_t k = 0; k < waiting.size(); ++k) {
            if (waiting[k].revents == 0) continue;
            if (!readSome(running.at(owners[k]))) finish(owners[k]);
        }
    }
    clearLine();
    return failed;
}

}  // namespace tesselane::tool
