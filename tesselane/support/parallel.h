#pragma once

// Splitting an operation's work between threads that live only as long as the call: the
// caller takes the first part, a thread started for each other part takes that one, and all
// are joined before the operation returns. Work is always split into whole rows (or columns,
// or tiles) whose results do not depend on where a part starts, so every thread count gives
// the same bytes. Internal; not part of the library's surface.

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "tesselane/core/threads.h"

namespace tesselane::parallel {

// How many parts count items are split into for threads: at most threads.count (at least 1),
// and no part with fewer than minimum items unless there is only one.
int32_t partsFor(Threads threads, int64_t count, int64_t minimum);

// The least number of rows worth a part of their own, for rows of width pixels: a thread
// costs some tens of microseconds to start, so a part should hold tens of thousands of pixels.
int64_t rowsPerPart(int64_t width);

// Makes partsFor ignore its minimum, so that small pictures are split too: for tests, which
// check that results do not depend on where parts begin.
void splitSmallWork(bool split);

// Runs part(context, k) for k = 0..parts - 1 and returns once all have ended: part 0 on the
// calling thread, each other on a thread started for it; a part no thread can be had for runs
// on the caller after its own. The first exception a part throws (by part number) is thrown
// here once every part has ended.
void runParts(int32_t parts, void (*part)(void*, int32_t), void* context);

// work(k) for k = 0..parts - 1, as runParts does.
template <typename Work>
void forParts(int32_t parts, Work&& work) {
    using Callable = std::remove_reference_t<Work>;
    if (parts <= 1) {
        work(0);
        return;
    }
    runParts(
        parts, [](void* callable, int32_t k) { (*static_cast<Callable*>(callable))(k); }, &work);
}

// Splits the items 0..count - 1 into partsFor(threads, count, minimum) runs of consecutive
// items and calls work(begin, end) for each (end exclusive), runs in parallel.
template <typename Work>
void forRanges(Threads threads, int64_t count, int64_t minimum, Work&& work) {
    const int32_t parts = partsFor(threads, count, minimum);
    forParts(parts, [&](int32_t k) { work(count * k / parts, count * (k + 1) / parts); });
}

// For wavefronts, where item i may have to wait for items before it: parts take the items
// 0..count - 1 in increasing order, each the next one not yet taken, and call work(i). An item
// waits only for items taken before it, whose parts are running, so any number of parts ends,
// even when no thread could be started and the caller takes every item. work must not throw:
// the items after one that did would wait for it forever.
template <typename Work>
void forEachInTurn(int32_t parts, int64_t count, Work&& work) {
    std::atomic<int64_t> next{0};
    forParts(parts, [&](int32_t) {
        for (int64_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) work(i);
    });
}

// How far one item of a wavefront has come, for the items that wait on it.
class Progress {
  public:
    // Makes what the item wrote so far visible to a waiter that sees done.
    void publish(int64_t done) { done_.store(done, std::memory_order_release); }
    // Returns once done of at least needed has been published, with the done it saw: a waiter
    // that keeps it need not look again until it needs more.
    int64_t waitFor(int64_t needed) const {
        for (int spins = 0;; ++spins) {
            const int64_t done = done_.load(std::memory_order_acquire);
            if (done >= needed) return done;
            if (spins >= kSpins) pause();
        }
    }

  private:
    static constexpr int kSpins = 256;
    // Lets another thread run (the machine may have fewer cores than threads).
    static void pause();
    std::atomic<int64_t> done_{0};
};

}  // namespace tesselane::parallel
