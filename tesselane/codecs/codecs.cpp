/*
 * Reads and writes pictures by handing each format to its codec, picking the format from the
 * bytes' signature and checking it against the codecs this build compiled in. A regular file has
 * its head sniffed by decodeFile, which then either feeds BMP, PNG and JPEG to their decoders
 * piece by piece or loads the other formats whole and passes them to decodeMemory. A stream is
 * gathered by decodeStream until its signature is known, then decoded from memory the same way.
 * Each read fills a DecodedPicture that finish turns into an Image. Writing checks writes(), sends
 * BMP to its own writer and every other format through produce into a platform sink, either a file
 * or a byte vector.
 */
#include "tesselane/codecs/codecs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <string>
#include <utility>

#include "tesselane/codecs/bmp.h"
#include "tesselane/codecs/detail/codec.h"

// The optional codecs this build has: CMake defines TESSELANE_CODEC_PNG, _JPEG, _WEBP, _GIF,
// _TIFF and _HEIF for the ones it builds. This file is the only place that asks.

namespace tesselane {
namespace {

using codec::Input;

// What tells every format: "RIFF", a length, "WEBP"; an ISO media file's "ftyp" and its major
// brand. A stream is known by these; a regular file's head is read further, for the compatible
// brands of its "ftyp" too.
constexpr size_t kSignatureBytes = 12;
// Size of the head buffer in decodeFile; a file shorter than this is sniffed from as many bytes as
// it has.
constexpr size_t kHeadBytes = 64;

// This order is the order of the lists builtNames and builtFormats return.
constexpr FileFormat kAllFormats[] = {FileFormat::Bmp,  FileFormat::Png, FileFormat::Jpeg,
                                      FileFormat::WebP, FileFormat::Gif, FileFormat::Tiff,
                                      FileFormat::Heif, FileFormat::Avif};

// Whether this build reads format: BMP unconditionally, the others by the compile-time codec
// macros, HEIF and AVIF also by what libheif reports at run time.
bool built(FileFormat format) {
    switch (format) {
        case FileFormat::Bmp:
            return true;
        case FileFormat::Png:
#if defined(TESSELANE_CODEC_PNG)
            return true;
#else
            return false;
#endif
        case FileFormat::Jpeg:
#if defined(TESSELANE_CODEC_JPEG)
            return true;
#else
            return false;
#endif
        case FileFormat::WebP:
#if defined(TESSELANE_CODEC_WEBP)
            return true;
#else
            return false;
#endif
        case FileFormat::Gif:
#if defined(TESSELANE_CODEC_GIF)
            return true;
#else
            return false;
#endif
        case FileFormat::Tiff:
#if defined(TESSELANE_CODEC_TIFF)
            return true;
#else
            return false;
#endif
        case FileFormat::Heif:
        case FileFormat::Avif:
#if defined(TESSELANE_CODEC_HEIF)
            // libheif's decoders are plug-ins: whether one for the format is there.
            return codec::heifCanDecode(format);
#else
            return false;
#endif
    }
    // Reached only for a value that none of the cases above names.
    return false;
}

// Whether this build writes format: GIF is read only, HEIF and AVIF need libheif's encoder.
bool writes(FileFormat format) {
    // GIF is refused before anything else is asked, whatever the build has.
    switch (format) {
        case FileFormat::Gif:
            return false;
        case FileFormat::Heif:
        case FileFormat::Avif:
#if defined(TESSELANE_CODEC_HEIF)
            return codec::heifCanEncode(format);
#else
            return false;
#endif
        case FileFormat::Bmp:
        case FileFormat::Png:
        case FileFormat::Jpeg:
        case FileFormat::WebP:
        case FileFormat::Tiff:
            break;
    }
    // The formats that break out of the switch are written exactly when they are read, so one
    // codec macro gives both directions.
    return built(format);
}

// The formats read whole from memory (their libraries take nothing else).
bool readWhole(FileFormat format) {
    switch (format) {
        case FileFormat::WebP:
        case FileFormat::Gif:
        case FileFormat::Tiff:
        case FileFormat::Heif:
        case FileFormat::Avif:
            return true;
        case FileFormat::Bmp:
        case FileFormat::Png:
        case FileFormat::Jpeg:
            break;
    }
    return false;
}

// "bmp, png, jpeg, webp": the names of the formats this build reads, or writes.
std::string builtNames(bool reading) {
    std::string names;
    for (const FileFormat format : kAllFormats) {
        if (!(reading ? built(format) : writes(format))) continue;
        if (!names.empty()) names += ", ";
        names += formatName(format);
    }
    return names;
}

// "GIF input needs a codec this build lacks; it reads bmp, png, jpeg, webp": a file whose
// format the bytes show but this build cannot read, or a format it cannot write.
bool failLacking(FileFormat format, bool reading, Failure& failure) {
    return codec::failRefused(failure, "%s %s needs a codec this build lacks; it %s %s",
                              formatTitle(format), reading ? "input" : "output",
                              reading ? "reads" : "writes", builtNames(reading).c_str());
}

// A size of 0 is told apart so an empty file or an empty stream gets its own message.
bool failUnknown(uint64_t size, Failure& failure) {
    return codec::failContent(failure, size == 0 ? "empty file" : "not a picture file");
}

// The test readStream applies to the bytes gathered so far, to tell whether they already show a
// format.
bool known(const uint8_t* data, size_t size) { return sniffFormat(data, size).has_value(); }

// The decoders of the built codecs, for a file in memory.
bool decodeMemory(const uint8_t* data, size_t size, const ReadOptions& options,
                  DecodedPicture& picture, Failure& failure) {
    const std::optional<FileFormat> format = sniffFormat(data, size);
    // An unrecognised signature is a Content failure; a recognised format this build lacks is a
    // Refused one (next line).
    if (!format) return failUnknown(size, failure);
    if (!built(*format)) return failLacking(*format, true, failure);
    switch (*format) {
        case FileFormat::Bmp:
            return codec::decodeBmpMemory(data, size, options, picture, failure);
        case FileFormat::Png: {
#if defined(TESSELANE_CODEC_PNG)
            // PNG and JPEG decoders take an Input, so the same decoder serves memory here and a
            // file in decodeFile.
            Input input(data, size);
            return codec::decodePng(input, options, picture, failure);
#else
            break;
#endif
        }
        case FileFormat::Jpeg: {
#if defined(TESSELANE_CODEC_JPEG)
            Input input(data, size);
            return codec::decodeJpeg(input, options, picture, failure);
#else
            break;
#endif
        }
        case FileFormat::WebP:
#if defined(TESSELANE_CODEC_WEBP)
            return codec::decodeWebp(data, size, options, picture, failure);
#else
            break;
#endif
        case FileFormat::Gif:
#if defined(TESSELANE_CODEC_GIF)
            return codec::decodeGif(data, size, options, picture, failure);
#else
            break;
#endif
        case FileFormat::Tiff:
#if defined(TESSELANE_CODEC_TIFF)
            return codec::decodeTiff(data, size, options, picture, failure);
#else
            break;
#endif
        case FileFormat::Heif:
        case FileFormat::Avif:
#if defined(TESSELANE_CODEC_HEIF)
            return codec::decodeHeif(data, size, options, picture, failure);
#else
            break;
#endif
    }
    // The fall-back for a case that breaks out of the switch, giving the same lacking-codec
    // message as the check above.
    return failLacking(*format, true, failure);
}

// A regular file: BMP, PNG and JPEG a piece at a time, the others whole.
bool decodeFile(platform::InputFile& file, const ReadOptions& options, DecodedPicture& picture,
                Failure& failure) {
    uint8_t head[kHeadBytes];
    // headLength is the smaller of the file's size and 64, so a 10-byte file reads 10 bytes.
    const size_t headLength = static_cast<size_t>(std::min<uint64_t>(file.size(), sizeof head));
    const int error = file.readAt(0, head, headLength);
    // A positive result from readAt is an errno value and is reported as a System failure.
    if (error > 0) return failSystem(&failure, error, true);
    // Only a read that returned exactly 0 lets the head's bytes be sniffed; any other non-positive
    // result sniffs zero bytes.
    const std::optional<FileFormat> format = sniffFormat(head, error == 0 ? headLength : 0);
    if (!format) return failUnknown(file.size(), failure);
    if (!built(*format)) return failLacking(*format, true, failure);
    Input input(file);
    if (readWhole(*format)) {
        uint64_t length = file.size();
        // A WebP file is as long as its header says, whatever follows it.
        if (*format == FileFormat::WebP) length = std::min(length, codec::webpFileBytes(head));
        // On a build whose size_t is 32 bits, a 5 GB TIFF stops here as out of memory instead of
        // being truncated by the cast.
        if (length > SIZE_MAX) return codec::failMemory(failure);
        const auto size = static_cast<size_t>(length);
        // nothrow new lets a failed allocation become an OutOfMemory failure instead of an
        // exception.
        std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size]);
        if (!bytes) return codec::failMemory(failure);
        // Fewer bytes than length with no system error is reported as a truncated file of the
        // sniffed format.
        if (!input.read(bytes.get(), size)) {
            return input.error() != 0
                       ? failSystem(&failure, input.error(), true)
                       : codec::failContent(failure, "truncated %s", formatTitle(*format));
        }
        // decodeMemory sniffs the buffer anew and applies the built checks again before
        // dispatching.
        return decodeMemory(bytes.get(), size, options, picture, failure);
    }
    switch (*format) {
        case FileFormat::Bmp:
            return codec::decodeBmpFile(file, options, picture, failure);
        case FileFormat::Png:
#if defined(TESSELANE_CODEC_PNG)
            return codec::decodePng(input, options, picture, failure);
#else
            break;
#endif
        case FileFormat::Jpeg:
#if defined(TESSELANE_CODEC_JPEG)
            return codec::decodeJpeg(input, options, picture, failure);
#else
            break;
#endif
        case FileFormat::WebP:
        case FileFormat::Gif:
        case FileFormat::Tiff:
        case FileFormat::Heif:
        case FileFormat::Avif:
            // These formats have already returned in the readWhole branch; they are listed so the
            // switch names every enumerator.
            break;  // read whole above
    }
    return failLacking(*format, true, failure);
}

// A stream: read to the end of the picture file it starts with, once its first bytes show a
// format this build reads; a stream of anything else (/dev/zero, /dev/urandom) is refused at
// once.
bool decodeStream(platform::InputFile& file, const ReadOptions& options, DecodedPicture& picture,
                  Failure& failure) {
    std::vector<uint8_t> bytes;
    const int read = codec::readStream(file, kSignatureBytes, known, options, bytes);
    // On an unknown stream, bytes holds what was gathered, so a stream that ends at once is
    // reported as an empty file.
    if (read == codec::kUnknownStream) return failUnknown(bytes.size(), failure);
    if (read == codec::kStreamTooLong) return codec::failStreamTooLong(failure, options.maxPixels);
    // Any other nonzero result from readStream is taken as an errno value.
    if (read != 0) return failSystem(&failure, read, true);
    return decodeMemory(bytes.data(), bytes.size(), options, picture, failure);
}

// Only a successful decode reaches Image::fromPicture, which gets the caller's own failure
// pointer, not the scratch one.
std::unique_ptr<Image> finish(bool decoded, DecodedPicture& picture, Failure* failure) {
    if (!decoded) return nullptr;
    return Image::fromPicture(std::move(picture), failure);
}

// encoded stays false for GIF and for a case whose codec macro is not defined; callers check
// writes() before calling this.
bool produce(const Image& image, FileFormat format, const WriteOptions& options,
             platform::FileSink& sink, Failure& failure) {
    codec::Output output(sink);
    bool encoded = false;
    switch (format) {
        case FileFormat::Bmp:
            encoded = codec::encodeBmp(image, options, output, failure);
            break;
        case FileFormat::Png:
#if defined(TESSELANE_CODEC_PNG)
            encoded = codec::encodePng(image, options, output, failure);
#endif
            break;
        case FileFormat::Jpeg:
#if defined(TESSELANE_CODEC_JPEG)
            encoded = codec::encodeJpeg(image, options, output, failure);
#endif
            break;
        case FileFormat::WebP:
#if defined(TESSELANE_CODEC_WEBP)
            encoded = codec::encodeWebp(image, options, output, failure);
#endif
            break;
        case FileFormat::Tiff:
#if defined(TESSELANE_CODEC_TIFF)
            encoded = codec::encodeTiff(image, options, output, failure);
#endif
            break;
        case FileFormat::Heif:
        case FileFormat::Avif:
#if defined(TESSELANE_CODEC_HEIF)
            encoded = codec::encodeHeif(image, format, options, output, failure);
#endif
            break;
        case FileFormat::Gif:
            break;
    }
    // flush runs only after the encoder succeeded, because && stops at a false encoded.
    return encoded && output.flush();
}

}  // namespace

bool canRead(FileFormat format) { return built(format); }

bool canWrite(FileFormat format) { return writes(format); }

// A format is listed when it is read or written, so GIF appears in a GIF build although it is
// never written.
std::vector<FileFormat> builtFormats() {
    std::vector<FileFormat> formats;
    for (const FileFormat format : kAllFormats) {
        if (built(format) || writes(format)) formats.push_back(format);
    }
    return formats;
}

std::unique_ptr<Image> readPicture(const char* path, Failure* failure, const ReadOptions& options) {
    Failure scratch;
    // reason is the caller's Failure or a local scratch one, so the helpers below always have one
    // to fill.
    Failure& reason = failure != nullptr ? *failure : scratch;
    if (path == nullptr) {
        fail(failure, Failure::Kind::Refused, "no file name");
        return nullptr;
    }
    DecodedPicture picture;
    platform::InputFile file;
    const int error = file.open(path);
    if (error != 0) {
        failSystem(&reason, error, true);
        return nullptr;
    }
    // A regular file is sniffed and read at offsets; anything else (a FIFO, a device) goes through
    // decodeStream, which only reads forward.
    const bool decoded = file.isRegular() ? decodeFile(file, options, picture, reason)
                                          : decodeStream(file, options, picture, reason);
    return finish(decoded, picture, failure);
}

std::unique_ptr<Image> readStandardInput(Failure* failure, const ReadOptions& options) {
    Failure scratch;
    Failure& reason = failure != nullptr ? *failure : scratch;
    DecodedPicture picture;
    platform::InputFile file;
    const int error = file.openStandardInput();
    if (error != 0) {
        failSystem(&reason, error, true);
        return nullptr;
    }
    // Standard input is always taken as a stream, even when it is redirected from a regular file.
    return finish(decodeStream(file, options, picture, reason), picture, failure);
}

std::unique_ptr<Image> decodePicture(const uint8_t* data, size_t size, Failure* failure,
                                     const ReadOptions& options) {
    Failure scratch;
    DecodedPicture picture;
    // A null data pointer is decoded as zero bytes, whatever size says.
    const bool decoded = decodeMemory(data, data != nullptr ? size : 0, options, picture,
                                      failure != nullptr ? *failure : scratch);
    return finish(decoded, picture, failure);
}

std::optional<ImageSize> peekPictureSize(const char* path) {
    // A stream (a FIFO, standard input) is not read ahead: what is read is gone.
    platform::InputFile file;
    // The short-circuit opens nothing for a null path; a non-regular file is refused because
    // reading its head would consume it.
    if (path == nullptr || file.open(path) != 0 || !file.isRegular()) return std::nullopt;
    uint8_t head[codec::kBmpHeadersBytes];
    const size_t length = static_cast<size_t>(std::min<uint64_t>(file.size(), sizeof head));
    ImageSize size{0, 0};
    // Only a BMP header gives a size here; a read error or any other format gives nothing.
    if (file.readAt(0, head, length) != 0 || !codec::bmpHeaderSize(head, length, size)) {
        return std::nullopt;
    }
    return size;
}

bool formatCanHold(FileFormat format, ImageSize size, Failure* failure) {
    const auto refuse = [&](const char* limit) {
        // A message longer than 159 characters is cut short by snprintf.
        char reason[160];
        std::snprintf(reason, sizeof reason, "a %lldx%lld picture is too large for %s",
                      static_cast<long long>(size.width), static_cast<long long>(size.height),
                      limit);
        return fail(failure, Failure::Kind::Refused, reason);
    };
    switch (format) {
        case FileFormat::Bmp: {
            // BMP rows are 3 bytes a pixel padded to a multiple of 4: width 5 gives (15 + 3) / 4 *
            // 4 = 16 bytes.
            const uint64_t row = (3 * static_cast<uint64_t>(size.width) + 3) / 4 * 4;
            if (size.width > INT32_MAX || size.height > INT32_MAX ||
                row * static_cast<uint64_t>(size.height) > UINT32_MAX - 54) {
                return refuse("a BMP file, whose sizes stop at 4 GiB");
            }
            return true;
        }
        case FileFormat::Jpeg:
            if (size.width > 65500 || size.height > 65500) {
                return refuse("a JPEG file, which stops at 65500 pixels a side");
            }
            return true;
        case FileFormat::WebP:
            if (size.width > 16383 || size.height > 16383) {
                return refuse("a WebP file, which stops at 16383 pixels a side");
            }
            return true;
        case FileFormat::Gif:
            if (size.width > 65535 || size.height > 65535) {
                return refuse("a GIF file, which stops at 65535 pixels a side");
            }
            return true;
        case FileFormat::Tiff:
            // Classic TIFF: offsets of 32 bits.
            if (size.width > UINT32_MAX / 4 ||
                4 * static_cast<uint64_t>(size.width) * static_cast<uint64_t>(size.height) >
                    UINT32_MAX - (uint64_t{1} << 20)) {
                return refuse("a TIFF file, whose sizes stop at 4 GiB");
            }
            return true;
        case FileFormat::Heif:
        case FileFormat::Avif:
            // What the AV1 and HEVC encoders take in one image (libheif writes no grid).
            if (size.width > 16384 || size.height > 16384) {
                return refuse("an AVIF or HEIF file as written here, 16384 pixels a side");
            }
            return true;
        case FileFormat::Png:
            // No size limit is checked for PNG.
            return true;
    }
    // Reached only for a value none of the cases names; such a format is accepted.
    return true;
}

bool writePicture(const Image& image, const char* path, FileFormat format,
                  const WriteOptions& options, Failure* failure) {
    Failure scratch;
    Failure& reason = failure != nullptr ? *failure : scratch;
    if (path == nullptr) return fail(failure, Failure::Kind::Refused, "no file name");
    // A format this build does not write is refused before any file is opened, so nothing is
    // created.
    if (!writes(format)) return failLacking(format, false, reason);
    if (format == FileFormat::Bmp) {
        // BMP bypasses produce and goes to writeBmpFile with the caller's own failure pointer and
        // the thread count.
        return writeBmpFile(path, image.pixels.get(), codec::bmpHeader(image), failure,
                            options.threads);
    }
    // The encoder fills its own Failure, so its reason can be preferred over writeFile's error
    // code below.
    Failure encoding;
    const int error = platform::writeFile(path, [&](platform::FileSink& sink) {
        return produce(image, format, options, sink, encoding);
    });
    if (error == 0) return true;
    // Only a producer failure that left a reason in encoding hands that reason to the caller; any
    // other nonzero result goes to failSystem.
    if (error == platform::kProducerFailed && encoding.kind != Failure::Kind::None) {
        reason = std::move(encoding);
        return false;
    }
    return failSystem(&reason, error, false);
}

bool encodePicture(const Image& image, FileFormat format, const WriteOptions& options,
                   std::vector<uint8_t>& out, Failure* failure) {
    Failure scratch;
    Failure& reason = failure != nullptr ? *failure : scratch;
    if (!writes(format)) return failLacking(format, false, reason);
    if (format == FileFormat::Bmp) {
        // BMP is encoded straight into out by encodeBmp, with the caller's own failure pointer.
        return encodeBmp(image.pixels.get(), codec::bmpHeader(image), out, failure,
                         options.threads);
    }
    std::vector<uint8_t> bytes;
    platform::FileSink sink(&bytes);
    Failure encoding;
    // The encoder writes into the local vector, so out keeps its old contents whenever this fails.
    const bool encoded = produce(image, format, options, sink, encoding);
    if (encoded && sink.error() == 0) {
        out.swap(bytes);
        return true;
    }
    if (encoding.kind != Failure::Kind::None) {
        reason = std::move(encoding);
        return false;
    }
    // An encoder that succeeded while the sink reported an error, or that failed without a reason,
    // is reported as out of memory.
    return codec::failMemory(reason);
}

// Forwards to the platform layer, which holds the list of temporaries that saves have not yet
// renamed.
void removePendingTemporaries() noexcept { platform::removePendingTemporaries(); }

}  // namespace tesselane
