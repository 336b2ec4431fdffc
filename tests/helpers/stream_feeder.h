#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace tesselane::testing {

// A thread that writes into a pipe or FIFO as another program feeding a reader would: head,
// then tail, once (and then its end) or over and over until the reader closes its end. SIGPIPE
// is blocked on the thread, so the reader's leaving shows as EPIPE and ends it.
class StreamFeeder {
  public:
    // Writes into fd (the writing end of a pipe), and closes it when done.
    StreamFeeder(int fd, std::vector<uint8_t> head, std::vector<uint8_t> tail, bool endless);
    // Opens the FIFO at path for writing first, which waits for a reader.
    StreamFeeder(const std::string& fifo, std::vector<uint8_t> head, std::vector<uint8_t> tail,
                 bool endless);
    // Waits for the thread; a FIFO no reader opened is opened for reading first, which lets
    // the thread go on to its end.
    ~StreamFeeder();
    StreamFeeder(const StreamFeeder&) = delete;
    StreamFeeder& operator=(const StreamFeeder&) = delete;

  private:
    void run(int fd);

    std::string fifo_;
    std::vector<uint8_t> head_;
    std::vector<uint8_t> tail_;
    bool endless_ = false;
    std::thread thread_;
};

// Zeros, as /dev/zero gives them: a tail for StreamFeeder.
inline std::vector<uint8_t> zeros(size_t count = 65536) { return std::vector<uint8_t>(count, 0); }

}  // namespace tesselane::testing
