/*
 * Feeds bytes into a pipe or FIFO from a thread started by the constructor. run blocks SIGPIPE on
 * that thread, writes head once, then writes tail once, or again and again while endless and the
 * writes succeed, and then closes the descriptor. In the FIFO constructor, the thread first blocks
 * in open until some reader opens the FIFO. The destructor opens and at once closes a reader of
 * its own so that open returns, and then joins the thread.
 */
#include "tests/helpers/stream_feeder.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tesselane::testing {
namespace {

// Writes all of bytes: false once a write fails (EPIPE when the reader has gone).
bool writeAll(int fd, const std::vector<uint8_t>& bytes) {
    for (size_t at = 0; at < bytes.size();) {
        const ssize_t put = write(fd, bytes.data() + at, bytes.size() - at);
        // A write interrupted by a signal is tried again from the same offset.
        if (put < 0 && errno == EINTR) continue;
        // A write error other than EINTR, or a write of zero bytes, ends the feeding.
        if (put <= 0) return false;
        at += static_cast<size_t>(put);
    }
    return true;
}

}  // namespace

StreamFeeder::StreamFeeder(int fd, std::vector<uint8_t> head, std::vector<uint8_t> tail,
                           bool endless)
    : head_(std::move(head)), tail_(std::move(tail)), endless_(endless) {
    thread_ = std::thread([this, fd] { run(fd); });
}

StreamFeeder::StreamFeeder(const std::string& fifo, std::vector<uint8_t> head,
                           std::vector<uint8_t> tail, bool endless)
    : fifo_(fifo), head_(std::move(head)), tail_(std::move(tail)), endless_(endless) {
    thread_ = std::thread([this] {
        int fd = -1;
        do {
            fd = open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) run(fd);
    });
}

StreamFeeder::~StreamFeeder() {
    if (!fifo_.empty()) {
        // A reader of our own, at once gone again: the thread's open returns, its writes fail.
        const int fd = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) close(fd);
    }
    thread_.join();
}

void StreamFeeder::run(int fd) {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    // The mask applies to this thread only, so writing to a pipe with no reader fails with EPIPE
    // instead of ending the whole test process.
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    if (writeAll(fd, head_)) {
        // The loop stops after one tail when endless is false, or at the first failed write.
        while (writeAll(fd, tail_) && endless_) {
        }
    }
    close(fd);
}

}  // namespace tesselane::testing
