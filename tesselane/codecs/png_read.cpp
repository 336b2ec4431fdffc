// Reading PNG through libspng.

#include <spng.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "tesselane/codecs/detail/codec.h"
#include "tesselane/codecs/detail/rows.h"
#include "tesselane/codecs/metadata.h"

namespace tesselane::codec {
namespace {

// Ancillary chunks (text, profiles, EXIF) are read and kept by libspng; these bound what a
// file can make it hold.
constexpr size_t kChunkLimit = size_t{64} << 20;
constexpr size_t kChunkCacheLimit = size_t{128} << 20;

struct Context {
    spng_ctx* ctx;
    explicit Context(int flags) : ctx(spng_ctx_new(flags)) {}
    ~Context() { spng_ctx_free(ctx); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
};

// A file libspng reads as a stream, and whether it has met the file's end: libspng takes a
// file that ends within IEND's CRC as whole.
struct Stream {
    Input& input;
    bool ended = false;
};

int readInput(spng_ctx*, void* user, void* destination, size_t length) {
    Stream& stream = *static_cast<Stream*>(user);
    if (stream.input.read(static_cast<uint8_t*>(destination), length)) return 0;
    if (stream.input.error() != 0) return SPNG_IO_ERROR;
    stream.ended = true;
    return SPNG_IO_EOF;
}

bool failDecoding(int error, const Input& input, Failure& failure) {
    switch (error) {
        case SPNG_IO_ERROR:
            return failSystem(&failure, input.error(), true);
        case SPNG_IO_EOF:
        case SPNG_EIO:
        case SPNG_EOF:
            return failContent(failure, "truncated PNG");
        case SPNG_EMEM:
            return failMemory(failure);
        case SPNG_ESIGNATURE:
            return failContent(failure, "not a PNG file");
        case SPNG_ECHUNK_LIMITS:
            return failContent(failure, "PNG chunk too large");
        default:
            return failContent(failure, "corrupt PNG data (%s)", spng_strerror(error));
    }
}

// Adam7: the first column of each pass's pixels and the step between them.
constexpr uint32_t kPassStart[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr uint32_t kPassStep[7] = {8, 8, 4, 4, 2, 2, 1};

// The pixels of a 16-bit row into out: every pixel, or for an interlaced picture those of
// its pass.
void roundRow(const uint16_t* in, Pixel* out, uint32_t width, bool interlaced, int pass) {
    const bool inPass = interlaced && pass >= 0 && pass < 7;
    const uint32_t start = inPass ? kPassStart[pass] : 0;
    const uint32_t step = inPass ? kPassStep[pass] : 1;
    for (uint32_t x = start; x < width; x += step) {
        const uint16_t* sample = in + size_t{4} * x;
        out[x] = Pixel{roundTo8(sample[0]), roundTo8(sample[1]), roundTo8(sample[2]),
                       roundTo8(sample[3])};
    }
}

// How rows reach the picture: libspng's RGBA8 straight into it (then alpha 0 when the file
// has none); plain 8-bit RGB, the commonest kind, as stored and widened here (libspng widens
// it a pixel at a time); 16-bit samples as RGBA16, rounded here.
enum class RowPath { Rgba8, Rgb8, Rgba16 };

RowPath rowPath(const spng_ihdr& ihdr, bool alpha) {
    if (ihdr.bit_depth == 16) return RowPath::Rgba16;
    if (ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR && ihdr.bit_depth == 8 && !alpha &&
        ihdr.interlace_method == SPNG_INTERLACE_NONE) {
        return RowPath::Rgb8;
    }
    return RowPath::Rgba8;
}

int rowFormat(RowPath path) {
    switch (path) {
        case RowPath::Rgb8:
            return SPNG_FMT_PNG;
        case RowPath::Rgba16:
            return SPNG_FMT_RGBA16;
        case RowPath::Rgba8:
            break;
    }
    return SPNG_FMT_RGBA8;
}

// count RGB pixels to RGBA with alpha 0. Four pixels from three words at a time on
// little-endian machines (R0 G0 B0 R1 | G1 B1 R2 G2 | B2 R3 G3 B3, low byte first).
void expandRgb(const uint8_t* in, Pixel* out, size_t count) {
    size_t x = 0;
#if !(defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)
    for (; count - x >= 4; x += 4) {
        uint32_t w[3];
        std::memcpy(w, in + 3 * x, sizeof w);
        const uint32_t rgb[4] = {
            w[0] & 0xFFFFFFu,
            w[0] >> 24 | (w[1] & 0xFFFFu) << 8,
            w[1] >> 16 | (w[2] & 0xFFu) << 16,
            w[2] >> 8,
        };
        std::memcpy(static_cast<void*>(out + x), rgb, sizeof rgb);
    }
#endif
    for (; x < count; ++x) out[x] = Pixel{in[3 * x], in[3 * x + 1], in[3 * x + 2], 0};
}

// What the file says beside the pixels that the chunks read so far hold: the ICC profile,
// EXIF and the XMP packet. Memory short for a copy leaves that one out.
void takeMetadata(spng_ctx* ctx, Metadata& metadata) {
    try {
        spng_iccp iccp{};
        if (spng_get_iccp(ctx, &iccp) == 0 && iccp.profile != nullptr) {
            const auto* profile = reinterpret_cast<const uint8_t*>(iccp.profile);
            metadata.iccProfile.assign(profile, profile + iccp.profile_len);
        }
        spng_exif exif{};
        if (spng_get_exif(ctx, &exif) == 0 && exif.data != nullptr) {
            metadata.exif = exifFromBlock(reinterpret_cast<const uint8_t*>(exif.data), exif.length);
            metadata.orientation = exifOrientation(metadata.exif);
        }
        uint32_t count = 0;
        if (spng_get_text(ctx, nullptr, &count) == 0 && count > 0) {
            std::vector<spng_text> texts(count);
            if (spng_get_text(ctx, texts.data(), &count) == 0) {
                for (const spng_text& text : texts) {
                    if (text.type == SPNG_ITXT && text.text != nullptr &&
                        std::strcmp(text.keyword, kXmpKeyword) == 0) {
                        metadata.xmp.assign(text.text, text.length);
                    }
                }
            }
        }
    } catch (const std::bad_alloc&) {
    }
}

// The picture's palette entries and their alphas: pixel values by index.
struct Palette {
    Pixel colours[256];
    uint32_t count = 0;
};

Palette paletteOf(const spng_plte& plte, const spng_trns* trns) {
    Palette palette;
    palette.count = std::min<uint32_t>(plte.n_entries, 256);
    for (uint32_t i = 0; i < palette.count; ++i) {
        // Without tRNS the file carries no alpha: 0, as a 24-bit BMP loads.
        const uint8_t a = trns == nullptr             ? 0
                          : i < trns->n_type3_entries ? trns->type3_alpha[i]
                                                      : 255;
        palette.colours[i] =
            Pixel{plte.entries[i].red, plte.entries[i].green, plte.entries[i].blue, a};
    }
    return palette;
}

// A row of indices packed at the bit depth, leftmost pixel in the high bits, looked up into
// out: false for an index past the palette, which libspng and libpng give as opaque black and
// is refused here instead.
bool lookUpRow(const uint8_t* row, Pixel* out, const spng_ihdr& ihdr, const Palette& palette,
               Failure& failure) {
    const uint32_t depth = ihdr.bit_depth;
    const uint32_t perByte = 8 / depth;
    const auto mask = static_cast<uint8_t>((1u << depth) - 1);
    for (uint32_t x = 0; x < ihdr.width; ++x) {
        const uint32_t shift = 8 - depth * (x % perByte + 1);
        const uint32_t index = (row[x / perByte] >> shift) & mask;
        if (index >= palette.count) return failContent(failure, "palette index past the palette");
        out[x] = palette.colours[index];
    }
    return true;
}

// An indexed picture, decoded to its indices (deinterlaced, each row packed at the bit depth,
// leftmost pixel in the high bits) and looked up here: libspng and libpng give an index past
// the palette opaque black, which is refused here instead.
bool decodeIndexed(spng_ctx* ctx, const spng_ihdr& ihdr, const Palette& palette,
                   DecodedPicture& picture, Input& input, Failure& failure) {
    size_t size = 0;
    int error = spng_decoded_image_size(ctx, SPNG_FMT_PNG, &size);
    if (error != 0) return failDecoding(error, input, failure);
    // Zeroed: libspng sets the bits of interlaced pixels below 8 bits into what is there.
    std::unique_ptr<uint8_t[]> indices(new (std::nothrow) uint8_t[size]());
    if (!indices) return failMemory(failure);
    error = spng_decode_image(ctx, indices.get(), size, SPNG_FMT_PNG, 0);
    if (error != 0) return failDecoding(error, input, failure);
    const size_t stride = size / ihdr.height;
    for (uint32_t y = 0; y < ihdr.height; ++y) {
        if (!lookUpRow(indices.get() + stride * y, picture.pixels.get() + size_t{ihdr.width} * y,
                       ihdr, palette, failure)) {
            return false;
        }
    }
    return true;
}

// The grey value a grey picture's tRNS makes transparent, as an 8-bit sample: the value is
// taken to the bit depth's low bits first, as libpng does (Pillow writes 0x00FF for white
// in a 1-bit file), then widened as the samples are.
uint8_t transparentGrey(const spng_trns& trns, uint8_t depth) {
    const uint32_t top = (1u << depth) - 1;
    return static_cast<uint8_t>((trns.gray & top) * 255 / top);
}

// The chunks after the image, up to IEND, checked as libpng's png_read_end checks them: a
// critical chunk with a wrong CRC (the last image data's included) or a file that ends before
// IEND is whole is refused; an ancillary chunk with a wrong CRC is passed over. libspng checks
// IEND's CRC where the file holds it, so a file that ends within it is looked for here: a
// stream that met its end, or a file in memory walked chunk by chunk to IEND.
bool readToEnd(spng_ctx* ctx, const Stream& stream, Failure& failure) {
    const int error = spng_decode_chunks(ctx);
    if (error != 0) return failDecoding(error, stream.input, failure);
    bool whole = !stream.ended;
    if (const uint8_t* data = stream.input.memory()) {
        const uint64_t size = stream.input.size();
        uint64_t at = 8;
        while (at + 8 <= size && std::memcmp(data + at + 4, "IEND", 4) != 0) {
            const uint64_t length = uint64_t{data[at]} << 24 | uint64_t{data[at + 1]} << 16 |
                                    uint64_t{data[at + 2]} << 8 | data[at + 3];
            at += 12 + length;
        }
        whole = at + 12 <= size;
    }
    return whole || failContent(failure, "truncated PNG");
}

// What the chunks before the image data say: the header, transparency, palette and resolution.
struct Head {
    spng_ihdr ihdr{};
    spng_trns trns{};
    bool hasTrns = false;
    bool alpha = false;
    // Grey below 16 bits with tRNS: the transparent value is matched here, once masked to the
    // depth.
    bool greyKey = false;
    bool indexed = false;
    spng_plte plte{};
    spng_phys phys{};
    bool hasPhys = false;
};

// Reads the file up to its image data through ctx (its input set) into head, the size checked
// against options.
bool readHead(spng_ctx* ctx, const Input& input, const ReadOptions& options, Head& head,
              Failure& failure) {
    int error = spng_set_chunk_limits(ctx, kChunkLimit, kChunkCacheLimit);
    if (error == 0) error = spng_get_ihdr(ctx, &head.ihdr);
    if (error != 0) return failDecoding(error, input, failure);
    const spng_ihdr& ihdr = head.ihdr;
    if (!acceptSize(ihdr.width, ihdr.height, options, failure)) return false;
    // tRNS and pHYs come before the image data; asking for them reads up to it.
    error = spng_get_trns(ctx, &head.trns);
    if (error != 0 && error != SPNG_ECHUNKAVAIL) return failDecoding(error, input, failure);
    head.hasTrns = error == 0;
    head.alpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                 ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA || head.hasTrns;
    head.greyKey =
        head.hasTrns && ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE && ihdr.bit_depth < 16;
    head.indexed = ihdr.color_type == SPNG_COLOR_TYPE_INDEXED;
    if (head.indexed) {
        error = spng_get_plte(ctx, &head.plte);
        if (error != 0) return failDecoding(error, input, failure);
    }
    head.hasPhys = spng_get_phys(ctx, &head.phys) == 0 && head.phys.unit_specifier == 1;
    return true;
}

// The header values of the picture: its depth (32 with alpha) and resolution.
void fillHeader(const Head& head, FileHeader& header) {
    header.width = static_cast<int32_t>(head.ihdr.width);
    header.height = static_cast<int32_t>(head.ihdr.height);
    header.bitDepth = head.alpha ? 32 : 24;
    const spng_phys& phys = head.phys;
    if (head.hasPhys && phys.ppu_x > 0 && phys.ppu_x <= INT32_MAX && phys.ppu_y > 0 &&
        phys.ppu_y <= INT32_MAX) {
        header.xPixelsPerMeter = static_cast<int32_t>(phys.ppu_x);
        header.yPixelsPerMeter = static_cast<int32_t>(phys.ppu_y);
    }
}

// The next row of a progressive decode into out, through buffer (of the row path's size)
// where the path takes one: SPNG_EOI for the last, 0 for another, or libspng's error. Every
// pixel of a picture that is not interlaced, or those of the row's pass.
int decodeRow(spng_ctx* ctx, RowPath path, uint8_t* buffer, Pixel* out, uint32_t width,
              bool interlaced, int pass) {
    int error = 0;
    switch (path) {
        case RowPath::Rgba8:
            error = spng_decode_row(ctx, out, size_t{4} * width);
            break;
        case RowPath::Rgb8:
            error = spng_decode_row(ctx, buffer, size_t{3} * width);
            if (error == 0 || error == SPNG_EOI) expandRgb(buffer, out, width);
            break;
        case RowPath::Rgba16: {
            uint16_t* wide = reinterpret_cast<uint16_t*>(buffer);
            error = spng_decode_row(ctx, wide, size_t{8} * width);
            if (error == 0 || error == SPNG_EOI) roundRow(wide, out, width, interlaced, pass);
            break;
        }
    }
    return error;
}

// Alpha 0 where a grey picture's tRNS value is, 255 elsewhere.
void keyGrey(const Head& head, Pixel* pixels, size_t count) {
    const uint8_t key = transparentGrey(head.trns, head.ihdr.bit_depth);
    for (size_t i = 0; i < count; ++i) pixels[i].a = pixels[i].r == key ? 0 : 255;
}

// The bytes of the row buffer a path takes.
size_t rowBufferBytes(RowPath path, uint32_t width) {
    return path == RowPath::Rgba8 ? 0 : size_t{path == RowPath::Rgb8 ? 3u : 8u} * width;
}

}  // namespace

bool decodePng(Input& input, const ReadOptions& options, DecodedPicture& picture,
               Failure& failure) {
    Context context(0);
    spng_ctx* ctx = context.ctx;
    if (ctx == nullptr) return failMemory(failure);
    Stream stream{input};
    int error = input.memory() != nullptr
                    ? spng_set_png_buffer(ctx, input.memory(), static_cast<size_t>(input.size()))
                    : spng_set_png_stream(ctx, readInput, &stream);
    if (error != 0) return failDecoding(error, input, failure);
    Head head;
    if (!readHead(ctx, input, options, head, failure)) return false;
    const spng_ihdr& ihdr = head.ihdr;
    const bool alpha = head.alpha;
    const bool indexed = head.indexed;

    // An indexed picture's indices are decoded whole before they are looked up.
    size_t indexBytes = 0;
    if (indexed) {
        error = spng_decoded_image_size(ctx, SPNG_FMT_PNG, &indexBytes);
        if (error != 0) return failDecoding(error, input, failure);
    }
    if (!acceptWorkingSet(ihdr.width, ihdr.height, indexBytes, "palette indices", options,
                          failure) ||
        !allocatePicture(ihdr.width, ihdr.height, picture, failure)) {
        return false;
    }
    const uint32_t width = ihdr.width;
    const bool interlaced = ihdr.interlace_method != SPNG_INTERLACE_NONE;
    const RowPath path = rowPath(ihdr, alpha);
    std::unique_ptr<uint8_t[]> buffer;
    if (path != RowPath::Rgba8) {
        buffer.reset(new (std::nothrow) uint8_t[rowBufferBytes(path, width)]);
        if (!buffer) return failMemory(failure);
    }
    if (indexed) {
        const Palette palette = paletteOf(head.plte, head.hasTrns ? &head.trns : nullptr);
        if (!decodeIndexed(ctx, ihdr, palette, picture, input, failure) ||
            !readToEnd(ctx, stream, failure)) {
            picture.pixels.reset();
            return false;
        }
        error = SPNG_EOI;
    } else {
        error = spng_decode_image(ctx, nullptr, 0, rowFormat(path),
                                  (head.greyKey ? 0 : SPNG_DECODE_TRNS) | SPNG_DECODE_PROGRESSIVE);
    }
    // Row by row into the picture (interlaced rows come pass by pass, each pass's pixels in
    // their places), or through a row of its own and then into the picture.
    while (error == 0) {
        spng_row_info row{};
        error = spng_get_row_info(ctx, &row);
        if (error != 0) break;
        Pixel* out = picture.pixels.get() + size_t{row.row_num} * width;
        error = decodeRow(ctx, path, buffer.get(), out, width, interlaced, row.pass);
        if (!alpha && !interlaced && path != RowPath::Rgb8) clearAlpha(out, width);
    }
    if (error != SPNG_EOI) {
        picture.pixels.reset();
        return failDecoding(error, input, failure);
    }
    if (!indexed && !readToEnd(ctx, stream, failure)) {
        picture.pixels.reset();
        return false;
    }
    if (head.greyKey) keyGrey(head, picture.pixels.get(), size_t{width} * ihdr.height);
    if (!alpha && interlaced) clearAlpha(picture.pixels.get(), size_t{width} * ihdr.height);
    fillHeader(head, picture.header);
    takeMetadata(ctx, picture.metadata);
    return true;
}

namespace {

// A PNG file read by rows through libspng's progressive decoding, top to bottom, each row as
// decodePng makes it. An interlaced picture, whose rows come pass by pass, is refused. The
// metadata of chunks after the image data join metadata() once the last row is read.
class PngRowReader final : public SequentialRowReader {
  public:
    explicit PngRowReader(std::unique_ptr<platform::InputFile> file)
        : SequentialRowReader(FileFormat::Png),
          file_(std::move(file)),
          input_(*file_),
          stream_{input_},
          context_(0) {}

    bool open(const ReadOptions& options, Failure& failure) {
        spng_ctx* ctx = context_.ctx;
        if (ctx == nullptr) return failMemory(failure);
        const int error = spng_set_png_stream(ctx, readInput, &stream_);
        if (error != 0) return failDecoding(error, input_, failure);
        if (!readHead(ctx, input_, options, head_, failure)) return false;
        const spng_ihdr& ihdr = head_.ihdr;
        if (ihdr.interlace_method != SPNG_INTERLACE_NONE) {
            return failRefused(failure, "an interlaced PNG file is read whole, not by rows");
        }
        // Indices as stored, looked up a row at a time; the other paths as decodePng's.
        path_ = rowPath(ihdr, head_.alpha);
        size_t bytes = rowBufferBytes(path_, ihdr.width);
        int format = rowFormat(path_);
        if (head_.indexed) {
            palette_ = paletteOf(head_.plte, head_.hasTrns ? &head_.trns : nullptr);
            bytes = (size_t{ihdr.width} * ihdr.bit_depth + 7) / 8;
            format = SPNG_FMT_PNG;
        }
        buffer_.reset(new (std::nothrow) uint8_t[std::max<size_t>(bytes, 1)]);
        if (!buffer_) return failMemory(failure);
        fillHeader(head_, header_);
        takeMetadata(ctx, metadata_);
        const int flags =
            (head_.greyKey || head_.indexed ? 0 : SPNG_DECODE_TRNS) | SPNG_DECODE_PROGRESSIVE;
        const int started = spng_decode_image(ctx, nullptr, 0, format, flags);
        if (started != 0) return failDecoding(started, input_, failure);
        return true;
    }

  private:
    bool readNext(int64_t count, Pixel* out, Failure& failure) override {
        const auto width = static_cast<size_t>(header_.width);
        for (int64_t r = 0; r < count; ++r) {
            if (!readRow(out + static_cast<size_t>(r) * width, next() + r + 1 == header_.height,
                         failure)) {
                return false;
            }
        }
        return true;
    }

    // The next row into out; after the last one, the chunks to the file's end.
    bool readRow(Pixel* out, bool last, Failure& failure) {
        spng_ctx* ctx = context_.ctx;
        const spng_ihdr& ihdr = head_.ihdr;
        int error = 0;
        if (head_.indexed) {
            error =
                spng_decode_row(ctx, buffer_.get(), (size_t{ihdr.width} * ihdr.bit_depth + 7) / 8);
            if ((error == 0 || error == SPNG_EOI) &&
                !lookUpRow(buffer_.get(), out, ihdr, palette_, failure)) {
                return false;
            }
        } else {
            error = decodeRow(ctx, path_, buffer_.get(), out, ihdr.width, false, -1);
            if (!head_.alpha && path_ != RowPath::Rgb8) clearAlpha(out, ihdr.width);
            if (head_.greyKey) keyGrey(head_, out, ihdr.width);
        }
        if (error != (last ? SPNG_EOI : 0)) {
            return failDecoding(error == 0 ? SPNG_EOF : error, input_, failure);
        }
        if (!last) return true;
        if (!readToEnd(ctx, stream_, failure)) return false;
        Metadata all;
        takeMetadata(ctx, all);
        metadata_ = std::move(all);
        return true;
    }

    std::unique_ptr<platform::InputFile> file_;
    Input input_;
    Stream stream_;
    Context context_;
    Head head_;
    RowPath path_ = RowPath::Rgba8;
    Palette palette_;
    std::unique_ptr<uint8_t[]> buffer_;
};

}  // namespace

std::unique_ptr<RowReader> openPngRows(std::unique_ptr<platform::InputFile> file,
                                       const ReadOptions& options, Failure& failure) {
    return opened<RowReader>(new (std::nothrow) PngRowReader(std::move(file)), failure, options);
}

}  // namespace tesselane::codec
