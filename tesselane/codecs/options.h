#pragma once

// What every codec shares: the formats, how one is told from a file's bytes or a name, and the
// options of reading and writing.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tesselane/core/threads.h"

namespace tesselane {

enum class FileFormat { Bmp, Png, Jpeg, WebP };

// The format whose signature starts the size bytes at data, or nothing: BMP "BM", PNG its
// 8-byte signature, JPEG FF D8 FF, WebP "RIFF" .... "WEBP". Whether this build can read the
// format is canRead's to say (tesselane/codecs/codecs.h).
inline std::optional<FileFormat> sniffFormat(const uint8_t* data, size_t size) {
    const auto starts = [data, size](size_t at, std::string_view text) {
        return size >= at + text.size() &&
               std::equal(text.begin(), text.end(), data + at,
                          [](char c, uint8_t byte) { return static_cast<uint8_t>(c) == byte; });
    };
    if (data == nullptr) return std::nullopt;
    if (starts(0, "\x89PNG\r\n\x1A\n")) return FileFormat::Png;
    if (starts(0, "\xFF\xD8\xFF")) return FileFormat::Jpeg;
    if (starts(0, "RIFF") && starts(8, "WEBP")) return FileFormat::WebP;
    if (starts(0, "BM")) return FileFormat::Bmp;
    return std::nullopt;
}

// The format a name or file extension stands for, any case: "bmp", "png", "jpg", "jpeg",
// "jpe", "webp"; nothing for another name.
inline std::optional<FileFormat> formatFromName(std::string_view name) {
    const auto is = [name](std::string_view lower) {
        return name.size() == lower.size() &&
               std::equal(name.begin(), name.end(), lower.begin(), [](char c, char l) {
                   return (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == l;
               });
    };
    if (is("bmp")) return FileFormat::Bmp;
    if (is("png")) return FileFormat::Png;
    if (is("jpg") || is("jpeg") || is("jpe")) return FileFormat::Jpeg;
    if (is("webp")) return FileFormat::WebP;
    return std::nullopt;
}

// The format's usual name in lower case: "bmp", "png", "jpeg", "webp".
inline const char* formatName(FileFormat format) {
    switch (format) {
        case FileFormat::Bmp:
            return "bmp";
        case FileFormat::Png:
            return "png";
        case FileFormat::Jpeg:
            return "jpeg";
        case FileFormat::WebP:
            return "webp";
    }
    return "";
}

// The format as messages name it: "BMP", "PNG", "JPEG", "WebP".
inline const char* formatTitle(FileFormat format) {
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

struct ReadOptions {
    // A picture of more pixels is refused before anything is allocated for it. A compressed
    // file can describe a picture far larger than itself (a few hundred bytes of PNG or WebP
    // can stand for a gigabyte of pixels); this bounds what a file may cost. No picture of
    // more than INT32_MAX pixels is read whatever the value.
    int64_t maxPixels = INT32_MAX;
    // Threads for the BMP reader's bands of rows (tesselane/core/threads.h); the other codecs
    // decode in order on the caller's thread.
    Threads threads;
};

struct WriteOptions {
    // JPEG and lossy WebP: 1 (smallest) to 100 (best); values outside are clamped.
    int quality = 90;
    // WebP: lossless instead of lossy.
    bool lossless = false;
    // PNG and WebP: write an alpha channel too (RGBA PNG, WebP with alpha): the picture's when
    // it has one (Image::hasAlpha), else 255 everywhere (an opaque WebP). Lossless WebP then
    // keeps the colour of fully transparent pixels as well.
    bool keepAlpha = false;
    // Write what the picture's metadata holds (Image::metadata: ICC profile, EXIF, XMP) where
    // the format can carry it; false writes none of it.
    bool metadata = true;
    // Threads for packing BMP rows and for filtering and deflating PNG rows (segments of
    // about 1 MiB at once; the file is the same for every count); JPEG and WebP encode in
    // order on the caller's thread.
    Threads threads;
};

}  // namespace tesselane
