// Reading and writing by rows (rows.h): the format is told by the file's first bytes, or the
// caller's word, and each format's reader or writer of rows is made beside its codec.

#include "tesselane/codecs/rows.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "tesselane/codecs/codecs.h"
#include "tesselane/codecs/detail/codec.h"
#include "tesselane/codecs/detail/rows.h"
#include "tesselane/support/platform.h"

namespace tesselane {
namespace {

// How many of the file's first bytes sniffFormat is shown; a shorter file gives only what it has.
constexpr size_t kHeadBytes = 64;

// The Refused failure for a format with no reader or writer of rows in this build; reading picks
// both verbs, as in "read it whole". Neither caller uses its result.
bool refuseFormat(FileFormat format, bool reading, Failure& failure) {
    return codec::failRefused(failure, "%s is not %s by rows here: %s it whole",
                              formatTitle(format), reading ? "read" : "written",
                              reading ? "read" : "write");
}

}  // namespace

std::unique_ptr<RowReader> RowReader::open(const char* path, Failure* failure,
                                           const ReadOptions& options) {
    Failure scratch;
    // With no failure given, failures go to scratch and are dropped, so every call below has one
    // to fill.
    Failure& reason = failure != nullptr ? *failure : scratch;
    if (path == nullptr) {
        codec::failRefused(reason, "no file name");
        return nullptr;
    }
    auto file = std::make_unique<platform::InputFile>();
    const int error = file->open(path);
    if (error != 0) {
        failSystem(&reason, error, true);
        return nullptr;
    }
    // Readers of rows take bytes at offsets (readAt), which a pipe or device cannot give, so only
    // a regular file goes on.
    if (!file->isRegular()) {
        codec::failRefused(reason, "a stream is read whole, not by rows");
        return nullptr;
    }
    uint8_t head[kHeadBytes];
    // At most 64 bytes, fewer for a short file: a 10-byte file reads 10, an empty one 0.
    const size_t headLength = static_cast<size_t>(std::min<uint64_t>(file->size(), sizeof head));
    const int read = file->readAt(0, head, headLength);
    if (read > 0) {
        failSystem(&reason, read, true);
        return nullptr;
    }
    // Only a read that returned 0 lets sniffFormat see the bytes; otherwise it is given a length
    // of 0.
    const std::optional<FileFormat> format = sniffFormat(head, read == 0 ? headLength : 0);
    if (!format) {
        // An unknown format is told apart by size: 0 bytes is an empty file, anything else not a
        // picture.
        codec::failContent(reason, file->size() == 0 ? "empty file" : "not a picture file");
        return nullptr;
    }
    // Each codec's opener takes ownership of the open file; a format whose codec is not built
    // breaks out of the switch to the refusal below instead of returning.
    switch (*format) {
        case FileFormat::Bmp:
            return codec::openBmpRows(std::move(file), options, reason);
        case FileFormat::Png:
#if defined(TESSELANE_CODEC_PNG)
            return codec::openPngRows(std::move(file), options, reason);
#else
            break;
#endif
        case FileFormat::Jpeg:
#if defined(TESSELANE_CODEC_JPEG)
            return codec::openJpegRows(std::move(file), options, reason);
#else
            break;
#endif
        case FileFormat::Tiff:
#if defined(TESSELANE_CODEC_TIFF)
            return codec::openTiffRows(std::move(file), options, reason);
#else
            break;
#endif
        case FileFormat::WebP:
        case FileFormat::Gif:
        case FileFormat::Heif:
        case FileFormat::Avif:
            break;
    }
    // Reached only by a break: formats read only whole, and those whose codec this build lacks.
    refuseFormat(*format, true, reason);
    return nullptr;
}

std::unique_ptr<RowWriter> RowWriter::create(const char* path, FileFormat format, ImageSize size,
                                             const FileHeader& bitmap, const Metadata& metadata,
                                             const WriteOptions& options, Failure* failure) {
    Failure scratch;
    Failure& reason = failure != nullptr ? *failure : scratch;
    if (path == nullptr) {
        codec::failRefused(reason, "no file name");
        return nullptr;
    }
    // Image's width and height are int32_t, so sizes are checked before the casts below; a 0x100
    // size, or one 3000000000 wide, is refused here.
    if (size.width < 1 || size.height < 1 || size.width > INT32_MAX || size.height > INT32_MAX) {
        codec::failRefused(reason, "no picture is %lldx%lld", static_cast<long long>(size.width),
                           static_cast<long long>(size.height));
        return nullptr;
    }
    // canWrite is asked first, so a format without a codec is refused whatever its size.
    if (!canWrite(format)) {
        codec::failRefused(reason, "%s output needs a codec this build lacks", formatTitle(format));
        return nullptr;
    }
    // formatCanHold fills reason itself when the size is too large for the format.
    if (!formatCanHold(format, size, &reason)) return nullptr;
    static_cast<void>(options);  // for the formats a build may lack
    // What the encoders are told of the picture: its size, bitmap values and metadata; no
    // pixels, which come by rows.
    Image model(1, 1);
    // The constructor's 1x1 buffer is dropped and the size set by hand, so the model carries the
    // full size, bitmap and metadata with no pixel memory; pixelCount 0 matches the empty buffer.
    model.pixels.reset();
    model.width = static_cast<int32_t>(size.width);
    model.height = static_cast<int32_t>(size.height);
    model.pixelCount = 0;
    model.bitmap = bitmap;
    model.metadata = metadata;
    // BMP is created without options; the other codecs are given them.
    switch (format) {
        case FileFormat::Bmp:
            return codec::createBmpRows(path, model, reason);
        case FileFormat::Png:
#if defined(TESSELANE_CODEC_PNG)
            return codec::createPngRows(path, model, options, reason);
#else
            break;
#endif
        case FileFormat::Jpeg:
#if defined(TESSELANE_CODEC_JPEG)
            return codec::createJpegRows(path, model, options, reason);
#else
            break;
#endif
        case FileFormat::Tiff:
#if defined(TESSELANE_CODEC_TIFF)
            return codec::createTiffRows(path, model, options, reason);
#else
            break;
#endif
        case FileFormat::WebP:
        case FileFormat::Gif:
        case FileFormat::Heif:
        case FileFormat::Avif:
            break;
    }
    // Reached only by a break, as in open.
    refuseFormat(format, false, reason);
    return nullptr;
}

}  // namespace tesselane
