#pragma once

// What the codecs share. Each codec has its sources (bmp_read.cpp and bmp_write.cpp in the
// core, png_read.cpp with libspng, png_write.cpp with zlib, jpeg.cpp, webp.cpp, gif.cpp with
// giflib, tiff.cpp with libtiff, heif.cpp with libheif), the only ones
// that include its library's header; codecs.cpp chooses among them. Internal.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "tesselane/codecs/options.h"
#include "tesselane/core/failure.h"
#include "tesselane/core/image.h"
#include "tesselane/support/parallel.h"
#include "tesselane/support/platform.h"

namespace tesselane::codec {

#if defined(__GNUC__)
#define TESSELANE_PRINTF(index, first) __attribute__((format(printf, index, first)))
#else
#define TESSELANE_PRINTF(index, first)
#endif

// Fill failure with a reason written printf-style and return false, for `return failContent(
// failure, ...)`: Content for what a file's bytes hold, Refused for what the caller asked.
bool failContent(Failure& failure, const char* format, ...) TESSELANE_PRINTF(2, 3);
bool failRefused(Failure& failure, const char* format, ...) TESSELANE_PRINTF(2, 3);
// "not enough memory", as OutOfMemory.
bool failMemory(Failure& failure);

// The alpha a writer of a format with alpha puts in its file.
enum class WrittenAlpha {
    None,     // no alpha channel
    Picture,  // the picture's alpha
    Opaque,   // an alpha channel of 255 everywhere
};

// None unless options.keepAlpha; else the picture's alpha when it has one that means something
// (Image::hasAlpha), and opaque when it does not: the alpha 0 of a picture no file with alpha
// gave is no transparency, so a file asked to carry alpha still shows the picture.
inline WrittenAlpha writtenAlpha(const Image& image, const WriteOptions& options) {
    if (!options.keepAlpha) return WrittenAlpha::None;
    return image.hasAlpha() ? WrittenAlpha::Picture : WrittenAlpha::Opaque;
}

// The EXIF a writer puts in its file: none unless options.metadata; else the picture's, its
// orientation made what the pixels need now (metadata.orientation: 1 once they are upright).
std::vector<uint8_t> exifToWrite(const Image& image, const WriteOptions& options);

// The XMP packet's namespace, which names it in a JPEG APP1 marker and a PNG iTXt chunk.
constexpr char kXmpNamespace[] = "http://ns.adobe.com/xap/1.0/";
constexpr char kXmpKeyword[] = "XML:com.adobe.xmp";

// The bytes of an encoded file, read in order from its start: held in memory, or a regular
// file read a piece at a time.
class Input {
  public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    // file must be a regular file, open, and outlive the Input.
    explicit Input(platform::InputFile& file) : file_(&file), size_(file.size()) {}

    // The whole file when it is in memory, null when it is read from a file.
    const uint8_t* memory() const { return data_; }
    // The file's length, as it was when opened.
    uint64_t size() const { return size_; }

    // The next piece of the file: true with data and length set (at least one byte), or false
    // at its end or when a read fails (error() is then the errno value).
    bool next(const uint8_t*& data, size_t& length);
    // Exactly count bytes into out: false when the file ends first or a read fails.
    bool read(uint8_t* out, size_t count);
    int error() const { return error_; }

  private:
    static constexpr size_t kPieceBytes = size_t{256} << 10;
    const uint8_t* data_ = nullptr;
    platform::InputFile* file_ = nullptr;
    uint64_t size_ = 0;
    uint64_t position_ = 0;
    std::unique_ptr<uint8_t[]> buffer_;
    const uint8_t* pending_ = nullptr;  // what next() gave and read() has not used up
    size_t pendingLength_ = 0;
    int error_ = 0;
};

// Where an encoder's bytes go: the file's sink, through a buffer, so that codecs that hand out
// their output in small pieces (a chunk header, a few kilobytes) cost few writes to the file.
class Output {
  public:
    explicit Output(platform::FileSink& sink) : sink_(sink) {}
    // Appends size bytes; false once the sink has failed (its error() says why).
    bool write(const uint8_t* data, size_t size);
    // Hands on what the buffer holds: call once the encoder is done.
    bool flush();
    // Whether the sink has failed.
    bool failed() const { return failed_; }

  private:
    static constexpr size_t kBufferBytes = size_t{256} << 10;
    platform::FileSink& sink_;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t used_ = 0;
    bool failed_ = false;
};

// A picture's size from its header against the limits: false, with the reason, for a side of 0
// (Content) or a pixel count beyond options.maxPixels or INT32_MAX (Refused).
bool acceptSize(uint64_t width, uint64_t height, const ReadOptions& options, Failure& failure);

// The rule on a decode's memory: the picture's 4 bytes a pixel and the full-size buffers its
// codec needs beside it (workingBytes: a progressive JPEG's coefficients, lossless WebP's ARGB
// image, ...) stay within 4 bytes times options.maxPixels. The first kFreeWorkingBytes of a
// working set are not counted, as the row buffers and tables every codec holds are not, so
// that a small picture decodes under a limit of its own size. False, with the reason naming
// what (Refused), when the sum passes; the size itself is acceptSize's to check first.
constexpr uint64_t kFreeWorkingBytes = uint64_t{16} << 20;
bool acceptWorkingSet(uint64_t width, uint64_t height, uint64_t workingBytes, const char* what,
                      const ReadOptions& options, Failure& failure);

// The pixels of a picture of width x height (accepted by acceptSize), unset, with the header's
// size filled in; false when memory is short.
bool allocatePicture(uint32_t width, uint32_t height, DecodedPicture& picture, Failure& failure);

// Alpha 0 for count pixels: the rule for files without alpha.
void clearAlpha(Pixel* pixels, size_t count);

// 16 bits to 8, rounded to the nearest: v * 255 / 65535 is v / 257, which is never halfway
// between two integers, so (v + 128) / 257 is the nearest and equals (v * 255 + 32767) / 65535.
inline uint8_t roundTo8(uint16_t v) { return static_cast<uint8_t>((uint32_t{v} + 128) / 257); }

// Reads the picture file that a stream (a FIFO, a device, standard input) starts with into
// bytes, once its first signatureBytes bytes (12 at most) pass known (a format this reader
// takes, told by no more bytes than those: a stream that stops short of them is not waited for
// longer), and no further than the file's own structure says it ends (stream_read.cpp): the
// bytes after it stay in the stream. Returns 0 (a stream that ends first, or whose structure is
// broken, gives what it has: the decoder tells why), kUnknownStream when the first bytes do not
// pass, kStreamTooLong when the file takes more than streamCap(options.maxPixels) bytes, or the
// errno value of a failed read (ENOMEM when the bytes cannot be held).
constexpr int kUnknownStream = -100;
constexpr int kStreamTooLong = -101;
int readStream(platform::InputFile& file, size_t signatureBytes,
               bool (*known)(const uint8_t* data, size_t size), const ReadOptions& options,
               std::vector<uint8_t>& bytes);
// The most bytes a stream is read to for a picture of at most maxPixels pixels.
uint64_t streamCap(int64_t maxPixels);
// The reason for kStreamTooLong, as Refused.
bool failStreamTooLong(Failure& failure, int64_t maxPixels);

// The decoders: picture gets the pixels and header values, or false with the reason.
// BMP's are in the core; a file must be open and regular.
bool decodeBmpFile(platform::InputFile& file, const ReadOptions& options, DecodedPicture& picture,
                   Failure& failure);
bool decodeBmpMemory(const uint8_t* data, size_t size, const ReadOptions& options,
                     DecodedPicture& picture, Failure& failure);
bool decodePng(Input& input, const ReadOptions& options, DecodedPicture& picture, Failure& failure);
bool decodeJpeg(Input& input, const ReadOptions& options, DecodedPicture& picture,
                Failure& failure);
// WebP, GIF, TIFF, HEIF and AVIF need their whole file at once.
bool decodeWebp(const uint8_t* data, size_t size, const ReadOptions& options,
                DecodedPicture& picture, Failure& failure);
bool decodeGif(const uint8_t* data, size_t size, const ReadOptions& options,
               DecodedPicture& picture, Failure& failure);
bool decodeTiff(const uint8_t* data, size_t size, const ReadOptions& options,
                DecodedPicture& picture, Failure& failure);
// A WebP file is "RIFF", the length of what follows (32 bits, little-endian), then "WEBP" and
// the chunks: the bytes it declares, from the first kWebpHeadBytes of it. Bytes past those are
// no part of it, and are not read.
constexpr size_t kWebpHeadBytes = 12;
inline uint64_t webpFileBytes(const uint8_t* head) {
    return (uint64_t{head[4]} | uint64_t{head[5]} << 8 | uint64_t{head[6]} << 16 |
            uint64_t{head[7]} << 24) +
           8;
}
// HEIF and AVIF alike (libheif tells them apart).
bool decodeHeif(const uint8_t* data, size_t size, const ReadOptions& options,
                DecodedPicture& picture, Failure& failure);
// Whether libheif has a decoder, and an encoder, for format (Heif: HEVC, Avif: AV1): its
// codecs are plug-ins, there or not at run time.
bool heifCanDecode(FileFormat format);
bool heifCanEncode(FileFormat format);

// The size a BMP file's header gives, from its first length bytes (kBmpHeadersBytes, or the
// whole of a shorter file): false when they are not the start of a BMP file whose headers this
// reader takes.
constexpr size_t kBmpHeadersBytes = 14 + 124;
bool bmpHeaderSize(const uint8_t* head, size_t length, ImageSize& size);
// How long a BMP file is by its headers, from its first length bytes (14 and the whole info
// header, or all of a shorter file): the end of the rows its header declares; for RLE data
// the larger of the file size and the data offset plus the image size, or UINT64_MAX when
// neither is given; length itself when the headers show a file the reader refuses (a picture
// past options.maxPixels among them), which needs no more bytes to be refused.
uint64_t bmpFileLength(const uint8_t* head, size_t length, const ReadOptions& options);

// The encoders write the whole file to output: false, with the reason, when the picture
// cannot be encoded; an output whose sink failed leaves the sink's error and the reason unset.
bool encodeBmp(const Image& image, const WriteOptions& options, Output& output, Failure& failure);
bool encodePng(const Image& image, const WriteOptions& options, Output& output, Failure& failure);
bool encodeJpeg(const Image& image, const WriteOptions& options, Output& output, Failure& failure);
bool encodeWebp(const Image& image, const WriteOptions& options, Output& output, Failure& failure);
bool encodeTiff(const Image& image, const WriteOptions& options, Output& output, Failure& failure);
// format Heif (HEVC) or Avif (AV1).
bool encodeHeif(const Image& image, FileFormat format, const WriteOptions& options, Output& output,
                Failure& failure);

// The header values a 24-bit BMP of image is written with.
FileHeader bmpHeader(const Image& image);

// writeBmpFile of the picture rows is making, while it is made: waits for the picture, then
// packs and writes its rows, bottom-up, as they are finished, on the calling thread alone.
// header gives the resolution (its size and depth are the picture's). When rows is cancelled
// the result is false with no file left, and *failure is not filled.
bool writeBmpFileAsMade(const char* path, parallel::RowsInProgress& rows, const FileHeader& header,
                        Failure* failure);

// Resolutions: pixels per metre from dots per inch and back, rounded to the nearest; 0 where
// there is no meaningful value (0, or beyond what the other unit's field holds).
int32_t perMetreFromPerInch(uint32_t dotsPerInch);
uint32_t perInchFromPerMetre(int32_t pixelsPerMeter);

}  // namespace tesselane::codec
