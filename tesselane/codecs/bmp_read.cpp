#include "tesselane/codecs/bmp.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "tesselane/codecs/detail/bytes.h"
#include "tesselane/codecs/detail/codec.h"
#include "tesselane/codecs/detail/rows.h"
#include "tesselane/support/parallel.h"
#include "tesselane/support/platform.h"
#include "tesselane/support/simd.h"

namespace tesselane {
namespace {

using codec::failContent;
using codec::failMemory;
using codec::failRefused;
using codec::readLittle16;
using codec::readLittle32;

constexpr int32_t kDefaultPixelsPerMeter = 3780;
constexpr uint64_t kFileHeaderSize = 14;
constexpr uint64_t kMaskOffset = kFileHeaderSize + 40;
// The most the headers, masks and a 256-entry colour table can take.
constexpr size_t kHeadCapacity = kFileHeaderSize + 124 + 16 + 256 * 4;
// Files are read this much at a time, so a picture never sits in memory twice.
constexpr size_t kChunkBytes = size_t{256} << 10;
// An RLE picture may hold at most this many pixels per byte of its data; see parseHeaders.
constexpr uint64_t kRlePixelsPerByte = 256;

enum Compression : uint32_t {
    Plain = 0,
    Rle8 = 1,
    Rle4 = 2,
    BitFields = 3,
    Jpeg = 4,
    Png = 5,
    AlphaBitFields = 6,
};

bool failReading(Failure& failure, int error) { return failSystem(&failure, error, true); }

int32_t readI32(const uint8_t* p) { return static_cast<int32_t>(readLittle32(p)); }

// One bit field scaled to 0..255: field * 255 / maximum, truncated, where maximum is the
// mask shifted down to its lowest set bit. (value & mask) >> shift never exceeds maximum,
// whatever the mask, so the table index stays in range; a zero mask gives 0.
struct Channel {
    uint32_t mask = 0;
    uint32_t shift = 0;
    uint32_t maximum = 0;
    // Fields up to 10 bits wide are scaled through the table, wider ones by division.
    static constexpr uint32_t kTableSize = 1024;
    uint8_t table[kTableSize] = {};

    void setMask(uint32_t newMask) {
        mask = newMask;
        shift = 0;
        if (mask != 0) {
            while (((mask >> shift) & 1u) == 0) ++shift;
        }
        maximum = mask >> shift;
        if (maximum < kTableSize) {
            for (uint32_t field = 0; field <= maximum; ++field) table[field] = scaled(field);
        }
    }

    uint8_t scaled(uint32_t field) const {
        if (maximum == 0) return 0;
        return static_cast<uint8_t>(uint64_t{field} * 255 / maximum);
    }

    uint8_t operator()(uint32_t value) const {
        const uint32_t field = (value & mask) >> shift;
        return maximum < kTableSize ? table[field] : scaled(field);
    }
};

enum class Encoding { Indexed, Bgr24, Bgra32, Fields, RunLength8, RunLength4 };

// Everything the pixel decoding needs, checked against the file.
struct Layout {
    Encoding encoding = Encoding::Bgr24;
    uint32_t bits = 24;
    int32_t width = 0;
    int32_t height = 0;  // rows, positive
    bool topDown = false;
    uint64_t dataOffset = 0;
    uint64_t stride = 0;    // bytes per stored row, padding included
    uint64_t rowBytes = 0;  // bytes per stored row without the padding
    Pixel palette[256];     // entries missing from the file are blank
    Channel red, green, blue, alpha;
};

// The fields of the file and info headers that the reading depends on. The fields a header
// does not have read as 0, as a 16-byte one leaves off after the bit count.
struct Header {
    uint64_t dataOffset = 0;
    uint32_t headerSize = 0;
    int64_t width = 0;
    int64_t height = 0;  // negative for top-down rows
    uint32_t planes = 0;
    uint32_t bits = 0;
    uint32_t compression = 0;
    uint32_t coloursUsed = 0;
    int32_t xPixelsPerMeter = kDefaultPixelsPerMeter;
    int32_t yPixelsPerMeter = kDefaultPixelsPerMeter;

    bool os2() const { return headerSize == 12 || headerSize == 16 || headerSize == 64; }
    bool withMasks() const { return compression == BitFields || compression == AlphaBitFields; }
    bool runLength() const { return compression == Rle8 || compression == Rle4; }
};

// The signature, the header sizes and the fields, from the first headLength bytes of the file.
bool readHeader(const uint8_t* head, size_t headLength, Header& header, Failure& failure) {
    if (headLength < 2 || head[0] != 'B' || head[1] != 'M') {
        return failContent(failure, "not a BMP file");
    }
    if (headLength < kFileHeaderSize + 4) return failContent(failure, "truncated header");
    header.dataOffset = readLittle32(head + 10);
    header.headerSize = readLittle32(head + 14);
    switch (header.headerSize) {
        case 12:
        case 16:
        case 40:
        case 52:
        case 56:
        case 64:
        case 108:
        case 124:
            break;
        default:
            return failContent(failure, "unsupported header size %u", header.headerSize);
    }
    if (headLength < kFileHeaderSize + header.headerSize) {
        return failContent(failure, "truncated header");
    }
    const uint8_t* info = head + kFileHeaderSize;
    if (header.headerSize == 12) {
        header.width = readLittle16(info + 4);
        header.height = readLittle16(info + 6);
        header.planes = readLittle16(info + 8);
        header.bits = readLittle16(info + 10);
        return true;
    }
    uint8_t fields[40] = {};
    std::memcpy(fields, info, std::min<size_t>(header.headerSize, sizeof fields));
    header.width = readI32(fields + 4);
    header.height = readI32(fields + 8);
    header.planes = readLittle16(fields + 12);
    header.bits = readLittle16(fields + 14);
    header.compression = readLittle32(fields + 16);
    header.coloursUsed = readLittle32(fields + 32);
    if (header.headerSize >= 40) {
        header.xPixelsPerMeter = readI32(fields + 24);
        header.yPixelsPerMeter = readI32(fields + 28);
    }
    return true;
}

// Refuses what this reader does not decode: compressions, bit counts, planes and sizes.
bool checkFormat(const Header& header, Failure& failure) {
    const uint32_t compression = header.compression;
    const uint32_t bits = header.bits;
    if (header.os2() && compression == 3) {
        return failContent(failure, "Huffman 1D compression is not supported");
    }
    if (header.os2() && compression == 4)
        return failContent(failure, "RLE24 compression is not supported");
    if (compression == Jpeg) return failContent(failure, "embedded JPEG is not supported");
    if (compression == Png) return failContent(failure, "embedded PNG is not supported");
    if (compression > AlphaBitFields || (header.os2() && header.withMasks())) {
        return failContent(failure, "unsupported compression %u", compression);
    }
    switch (bits) {
        case 1:
        case 2:
        case 4:
        case 8:
        case 16:
        case 24:
        case 32:
            break;
        default:
            return failContent(failure, "unsupported bit count %u", bits);
    }
    if ((compression == Rle8 && bits != 8) || (compression == Rle4 && bits != 4) ||
        (header.withMasks() && bits != 16 && bits != 32)) {
        return failContent(failure, "compression %u is not valid at %u bits", compression, bits);
    }
    if (header.planes != 1) return failContent(failure, "bad plane count %u", header.planes);
    const int64_t width = header.width;
    const int64_t height = header.height;
    if (width <= 0 || height == 0 || height == std::numeric_limits<int32_t>::min()) {
        return failContent(failure, "bad size %lldx%lld", static_cast<long long>(width),
                           static_cast<long long>(height));
    }
    if (header.runLength() && height < 0)
        return failContent(failure, "top-down RLE is not supported");
    const uint64_t pixelCount =
        static_cast<uint64_t>(width) * static_cast<uint64_t>(height < 0 ? -height : height);
    if (pixelCount > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ||
        pixelCount > std::numeric_limits<size_t>::max() / sizeof(Pixel)) {
        return failContent(failure, "image too large");
    }
    return true;
}

// The channel masks of a bit-field or 16-bit picture into layout, and in masksAfterHeader the
// bytes they take after the info header. Masks start right after the 40-byte part of the
// header: inside a header of 52 bytes or more, after it otherwise (a 52-byte header with
// compression 6 is followed by the alpha mask alone).
bool readMasks(const uint8_t* head, size_t headLength, const Header& header, Layout& layout,
               uint64_t& masksAfterHeader, Failure& failure) {
    masksAfterHeader = 0;
    if (header.withMasks()) {
        const uint32_t headerSize = header.headerSize;
        const uint64_t maskBytes =
            header.compression == AlphaBitFields || headerSize >= 56 ? 16 : 12;
        const uint64_t inHeader = headerSize >= 52 ? std::min<uint64_t>(headerSize - 40, 16) : 0;
        masksAfterHeader = maskBytes > inHeader ? maskBytes - inHeader : 0;
        if (headLength < kMaskOffset + maskBytes) return failContent(failure, "truncated header");
        layout.red.setMask(readLittle32(head + kMaskOffset));
        layout.green.setMask(readLittle32(head + kMaskOffset + 4));
        layout.blue.setMask(readLittle32(head + kMaskOffset + 8));
        layout.alpha.setMask(maskBytes == 16 ? readLittle32(head + kMaskOffset + 12) : 0);
    } else if (header.bits == 16) {
        layout.red.setMask(0x7C00);
        layout.green.setMask(0x03E0);
        layout.blue.setMask(0x001F);
        layout.alpha.setMask(0);
    }
    return true;
}

// Where the pixel data lies and how it is encoded, checked against the file's length: the
// data must start after the headers (headersEnd) and hold every row, or for RLE enough bytes
// for the picture's size.
bool placeData(const Header& header, uint64_t headersEnd, uint64_t fileSize, Layout& layout,
               Failure& failure) {
    const uint64_t dataOffset = header.dataOffset;
    // The colour table may run on into the pixel data (some files count on 2^bits entries
    // and store fewer), so only the headers and masks bound the data offset from below.
    if (dataOffset < headersEnd) {
        return failContent(failure, "pixel data offset %llu is inside the headers",
                           static_cast<unsigned long long>(dataOffset));
    }
    if (dataOffset >= fileSize) {
        return failContent(failure, "pixel data offset %llu is past the end of the file",
                           static_cast<unsigned long long>(dataOffset));
    }
    const uint64_t dataBytes = fileSize - dataOffset;
    const uint64_t columns = static_cast<uint64_t>(header.width);
    const uint64_t rows = static_cast<uint64_t>(header.height < 0 ? -header.height : header.height);
    const uint32_t bits = header.bits;

    layout.bits = bits;
    layout.width = static_cast<int32_t>(columns);
    layout.height = static_cast<int32_t>(rows);
    layout.topDown = header.height < 0;
    layout.dataOffset = dataOffset;
    layout.rowBytes = (columns * bits + 7) / 8;
    layout.stride = (columns * bits + 31) / 32 * 4;
    if (header.runLength()) {
        // An RLE picture can be far larger than its data: an end of bitmap or a delta blanks
        // any number of pixels. The allocation is bounded by the data instead: at most 256
        // pixels per byte, twice what the densest plain runs give (255 pixels in 2 bytes).
        // 100 bytes of RLE data thus never cost more than 100 KiB of pixels.
        if (columns * rows > dataBytes * kRlePixelsPerByte) {
            return failContent(failure, "RLE data too short for a %lldx%lld picture",
                               static_cast<long long>(header.width),
                               static_cast<long long>(header.height));
        }
        layout.encoding = header.compression == Rle8 ? Encoding::RunLength8 : Encoding::RunLength4;
        return true;
    }
    // Only the very last row may lack its padding.
    if (dataBytes < (rows - 1) * layout.stride + layout.rowBytes) {
        return failContent(failure, "truncated pixel data");
    }
    if (bits <= 8) {
        layout.encoding = Encoding::Indexed;
    } else if (bits == 24) {
        layout.encoding = Encoding::Bgr24;
    } else if (bits == 32 && !header.withMasks()) {
        layout.encoding = Encoding::Bgra32;
    } else {
        layout.encoding = Encoding::Fields;
    }
    return true;
}

// The colour table of a picture of 8 bits or fewer, which starts where the headers end.
// Entries the file does not hold are missing, and indices past the entries in use give the
// blank pixel.
void readColourTable(const uint8_t* head, size_t headLength, const Header& header,
                     uint64_t tableStart, Layout& layout) {
    const uint64_t entrySize = header.headerSize == 12 ? 3 : 4;
    uint64_t entries = uint64_t{1} << header.bits;
    if (header.coloursUsed != 0) entries = std::min<uint64_t>(entries, header.coloursUsed);
    const uint64_t held = headLength > tableStart ? (headLength - tableStart) / entrySize : 0;
    entries = std::min(entries, held);
    std::fill(std::begin(layout.palette), std::end(layout.palette), kBlankPixel);
    for (uint64_t i = 0; i < entries; ++i) {
        const uint8_t* entry = head + tableStart + i * entrySize;
        layout.palette[i] = Pixel{entry[2], entry[1], entry[0],
                                  static_cast<uint8_t>(entrySize == 4 ? entry[3] : 0)};
    }
}

// A size below the limit a caller set; sizes the reader refuses anyway are left to it.
bool acceptLimit(const Header& header, const ReadOptions& options, Failure& failure) {
    if (options.maxPixels >= INT32_MAX || header.width <= 0 || header.height == 0) return true;
    const int64_t rows = header.height < 0 ? -header.height : header.height;
    return codec::acceptSize(static_cast<uint64_t>(header.width), static_cast<uint64_t>(rows),
                             options, failure);
}

// Checks the headers at the start of the file (head holds its first headLength bytes, the
// file being fileSize long) and fills layout and the file's header values.
bool parseHeaders(const uint8_t* head, size_t headLength, uint64_t fileSize,
                  const ReadOptions& options, Layout& layout, FileHeader& values,
                  Failure& failure) {
    Header header;
    bool status = readHeader(head, headLength, header, failure);
    if (status) status = acceptLimit(header, options, failure);
    if (status) status = checkFormat(header, failure);
    uint64_t masksAfterHeader = 0;
    if (status) {
        status = readMasks(head, headLength, header, layout, masksAfterHeader, failure);
    }
    const uint64_t headersEnd = kFileHeaderSize + header.headerSize + masksAfterHeader;
    if (status) status = placeData(header, headersEnd, fileSize, layout, failure);
    if (!status) return false;
    if (header.bits <= 8) readColourTable(head, headLength, header, headersEnd, layout);

    values.width = layout.width;
    values.height = layout.height;
    values.bitDepth = static_cast<int32_t>(header.bits);
    values.xPixelsPerMeter = header.xPixelsPerMeter;
    values.yPixelsPerMeter = header.yPixelsPerMeter;
    return true;
}

// Row unpackers: count pixels from in, whose first pixel starts on a byte boundary.

template <uint32_t kBits>
void unpackIndexed(const uint8_t* in, Pixel* out, size_t count, const Pixel* palette) {
    constexpr uint32_t kPerByte = 8 / kBits;
    constexpr uint32_t kMask = (1u << kBits) - 1;
    for (size_t x = 0; x < count; ++x) {
        const uint32_t shift = 8 - kBits * (1 + static_cast<uint32_t>(x % kPerByte));
        out[x] = palette[(in[x / kPerByte] >> shift) & kMask];
    }
}

void unpackIndexed8(const uint8_t* in, Pixel* out, size_t count, const Pixel* palette) {
    for (size_t x = 0; x < count; ++x) out[x] = palette[in[x]];
}

#if defined(TESSELANE_AVX2)
// Eight pixels at a time with a byte shuffle per 128-bit half, each half's four pixels from
// twelve bytes (its sixteen-byte load ends inside the row: x + 10 <= count). Alpha becomes 0.
TESSELANE_TARGET_AVX2 size_t unpackBgr24Avx2(const uint8_t* in, Pixel* out, size_t count) {
    const __m256i order = _mm256_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1, 2,
                                           1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    size_t x = 0;
    for (; x + 10 <= count; x += 8) {
        const __m256i bytes = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * x))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * x + 12)), 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_shuffle_epi8(bytes, order));
    }
    return x;
}
#endif

#if defined(TESSELANE_NEON)
// Eight pixels at a time: NEON loads the three channels apart and stores four.
TESSELANE_TARGET_NEON size_t unpackBgr24Neon(const uint8_t* in, Pixel* out, size_t count) {
    size_t x = 0;
    for (; x + 8 <= count; x += 8) {
        const uint8x8x3_t bgr = vld3_u8(in + 3 * x);
        const uint8x8x4_t rgba = {{bgr.val[2], bgr.val[1], bgr.val[0], vdup_n_u8(0)}};
        vst4_u8(reinterpret_cast<uint8_t*>(out + x), rgba);
    }
    return x;
}
#endif

// Four pixels from three words at a time: SSE2 has no byte shuffle, so shifts and masks on
// whole words are what runs close to memory speed. Big-endian machines take the byte loop.
void unpackBgr24(const uint8_t* in, Pixel* out, size_t count) {
    size_t x = 0;
#if defined(TESSELANE_AVX2)
    if (simd::active() >= simd::Isa::Avx2) x = unpackBgr24Avx2(in, out, count);
#elif defined(TESSELANE_NEON)
    if (simd::active() == simd::Isa::Neon) x = unpackBgr24Neon(in, out, count);
#endif
#if !(defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)
    for (; count - x >= 4; x += 4) {
        uint32_t w[3];  // B0 G0 R0 B1 | G1 R1 B2 G2 | R2 B3 G3 R3, low byte first
        std::memcpy(w, in + 3 * x, sizeof w);
        const uint32_t rgb[4] = {
            (w[0] >> 16 & 0xFFu) | (w[0] & 0xFF00u) | (w[0] & 0xFFu) << 16,
            (w[1] >> 8 & 0xFFu) | (w[1] & 0xFFu) << 8 | (w[0] >> 24) << 16,
            (w[2] & 0xFFu) | (w[1] >> 24) << 8 | (w[1] >> 16 & 0xFFu) << 16,
            (w[2] >> 24) | (w[2] >> 16 & 0xFFu) << 8 | (w[2] >> 8 & 0xFFu) << 16,
        };
        std::memcpy(static_cast<void*>(out + x), rgb, sizeof rgb);  // Pixel is trivially copyable
    }
#endif
    for (; x < count; ++x) {
        out[x].r = in[3 * x + 2];
        out[x].g = in[3 * x + 1];
        out[x].b = in[3 * x];
        out[x].a = 0;
    }
}

void unpackBgra32(const uint8_t* in, Pixel* out, size_t count) {
    for (size_t x = 0; x < count; ++x) {
        out[x].r = in[4 * x + 2];
        out[x].g = in[4 * x + 1];
        out[x].b = in[4 * x];
        out[x].a = in[4 * x + 3];
    }
}

template <uint32_t kBytes>
void unpackFields(const uint8_t* in, Pixel* out, size_t count, const Layout& layout) {
    for (size_t x = 0; x < count; ++x) {
        const uint8_t* p = in + kBytes * x;
        const uint32_t value = kBytes == 2 ? readLittle16(p) : readLittle32(p);
        out[x] =
            Pixel{layout.red(value), layout.green(value), layout.blue(value), layout.alpha(value)};
    }
}

void unpack(const Layout& layout, const uint8_t* in, Pixel* out, size_t count) {
    switch (layout.encoding) {
        case Encoding::Indexed:
            if (layout.bits == 1) unpackIndexed<1>(in, out, count, layout.palette);
            if (layout.bits == 2) unpackIndexed<2>(in, out, count, layout.palette);
            if (layout.bits == 4) unpackIndexed<4>(in, out, count, layout.palette);
            if (layout.bits == 8) unpackIndexed8(in, out, count, layout.palette);
            break;
        case Encoding::Bgr24:
            unpackBgr24(in, out, count);
            break;
        case Encoding::Bgra32:
            unpackBgra32(in, out, count);
            break;
        case Encoding::Fields:
            if (layout.bits == 16) unpackFields<2>(in, out, count, layout);
            if (layout.bits == 32) unpackFields<4>(in, out, count, layout);
            break;
        case Encoding::RunLength8:
        case Encoding::RunLength4:
            break;
    }
}

// A view that came back empty: a read error, memory for the read buffer, or a file that
// shrank since its size was taken.
template <typename Source>
bool failedView(const Source& source, Failure& failure) {
    if (source.outOfMemory) return failMemory(failure);
    if (source.error != 0) return failReading(failure, source.error);
    return failContent(failure, "truncated pixel data");
}

// Uncompressed rows first..end - 1 of the file into rowPixels(k), row k's pixels, a chunk of
// whole rows at a time, or piece by piece for rows longer than a chunk.
template <typename Source, typename RowPixels>
bool readFileRows(Source& source, const Layout& layout, uint64_t first, uint64_t end,
                  Failure& failure, RowPixels&& rowPixels) {
    const size_t width = static_cast<size_t>(layout.width);
    const uint64_t height = static_cast<uint64_t>(layout.height);
    const uint64_t limit = Source::kViewLimit;
    if (layout.stride <= limit) {
        const uint64_t rowsPerView = std::min(height, limit / layout.stride);
        for (uint64_t k = first; k < end; k += rowsPerView) {
            const uint64_t rows = std::min(rowsPerView, end - k);
            const uint64_t bytes = (rows - 1) * layout.stride + layout.rowBytes;
            const uint8_t* in =
                source.view(layout.dataOffset + k * layout.stride, static_cast<size_t>(bytes));
            if (in == nullptr) return failedView(source, failure);
            for (uint64_t r = 0; r < rows; ++r) {
                unpack(layout, in + r * layout.stride, rowPixels(k + r), width);
            }
        }
        return true;
    }
    // At most limit bytes, in pieces of a multiple of 8 pixels so sub-byte pixels start on a
    // byte.
    const size_t piecePixels = static_cast<size_t>(limit / layout.bits * 8);
    for (uint64_t k = first; k < end; ++k) {
        Pixel* out = rowPixels(k);
        for (size_t x = 0; x < width; x += piecePixels) {
            const size_t count = std::min(piecePixels, width - x);
            const uint64_t start = layout.dataOffset + k * layout.stride + x * layout.bits / 8;
            const uint8_t* in =
                source.view(start, static_cast<size_t>((uint64_t{count} * layout.bits + 7) / 8));
            if (in == nullptr) return failedView(source, failure);
            unpack(layout, in, out + x, count);
        }
    }
    return true;
}

// Uncompressed rows first..end - 1 of the file. Row k of the file is picture row
// height - 1 - k when bottom-up.
template <typename Source>
bool readRows(Source& source, const Layout& layout, Pixel* pixels, uint64_t first, uint64_t end,
              Failure& failure) {
    const size_t width = static_cast<size_t>(layout.width);
    const uint64_t height = static_cast<uint64_t>(layout.height);
    return readFileRows(source, layout, first, end, failure, [&](uint64_t k) {
        return pixels + (layout.topDown ? k : height - 1 - k) * width;
    });
}

// All uncompressed rows, bands of them in parallel where the source can be read from several
// threads at once, each band through a source of its own. A failure is that of the first band
// that fails, which holds the first chunk that fails, as reading in order would find it.
template <typename Source>
bool readAllRows(Source& source, const Layout& layout, Pixel* pixels, Failure& failure,
                 Threads threads) {
    const auto height = static_cast<uint64_t>(layout.height);
    const int32_t parts =
        Source::splittable()
            ? parallel::partsFor(threads, layout.height, parallel::rowsPerPart(layout.width))
            : 1;
    if (parts == 1) return readRows(source, layout, pixels, 0, height, failure);
    struct Band {
        bool status = true;
        Failure failure;
    };
    std::unique_ptr<Band[]> bands(new (std::nothrow) Band[static_cast<size_t>(parts)]);
    if (!bands) return readRows(source, layout, pixels, 0, height, failure);
    parallel::forParts(parts, [&](int32_t k) {
        Source own = source.another();
        const uint64_t first = height * static_cast<uint64_t>(k) / static_cast<uint64_t>(parts);
        const uint64_t end = height * static_cast<uint64_t>(k + 1) / static_cast<uint64_t>(parts);
        bands[k].status = readRows(own, layout, pixels, first, end, bands[k].failure);
    });
    for (int32_t k = 0; k < parts; ++k) {
        if (!bands[k].status) {
            failure = bands[k].failure;
            return bands[k].status;
        }
    }
    return true;
}

// The bytes from offset to the end of the source, one at a time, fetched a chunk at a time.
template <typename Source>
struct ByteStream {
    Source& source;
    uint64_t position;
    const uint8_t* chunk = nullptr;
    size_t index = 0;
    size_t length = 0;
    bool failed = false;

    // The next byte, or false at the end of the data or when a read fails (failed is set).
    bool next(uint8_t& byte) {
        if (index == length) {
            if (position >= source.size()) return false;
            length = static_cast<size_t>(
                std::min<uint64_t>(source.size() - position, Source::kViewLimit));
            chunk = source.view(position, length);
            if (chunk == nullptr) {
                failed = true;
                length = 0;
                return false;
            }
            position += length;
            index = 0;
        }
        byte = chunk[index++];
        return true;
    }
};

// RLE8 and RLE4, rows from the bottom. Pixels the data skips keep the blank value; runs past
// the end of a row are clipped; the data ending early ends the picture.
template <typename Source>
bool readRunLength(Source& source, const Layout& layout, Pixel* pixels, Failure& failure) {
    const uint32_t width = static_cast<uint32_t>(layout.width);
    const uint32_t height = static_cast<uint32_t>(layout.height);
    const bool nibbles = layout.encoding == Encoding::RunLength4;
    std::fill_n(pixels, size_t{width} * height, kBlankPixel);
    ByteStream<Source> stream{source, layout.dataOffset};
    // x stops at width: whatever a run holds past the row's end is dropped. A row that runs
    // filled to its end without an end of line goes on in the next row, as encoders that
    // leave out that end of line mean it to.
    uint32_t x = 0;
    uint32_t y = 0;
    bool filled = false;
    uint8_t count = 0;
    uint8_t value = 0;
    while (y < height && stream.next(count) && stream.next(value)) {
        const bool run = count > 0 || value > 2;
        if (run && filled) {
            x = 0;
            if (++y == height) break;
        }
        filled = false;
        Pixel* row = pixels + size_t{height - 1 - y} * width;
        if (count > 0) {
            // Encoded run: count pixels of one index, or of two alternating nibbles.
            const Pixel first = layout.palette[nibbles ? value >> 4 : value];
            const Pixel second = layout.palette[nibbles ? value & 15 : value];
            const uint32_t end = std::min(width, x + count);
            for (uint32_t i = 0; x < end; ++x, ++i) row[x] = (i & 1u) == 0 ? first : second;
            filled = x == width;
        } else if (value == 0) {
            x = 0;
            ++y;
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            uint8_t dx = 0;
            uint8_t dy = 0;
            if (!stream.next(dx) || !stream.next(dy)) break;
            x = std::min(width, x + dx);
            y += dy;
        } else {
            // Absolute run of value pixels, its bytes padded to an even count.
            const uint32_t bytes = nibbles ? (value + 1u) / 2 : value;
            uint8_t byte = 0;
            uint32_t done = 0;
            for (uint32_t i = 0; i < value; ++i) {
                if (!nibbles || (i & 1u) == 0) {
                    if (!stream.next(byte)) break;
                    ++done;
                }
                const uint32_t index = !nibbles ? byte : (i & 1u) == 0 ? byte >> 4 : byte & 15u;
                if (x < width) row[x++] = layout.palette[index];
            }
            if (done < bytes) break;
            if ((bytes & 1u) != 0 && !stream.next(byte)) break;
            filled = x == width;
        }
    }
    if (stream.failed) return failedView(source, failure);
    return true;
}

// The one decoder behind readBmpMemory and readBmpFile. A Source offers size(), copy()
// (exactly count bytes at an offset into a buffer, or false), view() (a pointer to exactly
// count bytes at an offset, at most kViewLimit, or null) and error / outOfMemory to say
// why a read came back short.
template <typename Source>
bool decode(Source& source, const ReadOptions& options, DecodedPicture& picture, Failure& failure) {
    uint8_t head[kHeadCapacity];
    const size_t headLength = static_cast<size_t>(std::min<uint64_t>(source.size(), sizeof head));
    if (!source.copy(0, head, headLength)) {
        if (source.error != 0) return failReading(failure, source.error);
        return failContent(failure, "truncated header");
    }
    Layout layout;
    FileHeader values;
    if (!parseHeaders(head, headLength, source.size(), options, layout, values, failure)) {
        return false;
    }

    const size_t pixelCount =
        size_t{static_cast<uint32_t>(layout.width)} * static_cast<uint32_t>(layout.height);
    PixelArray pixels = allocatePixels(pixelCount);
    if (!pixels) return failMemory(failure);
    const bool decoded =
        layout.encoding == Encoding::RunLength8 || layout.encoding == Encoding::RunLength4
            ? readRunLength(source, layout, pixels.get(), failure)
            : readAllRows(source, layout, pixels.get(), failure, options.threads);
    if (!decoded) return false;
    picture.header = values;
    picture.pixels = std::move(pixels);
    return true;
}

struct MemorySource {
    static constexpr uint64_t kViewLimit = std::numeric_limits<size_t>::max();
    const uint8_t* data;
    size_t length;
    int error = 0;
    bool outOfMemory = false;

    uint64_t size() const { return length; }

    static bool splittable() { return true; }
    MemorySource another() const { return MemorySource{data, length}; }

    const uint8_t* view(uint64_t offset, size_t count) const {
        if (offset > length || count > length - offset) return nullptr;
        return data + offset;
    }

    bool copy(uint64_t offset, uint8_t* out, size_t count) const {
        if (count == 0) return true;  // data may be null when length is 0
        const uint8_t* in = view(offset, count);
        if (in == nullptr) return false;
        std::memcpy(out, in, count);
        return true;
    }
};

// Reads a file through a buffer of at most kViewLimit bytes.
struct FileSource {
    static constexpr uint64_t kViewLimit = kChunkBytes;
    explicit FileSource(platform::InputFile& opened) : file(opened) {}
    platform::InputFile& file;
    int error = 0;
    bool outOfMemory = false;
    std::unique_ptr<uint8_t[]> buffer;
    size_t capacity = 0;

    uint64_t size() const { return file.size(); }

    static bool splittable() { return platform::kConcurrentReads; }
    // Another reader of the same file, with a buffer of its own.
    FileSource another() const { return FileSource{file}; }

    bool copy(uint64_t offset, uint8_t* out, size_t count) {
        const int result = file.readAt(offset, out, count);
        if (result > 0) error = result;
        return result == 0;
    }

    const uint8_t* view(uint64_t offset, size_t count) {
        if (count > capacity) {
            buffer.reset(new (std::nothrow) uint8_t[count]);
            capacity = buffer ? count : 0;
            if (!buffer) {
                outOfMemory = true;
                return nullptr;
            }
        }
        return copy(offset, buffer.get(), count) ? buffer.get() : nullptr;
    }
};

bool isBmp(const uint8_t* data, size_t size) { return sniffFormat(data, size) == FileFormat::Bmp; }

// An uncompressed BMP file read by rows: each read takes the bytes of the rows, or columns,
// asked for, wherever they lie, through a buffer of a chunk (or a row, when longer).
class BmpRowReader final : public RowReader {
  public:
    explicit BmpRowReader(std::unique_ptr<platform::InputFile> file)
        : file_(std::move(file)), source_(*file_) {}

    bool open(const ReadOptions& options, Failure& failure) {
        uint8_t head[kHeadCapacity];
        const size_t headLength =
            static_cast<size_t>(std::min<uint64_t>(source_.size(), sizeof head));
        if (!source_.copy(0, head, headLength)) {
            if (source_.error != 0) return failReading(failure, source_.error);
            return failContent(failure, "truncated header");
        }
        if (!parseHeaders(head, headLength, source_.size(), options, layout_, header_, failure)) {
            return false;
        }
        if (layout_.encoding == Encoding::RunLength8 || layout_.encoding == Encoding::RunLength4) {
            return failRefused(failure, "a run-length BMP file is read whole, not by rows");
        }
        return true;
    }

    ImageSize size() const override { return ImageSize{layout_.width, layout_.height}; }
    FileFormat format() const override { return FileFormat::Bmp; }
    const FileHeader& header() const override { return header_; }
    const Metadata& metadata() const override { return metadata_; }
    bool seekable() const override { return true; }

    bool read(int64_t y, int64_t count, Pixel* out, Failure* failure) override {
        return readColumns(y, count, 0, layout_.width, out, failure);
    }

    bool readColumns(int64_t y, int64_t count, int64_t x, int64_t width, Pixel* out,
                     Failure* failure) override {
        Failure scratch;
        Failure& reason = failure != nullptr ? *failure : scratch;
        if (!codec::checkRegion(size(), y, count, x, width, out, reason)) return false;
        if (count == 0 || width == 0) return true;
        const auto height = static_cast<uint64_t>(layout_.height);
        const auto first = static_cast<uint64_t>(y);
        // File row k is picture row k top-down, height - 1 - k bottom-up.
        const uint64_t fileFirst = layout_.topDown ? first : height - first - uint64_t(count);
        const uint64_t fileEnd = fileFirst + static_cast<uint64_t>(count);
        const auto columns = static_cast<size_t>(width);
        const auto pictureRow = [&](uint64_t k) {
            return layout_.topDown ? k - first : height - 1 - k - first;
        };
        if (width == layout_.width) {
            return readFileRows(source_, layout_, fileFirst, fileEnd, reason,
                                [&](uint64_t k) { return out + pictureRow(k) * columns; });
        }
        // From a whole byte: the columns from a multiple of 8 at or before x, unpacked into
        // the row buffer, the ones asked for copied out.
        const uint64_t from = static_cast<uint64_t>(x) / 8 * 8;
        const auto skip = static_cast<size_t>(static_cast<uint64_t>(x) - from);
        const size_t unpacked = skip + columns;
        if (row_.size() < unpacked) {
            try {
                row_.resize(unpacked);
            } catch (const std::exception&) {  // bad_alloc
                return failMemory(reason);
            }
        }
        const auto bytes = static_cast<size_t>((uint64_t{unpacked} * layout_.bits + 7) / 8);
        for (uint64_t k = fileFirst; k < fileEnd; ++k) {
            const uint8_t* in = source_.view(
                layout_.dataOffset + k * layout_.stride + from * layout_.bits / 8, bytes);
            if (in == nullptr) return failedView(source_, reason);
            unpack(layout_, in, row_.data(), unpacked);
            std::copy_n(row_.data() + skip, columns, out + pictureRow(k) * columns);
        }
        return true;
    }

  private:
    std::unique_ptr<platform::InputFile> file_;
    FileSource source_;
    Layout layout_;
    FileHeader header_;
    Metadata metadata_;
    std::vector<Pixel> row_;
};

}  // namespace

namespace codec {

bool decodeBmpFile(platform::InputFile& file, const ReadOptions& options, DecodedPicture& picture,
                   Failure& failure) {
    FileSource source{file};
    return decode(source, options, picture, failure);
}

bool decodeBmpMemory(const uint8_t* data, size_t size, const ReadOptions& options,
                     DecodedPicture& picture, Failure& failure) {
    MemorySource source{data, data != nullptr ? size : 0};
    return decode(source, options, picture, failure);
}

std::unique_ptr<RowReader> openBmpRows(std::unique_ptr<platform::InputFile> file,
                                       const ReadOptions& options, Failure& failure) {
    return opened<RowReader>(new (std::nothrow) BmpRowReader(std::move(file)), failure, options);
}

bool bmpHeaderSize(const uint8_t* head, size_t length, ImageSize& size) {
    Header header;
    Failure ignored;
    if (!readHeader(head, length, header, ignored) || header.width <= 0 || header.height == 0) {
        return false;
    }
    size = ImageSize{header.width, header.height < 0 ? -header.height : header.height};
    return true;
}

uint64_t bmpFileLength(const uint8_t* head, size_t length, const ReadOptions& options) {
    Header header;
    Failure ignored;
    if (!readHeader(head, length, header, ignored) || !acceptLimit(header, options, ignored) ||
        !checkFormat(header, ignored)) {
        return length;
    }
    // Never short of the headers, which a broken offset may point inside.
    const uint64_t headers = kFileHeaderSize + header.headerSize;
    if (header.runLength()) {
        const uint64_t fileSize = readLittle32(head + 2);
        const uint64_t imageSize =
            header.headerSize >= 40 ? readLittle32(head + kFileHeaderSize + 20) : 0;
        uint64_t end = fileSize > header.dataOffset ? fileSize : 0;
        if (imageSize > 0) end = std::max(end, header.dataOffset + imageSize);
        return end > 0 ? std::max(end, headers) : UINT64_MAX;
    }
    const uint64_t rows = static_cast<uint64_t>(header.height < 0 ? -header.height : header.height);
    const uint64_t stride = (static_cast<uint64_t>(header.width) * header.bits + 31) / 32 * 4;
    return std::max(header.dataOffset + rows * stride, headers);
}

}  // namespace codec

bool readBmpFile(const char* path, DecodedPicture& picture, Failure* failure,
                 const ReadOptions& options) {
    picture.pixels.reset();
    Failure scratch;
    Failure& reason = failure != nullptr ? *failure : scratch;
    if (path == nullptr) return fail(failure, Failure::Kind::Refused, "no file name");
    platform::InputFile file;
    const int error = file.open(path);
    if (error != 0) return failReading(reason, error);
    if (file.isRegular()) return codec::decodeBmpFile(file, options, picture, reason);
    // A stream (a FIFO, a device, standard input) is read to the end of the BMP file it
    // starts with, once its first bytes show one.
    std::vector<uint8_t> bytes;
    const int read = codec::readStream(file, 2, isBmp, options, bytes);
    if (read == codec::kUnknownStream) return failContent(reason, "not a BMP file");
    if (read == codec::kStreamTooLong) return codec::failStreamTooLong(reason, options.maxPixels);
    if (read != 0) return failReading(reason, read);
    return codec::decodeBmpMemory(bytes.data(), bytes.size(), options, picture, reason);
}

bool readBmpMemory(const uint8_t* data, size_t size, DecodedPicture& picture, Failure* failure,
                   const ReadOptions& options) {
    picture.pixels.reset();
    Failure scratch;
    return codec::decodeBmpMemory(data, size, options, picture,
                                  failure != nullptr ? *failure : scratch);
}

}  // namespace tesselane
