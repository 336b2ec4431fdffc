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

enum class FileFormat { Bmp, Png, Jpeg, WebP, Gif, Tiff, Heif, Avif };

namespace codec {

// The format an ISO media file's "ftyp" box (at offset 4, its size in the 4 bytes before)
// names by its brands, major (offset 8) or compatible (offset 16 on, 4 bytes each, within the
// box and the size bytes): Avif when any brand is avif or avis, else Heif when any is one of
// HEIF's, else nothing.
inline std::optional<FileFormat> mediaFormat(const uint8_t* data, size_t size) {
    if (size < 12) return std::nullopt;
    const uint32_t box =
        uint32_t{data[0]} << 24 | uint32_t{data[1]} << 16 | uint32_t{data[2]} << 8 | data[3];
    const size_t end = box == 0 ? size : std::min<size_t>(size, box);  // 0: to the file's end
    const auto brandIs = [data](size_t at, const char* brand) {
        return std::equal(brand, brand + 4, data + at,
                          [](char c, uint8_t byte) { return static_cast<uint8_t>(c) == byte; });
    };
    bool heif = false;
    for (size_t at = 8; at + 4 <= end; at += at == 8 ? 8 : 4) {
        if (brandIs(at, "avif") || brandIs(at, "avis")) return FileFormat::Avif;
        for (const char* brand : {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"}) {
            heif = heif || brandIs(at, brand);
        }
    }
    if (heif) return FileFormat::Heif;
    return std::nullopt;
}

}  // namespace codec

// The format whose signature starts the size bytes at data, or nothing: BMP "BM", PNG its
// 8-byte signature, JPEG FF D8 FF, WebP "RIFF" .... "WEBP", GIF "GIF87a" or "GIF89a", TIFF
// "II*\0" or "MM\0*" (BigTIFF "II+\0" or "MM\0+"), and an ISO media file ("ftyp" at offset 4)
// whose major or compatible brands name HEIF (heic, heix, heim, heis, hevc, hevx, mif1, msf1)
// or AVIF (avif, avis; AVIF when both are named). Whether this build can read the format is
// canRead's to say (tesselane/codecs/codecs.h).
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
    if (starts(0, "GIF87a") || starts(0, "GIF89a")) return FileFormat::Gif;
    using std::string_view;
    if (starts(0, string_view("II*\0", 4)) || starts(0, string_view("MM\0*", 4)) ||
        starts(0, string_view("II+\0", 4)) || starts(0, string_view("MM\0+", 4))) {
        return FileFormat::Tiff;
    }
    if (starts(4, "ftyp")) return codec::mediaFormat(data, size);
    return std::nullopt;
}

// The format a name or file extension stands for, any case: "bmp", "png", "jpg", "jpeg",
// "jpe", "webp", "gif", "tif", "tiff", "heic", "heif", "hif", "avif"; nothing for another name.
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
    if (is("gif")) return FileFormat::Gif;
    if (is("tif") || is("tiff")) return FileFormat::Tiff;
    if (is("heic") || is("heif") || is("hif")) return FileFormat::Heif;
    if (is("avif")) return FileFormat::Avif;
    return std::nullopt;
}

// The format's usual name in lower case: "bmp", "png", "jpeg", "webp", "gif", "tiff", "heif",
// "avif".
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
        case FileFormat::Gif:
            return "gif";
        case FileFormat::Tiff:
            return "tiff";
        case FileFormat::Heif:
            return "heif";
        case FileFormat::Avif:
            return "avif";
    }
    return "";
}

// The format as messages name it: "BMP", "PNG", "JPEG", "WebP", "GIF", "TIFF", "HEIF", "AVIF".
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
        case FileFormat::Gif:
            return "GIF";
        case FileFormat::Tiff:
            return "TIFF";
        case FileFormat::Heif:
            return "HEIF";
        case FileFormat::Avif:
            return "AVIF";
    }
    return "";
}

struct ReadOptions {
    // A picture of more pixels is refused before anything is allocated for it. A compressed
    // file can describe a picture far larger than itself (a few hundred bytes of PNG or WebP
    // can stand for a gigabyte of pixels); this bounds what a file may cost. No picture of
    // more than INT32_MAX pixels is read whatever the value. The bound is on memory too: the
    // picture's 4 bytes a pixel and the full-size buffers its codec needs beside it (a
    // progressive JPEG's coefficients, a lossless WebP's ARGB image, a PNG's palette indices,
    // a TIFF strip or tile, HEIF's and AVIF's decoded planes) must fit in 4 bytes times this,
    // past the first 16 MiB of those buffers; a decode holds no more than that and the
    // codec's row buffers and tables. A JPEG's work is bounded by its size: its scans may
    // cover a few passes over the picture and a few blocks more for each byte of the file.
    int64_t maxPixels = INT32_MAX;
    // Threads for the BMP reader's bands of rows (tesselane/core/threads.h); the other codecs
    // decode in order on the caller's thread.
    Threads threads;
};

struct WriteOptions {
    // JPEG, lossy WebP and AVIF: 1 (smallest) to 100 (best); values outside are clamped.
    int quality = 90;
    // WebP: lossless instead of lossy.
    bool lossless = false;
    // PNG, WebP, TIFF and AVIF: write an alpha channel too (RGBA PNG, WebP with alpha, RGBA
    // TIFF, AVIF with an alpha image): the picture's when it has one (Image::hasAlpha), else 255
    // everywhere. Lossless WebP then keeps the colour of fully transparent pixels as well.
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
