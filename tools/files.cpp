/*
 * Turns the tool's file arguments into a place and a format, then reads or writes pictures there.
 * parseOutput takes the format from a known "FORMAT:" prefix, else from the extension, else BMP,
 * and refuses GIF or a format this build cannot write before any work starts. loadPicture and
 * savePicture then do the reading and writing, with "-" on input and an empty path on output
 * standing for the standard streams. A failure returns false or null and leaves its reason in
 * *why.
 */
#include "tools/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "tesselane/codecs/bmp.h"
#include "tools/platform.h"

namespace tesselane::tool {
namespace {

// "FORMAT:rest" with FORMAT a name the tool knows: the format and the rest.
bool splitPrefix(const std::string& argument, FileFormat& format, std::string& rest) {
    // Only the first ':' counts, and only when the text before it is a known format name; for
    // "png:a:b" the format is png and the rest is "a:b", while any unknown word before the colon
    // leaves the whole argument as a file name.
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
    // A trailing dot, as in "out.", leaves an empty extension, so that output is treated like a
    // name with no extension and written as BMP.
    if (dot == std::string::npos || dot == 0) return "";
    return name.substr(dot + 1);
}

// Writes the reason and returns false, so callers can refuse in one return statement; why must not
// be null.
bool refuse(std::string* why, const std::string& reason) {
    *why = reason;
    return false;
}

bool writeStandardOutput(const std::vector<uint8_t>& bytes, std::string* why) {
    // Binary mode keeps the platform from translating the encoded bytes. The flush is checked too,
    // since a write error may only show once buffered bytes leave.
    setBinaryMode(stdout);
    const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    if (std::fflush(stdout) != 0 || written != bytes.size()) {
        return refuse(why, errorWords(errno, false));
    }
    return true;
}

}  // namespace

// "bmp, png, jpg (or jpeg), webp, tiff, heif, avif": what the tool writes, as an output's extension
// names it.
std::string writableNames() {
    std::string names;
    for (const FileFormat format : builtFormats()) {
        if (!canWrite(format)) continue;
        if (!names.empty()) names += ", ";
        // Jpeg is listed by the word its extension usually takes; the order follows builtFormats.
        names += format == FileFormat::Jpeg ? "jpg (or jpeg)" : formatName(format);
    }
    return names;
}

bool parseOutput(const std::string& argument, OutputSpec& spec, std::string* why) {
    std::string rest;
    // A prefix wins over the extension: "png:out.jpg" writes PNG bytes to out.jpg.
    if (splitPrefix(argument, spec.format, rest)) {
        if (rest.empty()) return refuse(why, "a file name or - must follow the format");
        // "bmp:-" leaves the path empty, which means standard output.
        spec.path = rest == "-" ? "" : rest;
    } else if (argument == "-") {
        spec.path.clear();
        spec.format = FileFormat::Bmp;
    } else {
        spec.path = argument;
        const std::string extension = extensionOf(argument);
        const std::optional<FileFormat> named = formatFromName(extension);
        // GIF is read, never written: its extension is as foreign to an output as any.
        if (!extension.empty() && (!named || *named == FileFormat::Gif)) {
            return refuse(why, "cannot write ." + extension + " files; the formats written are " +
                                   writableNames() + " (a prefix such as png:" + argument +
                                   " chooses one)");
        }
        spec.format = named.value_or(FileFormat::Bmp);
    }
    // Catches a "gif:" prefix, which the extension check above never sees.
    if (spec.format == FileFormat::Gif) {
        return refuse(why, "GIF is read, not written; the formats written are " + writableNames());
    }
    if (!canWrite(spec.format)) {
        return refuse(why, std::string(formatTitle(spec.format)) +
                               " output needs a codec this build of the tool lacks; it writes " +
                               writableNames());
    }
    return true;
}

std::string inputPath(const std::string& argument) {
    FileFormat format = FileFormat::Bmp;
    std::string rest;
    // The prefix's format is thrown away, because inputs are recognised by their bytes; "jpg:-"
    // gives "-".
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
    ReadOptions options;
    options.maxPixels = maxPixels;
    options.threads = threads;
    Failure failure;
    std::unique_ptr<Image> image;
    image = path == "-" ? readStandardInput(&failure, options)
                        : readPicture(path.c_str(), &failure, options);
    if (!image) *why = failure.reason;
    return image;
}

bool savePicture(Image& image, const OutputSpec& spec, const WriteOptions& options,
                 std::string* why) {
    Failure failure;
    // Standard output gets the whole encoded file from memory, so a failed encode writes nothing
    // to it.
    if (spec.path.empty()) {
        std::vector<uint8_t> bytes;
        if (!encodePicture(image, spec.format, options, bytes, &failure)) {
            return refuse(why, failure.reason);
        }
        return writeStandardOutput(bytes, why);
    }
    const bool written =
        spec.format == FileFormat::Bmp
            ? image.save(spec.path.c_str(), &failure, options.threads)
            : writePicture(image, spec.path.c_str(), spec.format, options, &failure);
    // refuse runs only when the write failed.
    return written || refuse(why, failure.reason);
}

}  // namespace tesselane::tool
