// WebP through libwebp.

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "tesselane/codecs/detail/codec.h"
#include "tesselane/codecs/metadata.h"

namespace tesselane::codec {
namespace {

constexpr int32_t kMaxSide = WEBP_MAX_DIMENSION;
// The rows of ARGB words libwebp's lossless decoder caches beside the whole picture.
constexpr uint64_t kLosslessCacheRows = 16;

bool failDecoding(VP8StatusCode status, Failure& failure) {
    switch (status) {
        case VP8_STATUS_NOT_ENOUGH_DATA:
            return failContent(failure, "truncated WebP");
        case VP8_STATUS_OUT_OF_MEMORY:
            return failMemory(failure);
        case VP8_STATUS_UNSUPPORTED_FEATURE:
            return failContent(failure, "unsupported WebP feature");
        default:
            return failContent(failure, "corrupt WebP data");
    }
}

int writeOutput(const uint8_t* data, size_t size, const WebPPicture* picture) {
    return static_cast<Output*>(picture->custom_ptr)->write(data, size) ? 1 : 0;
}

struct Picture {
    WebPPicture picture;
    Picture() { WebPPictureInit(&picture); }
    ~Picture() { WebPPictureFree(&picture); }
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
};

// The ICC profile, EXIF and XMP chunks of an extended (VP8X) file.
void takeMetadata(const uint8_t* data, size_t size, Metadata& metadata) {
    WebPData whole = {data, size};
    WebPDemuxer* demux = WebPDemux(&whole);
    if (demux == nullptr) return;
    const auto chunk = [demux](const char* fourcc, auto&& take) {
        WebPChunkIterator iterator;
        if (WebPDemuxGetChunk(demux, fourcc, 1, &iterator)) {
            take(iterator.chunk.bytes, iterator.chunk.size);
            WebPDemuxReleaseChunkIterator(&iterator);
        }
    };
    try {
        chunk("ICCP", [&](const uint8_t* bytes, size_t length) {
            metadata.iccProfile.assign(bytes, bytes + length);
        });
        chunk("EXIF", [&](const uint8_t* bytes, size_t length) {
            metadata.exif = exifFromBlock(bytes, length);
            metadata.orientation = exifOrientation(metadata.exif);
        });
        chunk("XMP ", [&](const uint8_t* bytes, size_t length) {
            metadata.xmp.assign(reinterpret_cast<const char*>(bytes), length);
        });
    } catch (const std::bad_alloc&) {
    }
    WebPDemuxDelete(demux);
}

// The file an encoder wrote in memory, with the picture's metadata chunks added (an extended
// file), to output.
bool writeWithMetadata(const WebPMemoryWriter& encoded, const std::vector<uint8_t>& exif,
                       const Image& image, Output& output, Failure& failure) {
    WebPData image_data = {encoded.mem, encoded.size};
    WebPMux* mux = WebPMuxCreate(&image_data, 0);
    if (mux == nullptr) return failMemory(failure);
    const auto set = [mux](const char* fourcc, const void* bytes, size_t length) {
        if (length == 0) return true;
        WebPData chunk = {static_cast<const uint8_t*>(bytes), length};
        return WebPMuxSetChunk(mux, fourcc, &chunk, 0) == WEBP_MUX_OK;
    };
    const Metadata& metadata = image.metadata;
    bool ok = set("ICCP", metadata.iccProfile.data(), metadata.iccProfile.size()) &&
              set("EXIF", exif.data(), exif.size()) &&
              set("XMP ", metadata.xmp.data(), metadata.xmp.size());
    WebPData assembled = {nullptr, 0};
    ok = ok && WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
    WebPMuxDelete(mux);
    if (!ok) {
        WebPDataClear(&assembled);
        return failMemory(failure);
    }
    const bool written = output.write(assembled.bytes, assembled.size);
    WebPDataClear(&assembled);
    return written;
}

}  // namespace

bool decodeWebp(const uint8_t* data, size_t size, const ReadOptions& options,
                DecodedPicture& picture, Failure& failure) {
    // The file is what its RIFF header declares: bytes past that are not looked at.
    if (size >= kWebpHeadBytes)
        size = static_cast<size_t>(std::min<uint64_t>(size, webpFileBytes(data)));
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return failContent(failure, "libwebp version mismatch");
    VP8StatusCode status = WebPGetFeatures(data, size, &config.input);
    if (status != VP8_STATUS_OK) return failDecoding(status, failure);
    if (config.input.has_animation) return failContent(failure, "animated WebP is not supported");
    const uint32_t width = static_cast<uint32_t>(config.input.width);
    const uint32_t height = static_cast<uint32_t>(config.input.height);
    // Lossy pixels are decoded a few rows at a time, straight into the picture's (RGBA bytes),
    // but libwebp holds beside them the whole of a lossless picture as ARGB words (and a row
    // cache), and of a lossy picture's alpha its plane of bytes, which lossless coding may
    // decode through ARGB words too.
    const uint64_t area = uint64_t{width} * height;
    const bool lossless = config.input.format == 2;
    const uint64_t working = lossless ? 4 * area + 4 * uint64_t{width} * kLosslessCacheRows
                             : config.input.has_alpha ? 5 * area
                                                      : 0;
    if (!acceptSize(width, height, options, failure) ||
        !acceptWorkingSet(width, height, working, lossless ? "ARGB image" : "alpha plane", options,
                          failure) ||
        !allocatePicture(width, height, picture, failure)) {
        return false;
    }
    // Straight into the picture's pixels, which are RGBA bytes.
    const size_t count = size_t{width} * height;
    config.output.colorspace = MODE_RGBA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = reinterpret_cast<uint8_t*>(picture.pixels.get());
    config.output.u.RGBA.stride = static_cast<int>(width * 4);
    config.output.u.RGBA.size = count * sizeof(Pixel);
    status = WebPDecode(data, size, &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) {
        picture.pixels.reset();
        return failDecoding(status, failure);
    }
    const bool alpha = config.input.has_alpha != 0;
    if (!alpha) clearAlpha(picture.pixels.get(), count);
    picture.header.bitDepth = alpha ? 32 : 24;
    if (WebPGetInfo(data, size, nullptr, nullptr) && size >= 16 && data[12] == 'V' &&
        data[13] == 'P' && data[14] == '8' && data[15] == 'X') {
        takeMetadata(data, size, picture.metadata);
    }
    return true;
}

bool encodeWebp(const Image& image, const WriteOptions& options, Output& output, Failure& failure) {
    if (image.width > kMaxSide || image.height > kMaxSide) {
        return failRefused(failure, "too large for a WebP file, whose sides stop at %d pixels",
                           kMaxSide);
    }
    WebPConfig config;
    if (!WebPConfigInit(&config)) return failContent(failure, "libwebp version mismatch");
    config.quality = static_cast<float>(std::max(1, std::min(100, options.quality)));
    config.lossless = options.lossless ? 1 : 0;
    // Lossless with alpha keeps the colour under fully transparent pixels, which libwebp would
    // otherwise change to what compresses best.
    const bool pictureAlpha = writtenAlpha(image, options) == WrittenAlpha::Picture;
    config.exact = options.lossless && pictureAlpha ? 1 : 0;
    Picture holder;
    WebPPicture& picture = holder.picture;
    picture.use_argb = config.lossless;
    picture.width = image.width;
    picture.height = image.height;
    picture.writer = writeOutput;
    picture.custom_ptr = &output;
    const uint8_t* rgba = reinterpret_cast<const uint8_t*>(image.pixels.get());
    const int stride = image.width * 4;
    // An opaque alpha channel is no channel at all to libwebp: RGBX, as without alpha.
    const int imported = pictureAlpha ? WebPPictureImportRGBA(&picture, rgba, stride)
                                      : WebPPictureImportRGBX(&picture, rgba, stride);
    if (!imported) return failMemory(failure);
    // With metadata the file is encoded in memory first and its chunks added; without, it
    // goes to the output as it comes.
    std::vector<uint8_t> exif;
    try {
        exif = exifToWrite(image, options);
    } catch (const std::bad_alloc&) {
        return failMemory(failure);
    }
    const bool withMetadata = options.metadata && (!exif.empty() || !image.metadata.xmp.empty() ||
                                                   !image.metadata.iccProfile.empty());
    WebPMemoryWriter memory;
    WebPMemoryWriterInit(&memory);
    if (withMetadata) {
        picture.writer = WebPMemoryWrite;
        picture.custom_ptr = &memory;
    }
    if (WebPEncode(&config, &picture)) {
        if (!withMetadata) return true;
        const bool written = writeWithMetadata(memory, exif, image, output, failure);
        WebPMemoryWriterClear(&memory);
        return written;
    }
    WebPMemoryWriterClear(&memory);
    switch (picture.error_code) {
        case VP8_ENC_ERROR_BAD_WRITE:
            return false;  // the sink holds the reason
        case VP8_ENC_ERROR_OUT_OF_MEMORY:
        case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
            return failMemory(failure);
        case VP8_ENC_ERROR_FILE_TOO_BIG:
            return failRefused(failure, "too large for a WebP file (4 GiB)");
        default:
            return failContent(failure, "WebP encoding failed (error %d)", picture.error_code);
    }
}

}  // namespace tesselane::codec
