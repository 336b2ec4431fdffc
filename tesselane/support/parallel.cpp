/*
 * Runs an operation's parts on threads that are started and joined within one call, and tracks the
 * finished bands of a result's rows for a reader on another thread. runParts gives each part a
 * Slot, runs part 0 on the caller, and rethrows the first part's exception once all parts have
 * ended. RowsInProgress keeps its state under lock_ and wakes waiters through changed_; bandDone
 * needs an earlier begin.
 */
#include "tesselane/support/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <new>

#include "tesselane/support/platform.h"

namespace tesselane::parallel {
namespace {

// More parts than this would only add threads the machine cannot run.
constexpr int32_t kMostParts = 1024;

// A part should hold at least this many pixels.
constexpr int64_t kPixelsPerPart = int64_t{1} << 16;

// Set by splitSmallWork and read relaxed, since it only chooses how the work is split.
std::atomic<bool> splitAlways{false};

struct Job {
    void (*part)(void*, int32_t);
    void* context;
};

// One part and what became of it.
struct Slot {
    const Job* job = nullptr;
    int32_t index = 0;
    std::exception_ptr error;
    platform::Thread thread;
    bool started = false;

    // Catches everything, because an exception leaving this noexcept thread body would end the
    // process; runParts rethrows it after the joins.
    void run() noexcept {
        try {
            job->part(job->context, index);
        } catch (...) {
            error = std::current_exception();
        }
    }
};

}  // namespace

// For example, 8 threads, 1000 rows and minimum 256 give 1000 / 256 = 3 parts; 100 rows give 0,
// which is raised to 1.
int32_t partsFor(Threads threads, int64_t count, int64_t minimum) {
    const int64_t most = std::clamp<int64_t>(threads.count, 1, kMostParts);
    if (splitAlways.load(std::memory_order_relaxed)) minimum = 1;
    return static_cast<int32_t>(
        std::clamp<int64_t>(count / std::max<int64_t>(minimum, 1), 1, most));
}

// Width 1000 gives 65 rows; widths above 65536 give 0, which is raised to 1.
int64_t rowsPerPart(int64_t width) {
    return std::max<int64_t>(1, kPixelsPerPart / std::max<int64_t>(width, 1));
}

void Progress::pause() { platform::yieldThread(); }

int64_t rowsPerBand(int64_t width) {
    if (splitAlways.load(std::memory_order_relaxed)) return 3;
    return 4 * rowsPerPart(width);
}

void RowsInProgress::begin(const Image& image) {
    const platform::Lock hold(lock_);
    image_ = &image;
    bandRows_ = rowsPerBand(image.width);
    // Rounded up: height 10 in bands of 3 rows makes 4 bands, and the top one holds 1 row.
    bandsDone_.assign(static_cast<size_t>((image.height + bandRows_ - 1) / bandRows_), false);
    bandsReady_ = 0;
    ready_ = 0;
    changed_.notifyAll();
}

void RowsInProgress::advance() {
    const int64_t was = ready_;
    // bandsReady_ stops at the first band not done, so ready_ never counts rows above a gap; min
    // trims the short top band (4 x 3 = 12 rows for height 10).
    const auto bands = static_cast<int64_t>(bandsDone_.size());
    while (bandsReady_ < bands && bandsDone_[static_cast<size_t>(bandsReady_)]) ++bandsReady_;
    ready_ = std::min<int64_t>(image_->height, bandsReady_ * bandRows_);
    if (ready_ != was) changed_.notifyAll();
}

void RowsInProgress::bandDone(int64_t band) {
    const platform::Lock hold(lock_);
    bandsDone_[static_cast<size_t>(band)] = true;
    advance();
}

void RowsInProgress::finish(const Image& image) {
    const platform::Lock hold(lock_);
    image_ = &image;
    bandsReady_ = static_cast<int64_t>(bandsDone_.size());
    ready_ = image.height;
    changed_.notifyAll();
}

void RowsInProgress::cancel() {
    const platform::Lock hold(lock_);
    cancelled_ = true;
    changed_.notifyAll();
}

const Image* RowsInProgress::picture() {
    platform::Lock hold(lock_);
    hold.waitUntil(changed_, [&] { return cancelled_ || image_ != nullptr; });
    return cancelled_ ? nullptr : image_;
}

int64_t RowsInProgress::waitForBottomRows(int64_t rows) {
    platform::Lock hold(lock_);
    hold.waitUntil(changed_, [&] { return cancelled_ || (image_ != nullptr && ready_ >= rows); });
    return cancelled_ ? -1 : ready_;
}

void splitSmallWork(bool split) { splitAlways.store(split, std::memory_order_relaxed); }

void runParts(int32_t parts, void (*part)(void*, int32_t), void* context) {
    const Job job{part, context};
    // Allocated with nothrow, so that a failed allocation falls back instead of throwing.
    std::unique_ptr<Slot[]> slots(new (std::nothrow) Slot[static_cast<size_t>(parts)]);
    if (!slots) {
        // No memory even for the bookkeeping: every part on the caller, in order.
        for (int32_t k = 0; k < parts; ++k) part(context, k);
        return;
    }
    for (int32_t k = 0; k < parts; ++k) {
        slots[k].job = &job;
        slots[k].index = k;
    }
    for (int32_t k = 1; k < parts; ++k) {
        // A thread that fails to start leaves started false, and its part then runs on the caller
        // below.
        slots[k].started =
            slots[k].thread.start([](void* slot) { static_cast<Slot*>(slot)->run(); }, &slots[k]);
    }
    slots[0].run();
    for (int32_t k = 1; k < parts; ++k) {
        if (!slots[k].started) slots[k].run();
    }
    for (int32_t k = 1; k < parts; ++k) {
        if (slots[k].started) slots[k].thread.join();
    }
    // Checked only after every join, so no thread still uses slots or job when the exception
    // leaves; going in part order picks the lowest-numbered error.
    for (int32_t k = 0; k < parts; ++k) {
        if (slots[k].error) std::rethrow_exception(slots[k].error);
    }
}

}  // namespace tesselane::parallel
