// Reading a picture file from a stream (a FIFO, a device, standard input), which cannot be
// sought in and may go on for ever (a picture followed by /dev/zero): the format its first
// bytes show is followed through its own structure, and reading stops where the file ends.
// - BMP: the pixel data offset plus the rows the header declares; RLE data up to the file
//   size or the image size the headers give.
// - PNG: chunk after chunk, up to and including IEND.
// - JPEG: marker segments by their lengths; after each SOS the entropy-coded data up to the
//   next marker that is neither RSTn nor a stuffed 0xFF00; up to and including EOI.
// - WebP: the RIFF size and the 8 bytes before it.
// - GIF: blocks and their sub-blocks up to the trailer.
// - TIFF, HEIF and AVIF, whose offsets point anywhere: to the stream's end.
// The bytes after the file stay in the stream. JPEG's entropy-coded data has no length, so
// where the system lets a stream be peeked at (InputFile::peek: Linux pipes and FIFOs,
// sockets, Windows pipes) the bytes ahead are looked at first and only those of the picture
// taken; elsewhere that data is read two bytes at a time, the shortest end a scan can have
// (slower, as exact).
// A file whose structure is broken is read no further: its decoder says what is wrong.

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <exception>
#include <memory>
#include <new>
#include <optional>

#include "tesselane/codecs/detail/bytes.h"
#include "tesselane/codecs/detail/codec.h"

namespace tesselane::codec {
namespace {

// sniffFormat needs no more than this, and WebP's framing as many.
constexpr size_t kSignatureBytes = 12;
// The cap: the pixels of a picture of N pixels take about 8 bytes each at most in the files
// read here (16-bit RGBA PNG or TIFF stored uncompressed, a PNG's filter bytes and chunk and
// deflate headers a little more; a BMP 4 at most, RLE included); twice that, plus 64 MiB for
// headers and metadata (ICC profiles, EXIF, XMP), bounds every ordinary picture within the
// limit. A GIF's later frames and a TIFF's later pages count against it too. No stream is read
// past 16 GiB whatever the limit.
constexpr uint64_t kCapBytesPerPixel = 16;
constexpr uint64_t kCapHeadroom = uint64_t{64} << 20;
constexpr uint64_t kStreamLimit = uint64_t{1} << 34;
// The most read at once, and the most looked at ahead at once.
constexpr size_t kStep = size_t{1} << 20;
constexpr size_t kPeekBytes = size_t{64} << 10;

uint16_t readBig16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

uint32_t readBig32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The byte at a position the stream has been read past (so within size_t).
uint8_t byteAt(const std::vector<uint8_t>& bytes, uint64_t at) {
    return bytes[static_cast<size_t>(at)];
}

// Appends what a stream gives to bytes, never past a given length nor the cap.
class Reader {
  public:
    Reader(platform::InputFile& file, std::vector<uint8_t>& bytes, uint64_t cap)
        : file_(file), bytes_(bytes), cap_(cap) {}

    // 0, kStreamTooLong, or the errno value of a failed read.
    int status() const { return status_; }
    // Whether the stream has ended.
    bool ended() const { return ended_; }

    // Reads on until bytes holds end bytes: true once it does; false when the stream ends
    // first, a read fails, or end passes the cap (the stream is then read to the cap, so that
    // one that ends before it is still only a short file).
    bool fill(uint64_t end) {
        if (status_ != 0 || ended_) return bytes_.size() >= end;
        if (end > cap_) {
            fillToEnd();
            return false;
        }
        while (bytes_.size() < end) {
            const size_t before = bytes_.size();
            const size_t step = static_cast<size_t>(std::min<uint64_t>(end - before, kStep));
            try {
                // Grown by doubling, as resize does, but never past the cap.
                if (bytes_.capacity() < before + step) {
                    const uint64_t doubled =
                        std::max<uint64_t>(2 * uint64_t{bytes_.capacity()}, before + step);
                    bytes_.reserve(
                        static_cast<size_t>(std::min<uint64_t>({cap_, doubled, SIZE_MAX})));
                }
                bytes_.resize(before + step);
            } catch (const std::exception&) {  // bad_alloc, or length_error
                bytes_.resize(before);
                status_ = ENOMEM;
                return false;
            }
            size_t filled = 0;
            int error = 0;
            while (filled < step && error == 0 && !ended_) {
                size_t got = 0;
                error = file_.readSome(bytes_.data() + before + filled, step - filled, got);
                filled += got;
                ended_ = error == 0 && got == 0;
            }
            bytes_.resize(before + filled);
            if (error != 0) status_ = error;
            if (error != 0 || ended_) return false;
        }
        return true;
    }

    // Reads the rest of the stream, unless it passes the cap.
    void fillToEnd() {
        while (status_ == 0 && !ended_) {
            if (bytes_.size() < cap_) {
                fill(std::min<uint64_t>(bytes_.size() + kStep, cap_));
                continue;
            }
            // At the cap: one byte more shows that the stream is longer.
            uint8_t probe = 0;
            size_t got = 0;
            const int error = file_.readSome(&probe, 1, got);
            status_ = error != 0 ? error : got > 0 ? kStreamTooLong : 0;
            ended_ = error == 0 && got == 0;
        }
    }

    // Up to kPeekBytes of what comes next, left in the stream: false where the stream cannot
    // be peeked at, or has nothing more.
    bool peek(const uint8_t*& ahead, size_t& count) {
        if (!peekable_ || status_ != 0 || ended_) return false;
        if (!ahead_) {
            ahead_.reset(new (std::nothrow) uint8_t[kPeekBytes]);
            if (!ahead_) return false;
        }
        count = 0;
        const int error = file_.peek(ahead_.get(), kPeekBytes, count);
        // EAGAIN (nothing there yet) and failures leave the caller to read without looking:
        // a failure shows again there.
        peekable_ = error != ENOTSUP;
        ahead = ahead_.get();
        return error == 0 && count > 0;
    }

  private:
    platform::InputFile& file_;
    std::vector<uint8_t>& bytes_;
    const uint64_t cap_;
    int status_ = 0;
    bool ended_ = false;
    bool peekable_ = true;
    std::unique_ptr<uint8_t[]> ahead_;
};

void frameBmp(Reader& reader, const std::vector<uint8_t>& bytes, const ReadOptions& options) {
    if (!reader.fill(18)) return;
    const uint64_t headers = 14 + uint64_t{readLittle32(bytes.data() + 14)};
    // A header size the reader knows, or the decoder refuses the file as it is.
    if (headers > kBmpHeadersBytes || !reader.fill(headers)) return;
    const uint64_t end = bmpFileLength(bytes.data(), bytes.size(), options);
    if (end == UINT64_MAX) {
        reader.fillToEnd();
    } else {
        reader.fill(end);
    }
}

void framePng(Reader& reader, const std::vector<uint8_t>& bytes) {
    uint64_t at = 8;
    for (;;) {
        if (!reader.fill(at + 8)) return;
        const uint32_t length = readBig32(bytes.data() + static_cast<size_t>(at));
        if (length > INT32_MAX) return;
        const bool last = std::equal(bytes.begin() + static_cast<ptrdiff_t>(at + 4),
                                     bytes.begin() + static_cast<ptrdiff_t>(at + 8), "IEND");
        at += 12 + uint64_t{length};
        if (!reader.fill(at) || last) return;
    }
}

// Whether a byte after 0xFF in entropy-coded data starts a marker that ends the scan: not a
// stuffed 0, not RST0..RST7, and not a fill 0xFF before the marker's code.
bool endsScan(uint8_t code) { return code != 0x00 && code != 0xFF && (code < 0xD0 || code > 0xD7); }

// Takes entropy-coded data (or stray bytes between markers) from at on, to the next marker
// that ends it: true with at on the marker's 0xFF, its code read too; false when the stream
// ends first or reading stops.
bool skipScan(Reader& reader, const std::vector<uint8_t>& bytes, uint64_t& at) {
    bool afterFF = false;
    for (;;) {
        for (; at < bytes.size(); ++at) {
            if (afterFF && endsScan(byteAt(bytes, at))) {
                --at;
                return true;
            }
            afterFF = byteAt(bytes, at) == 0xFF;
        }
        // The bytes that may be taken without passing the file's end: those ahead up to the
        // code of the marker they show, all of them when they show none; without a look
        // ahead, the marker's code alone after a 0xFF, else the two bytes of an EOI.
        uint64_t take = afterFF ? 1 : 2;
        const uint8_t* ahead = nullptr;
        size_t count = 0;
        if (reader.peek(ahead, count)) {
            take = count;
            bool marker = afterFF;
            for (size_t i = 0; i < count; ++i) {
                if (marker && endsScan(ahead[i])) {
                    take = i + 1;
                    break;
                }
                marker = ahead[i] == 0xFF;
            }
        }
        const size_t before = bytes.size();
        if (!reader.fill(before + take) && bytes.size() == before) return false;
    }
}

void frameJpeg(Reader& reader, const std::vector<uint8_t>& bytes) {
    uint64_t at = 2;
    for (;;) {
        if (!reader.fill(at + 2)) return;
        const uint8_t code = byteAt(bytes, at + 1);
        if (byteAt(bytes, at) != 0xFF || code == 0x00) {
            // Stray bytes, which the decoder passes over to the next marker.
            if (!skipScan(reader, bytes, at)) return;
        } else if (code == 0xFF) {
            at += 1;  // a fill byte before the marker
        } else if (code == 0xD9) {
            return;  // EOI: the end, read
        } else if (code == 0xD8 || code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {
            at += 2;  // the markers without a segment
        } else {
            if (!reader.fill(at + 4)) return;
            const uint16_t length = readBig16(bytes.data() + static_cast<size_t>(at + 2));
            if (length < 2) return;
            at += 2 + uint64_t{length};
            if (!reader.fill(at)) return;
            if (code == 0xDA && !skipScan(reader, bytes, at)) return;  // SOS: its data
        }
    }
}

void frameWebp(Reader& reader, const std::vector<uint8_t>& bytes) {
    const uint32_t riffSize = readLittle32(bytes.data() + 4);
    if (riffSize >= 4) reader.fill(8 + uint64_t{riffSize});
}

// The bytes of a GIF colour table that the flags byte says follows.
uint64_t gifTableBytes(uint8_t flags) { return (flags & 0x80) != 0 ? 3u << ((flags & 7) + 1) : 0; }

void frameGif(Reader& reader, const std::vector<uint8_t>& bytes) {
    if (!reader.fill(13)) return;
    uint64_t at = 13 + gifTableBytes(bytes[10]);
    for (;;) {
        if (!reader.fill(at + 1)) return;
        const uint8_t block = byteAt(bytes, at);
        if (block == 0x3B) return;  // the trailer: the end, read
        if (block == 0x2C) {
            // The image descriptor, its colour table and the LZW code size.
            if (!reader.fill(at + 10)) return;
            at += 10 + gifTableBytes(byteAt(bytes, at + 9)) + 1;
        } else if (block == 0x21) {
            at += 2;  // the extension's introducer and label
        } else {
            return;
        }
        // Sub-blocks, each read with the size of the next.
        if (!reader.fill(at + 1)) return;
        while (byteAt(bytes, at) != 0) {
            at += 1 + uint64_t{byteAt(bytes, at)};
            if (!reader.fill(at + 1)) return;
        }
        at += 1;
    }
}

}  // namespace

uint64_t streamCap(int64_t maxPixels) {
    const uint64_t limit = static_cast<uint64_t>(std::clamp<int64_t>(maxPixels, 0, INT32_MAX));
    return std::min(kStreamLimit, kCapBytesPerPixel * limit + kCapHeadroom);
}

bool failStreamTooLong(Failure& failure, int64_t maxPixels) {
    return failRefused(failure,
                       "more bytes than any picture within the limit of %lld pixels takes "
                       "(%llu at most)",
                       static_cast<long long>(std::clamp<int64_t>(maxPixels, 0, INT32_MAX)),
                       static_cast<unsigned long long>(streamCap(maxPixels)));
}

int readStream(platform::InputFile& file, size_t signatureBytes,
               bool (*known)(const uint8_t* data, size_t size), const ReadOptions& options,
               std::vector<uint8_t>& bytes) {
    Reader reader(file, bytes, streamCap(options.maxPixels));
    reader.fill(signatureBytes);
    if (reader.status() != 0) return reader.status();
    if (!known(bytes.data(), bytes.size())) return kUnknownStream;
    // The rest of the signature (a WebP's "WEBP" after the RIFF size), where it matters.
    reader.fill(kSignatureBytes);
    const std::optional<FileFormat> format = sniffFormat(bytes.data(), bytes.size());
    if (reader.status() != 0) return reader.status();
    if (reader.ended() || !format) return 0;
    switch (*format) {
        case FileFormat::Bmp:
            frameBmp(reader, bytes, options);
            break;
        case FileFormat::Png:
            framePng(reader, bytes);
            break;
        case FileFormat::Jpeg:
            frameJpeg(reader, bytes);
            break;
        case FileFormat::WebP:
            frameWebp(reader, bytes);
            break;
        case FileFormat::Gif:
            frameGif(reader, bytes);
            break;
        case FileFormat::Tiff:
        case FileFormat::Heif:
        case FileFormat::Avif:
            reader.fillToEnd();
            break;
    }
    return reader.status();
}

}  // namespace tesselane::codec
