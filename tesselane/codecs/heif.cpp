// HEIF and AVIF through libheif.
//
// Reading: the primary image, decoded by libheif's HEVC or AV1 decoder to 8-bit interleaved
// RGB, or RGBA when it has an alpha image (libheif turns 10- and 12-bit samples to 8 bits
// itself). libheif applies the file's rotation, mirroring and crop (irot, imir, clap), so the
// pixels come upright: the orientation is 1, and the EXIF kept says 1 too. The ICC profile
// (prof or rICC), the EXIF block and the XMP packet (a mime block of application/rdf+xml) are
// kept. The picture's size is checked against ReadOptions::maxPixels before anything is
// decoded; libheif's own limits (a side of at most 32768, or of maxPixels when that is less)
// stay on for what it reads first.
//
// Writing: AVIF with libheif's AV1 encoder (or HEIF with its HEVC encoder), at
// WriteOptions::quality, 8-bit RGB or RGBA by writtenAlpha (libheif converts to YCbCr 4:2:0),
// with the ICC profile, EXIF (its orientation set to 1: the pixels are written as they are)
// and XMP when WriteOptions::metadata.

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tesselane/codecs/detail/codec.h"
#include "tesselane/codecs/metadata.h"

namespace tesselane::codec {
namespace {

// libheif's plug-ins are registered by heif_init, once for the process (never undone: other
// threads may be decoding).
void initialise() {
    static const bool done = [] {
        heif_init(nullptr);
        return true;
    }();
    (void)done;
}

constexpr int64_t kMaxSide = 32768;

// The AV1 decoder asked for: aom when libheif has it, since dav1d (libheif's first choice)
// prints what it finds wrong in a stream on standard error, and libheif 1.15 gives no way to
// stop it; null (libheif's choice) otherwise. Both decode AV1 to the same samples.
const char* av1Decoder() {
    static const char* const chosen = [] {
        initialise();
        const heif_decoder_descriptor* descriptors[16];
        const int count = heif_get_decoder_descriptors(heif_compression_AV1, descriptors, 16);
        for (int i = 0; i < count && i < 16; ++i) {
            const char* id = heif_decoder_descriptor_get_id_name(descriptors[i]);
            if (id != nullptr && std::strcmp(id, "aom") == 0) return "aom";
        }
        return static_cast<const char*>(nullptr);
    }();
    return chosen;
}

heif_compression_format compressionOf(FileFormat format) {
    return format == FileFormat::Avif ? heif_compression_AV1 : heif_compression_HEVC;
}

// Owners of libheif's objects.
struct ContextDeleter {
    void operator()(heif_context* p) const { heif_context_free(p); }
};
struct HandleDeleter {
    void operator()(heif_image_handle* p) const { heif_image_handle_release(p); }
};
struct ImageDeleter {
    void operator()(heif_image* p) const { heif_image_release(p); }
};
struct EncoderDeleter {
    void operator()(heif_encoder* p) const { heif_encoder_release(p); }
};
struct DecodingDeleter {
    void operator()(heif_decoding_options* p) const { heif_decoding_options_free(p); }
};
struct EncodingDeleter {
    void operator()(heif_encoding_options* p) const { heif_encoding_options_free(p); }
};
using Context = std::unique_ptr<heif_context, ContextDeleter>;
using Handle = std::unique_ptr<heif_image_handle, HandleDeleter>;
using HeifImage = std::unique_ptr<heif_image, ImageDeleter>;

bool failHeif(const heif_error& error, const char* doing, Failure& failure) {
    const char* text = error.message != nullptr && error.message[0] != '\0' ? error.message : "?";
    if (error.subcode == heif_suberror_Security_limit_exceeded) {
        return failRefused(failure, "picture too large: %s", text);
    }
    if (error.code == heif_error_Memory_allocation_error) return failMemory(failure);
    if (error.code == heif_error_Unsupported_feature ||
        error.code == heif_error_Unsupported_filetype) {
        return failContent(failure, "unsupported HEIF/AVIF file (%s)", text);
    }
    if (error.code == heif_error_Invalid_input && error.subcode == heif_suberror_End_of_data) {
        return failContent(failure, "truncated HEIF/AVIF");
    }
    return failContent(failure, "%s (%s)", doing, text);
}

void readMetadata(const heif_image_handle* handle, Metadata& metadata) {
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
    if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
        const size_t size = heif_image_handle_get_raw_color_profile_size(handle);
        std::vector<uint8_t> profile(size);
        if (size > 0 &&
            heif_image_handle_get_raw_color_profile(handle, profile.data()).code == heif_error_Ok) {
            metadata.iccProfile = std::move(profile);
        }
    }
    const int count = heif_image_handle_get_number_of_metadata_blocks(handle, nullptr);
    if (count <= 0) return;
    std::vector<heif_item_id> ids(static_cast<size_t>(count));
    const int listed =
        heif_image_handle_get_list_of_metadata_block_IDs(handle, nullptr, ids.data(), count);
    for (int i = 0; i < listed; ++i) {
        const char* kind = heif_image_handle_get_metadata_type(handle, ids[i]);
        const char* content = heif_image_handle_get_metadata_content_type(handle, ids[i]);
        const bool exif = kind != nullptr && std::strcmp(kind, "Exif") == 0;
        const bool xmp = kind != nullptr && std::strcmp(kind, "mime") == 0 && content != nullptr &&
                         std::strcmp(content, "application/rdf+xml") == 0;
        if (!exif && !xmp) continue;
        const size_t size = heif_image_handle_get_metadata_size(handle, ids[i]);
        std::vector<uint8_t> block(size);
        if (size == 0 ||
            heif_image_handle_get_metadata(handle, ids[i], block.data()).code != heif_error_Ok) {
            continue;
        }
        if (exif && metadata.exif.empty()) {
            metadata.exif = exifFromBlock(block.data(), block.size());
            setExifOrientation(metadata.exif, 1);
        } else if (xmp && metadata.xmp.empty()) {
            metadata.xmp.assign(block.begin(), block.end());
        }
    }
}

heif_error writeOutput(heif_context*, const void* data, size_t size, void* user) {
    if (static_cast<Output*>(user)->write(static_cast<const uint8_t*>(data), size)) {
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, "Success"};
    }
    return heif_error{heif_error_Encoding_error, heif_suberror_Cannot_write_output_data,
                      "write failed"};
}

}  // namespace

bool heifCanDecode(FileFormat format) {
    initialise();
    return heif_have_decoder_for_format(compressionOf(format)) != 0;
}

bool heifCanEncode(FileFormat format) {
    initialise();
    return heif_have_encoder_for_format(compressionOf(format)) != 0;
}

bool decodeHeif(const uint8_t* data, size_t size, const ReadOptions& options,
                DecodedPicture& picture, Failure& failure) {
    initialise();
    Context context(heif_context_alloc());
    if (!context) return failMemory(failure);
    // libheif's limit is on each side: no side longer than the picture of options.maxPixels
    // pixels in one row, nor than libheif's own default of 32768.
    const int64_t limit = std::max<int64_t>(1, std::min<int64_t>(options.maxPixels, kMaxSide));
    heif_context_set_maximum_image_size_limit(context.get(), static_cast<int>(limit));
    heif_error error =
        heif_context_read_from_memory_without_copy(context.get(), data, size, nullptr);
    if (error.code != heif_error_Ok) return failHeif(error, "corrupt HEIF/AVIF file", failure);
    heif_image_handle* primary = nullptr;
    error = heif_context_get_primary_image_handle(context.get(), &primary);
    Handle handle(primary);
    if (error.code != heif_error_Ok) return failHeif(error, "corrupt HEIF/AVIF file", failure);
    const int width = heif_image_handle_get_width(primary);
    const int height = heif_image_handle_get_height(primary);
    if (width < 0 || height < 0 ||
        !acceptSize(static_cast<uint64_t>(width), static_cast<uint64_t>(height), options,
                    failure)) {
        if (width < 0 || height < 0) return failContent(failure, "bad size %dx%d", width, height);
        return false;
    }
    const bool alpha = heif_image_handle_has_alpha_channel(primary) != 0;
    // Decoding holds, beside the picture made after it, the decoder's planes and libheif's
    // copy of them (counted at full size in every channel, the most they take), and the
    // interleaved RGB or RGBA bytes they are converted to.
    const uint64_t area = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    const uint64_t sampleBytes = heif_image_handle_get_luma_bits_per_pixel(primary) > 8 ? 2 : 1;
    const uint64_t working = area * ((alpha ? 4 : 3) + 2 * sampleBytes * (alpha ? 4 : 3));
    if (!acceptWorkingSet(static_cast<uint64_t>(width), static_cast<uint64_t>(height), working,
                          "decoded planes", options, failure)) {
        return false;
    }
    std::unique_ptr<heif_decoding_options, DecodingDeleter> decoding(heif_decoding_options_alloc());
    if (!decoding) return failMemory(failure);
    decoding->convert_hdr_to_8bit = 1;
    // The AV1 decoder chosen, whatever the file's brands say; libheif refuses it at once for an
    // image of another codec, which is then decoded by libheif's choice.
    decoding->decoder_id = av1Decoder();
    const heif_chroma chroma = alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB;
    heif_image* decodedImage = nullptr;
    error = heif_decode_image(primary, &decodedImage, heif_colorspace_RGB, chroma, decoding.get());
    if (error.code == heif_error_Unsupported_feature &&
        error.subcode == heif_suberror_Unsupported_codec && decoding->decoder_id != nullptr) {
        heif_image_release(decodedImage);
        decodedImage = nullptr;
        decoding->decoder_id = nullptr;
        error =
            heif_decode_image(primary, &decodedImage, heif_colorspace_RGB, chroma, decoding.get());
    }
    HeifImage decoded(decodedImage);
    if (error.code != heif_error_Ok) return failHeif(error, "corrupt HEIF/AVIF data", failure);
    const int decodedWidth = heif_image_get_width(decodedImage, heif_channel_interleaved);
    const int decodedHeight = heif_image_get_height(decodedImage, heif_channel_interleaved);
    int stride = 0;
    const uint8_t* plane =
        heif_image_get_plane_readonly(decodedImage, heif_channel_interleaved, &stride);
    const int channels = alpha ? 4 : 3;
    if (plane == nullptr || decodedWidth != width || decodedHeight != height ||
        heif_image_get_bits_per_pixel_range(decodedImage, heif_channel_interleaved) != 8 ||
        stride < channels * width) {
        return failContent(failure, "corrupt HEIF/AVIF data (unexpected decoded image)");
    }
    if (!allocatePicture(static_cast<uint32_t>(width), static_cast<uint32_t>(height), picture,
                         failure)) {
        return false;
    }
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = plane + static_cast<size_t>(y) * static_cast<size_t>(stride);
        Pixel* out = picture.pixels.get() + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int x = 0; x < width; ++x, in += channels) {
            out[x] = Pixel{in[0], in[1], in[2], alpha ? in[3] : uint8_t{0}};
        }
    }
    picture.header.bitDepth = alpha ? 32 : 24;
    readMetadata(primary, picture.metadata);
    picture.metadata.orientation = 1;
    return true;
}

bool encodeHeif(const Image& image, FileFormat format, const WriteOptions& options, Output& output,
                Failure& failure) {
    initialise();
    Context context(heif_context_alloc());
    if (!context) return failMemory(failure);
    heif_encoder* encoderPointer = nullptr;
    heif_error error =
        heif_context_get_encoder_for_format(context.get(), compressionOf(format), &encoderPointer);
    std::unique_ptr<heif_encoder, EncoderDeleter> encoder(encoderPointer);
    if (error.code != heif_error_Ok) return failHeif(error, "no encoder", failure);
    heif_encoder_set_lossy_quality(encoderPointer, std::max(1, std::min(100, options.quality)));

    const WrittenAlpha alpha = writtenAlpha(image, options);
    const int channels = alpha == WrittenAlpha::None ? 3 : 4;
    heif_image* created = nullptr;
    error = heif_image_create(
        image.width, image.height, heif_colorspace_RGB,
        channels == 4 ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &created);
    HeifImage picture(created);
    if (error.code != heif_error_Ok) return failHeif(error, "HEIF/AVIF encoding failed", failure);
    error = heif_image_add_plane(created, heif_channel_interleaved, image.width, image.height, 8);
    if (error.code != heif_error_Ok) return failHeif(error, "HEIF/AVIF encoding failed", failure);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(created, heif_channel_interleaved, &stride);
    if (plane == nullptr) return failMemory(failure);
    for (int32_t y = 0; y < image.height; ++y) {
        const Pixel* in =
            image.pixels.get() + static_cast<size_t>(y) * static_cast<size_t>(image.width);
        uint8_t* out = plane + static_cast<size_t>(y) * static_cast<size_t>(stride);
        for (int32_t x = 0; x < image.width; ++x, out += channels) {
            out[0] = in[x].r;
            out[1] = in[x].g;
            out[2] = in[x].b;
            if (channels == 4) out[3] = alpha == WrittenAlpha::Picture ? in[x].a : 255;
        }
    }
    const Metadata& metadata = image.metadata;
    if (options.metadata && !metadata.iccProfile.empty()) {
        error = heif_image_set_raw_color_profile(created, "prof", metadata.iccProfile.data(),
                                                 metadata.iccProfile.size());
        if (error.code != heif_error_Ok)
            return failHeif(error, "HEIF/AVIF encoding failed", failure);
    }
    std::unique_ptr<heif_encoding_options, EncodingDeleter> encoding(heif_encoding_options_alloc());
    if (!encoding) return failMemory(failure);
    heif_image_handle* written = nullptr;
    error =
        heif_context_encode_image(context.get(), created, encoderPointer, encoding.get(), &written);
    Handle handle(written);
    if (error.code != heif_error_Ok) return failHeif(error, "HEIF/AVIF encoding failed", failure);
    if (options.metadata && !metadata.exif.empty() && metadata.exif.size() <= INT32_MAX) {
        std::vector<uint8_t> exif = metadata.exif;
        setExifOrientation(exif, 1);
        error = heif_context_add_exif_metadata(context.get(), written, exif.data(),
                                               static_cast<int>(exif.size()));
        if (error.code != heif_error_Ok)
            return failHeif(error, "HEIF/AVIF encoding failed", failure);
    }
    if (options.metadata && !metadata.xmp.empty() && metadata.xmp.size() <= INT32_MAX) {
        error = heif_context_add_XMP_metadata(context.get(), written, metadata.xmp.data(),
                                              static_cast<int>(metadata.xmp.size()));
        if (error.code != heif_error_Ok)
            return failHeif(error, "HEIF/AVIF encoding failed", failure);
    }
    heif_writer writer{1, writeOutput};
    error = heif_context_write(context.get(), &writer, &output);
    if (error.code == heif_error_Encoding_error &&
        error.subcode == heif_suberror_Cannot_write_output_data) {
        return false;  // the sink holds the reason
    }
    if (error.code != heif_error_Ok) return failHeif(error, "HEIF/AVIF encoding failed", failure);
    return true;
}

}  // namespace tesselane::codec
