#include "tesselane/codecs/codecs.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include "tesselane/codecs/detail/codec.h"

namespace tesselane {
namespace {

using codec::Failure;

// The longest signature: "RIFF", a length, "WEBP".
constexpr size_t kSignatureBytes = 12;
// No stream longer than this is read.
constexpr uint64_t kStreamLimit = uint64_t{1} << 34;

bool failOpening(int error, Failure& failure) {
    switch (error) {
        case ENOENT:
            return failure.set("no such file");
        case EACCES:
        case EPERM:
            return failure.set("permission denied");
        case EISDIR:
            return failure.set("is a directory");
        case ENOMEM:
            return failure.set("not enough memory");
        default:
            return failure.setSystem(error);
    }
}

bool failUnknown(size_t size, Failure& failure) {
    return failure.set(size == 0 ? "empty file" : "not a picture file");
}

uint32_t readU32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The BMP reader takes any picture an Image can hold; a lower limit is checked here, on the
// size in the info header, before the reader allocates. Headers too short to say are left to
// the reader to refuse.
bool acceptBmpSize(const uint8_t* head, size_t length, const ReadOptions& options,
                   Failure& failure) {
    if (options.maxPixels >= INT32_MAX || length < 26) return true;
    uint64_t width = 0;
    uint64_t height = 0;
    if (readU32(head + 14) == 12) {
        width = uint64_t{head[18]} | uint64_t{head[19]} << 8;
        height = uint64_t{head[20]} | uint64_t{head[21]} << 8;
    } else {
        const int32_t w = static_cast<int32_t>(readU32(head + 18));
        const int32_t h = static_cast<int32_t>(readU32(head + 22));
        width = w < 0 ? 0 : static_cast<uint64_t>(w);
        height = static_cast<uint64_t>(h < 0 ? -int64_t{h} : int64_t{h});  // negative: top-down
    }
    return width == 0 || height == 0 || codec::acceptSize(width, height, options, failure);
}

bool takeBmp(BmpStatus status, const std::string& reason, Failure& failure) {
    return status == BmpStatus::Ok || failure.set("%s", reason.c_str());
}

bool decodeMemory(const uint8_t* data, size_t size, const ReadOptions& options, BmpPicture& picture,
                  Failure& failure) {
    const std::optional<FileFormat> format = sniffFormat(data, size);
    if (!format) return failUnknown(size, failure);
    codec::Input input(data, size);
    switch (*format) {
        case FileFormat::Bmp: {
            if (!acceptBmpSize(data, size, options, failure)) return false;
            std::string reason;
            return takeBmp(readBmpMemory(data, size, picture, &reason, options.threads), reason,
                           failure);
        }
        case FileFormat::Png:
            return codec::decodePng(input, options, picture, failure);
        case FileFormat::Jpeg:
            return codec::decodeJpeg(input, options, picture, failure);
        case FileFormat::WebP:
            return codec::decodeWebp(data, size, options, picture, failure);
    }
    return false;
}

// A regular file: BMP through its own reader, PNG and JPEG a piece at a time, WebP whole.
bool decodeFile(const char* path, platform::InputFile& file, const ReadOptions& options,
                BmpPicture& picture, Failure& failure) {
    uint8_t head[26];
    const size_t headLength = static_cast<size_t>(std::min<uint64_t>(file.size(), sizeof head));
    const int error = file.readAt(0, head, headLength);
    if (error > 0) return failOpening(error, failure);
    const std::optional<FileFormat> format = sniffFormat(head, error == 0 ? headLength : 0);
    if (!format) return failUnknown(file.size(), failure);
    codec::Input input(file);
    switch (*format) {
        case FileFormat::Bmp: {
            if (!acceptBmpSize(head, headLength, options, failure)) return false;
            std::string reason;
            return takeBmp(readBmpFile(path, picture, &reason, options.threads), reason, failure);
        }
        case FileFormat::Png:
            return codec::decodePng(input, options, picture, failure);
        case FileFormat::Jpeg:
            return codec::decodeJpeg(input, options, picture, failure);
        case FileFormat::WebP:
            break;
    }
    if (file.size() > SIZE_MAX) return failure.set("not enough memory");
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[static_cast<size_t>(file.size())]);
    if (!bytes) return failure.set("not enough memory");
    if (!input.read(bytes.get(), static_cast<size_t>(file.size()))) {
        return input.error() != 0 ? failOpening(input.error(), failure)
                                  : failure.set("truncated WebP");
    }
    return codec::decodeWebp(bytes.get(), static_cast<size_t>(file.size()), options, picture,
                             failure);
}

// A stream is read whole, once its first bytes show a format this component reads; a stream
// of anything else (/dev/zero, /dev/urandom) is refused at once.
bool decodeStream(platform::InputFile& file, const ReadOptions& options, BmpPicture& picture,
                  Failure& failure) {
    std::vector<uint8_t> bytes;
    bool ended = false;
    int error = file.readStream(bytes, kSignatureBytes, ended);
    if (error == 0 && !sniffFormat(bytes.data(), bytes.size())) {
        return failUnknown(bytes.size(), failure);
    }
    if (error == 0 && !ended) error = file.readStream(bytes, kStreamLimit, ended);
    if (error != 0) return failOpening(error, failure);
    return decodeMemory(bytes.data(), bytes.size(), options, picture, failure);
}

std::unique_ptr<Image> finish(bool decoded, BmpPicture& picture, const Failure& failure,
                              std::string* why) {
    std::unique_ptr<Image> image;
    if (decoded) image = Image::fromPicture(std::move(picture));
    if (decoded && !image) decoded = false;
    if (!decoded && why != nullptr) {
        try {
            *why = failure.reason[0] != '\0' ? failure.reason : "not enough memory";
        } catch (const std::bad_alloc&) {
            why->clear();
        }
    }
    return image;
}

// The BMP header values Image::save writes with.
Bitmap bmpBitmap(const Image& image) {
    Bitmap bitmap = image.bitmap;
    bitmap.width = image.width;
    bitmap.height = image.height;
    bitmap.bitDepth = 24;
    return bitmap;
}

bool produce(const Image& image, FileFormat format, const WriteOptions& options,
             platform::FileSink& sink, Failure& failure) {
    codec::Output output(sink);
    bool encoded = false;
    switch (format) {
        case FileFormat::Png:
            encoded = codec::encodePng(image, options, output, failure);
            break;
        case FileFormat::Jpeg:
            encoded = codec::encodeJpeg(image, options, output, failure);
            break;
        case FileFormat::WebP:
            encoded = codec::encodeWebp(image, options, output, failure);
            break;
        case FileFormat::Bmp:
            break;
    }
    return encoded && output.flush();
}

bool report(bool ok, const char* reason, std::string* why) {
    if (!ok && why != nullptr) {
        try {
            *why = reason;
        } catch (const std::bad_alloc&) {
            why->clear();
        }
    }
    return ok;
}

}  // namespace

std::unique_ptr<Image> readPicture(const char* path, std::string* why, const ReadOptions& options) {
    Failure failure;
    BmpPicture picture;
    bool decoded = false;
    platform::InputFile file;
    const int error = path != nullptr ? file.open(path) : ENOENT;
    if (path == nullptr) {
        failure.set("no file name");
    } else if (error != 0) {
        failOpening(error, failure);
    } else if (file.isRegular()) {
        decoded = decodeFile(path, file, options, picture, failure);
    } else {
        decoded = decodeStream(file, options, picture, failure);
    }
    return finish(decoded, picture, failure, why);
}

std::unique_ptr<Image> decodePicture(const uint8_t* data, size_t size, std::string* why,
                                     const ReadOptions& options) {
    Failure failure;
    BmpPicture picture;
    const bool decoded = decodeMemory(data, data != nullptr ? size : 0, options, picture, failure);
    return finish(decoded, picture, failure, why);
}

bool writePicture(const Image& image, const char* path, FileFormat format,
                  const WriteOptions& options, std::string* why) {
    if (path == nullptr) return report(false, "no file name", why);
    if (format == FileFormat::Bmp) {
        return writeBmpFile(path, image.pixels.get(), bmpBitmap(image), why, options.threads);
    }
    Failure failure;
    const int error = platform::writeFile(path, [&](platform::FileSink& sink) {
        return produce(image, format, options, sink, failure);
    });
    if (error == 0) return true;
    return report(false,
                  error == platform::kProducerFailed && failure.reason[0] != '\0'
                      ? failure.reason
                      : platform::describeWriteError(error),
                  why);
}

bool encodePicture(const Image& image, FileFormat format, const WriteOptions& options,
                   std::vector<uint8_t>& out, std::string* why) {
    if (format == FileFormat::Bmp) {
        return report(encodeBmp(image.pixels.get(), bmpBitmap(image), out, options.threads),
                      "too large for a BMP file, or not enough memory", why);
    }
    std::vector<uint8_t> bytes;
    platform::FileSink sink(&bytes);
    Failure failure;
    const bool encoded = produce(image, format, options, sink, failure);
    if (encoded && sink.error() == 0) {
        out.swap(bytes);
        return true;
    }
    return report(false, failure.reason[0] != '\0' ? failure.reason : "not enough memory", why);
}

}  // namespace tesselane
