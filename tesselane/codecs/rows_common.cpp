// What the readers and writers of rows share (detail/rows.h): the file of a writer, fed a
// piece at a time, and the check of the pixels asked for.

#include "tesselane/codecs/detail/rows.h"

#include <exception>
#include <utility>

namespace tesselane::codec {

// Destroying a writer that was never finished gives the file up: stop(false) ends the thread with
// End::GiveUp, so produce returns false. A writer never started does nothing here.
FeedWriting::~FeedWriting() { abandon(); }

// The writer thread's body. done_ and error_ are set under the lock whether or not writeFile ever
// called produce, so start and run, waiting on changed_, always wake.
void FeedWriting::entry(void* self) {
    auto* writing = static_cast<FeedWriting*>(self);
    const int error =
        platform::writeFile(writing->path_.c_str(),
                            [writing](platform::FileSink& sink) { return writing->produce(sink); });
    const platform::Lock hold(writing->lock_);
    writing->error_ = error;
    writing->done_ = true;
    writing->changed_.notifyAll();
}

// Runs on the writer thread inside writeFile. It sets ready_, then serves jobs one at a time: each
// runs with the lock released and leaves its result, throw flag and the sink's error before job_
// is cleared, which is what run waits for. It returns true only for End::Keep with output flushed.
bool FeedWriting::produce(platform::FileSink& sink) {
    Output output(sink);
    platform::Lock hold(lock_);
    // Set under the lock before ready_, so it is known once start returns.
    seekable_ = sink.seekable();
    ready_ = true;
    changed_.notifyAll();
    for (;;) {
        hold.waitUntil(changed_, [&] { return job_ != nullptr || end_ != End::None; });
        // A job already handed over is served before end_ is looked at, since the loop leaves only
        // with job_ null.
        if (job_ == nullptr) break;
        const Job* job = job_;
        // The lock is not held while the job writes, so stop and other callers can take it
        // meanwhile.
        hold.unlock();
        bool result = false;
        bool threw = false;
        try {
            result = (*job)(sink, output);
        } catch (const std::exception&) {  // bad_alloc: the thread must not end by it
            threw = true;
        }
        hold.lock();
        jobResult_ = result;
        jobThrew_ = threw;
        // Sampled after every job, so run reports a failed write even when the job returned true.
        sinkError_ = sink.error();
        job_ = nullptr;
        changed_.notifyAll();
    }
    const bool keep = end_ == End::Keep;
    hold.unlock();
    return keep && output.flush();
}

// Copies the path, starts the thread and waits until produce is ready or the thread is done. Done
// without ready means writeFile ended before calling produce, as when the file cannot be created:
// the thread is joined and its error reported.
bool FeedWriting::start(const char* path, Failure& failure) {
    try {
        path_ = path;
    } catch (const std::exception&) {  // bad_alloc
        return failMemory(failure);
    }
    if (!thread_.start(&FeedWriting::entry, this)) {
        return failRefused(failure, "writing by rows needs a thread, which cannot be started");
    }
    started_ = true;
    platform::Lock hold(lock_);
    hold.waitUntil(changed_, [&] { return ready_ || done_; });
    if (ready_) return true;
    hold.unlock();
    thread_.join();
    started_ = false;
    return failSystem(&failure, error_, false);
}

// job_ points at the caller's job, which stays alive because run returns only after job_ is
// cleared or the thread is done. Once writing has ended, been stopped or met a sink error, no job
// is taken.
bool FeedWriting::run(const Job& job, Failure& failure) {
    platform::Lock hold(lock_);
    if (!started_ || done_ || end_ != End::None || sinkError_ != 0) {
        if (sinkError_ != 0) return failSystem(&failure, sinkError_, false);
        return failRefused(failure, "the file is no longer being written");
    }
    job_ = &job;
    changed_.notifyAll();
    hold.waitUntil(changed_, [&] { return job_ == nullptr || done_; });
    // Precedence: a sink error, then a throw (reported as memory), then the job's own result.
    if (sinkError_ != 0) return failSystem(&failure, sinkError_, false);
    if (jobThrew_) return failMemory(failure);
    return !done_ && jobResult_;
}

// Does nothing unless started, so a second stop, or one after a failed start, returns at once.
void FeedWriting::stop(bool keep) {
    if (!started_) return;
    {
        const platform::Lock hold(lock_);
        end_ = keep ? End::Keep : End::GiveUp;
        changed_.notifyAll();
    }
    thread_.join();
    started_ = false;
}

// Keeps the file: stop(true) lets produce flush and writeFile end; error_ then maps 0 to success,
// kProducerFailed to a memory failure and any other value to a system failure.
bool FeedWriting::finish(Failure& failure) {
    if (!started_) return failRefused(failure, "the file is no longer being written");
    stop(true);
    if (error_ == 0) return true;
    if (error_ == platform::kProducerFailed) return failMemory(failure);
    return failSystem(&failure, error_, false);
}

void FeedWriting::abandon() { stop(false); }

bool checkRegion(ImageSize size, int64_t y, int64_t count, int64_t x, int64_t width,
                 const void* pixels, Failure& failure) {
    // Written as count > height - y and x > width - width so that no sum overflows: in a 100x50
    // picture, y 40 with count 10 passes (10 > 10 is false) and count 11 fails. pixels may be null
    // only for an empty region.
    if (y < 0 || count < 0 || count > size.height - y || x < 0 || width < 0 ||
        x > size.width - width || (count > 0 && width > 0 && pixels == nullptr)) {
        return failRefused(failure,
                           "%lld rows from row %lld, %lld columns from column %lld, are not all "
                           "in a picture of %lldx%lld",
                           static_cast<long long>(count), static_cast<long long>(y),
                           static_cast<long long>(width), static_cast<long long>(x),
                           static_cast<long long>(size.width), static_cast<long long>(size.height));
    }
    return true;
}

namespace {

bool failOrder(const char* what, int64_t next, Failure& failure) {
    return failRefused(failure, "rows are %s in order, top to bottom: row %lld comes next", what,
                       static_cast<long long>(next));
}

}  // namespace

// Checks run in order: the region, an earlier failure, then the row order. A count of 0 at next_
// succeeds without reading. next_ moves on even when readNext fails, and failed_ then refuses
// every later read.
bool SequentialRowReader::read(int64_t y, int64_t count, Pixel* out, Failure* failure) {
    Failure scratch;
    Failure& reason = failure != nullptr ? *failure : scratch;
    if (!checkRegion(size(), y, count, 0, header_.width, out, reason)) return false;
    if (failed_) return failRefused(reason, "the file failed before");
    if (y != next_) return failOrder("read", next_, reason);
    if (count == 0) return true;
    failed_ = !readNext(count, out, reason);
    next_ += count;
    return !failed_;
}

bool SequentialRowReader::readColumns(int64_t, int64_t, int64_t, int64_t, Pixel*,
                                      Failure* failure) {
    return fail(failure, Failure::Kind::Refused, "this file is read by whole rows, in order");
}

bool SequentialRowWriter::write(const Pixel* rows, int64_t count, Failure* failure) {
    Failure scratch;
    Failure& reason = failure != nullptr ? *failure : scratch;
    // The row is always next_, so writing past the last row fails here: with height 10 and next_
    // 8, 3 rows are refused.
    if (!checkRegion(ImageSize{width_, height_}, next_, count, 0, width_, rows, reason)) {
        return false;
    }
    if (failed_) return failRefused(reason, "the file failed before");
    if (count == 0) return true;
    failed_ = !writeNext(rows, count, reason);
    next_ += count;
    return !failed_;
}

bool SequentialRowWriter::writeAt(int64_t, int64_t, int64_t, int64_t, const Pixel*,
                                  Failure* failure) {
    return fail(failure, Failure::Kind::Refused, "this file is written by whole rows, in order");
}

// Needs every row: with height 10 and 9 rows written it is refused. end runs before file_.finish,
// and the || skips finishing the file when end fails, leaving failed_ set.
bool SequentialRowWriter::finish(Failure* failure) {
    Failure scratch;
    Failure& reason = failure != nullptr ? *failure : scratch;
    if (failed_) return failRefused(reason, "the file failed before");
    if (next_ != height_) {
        return failRefused(reason, "%lld of the picture's %d rows were written",
                           static_cast<long long>(next_), height_);
    }
    failed_ = !end(reason) || !file_.finish(reason);
    return !failed_;
}

}  // namespace tesselane::codec
