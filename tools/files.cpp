#include "tools/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>

#include "tesselane/codecs/bmp.h"
#include "tools/platform.h"

namespace tesselane::tool {
namespace {

#if defined(TESSELANE_TOOL_FORMATS)
constexpr bool kFormatsBuilt = true;
constexpr const char* kWritable = "bmp, png, jpg (or jpeg), webp";
#else
constexpr bool kFormatsBuilt = false;
constexpr const char* kWritable = "bmp";
#endif

// As messages name the formats.
const char* displayName(FileFormat format) {
    switch (format) {
        case FileFormat::Bmp:
            return "BMP";
        case FileFormat::Png:
            return "PNG";
        case FileFormat::Jpeg:
            return "JPEG";
        case FileFormat::WebP:
            return "WebP";
    }
    return "";
}

// "FORMAT:rest" with FORMAT a name the tool knows: the format and the rest.
bool splitPrefix(const std::string& argument, FileFormat& format, std::string& rest) {
    const size_t colon = argument.find(':');
    if (colon == std::string::npos) return false;
    const std::optional<FileFormat> named = formatFromName(argument.substr(0, colon));
    if (!named) return false;
    format = *named;
    rest = argument.substr(colon + 1);
    return true;
}

// What follows the last '.' of the file name that ends path; "" when there is none (a name
// that starts with its only '.', as ".profile", has none).
std::string extensionOf(const std::string& path) {
    const std::string name = baseName(path);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return "";
    return name.substr(dot + 1);
}

bool refuse(std::string* why, const std::string& reason) {
    *why = reason;
    return false;
}

// The system's words for errno, starting lower-case like our own reasons.
std::string systemReason(int error) {
    std::string reason = std::strerror(error);
    if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') {
        reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
    }
    return reason;
}

// Standard input, read whole once its first bytes show a picture file.
bool readStandardInput(std::vector<uint8_t>& bytes, std::string* why) {
    setBinaryMode(stdin);
    constexpr size_t kSignatureBytes = 12;
    constexpr size_t kStep = size_t{1} << 20;
    size_t wanted = kSignatureBytes;
    for (;;) {
        const size_t before = bytes.size();
        try {
            bytes.resize(before + wanted);
        } catch (const std::exception&) {  // bad_alloc, or length_error
            return refuse(why, "not enough memory");
        }
        const size_t got = std::fread(bytes.data() + before, 1, wanted, stdin);
        bytes.resize(before + got);
        if (std::ferror(stdin)) return refuse(why, systemReason(errno));
        if (before == 0 && !sniffFormat(bytes.data(), bytes.size())) {
            return refuse(why, bytes.empty() ? "empty file" : "not a picture file");
        }
        if (got < wanted) return true;
        wanted = kStep;
    }
}

std::unique_ptr<Image> decodeStandardInput(const std::vector<uint8_t>& bytes, std::string* why,
                                           int64_t maxPixels, Threads threads) {
#if defined(TESSELANE_TOOL_FORMATS)
    ReadOptions options;
    options.maxPixels = maxPixels;
    options.threads = threads;
    return decodePicture(bytes.data(), bytes.size(), why, options);
#else
    (void)maxPixels;
    const std::optional<FileFormat> format = sniffFormat(bytes.data(), bytes.size());
    if (format && *format != FileFormat::Bmp) {
        *why = std::string(displayName(*format)) +
               " input needs the formats component, which "
               "this build of the tool lacks";
        return nullptr;
    }
    BmpPicture picture;
    if (readBmpMemory(bytes.data(), bytes.size(), picture, why, threads) != BmpStatus::Ok) {
        return nullptr;
    }
    auto image = Image::fromPicture(std::move(picture));
    if (!image) *why = "not enough memory";
    return image;
#endif
}

// The file the output would hold, in memory, for standard output.
bool encodeFile(const Image& image, FileFormat format, const WriteOptions& options,
                std::vector<uint8_t>& bytes, std::string* why) {
#if defined(TESSELANE_TOOL_FORMATS)
    return encodePicture(image, format, options, bytes, why);
#else
    (void)format;
    Bitmap bitmap = image.bitmap;
    bitmap.width = image.width;
    bitmap.height = image.height;
    bitmap.bitDepth = 24;
    return encodeBmp(image.pixels.get(), bitmap, bytes, options.threads) ||
           refuse(why, "too large for a BMP file, or not enough memory");
#endif
}

bool writeStandardOutput(const std::vector<uint8_t>& bytes, std::string* why) {
    setBinaryMode(stdout);
    const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    if (std::fflush(stdout) != 0 || written != bytes.size()) {
        return refuse(why, systemReason(errno));
    }
    return true;
}

}  // namespace

bool parseOutput(const std::string& argument, OutputSpec& spec, std::string* why) {
    std::string rest;
    if (splitPrefix(argument, spec.format, rest)) {
        if (rest.empty()) return refuse(why, "a file name or - must follow the format");
        spec.path = rest == "-" ? "" : rest;
    } else if (argument == "-") {
        spec.path.clear();
        spec.format = FileFormat::Bmp;
    } else {
        spec.path = argument;
        const std::string extension = extensionOf(argument);
        const std::optional<FileFormat> named = formatFromName(extension);
        if (!extension.empty() && !named) {
            return refuse(why, "cannot write ." + extension + " files; the formats written are " +
                                   kWritable + " (a prefix such as png:" + argument +
                                   " chooses one)");
        }
        spec.format = named.value_or(FileFormat::Bmp);
    }
    if (!kFormatsBuilt && spec.format != FileFormat::Bmp) {
        return refuse(why, std::string(displayName(spec.format)) +
                               " output needs the formats component, which this build of the "
                               "tool lacks; it writes bmp only");
    }
    return true;
}

std::string inputPath(const std::string& argument) {
    FileFormat format = FileFormat::Bmp;
    std::string rest;
    return splitPrefix(argument, format, rest) ? rest : argument;
}

std::string describeInput(const std::string& argument) {
    return inputPath(argument) == "-" ? "standard input" : argument;
}

std::string describeOutput(const OutputSpec& spec) {
    return spec.path.empty() ? "standard output" : spec.path;
}

std::unique_ptr<Image> loadPicture(const std::string& argument, std::string* why, int64_t maxPixels,
                                   Threads threads) {
    const std::string path = inputPath(argument);
    if (path == "-") {
        std::vector<uint8_t> bytes;
        if (!readStandardInput(bytes, why)) return nullptr;
        return decodeStandardInput(bytes, why, maxPixels, threads);
    }
#if defined(TESSELANE_TOOL_FORMATS)
    ReadOptions options;
    options.maxPixels = maxPixels;
    options.threads = threads;
    return readPicture(path.c_str(), why, options);
#else
    (void)maxPixels;
    return Image::tryLoad(path.c_str(), why, threads);
#endif
}

bool savePicture(Image& image, const OutputSpec& spec, const WriteOptions& options,
                 std::string* why) {
    if (spec.path.empty()) {
        std::vector<uint8_t> bytes;
        return encodeFile(image, spec.format, options, bytes, why) &&
               writeStandardOutput(bytes, why);
    }
    if (spec.format == FileFormat::Bmp) return image.save(spec.path.c_str(), why, options.threads);
#if defined(TESSELANE_TOOL_FORMATS)
    return writePicture(image, spec.path.c_str(), spec.format, options, why);
#else
    return refuse(why, "not a format this build writes");
#endif
}

}  // namespace tesselane::tool
