// WebP through libwebp.

#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>

#include "tesselane/codecs/detail/codec.h"

namespace tesselane::codec {
namespace {

constexpr int32_t kMaxSide = WEBP_MAX_DIMENSION;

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

}  // namespace

bool decodeWebp(const uint8_t* data, size_t size, const ReadOptions& options,
                DecodedPicture& picture, Failure& failure) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return failContent(failure, "libwebp version mismatch");
    VP8StatusCode status = WebPGetFeatures(data, size, &config.input);
    if (status != VP8_STATUS_OK) return failDecoding(status, failure);
    if (config.input.has_animation) return failContent(failure, "animated WebP is not supported");
    const uint32_t width = static_cast<uint32_t>(config.input.width);
    const uint32_t height = static_cast<uint32_t>(config.input.height);
    if (!acceptSize(width, height, options, failure) ||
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
    if (WebPEncode(&config, &picture)) return true;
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
