#pragma once

// Splitting an operation's work between threads that live only as long as the call: the
// caller takes the first part, a thread started for each other part takes that one, and all
// are joined before the operation returns. Work is always split into whole rows (or columns,
// or tiles) whose results do not depend on where a part starts, so every thread count gives
// the same bytes. Internal; not part of the library's surface.

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "tesselane/core/image.h"
#include "tesselane/core/threads.h"
#include "tesselane/support/platform.h"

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

// The rows of a picture an operation is making, for a reader on another thread that takes
// them from the bottom up while the rest are made (the tool's BMP writer, the file being
// bottom-up). The operation calls begin once its result exists, then bandDone for each band of
// rows it has finished, in any order; whoever ran the operation calls finish with the picture
// it returned (all its rows then stand, begun or not) or cancel when it failed. A reader waits
// on a condition variable, taking no processor from the threads that compute. An operation
// that takes such an object computes its result's rows in bands, the bottom one first
// (forBandsFromBottom), each band by one thread: the same bytes in another order.
class RowsInProgress {
  public:
    // The operation's result, with rows of rowsPerBand(image.width) rows from the bottom up.
    void begin(const Image& image);
    // Band band (0: the bottom one) of the picture begun is finished.
    void bandDone(int64_t band);
    // image, the operation's result, is complete.
    void finish(const Image& image);
    // The operation failed: readers waiting or to wait are answered at once.
    void cancel();

    // Waits until the picture is known (begin or finish); null when cancelled.
    const Image* picture();
    // Waits until at least rows rows at the bottom of the picture are finished; returns how
    // many are (at least rows), or -1 when cancelled.
    int64_t waitForBottomRows(int64_t rows);

  private:
    void advance();  // with lock_ held: moves ready_ past the bands done

    platform::Mutex lock_;
    platform::Condition changed_;
    const Image* image_ = nullptr;
    int64_t bandRows_ = 1;
    std::vector<bool> bandsDone_;
    int64_t bandsReady_ = 0;  // bands finished from the bottom, with none missing
    int64_t ready_ = 0;       // rows finished from the bottom, with none missing
    bool cancelled_ = false;
};

// The rows of a band of forBandsFromBottom for rows of width pixels: a band should hold some
// tens of thousands of pixels (a few when splitSmallWork is on).
int64_t rowsPerBand(int64_t width);

// For the operations that take a RowsInProgress (Threads::rows): parts take the bands of
// image's rows, the bottom one first and each the next one not yet taken, call
// work(part, first, end) for its rows (end exclusive) and report it to rows. rows.begin(image)
// is called first.
template <typename Work>
void forBandsFromBottom(int32_t parts, RowsInProgress& rows, const Image& image, Work&& work) {
    rows.begin(image);
    const int64_t height = image.height;
    const int64_t bandRows = rowsPerBand(image.width);
    const int64_t bands = (height + bandRows - 1) / bandRows;
    std::atomic<int64_t> next{0};
    forParts(parts, [&](int32_t part) {
        for (int64_t band = next.fetch_add(1); band < bands; band = next.fetch_add(1)) {
            const int64_t end = height - band * bandRows;
            work(part, end > bandRows ? end - bandRows : 0, end);
            rows.bandDone(band);
        }
    });
}

// work(first, end) over the rows of result, as forRanges splits them (rowsPerPart), or, when
// threads carry a RowsInProgress, in its bands from the bottom up (forBandsFromBottom).
template <typename Work>
void forResultRows(Threads threads, const Image& result, Work&& work) {
    if (threads.rows == nullptr) {
        forRanges(threads, result.height, rowsPerPart(result.width), work);
        return;
    }
    forBandsFromBottom(partsFor(threads, result.height, rowsPerPart(result.width)), *threads.rows,
                       result, [&](int32_t, int64_t first, int64_t end) { work(first, end); });
}

}  // namespace tesselane::parallel
