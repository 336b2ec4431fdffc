// Reading PNG through libspng.

#include <spng.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "tesselane/codecs/detail/codec.h"

namespace tesselane::codec {
namespace {

// Ancillary chunks (text, profiles, EXIF) are read and kept by libspng even though nothing
// here uses them; these bound what a file can make it hold.
constexpr size_t kChunkLimit = size_t{64} << 20;
constexpr size_t kChunkCacheLimit = size_t{128} << 20;

struct Context {
    spng_ctx* ctx;
    explicit Context(int flags) : ctx(spng_ctx_new(flags)) {}
    ~Context() { spng_ctx_free(ctx); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
};

int readInput(spng_ctx*, void* user, void* destination, size_t length) {
    Input& input = *static_cast<Input*>(user);
    if (input.read(static_cast<uint8_t*>(destination), length)) return 0;
    return input.error() != 0 ? SPNG_IO_ERROR : SPNG_IO_EOF;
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

}  // namespace

bool decodePng(Input& input, const ReadOptions& options, DecodedPicture& picture, Failure& failure) {
    Context context(0);
    spng_ctx* ctx = context.ctx;
    if (ctx == nullptr) return failMemory(failure);
    int error = input.memory() != nullptr
                    ? spng_set_png_buffer(ctx, input.memory(), static_cast<size_t>(input.size()))
                    : spng_set_png_stream(ctx, readInput, &input);
    if (error == 0) error = spng_set_chunk_limits(ctx, kChunkLimit, kChunkCacheLimit);
    spng_ihdr ihdr{};
    if (error == 0) error = spng_get_ihdr(ctx, &ihdr);
    if (error != 0) return failDecoding(error, input, failure);
    if (!acceptSize(ihdr.width, ihdr.height, options, failure)) return false;

    // tRNS and pHYs come before the image data; asking for them reads up to it.
    spng_trns trns{};
    error = spng_get_trns(ctx, &trns);
    if (error != 0 && error != SPNG_ECHUNKAVAIL) return failDecoding(error, input, failure);
    const bool alpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                       ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA || error == 0;
    spng_phys phys{};
    const bool hasPhys = spng_get_phys(ctx, &phys) == 0 && phys.unit_specifier == 1;

    if (!allocatePicture(ihdr.width, ihdr.height, picture, failure)) return false;
    const uint32_t width = ihdr.width;
    const bool interlaced = ihdr.interlace_method != SPNG_INTERLACE_NONE;
    const RowPath path = rowPath(ihdr, alpha);
    std::unique_ptr<uint8_t[]> buffer;
    if (path != RowPath::Rgba8) {
        buffer.reset(new (std::nothrow) uint8_t[size_t{path == RowPath::Rgb8 ? 3u : 8u} * width]);
        if (!buffer) return failMemory(failure);
    }
    error = spng_decode_image(ctx, nullptr, 0, rowFormat(path),
                              SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
    // Row by row into the picture (interlaced rows come pass by pass, each pass's pixels in
    // their places), or through a row of its own and then into the picture.
    while (error == 0) {
        spng_row_info row{};
        error = spng_get_row_info(ctx, &row);
        if (error != 0) break;
        Pixel* out = picture.pixels.get() + size_t{row.row_num} * width;
        switch (path) {
            case RowPath::Rgba8:
                error = spng_decode_row(ctx, out, size_t{4} * width);
                break;
            case RowPath::Rgb8:
                error = spng_decode_row(ctx, buffer.get(), size_t{3} * width);
                if (error == 0 || error == SPNG_EOI) expandRgb(buffer.get(), out, width);
                break;
            case RowPath::Rgba16: {
                uint16_t* wide = reinterpret_cast<uint16_t*>(buffer.get());
                error = spng_decode_row(ctx, wide, size_t{8} * width);
                if (error == 0 || error == SPNG_EOI)
                    roundRow(wide, out, width, interlaced, row.pass);
                break;
            }
        }
        if (!alpha && !interlaced && path != RowPath::Rgb8) clearAlpha(out, width);
    }
    if (error != SPNG_EOI) {
        picture.pixels.reset();
        return failDecoding(error, input, failure);
    }
    if (!alpha && interlaced) clearAlpha(picture.pixels.get(), size_t{width} * ihdr.height);
    picture.header.bitDepth = alpha ? 32 : 24;
    if (hasPhys && phys.ppu_x > 0 && phys.ppu_x <= INT32_MAX && phys.ppu_y > 0 &&
        phys.ppu_y <= INT32_MAX) {
        picture.header.xPixelsPerMeter = static_cast<int32_t>(phys.ppu_x);
        picture.header.yPixelsPerMeter = static_cast<int32_t>(phys.ppu_y);
    }
    return true;
}

}  // namespace tesselane::codec
