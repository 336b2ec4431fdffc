#pragma once

// Reading and writing pictures as PNG, JPEG, WebP and BMP files: the component
// tesselane::formats, built on libspng (reading PNG), zlib (writing it), libjpeg-turbo and
// libwebp (the core needs none of them).
//
// Reading decodes with each library's defaults into an Image, top row first:
// - alpha: a file that carries alpha brings it (PNG colour types 4 and 6, a PNG tRNS chunk, a
//   WebP with alpha, a 32-bit BMP); every other file loads with alpha 0, as a 24-bit BMP does.
// - greyscale gives R = G = B; PNG samples of fewer than 8 bits are scaled to 0..255 as the
//   PNG format says (bit replication); 16-bit samples are rounded to 8 bits as
//   (v * 255 + 32767) / 65535, the nearest 8-bit value, so 8-bit v * 257 comes back as v.
// - JPEG: baseline and progressive, greyscale, and CMYK or YCCK, which libjpeg-turbo decodes
//   to CMYK; its samples are taken as Adobe stores them (inverted, as Pillow takes them too)
//   and each channel becomes (255 - K) - round(C (255 - K) / 255), C and K the ink amounts.
// - colour profiles (ICC, gAMA, cHRM) and EXIF orientation are not applied: the samples come
//   as stored.
// - the resolution (PNG pHYs in metres, JPEG density in dots per inch or centimetre) goes to
//   bitmap.x/yPixelsPerMeter; bitmap.bitDepth is 32 for a picture with alpha, 24 otherwise.
// The format is told by the file's first bytes, never by its name. Every failure returns null
// with a short reason ("truncated PNG", "corrupt JPEG data", "not a picture file", "picture too
// large: ..."); nothing is printed and the process never ends.
//
// Writing chooses the format by the caller's word. Written files carry no alpha unless
// WriteOptions::keepAlpha asks for it (PNG and WebP; JPEG and BMP have none). PNG: 8 bits per
// sample, RGB or RGBA, zlib level 6 with each row's filter chosen by the smallest sum of
// absolute differences; WriteOptions::threads deflates segments of rows at once (the same file
// for every thread count). JPEG: quality 90 by default, 4:2:0 chroma subsampling, libjpeg's
// default (integer) DCT. WebP: lossy at the quality given, or lossless.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tesselane/core/image.h"

namespace tesselane {

enum class FileFormat { Bmp, Png, Jpeg, WebP };

// The format whose signature starts the size bytes at data, or nothing: BMP "BM", PNG its
// 8-byte signature, JPEG FF D8 FF, WebP "RIFF" .... "WEBP". (This and the two below are
// defined here, so that programs may use them whether or not the component is built.)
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

struct ReadOptions {
    // A picture of more pixels is refused before anything is allocated for it. A compressed
    // file can describe a picture far larger than itself (a few hundred bytes of PNG or WebP
    // can stand for a gigabyte of pixels); this bounds what a file may cost. No picture of
    // more than INT32_MAX pixels is read whatever the value.
    int64_t maxPixels = INT32_MAX;
    // Threads for the BMP reader's bands of rows (tesselane/core/threads.h); the other
    // codecs decode in order on the caller's thread.
    Threads threads;
};

// Reads the picture in the file at path: a regular file is read a piece at a time, a stream
// (a FIFO, a device, /dev/stdin) is read whole into memory once its first bytes show a format
// this component reads. Null on failure, with the reason in *why when why is not null.
std::unique_ptr<Image> readPicture(const char* path, std::string* why,
                                   const ReadOptions& options = {});

// The same for a file held in memory.
std::unique_ptr<Image> decodePicture(const uint8_t* data, size_t size, std::string* why,
                                     const ReadOptions& options = {});

struct WriteOptions {
    // JPEG and lossy WebP: 1 (smallest) to 100 (best); values outside are clamped.
    int quality = 90;
    // WebP: lossless instead of lossy.
    bool lossless = false;
    // PNG and WebP: write the alpha channel too (RGBA PNG, WebP with alpha). Lossless WebP
    // then keeps the colour of fully transparent pixels as well.
    bool keepAlpha = false;
    // Threads for packing BMP rows and for filtering and deflating PNG rows (segments of
    // about 1 MiB at once; the file is the same for every count); JPEG and WebP encode in
    // order on the caller's thread.
    Threads threads;
};

// Writes image to path in format, by the rules of writeBmpFile (tesselane/codecs/bmp.h): a file
// is replaced atomically, a device or FIFO written to as a stream, nothing partial left
// behind; the encoder's output goes to the file as it comes. BMP is the 24-bit file
// Image::save writes. False, with the reason in *why when why is not null, when the picture
// cannot be encoded (too large for the format: JPEG stops at 65500 pixels a side, WebP at
// 16383) or the file cannot be written.
bool writePicture(const Image& image, const char* path, FileFormat format,
                  const WriteOptions& options, std::string* why);

// The file writePicture writes, in out (replaced only on success).
bool encodePicture(const Image& image, FileFormat format, const WriteOptions& options,
                   std::vector<uint8_t>& out, std::string* why);

}  // namespace tesselane
