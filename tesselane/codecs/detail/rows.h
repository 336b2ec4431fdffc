#pragma once

// What the readers and writers of rows (tesselane/codecs/rows.h) share, and each format's
// makers of them, beside its codec (bmp_read.cpp, png_read.cpp, ...); rows.cpp chooses among
// them. Internal.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "tesselane/codecs/detail/codec.h"
#include "tesselane/codecs/options.h"
#include "tesselane/codecs/rows.h"
#include "tesselane/core/failure.h"
#include "tesselane/core/image.h"
#include "tesselane/support/platform.h"

namespace tesselane::codec {

// A file written by platform::writeFile, with every one of its rules (a temporary renamed
// into place, synced; a stream written in order; nothing left on failure), fed a piece at a
// time: writeFile runs on a thread of its own whose producer runs the caller's jobs, one at a
// time while the caller waits, until the caller ends the file or gives it up. The jobs write
// to the file's sink, or through the buffer over it.
class FeedWriting {
  public:
    using Job = std::function<bool(platform::FileSink& sink, Output& output)>;

    FeedWriting() = default;
    // Gives the file up when it was not ended: no file is left.
    ~FeedWriting();
    FeedWriting(const FeedWriting&) = delete;
    FeedWriting& operator=(const FeedWriting&) = delete;

    // Starts writing path: true once the file is open, else false, filling failure (System
    // with the errno value; Refused when no thread can be started, as in the WebAssembly
    // build).
    bool start(const char* path, Failure& failure);
    // Whether the sink can seek (a regular file, or one written in memory first).
    bool seekable() const { return seekable_; }
    // Runs job on the writer's thread; false when it fails, or the file did before. A job
    // that fails for a reason of its own fills it beside; a sink that failed is told by
    // finish, or by failure here (System).
    bool run(const Job& job, Failure& failure);
    // Hands on what the buffer holds and ends the file: synced and renamed into place. False,
    // filling failure, when it cannot be.
    bool finish(Failure& failure);
    // Gives the file up now: nothing is left of it.
    void abandon();

  private:
    static void entry(void* self);
    bool produce(platform::FileSink& sink);
    void stop(bool keep);

    enum class End { None, Keep, GiveUp };
    platform::Thread thread_;
    platform::Mutex lock_;
    platform::Condition changed_;
    std::string path_;
    const Job* job_ = nullptr;  // the job waiting to run, or running
    bool jobResult_ = false;
    bool jobThrew_ = false;  // the job ended by an exception (memory)
    bool ready_ = false;     // the producer runs
    bool done_ = false;      // writeFile has returned
    bool started_ = false;   // the thread runs, to be joined
    bool seekable_ = false;
    int sinkError_ = 0;
    End end_ = End::None;
    int error_ = 0;  // writeFile's answer
};

// Whether rows y .. y + count - 1, columns x .. x + width - 1, lie in a picture of size, with
// pixels to hold them (unless there are none); false, filling failure (Refused), when not.
bool checkRegion(ImageSize size, int64_t y, int64_t count, int64_t x, int64_t width,
                 const void* pixels, Failure& failure);

// A reader of rows top to bottom (PNG, JPEG): the checks and the order, the header and
// metadata its format's open fills; a format reads the next rows with readNext.
class SequentialRowReader : public RowReader {
  public:
    explicit SequentialRowReader(FileFormat format) : format_(format) {}

    ImageSize size() const override { return ImageSize{header_.width, header_.height}; }
    FileFormat format() const override { return format_; }
    const FileHeader& header() const override { return header_; }
    const Metadata& metadata() const override { return metadata_; }
    bool seekable() const override { return false; }
    bool read(int64_t y, int64_t count, Pixel* out, Failure* failure) override;
    bool readColumns(int64_t y, int64_t count, int64_t x, int64_t width, Pixel* out,
                     Failure* failure) override;

  protected:
    // The next count rows (at least one), rows next() .. into out; a failure ends the reading.
    virtual bool readNext(int64_t count, Pixel* out, Failure& failure) = 0;
    int64_t next() const { return next_; }

    FileHeader header_;
    Metadata metadata_;

  private:
    FileFormat format_;
    int64_t next_ = 0;
    bool failed_ = false;
};

// A writer of rows top to bottom (PNG, JPEG) to its file: the checks and the order; a format
// writes the next rows with writeNext, and what ends the file with end.
class SequentialRowWriter : public RowWriter {
  public:
    explicit SequentialRowWriter(const Image& model) : width_(model.width), height_(model.height) {}

    bool seekable() const override { return false; }
    bool write(const Pixel* rows, int64_t count, Failure* failure) override;
    bool writeAt(int64_t y, int64_t count, int64_t x, int64_t width, const Pixel* pixels,
                 Failure* failure) override;
    bool finish(Failure* failure) override;

  protected:
    // The next count rows (at least one), rows next() ..; a failure ends the writing.
    virtual bool writeNext(const Pixel* rows, int64_t count, Failure& failure) = 0;
    // What follows the last row.
    virtual bool end(Failure& failure) = 0;
    int64_t next() const { return next_; }

    FeedWriting file_;
    int32_t width_;
    int32_t height_;

  private:
    int64_t next_ = 0;
    bool failed_ = false;
};

// made (new (std::nothrow) ...) once its open(arguments..., failure) succeeds; null, filling
// failure, when it could not be made or opened.
template <typename Base, typename Made, typename... Arguments>
std::unique_ptr<Base> opened(Made* made, Failure& failure, Arguments&&... arguments) {
    std::unique_ptr<Made> owned(made);
    if (owned == nullptr) {
        failMemory(failure);
        return nullptr;
    }
    if (!owned->open(std::forward<Arguments>(arguments)..., failure)) return nullptr;
    return owned;
}

// Each format's reader and writer of rows. A reader takes a regular file already open; the
// writers are told the picture by a model Image: its size, bitmap values and metadata, no
// pixels. Null, filling failure, as RowReader::open and RowWriter::create say.
std::unique_ptr<RowReader> openBmpRows(std::unique_ptr<platform::InputFile> file,
                                       const ReadOptions& options, Failure& failure);
std::unique_ptr<RowWriter> createBmpRows(const char* path, const Image& model, Failure& failure);
std::unique_ptr<RowReader> openPngRows(std::unique_ptr<platform::InputFile> file,
                                       const ReadOptions& options, Failure& failure);
std::unique_ptr<RowWriter> createPngRows(const char* path, const Image& model,
                                         const WriteOptions& options, Failure& failure);
std::unique_ptr<RowReader> openJpegRows(std::unique_ptr<platform::InputFile> file,
                                        const ReadOptions& options, Failure& failure);
std::unique_ptr<RowWriter> createJpegRows(const char* path, const Image& model,
                                          const WriteOptions& options, Failure& failure);

std::unique_ptr<RowReader> openTiffRows(std::unique_ptr<platform::InputFile> file,
                                        const ReadOptions& options, Failure& failure);
std::unique_ptr<RowWriter> createTiffRows(const char* path, const Image& model,
                                          const WriteOptions& options, Failure& failure);

}  // namespace tesselane::codec
