#pragma once

// Reading and writing pictures in every format, one API: the component tesselane::codecs. BMP
// is always there (its codec is part of the core); PNG (libspng reading, zlib writing), JPEG
// (libjpeg-turbo), WebP (libwebp), GIF (giflib, read only), TIFF (libtiff) and HEIF/AVIF
// (libheif) are each built by a CMake option (TESSELANE_PNG, TESSELANE_JPEG, TESSELANE_WEBP,
// TESSELANE_GIF, TESSELANE_TIFF, TESSELANE_HEIF), and canRead / canWrite tell which a build
// has (HEIF and AVIF also by the plugins libheif finds at run time). The core needs none of
// their libraries.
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
//   as stored, and the profile, EXIF and XMP are kept in Image::metadata
//   (codecs/colour_profile.h converts to sRGB, geometry/turn.h turns upright).
// - the resolution (PNG pHYs in metres, JPEG density in dots per inch or centimetre) goes to
//   bitmap.x/yPixelsPerMeter; bitmap.bitDepth is 32 for a picture with alpha, 24 otherwise.
// The format is told by the file's first bytes, never by its name. Every failure returns null
// and fills the caller's Failure (tesselane/core/failure.h): Content for what the bytes hold
// ("truncated PNG", "corrupt JPEG data", "not a picture file"), Refused for a picture past the
// limits ("picture too large: ...") or a format this build lacks, System with the errno value
// for the file itself, OutOfMemory; nothing is printed and the process never ends.
//
// Writing chooses the format by the caller's word. Written files carry no alpha unless
// WriteOptions::keepAlpha asks for it (PNG and WebP; JPEG and BMP have none), and then the
// picture's alpha only when it has one (Image::hasAlpha), else alpha 255. PNG: 8 bits per
// sample, RGB or RGBA, zlib level 6 with each row's filter chosen by the smallest sum of
// absolute differences; WriteOptions::threads deflates segments of rows at once (the same file
// for every thread count). JPEG: quality 90 by default, 4:2:0 chroma subsampling, libjpeg's
// default (integer) DCT. WebP: lossy at the quality given, or lossless.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "tesselane/codecs/options.h"
#include "tesselane/core/failure.h"
#include "tesselane/core/image.h"

namespace tesselane {

// Whether this build reads, and writes, files of format: BMP always, the others as built.
bool canRead(FileFormat format);
bool canWrite(FileFormat format);

// The formats this build reads or writes, in the order bmp, png, jpeg, webp, gif, tiff, heif,
// avif.
std::vector<FileFormat> builtFormats();

// Reads the picture in the file at path: a regular file is read a piece at a time, a stream
// (a FIFO, a device, /dev/stdin) into memory once its first bytes show a format this build
// reads, and no further than the end of the picture file it starts with, by that format's
// structure (BMP, PNG, JPEG, WebP, GIF; TIFF, HEIF and AVIF to the stream's end): what follows
// stays in the stream. A stream that passes every picture file within options.maxPixels (16
// bytes a pixel, plus 64 MiB for headers and metadata, and 16 GiB at most) is refused ("more
// bytes than any picture within the limit of N pixels takes") instead of filling memory. Null
// on failure, filling *failure.
std::unique_ptr<Image> readPicture(const char* path, Failure* failure,
                                   const ReadOptions& options = {});

// The same for the process's standard input, read as a stream whatever it is.
std::unique_ptr<Image> readStandardInput(Failure* failure, const ReadOptions& options = {});

// The same for a file held in memory.
std::unique_ptr<Image> decodePicture(const uint8_t* data, size_t size, Failure* failure,
                                     const ReadOptions& options = {});

// The size of the picture in the regular file at path as its header gives it, read before any
// pixel is, for a caller that limits what it reads; nothing when the file is not a regular
// file, cannot be read, or is not one whose header gives the size here (BMP).
std::optional<ImageSize> peekPictureSize(const char* path);

// Whether a picture of size fits a file of format (a BMP file stops at 4 GiB, a JPEG at 65500
// pixels a side, a WebP at 16383); false, filling *failure (Refused), when it does not.
bool formatCanHold(FileFormat format, ImageSize size, Failure* failure);

// Writes image to path in format, by the rules of writeBmpFile (tesselane/codecs/bmp.h): a file
// is replaced atomically, a device or FIFO written to as a stream, nothing partial left
// behind; the encoder's output goes to the file as it comes. BMP is the 24-bit file
// Image::save writes. False, filling *failure, when the picture cannot be encoded (too large
// for the format, a format this build lacks) or the file cannot be written.
bool writePicture(const Image& image, const char* path, FileFormat format,
                  const WriteOptions& options, Failure* failure);

// The file writePicture writes, in out (replaced only on success).
bool encodePicture(const Image& image, FileFormat format, const WriteOptions& options,
                   std::vector<uint8_t>& out, Failure* failure);

// Removes the temporary files of the saves in progress in this process, which a save renames
// into place once the file is complete. Safe to call from a signal handler (it only unlinks):
// an application that ends on SIGINT or SIGTERM calls it from its handler so that no hidden
// temporary is left beside the files it was writing. The library installs no handler itself.
void removePendingTemporaries() noexcept;

}  // namespace tesselane
