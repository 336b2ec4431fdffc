// JPEG through libjpeg-turbo's libjpeg interface.
//
// libjpeg reports errors through a function that must not return; ours jumps back with
// longjmp to the setjmp of the function that called into libjpeg. A longjmp may only cross
// frames whose objects need no destructor, so everything a decode or an encode holds during
// libjpeg's calls lives in a plain struct (a Job) owned by a caller outside those frames, and
// the functions that call setjmp hold nothing but plain values.

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "tesselane/codecs/detail/codec.h"
#include "tesselane/codecs/detail/rows.h"
#include "tesselane/codecs/metadata.h"

namespace tesselane::codec {
namespace {

// A file of several scans (progressive, or sequential with a scan per component) costs a pass
// over the blocks of each scan's components for every scan, even one that holds no data: a
// few kilobytes could keep the decoder busy for minutes. The blocks all the scans cover may
// add up to kWholePasses passes over every component's blocks, which the scans of every
// encoder's progressions fit in (libjpeg's standard ones take 6 at most, even for a flat
// picture whose scans are almost all end-of-band runs), and kBlocksPerByte blocks more for
// each byte of the file: coded data that carries something costs far more than a byte for so
// few blocks.
constexpr uint64_t kWholePasses = 8;
constexpr uint64_t kBlocksPerByte = 16;
// Rows handed to libjpeg per call.
constexpr int kRowsPerCall = 16;
constexpr size_t kOutputBufferBytes = size_t{64} << 10;
// The largest side libjpeg handles.
constexpr int32_t kMaxSide = JPEG_MAX_DIMENSION;

// libjpeg's error manager with what the jump needs; libjpeg sees only the first member.
struct Errors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    Failure* failure;
};

Errors& errorsOf(j_common_ptr cinfo) { return *reinterpret_cast<Errors*>(cinfo->err); }

[[noreturn]] void jumpBack(j_common_ptr cinfo) { std::longjmp(errorsOf(cinfo).jump, 1); }

// libjpeg's text for its current message, starting lower-case like our own reasons.
void formatMessage(j_common_ptr cinfo, char (&text)[JMSG_LENGTH_MAX]) {
    (*cinfo->err->format_message)(cinfo, text);
    if (text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
}

[[noreturn]] void failExit(j_common_ptr cinfo) {
    Failure& failure = *errorsOf(cinfo).failure;
    switch (cinfo->err->msg_code) {
        case JERR_NO_SOI:
            failContent(failure, "not a JPEG file");
            break;
        case JERR_OUT_OF_MEMORY:
            failMemory(failure);
            break;
        case JERR_CONVERSION_NOTIMPL:
        case JERR_BAD_J_COLORSPACE:
            failContent(failure, "unsupported JPEG colour space");
            break;
        default: {
            char text[JMSG_LENGTH_MAX];
            formatMessage(cinfo, text);
            failContent(failure, "corrupt JPEG file (%s)", text);
        }
    }
    jumpBack(cinfo);
}

// Trace messages (level 0 and up) are dropped. Warnings that mean the coded pixels were
// damaged end the decode; the others (extra bytes between markers, an unknown JFIF revision,
// a bad ICC marker) let it go on, as every decoder does. Nothing reaches standard error.
void emitMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    switch (cinfo->err->msg_code) {
        case JWRN_HIT_MARKER:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE:
        case JWRN_MUST_RESYNC:
        case JWRN_NOT_SEQUENTIAL:
        case JWRN_BOGUS_PROGRESSION:
        case JWRN_JPEG_EOF: {
            char text[JMSG_LENGTH_MAX];
            formatMessage(cinfo, text);
            failContent(*errorsOf(cinfo).failure, "corrupt JPEG data (%s)", text);
            jumpBack(cinfo);
        }
        default:
            ++cinfo->err->num_warnings;
    }
}

void outputMessage(j_common_ptr) {}

void installErrors(Errors& errors, Failure& failure) {
    jpeg_std_error(&errors.manager);
    errors.manager.error_exit = failExit;
    errors.manager.emit_message = emitMessage;
    errors.manager.output_message = outputMessage;
    errors.failure = &failure;
}

// The source: the Input's pieces, handed to libjpeg as they come. The file ending before
// libjpeg is done is an error (libjpeg's own sources would make up an end and go on).
struct Source {
    jpeg_source_mgr manager;
    Input* input;
};

void initSource(j_decompress_ptr) {}
void termSource(j_decompress_ptr) {}

boolean fillInput(j_decompress_ptr cinfo) {
    Source& source = *reinterpret_cast<Source*>(cinfo->src);
    const uint8_t* data = nullptr;
    size_t length = 0;
    if (!source.input->next(data, length)) {
        Failure& failure = *errorsOf(reinterpret_cast<j_common_ptr>(cinfo)).failure;
        if (source.input->error() != 0) {
            failSystem(&failure, source.input->error(), true);
        } else {
            failContent(failure, "truncated JPEG");
        }
        jumpBack(reinterpret_cast<j_common_ptr>(cinfo));
    }
    source.manager.next_input_byte = data;
    source.manager.bytes_in_buffer = length;
    return TRUE;
}

void skipInput(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    jpeg_source_mgr& manager = *cinfo->src;
    size_t remaining = static_cast<size_t>(count);
    while (remaining > manager.bytes_in_buffer) {
        remaining -= manager.bytes_in_buffer;
        fillInput(cinfo);
    }
    manager.next_input_byte += remaining;
    manager.bytes_in_buffer -= remaining;
}

struct DecodeJob;

// libjpeg's progress manager with the job it watches; libjpeg sees only the first member.
struct Progress {
    jpeg_progress_mgr manager;
    DecodeJob* job;
};

// Everything a decode holds while libjpeg runs.
struct DecodeJob {
    jpeg_decompress_struct cinfo;
    Errors errors;
    Source source;
    Progress progress;
    bool created;
    Metadata metadata;  // what the APP1 and APP2 markers hold
    // The scans' work: the number of the last scan counted, the blocks counted so far and the
    // blocks the file's size allows; the coefficients each component's scans have begun.
    int scanCounted;
    uint64_t blocksDone;
    uint64_t blocksAllowed;
    bool begun[MAX_COMPONENTS][DCTSIZE2];
};

DecodeJob& jobOf(j_common_ptr cinfo) { return *reinterpret_cast<Progress*>(cinfo->progress)->job; }

// The blocks a pass over every component covers, each component's rounded up to whole MCUs.
uint64_t blocksPerPass(const jpeg_decompress_struct& cinfo) {
    uint64_t blocks = 0;
    for (int i = 0; i < cinfo.num_components; ++i) {
        const jpeg_component_info& component = cinfo.comp_info[i];
        const uint64_t h = static_cast<uint64_t>(std::max(component.h_samp_factor, 1));
        const uint64_t v = static_cast<uint64_t>(std::max(component.v_samp_factor, 1));
        blocks += (component.width_in_blocks + h - 1) / h * h *
                  ((component.height_in_blocks + v - 1) / v * v);
    }
    return blocks;
}

// Called by libjpeg before each step of its input: each new scan, once its header is read,
// adds the blocks it covers to the work done, which may not pass what the file's size allows.
// A scan that begins coefficients a scan before it already began (a repeated scan, which no
// progression holds and libjpeg would decode as coding them anew) is refused at once.
void watchScans(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    const j_decompress_ptr decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
    DecodeJob& job = jobOf(cinfo);
    if (decompress->input_scan_number == job.scanCounted || decompress->comps_in_scan <= 0) return;
    job.scanCounted = decompress->input_scan_number;
    Failure& failure = *errorsOf(cinfo).failure;
    // A sequential scan codes every coefficient of its components.
    const int first = decompress->progressive_mode ? std::max(decompress->Ss, 0) : 0;
    const int last =
        decompress->progressive_mode ? std::min(decompress->Se, DCTSIZE2 - 1) : DCTSIZE2 - 1;
    for (int i = 0; i < decompress->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i) {
        const int component = decompress->cur_comp_info[i]->component_index;
        if (decompress->Ah != 0 || component < 0 || component >= MAX_COMPONENTS) continue;
        for (int k = first; k <= last; ++k) {
            if (job.begun[component][k]) {
                failContent(failure,
                            "corrupt JPEG data (scan %d codes anew what a scan before it coded)",
                            decompress->input_scan_number);
                jumpBack(cinfo);
            }
            job.begun[component][k] = true;
        }
    }
    job.blocksDone += uint64_t{decompress->MCUs_per_row} * decompress->MCU_rows_in_scan *
                      static_cast<uint64_t>(std::max(decompress->blocks_in_MCU, 0));
    if (job.blocksDone > job.blocksAllowed) {
        failContent(failure,
                    "corrupt JPEG data (by scan %d its scans cover %llu blocks, more than the "
                    "%llu a file of its size may)",
                    decompress->input_scan_number, static_cast<unsigned long long>(job.blocksDone),
                    static_cast<unsigned long long>(job.blocksAllowed));
        jumpBack(cinfo);
    }
}

// The EXIF, XMP and ICC profile of the markers read: the first APP1 of each kind, and the
// profile's APP2 pieces joined as libjpeg-turbo joins them.
void takeMetadata(jpeg_decompress_struct& cinfo, Metadata& metadata) {
    constexpr size_t kXmpPrefix = sizeof kXmpNamespace;  // the namespace and its 0
    try {
        for (jpeg_saved_marker_ptr marker = cinfo.marker_list; marker != nullptr;
             marker = marker->next) {
            const uint8_t* data = marker->data;
            const size_t size = marker->data_length;
            if (marker->marker != JPEG_APP0 + 1 || data == nullptr) continue;
            if (size >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0 && metadata.exif.empty()) {
                metadata.exif = exifFromBlock(data, size);
                metadata.orientation = exifOrientation(metadata.exif);
            } else if (size >= kXmpPrefix && std::memcmp(data, kXmpNamespace, kXmpPrefix) == 0 &&
                       metadata.xmp.empty()) {
                metadata.xmp.assign(reinterpret_cast<const char*>(data) + kXmpPrefix,
                                    size - kXmpPrefix);
            }
        }
        JOCTET* profile = nullptr;
        unsigned int length = 0;
        if (jpeg_read_icc_profile(&cinfo, &profile, &length) && profile != nullptr) {
            metadata.iccProfile.assign(profile, profile + length);
        }
        std::free(profile);
    } catch (const std::bad_alloc&) {
    }
}

bool startDecoding(DecodeJob& job) {
    if (setjmp(job.errors.jump) != 0) return false;
    jpeg_create_decompress(&job.cinfo);
    job.created = true;
    job.source.manager.init_source = initSource;
    job.source.manager.fill_input_buffer = fillInput;
    job.source.manager.skip_input_data = skipInput;
    job.source.manager.resync_to_restart = jpeg_resync_to_restart;
    job.source.manager.term_source = termSource;
    job.source.manager.next_input_byte = nullptr;
    job.source.manager.bytes_in_buffer = 0;
    job.cinfo.src = &job.source.manager;
    job.progress.manager.progress_monitor = watchScans;
    job.progress.job = &job;
    job.cinfo.progress = &job.progress.manager;
    // EXIF and XMP come in APP1 markers, the ICC profile in APP2 ones.
    jpeg_save_markers(&job.cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&job.cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&job.cinfo, TRUE);
    takeMetadata(job.cinfo, job.metadata);
    return true;
}

// CMYK as Adobe stores it (each sample 255 minus the ink) to RGB:
// (255 - K) - round(C (255 - K) / 255), the rounded product as ((t >> 8) + t) >> 8 with
// t = C (255 - K) + 128, which is exact for bytes.
void cmykToRgb(Pixel* row, size_t count) {
    for (size_t x = 0; x < count; ++x) {
        const uint32_t white = row[x].a;  // 255 - K
        const auto channel = [white](uint8_t stored) {
            const uint32_t t = (255u - stored) * white + 128;
            return static_cast<uint8_t>(white - (((t >> 8) + t) >> 8));
        };
        row[x] = Pixel{channel(row[x].r), channel(row[x].g), channel(row[x].b), 0};
    }
}

bool isCmyk(const jpeg_decompress_struct& cinfo) {
    return cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
}

// Starts the decompression into RGBA (CMYK for CMYK and YCCK files, converted here).
bool startRows(DecodeJob& job) {
    if (setjmp(job.errors.jump) != 0) return false;
    job.cinfo.out_color_space = isCmyk(job.cinfo) ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_start_decompress(&job.cinfo);
    return true;
}

// The next count rows into pixels, as the picture's.
bool readRows(DecodeJob& job, Pixel* pixels, JDIMENSION count) {
    if (setjmp(job.errors.jump) != 0) return false;
    j_decompress_ptr cinfo = &job.cinfo;
    const bool cmyk = isCmyk(*cinfo);
    const size_t width = cinfo->output_width;
    for (JDIMENSION done = 0; done < count;) {
        JSAMPROW rows[kRowsPerCall];
        const JDIMENSION wanted = std::min<JDIMENSION>(kRowsPerCall, count - done);
        for (JDIMENSION i = 0; i < wanted; ++i) {
            rows[i] = reinterpret_cast<JSAMPROW>(pixels + (done + i) * width);
        }
        const JDIMENSION got = jpeg_read_scanlines(cinfo, rows, wanted);
        Pixel* read = pixels + done * width;
        if (cmyk) {
            cmykToRgb(read, got * width);
        } else {
            clearAlpha(read, got * width);
        }
        done += got;
    }
    return true;
}

// Reads to the end of the picture, once every row is read.
bool finishRows(DecodeJob& job) {
    if (setjmp(job.errors.jump) != 0) return false;
    jpeg_finish_decompress(&job.cinfo);
    return true;
}

// The density marker's resolution into header: dots per inch (unit 1) or per centimetre (2).
void takeDensity(const jpeg_decompress_struct& cinfo, FileHeader& header) {
    int32_t x = 0;
    int32_t y = 0;
    if (cinfo.density_unit == 1) {
        x = perMetreFromPerInch(cinfo.X_density);
        y = perMetreFromPerInch(cinfo.Y_density);
    } else if (cinfo.density_unit == 2) {
        x = static_cast<int32_t>(cinfo.X_density) * 100;
        y = static_cast<int32_t>(cinfo.Y_density) * 100;
    }
    if (x > 0 && y > 0) {
        header.xPixelsPerMeter = x;
        header.yPixelsPerMeter = y;
    }
}

// The destination: a buffer handed to the output whenever it fills. An output that fails ends
// the encode through the same jump as an error, with no reason set: the sink has its own.
struct Destination {
    jpeg_destination_mgr manager;
    Output* output;
    uint8_t* buffer;
};

void initDestination(j_compress_ptr cinfo) {
    Destination& destination = *reinterpret_cast<Destination*>(cinfo->dest);
    destination.manager.next_output_byte = destination.buffer;
    destination.manager.free_in_buffer = kOutputBufferBytes;
}

boolean emptyOutput(j_compress_ptr cinfo) {
    Destination& destination = *reinterpret_cast<Destination*>(cinfo->dest);
    if (!destination.output->write(destination.buffer, kOutputBufferBytes)) {
        jumpBack(reinterpret_cast<j_common_ptr>(cinfo));
    }
    initDestination(cinfo);
    return TRUE;
}

void termDestination(j_compress_ptr cinfo) {
    Destination& destination = *reinterpret_cast<Destination*>(cinfo->dest);
    const size_t used = kOutputBufferBytes - destination.manager.free_in_buffer;
    if (!destination.output->write(destination.buffer, used)) {
        jumpBack(reinterpret_cast<j_common_ptr>(cinfo));
    }
}

struct EncodeJob {
    jpeg_compress_struct cinfo;
    Errors errors;
    Destination destination;
    bool created;
};

// The APP1 markers a picture's metadata makes, EXIF first and XMP next: built before libjpeg
// runs, so that nothing its errors jump past owns memory. An EXIF or XMP block past one
// marker's 65533 bytes is left out.
std::vector<std::vector<uint8_t>> app1Markers(const Image& image, const WriteOptions& options) {
    constexpr size_t kMarkerBytes = 65533;
    std::vector<std::vector<uint8_t>> markers;
    const std::vector<uint8_t> exif = exifToWrite(image, options);
    if (!exif.empty() && exif.size() + 6 <= kMarkerBytes) {
        std::vector<uint8_t> data = {'E', 'x', 'i', 'f', 0, 0};
        data.insert(data.end(), exif.begin(), exif.end());
        markers.push_back(std::move(data));
    }
    const std::string& xmp = image.metadata.xmp;
    if (options.metadata && !xmp.empty() && xmp.size() + sizeof kXmpNamespace <= kMarkerBytes) {
        std::vector<uint8_t> data(kXmpNamespace, kXmpNamespace + sizeof kXmpNamespace);
        data.insert(data.end(), xmp.begin(), xmp.end());
        markers.push_back(std::move(data));
    }
    return markers;
}

// The APP1 markers, then the ICC profile as APP2 ones, right after the JFIF marker.
void writeMetadata(j_compress_ptr cinfo, const Image& image,
                   const std::vector<std::vector<uint8_t>>& app1, const WriteOptions& options) {
    for (const std::vector<uint8_t>& marker : app1) {
        jpeg_write_marker(cinfo, JPEG_APP0 + 1, marker.data(),
                          static_cast<unsigned>(marker.size()));
    }
    const std::vector<uint8_t>& icc = image.metadata.iccProfile;
    // 255 markers of 65519 bytes at most.
    if (options.metadata && !icc.empty() && icc.size() <= size_t{255} * 65519) {
        jpeg_write_icc_profile(cinfo, icc.data(), static_cast<unsigned>(icc.size()));
    }
}

// Starts the file of a picture of image's size, bitmap values and metadata.
bool startEncoding(EncodeJob& job, const Image& image,
                   const std::vector<std::vector<uint8_t>>& app1, const WriteOptions& options,
                   int quality) {
    if (setjmp(job.errors.jump) != 0) return false;
    j_compress_ptr cinfo = &job.cinfo;
    jpeg_create_compress(cinfo);
    job.created = true;
    job.destination.manager.init_destination = initDestination;
    job.destination.manager.empty_output_buffer = emptyOutput;
    job.destination.manager.term_destination = termDestination;
    cinfo->dest = &job.destination.manager;
    cinfo->image_width = static_cast<JDIMENSION>(image.width);
    cinfo->image_height = static_cast<JDIMENSION>(image.height);
    // The pixels go in as they are; libjpeg skips the fourth byte.
    cinfo->input_components = 4;
    cinfo->in_color_space = JCS_EXT_RGBX;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, quality, TRUE);
    const uint32_t xDpi = perInchFromPerMetre(image.bitmap.xPixelsPerMeter);
    const uint32_t yDpi = perInchFromPerMetre(image.bitmap.yPixelsPerMeter);
    if (xDpi > 0 && yDpi > 0 && xDpi <= UINT16_MAX && yDpi <= UINT16_MAX) {
        cinfo->density_unit = 1;
        cinfo->X_density = static_cast<UINT16>(xDpi);
        cinfo->Y_density = static_cast<UINT16>(yDpi);
    }
    jpeg_start_compress(cinfo, TRUE);
    writeMetadata(cinfo, image, app1, options);
    return true;
}

// The next count rows of pixels.
bool writeRows(EncodeJob& job, const Pixel* pixels, JDIMENSION count) {
    if (setjmp(job.errors.jump) != 0) return false;
    j_compress_ptr cinfo = &job.cinfo;
    const size_t width = cinfo->image_width;
    for (JDIMENSION done = 0; done < count;) {
        JSAMPROW rows[kRowsPerCall];
        const JDIMENSION wanted = std::min<JDIMENSION>(kRowsPerCall, count - done);
        for (JDIMENSION i = 0; i < wanted; ++i) {
            // libjpeg reads the rows only, through a pointer type without const.
            rows[i] = reinterpret_cast<JSAMPROW>(const_cast<Pixel*>(pixels + (done + i) * width));
        }
        done += jpeg_write_scanlines(cinfo, rows, wanted);
    }
    return true;
}

bool finishEncoding(EncodeJob& job) {
    if (setjmp(job.errors.jump) != 0) return false;
    jpeg_finish_compress(&job.cinfo);
    return true;
}

// A decode from its header on: the job, its checks against the file's size and options.
class Decoder {
  public:
    ~Decoder() {
        if (job_ && job_->created) jpeg_destroy_decompress(&job_->cinfo);
    }

    // Reads the header of input's file and checks the picture against options; failure is
    // where this decoder's failures go from then on.
    bool open(Input& input, const ReadOptions& options, Failure& failure) {
        job_.reset(new (std::nothrow) DecodeJob());
        if (!job_) return failMemory(failure);
        installErrors(job_->errors, failure);
        job_->cinfo.err = &job_->errors.manager;
        job_->source.input = &input;
        if (!startDecoding(*job_)) return false;
        const jpeg_decompress_struct& cinfo = job_->cinfo;
        const uint64_t pass = blocksPerPass(cinfo);
        job_->blocksAllowed = kWholePasses * pass + kBlocksPerByte * input.size();
        // A file of several scans is decoded into coefficients for the whole picture first.
        const uint64_t coefficientBytes =
            jpeg_has_multiple_scans(&job_->cinfo) ? pass * DCTSIZE2 * sizeof(JCOEF) : 0;
        return acceptSize(cinfo.image_width, cinfo.image_height, options, failure) &&
               acceptWorkingSet(cinfo.image_width, cinfo.image_height, coefficientBytes,
                                "coefficients", options, failure);
    }

    bool ready() const { return job_ != nullptr; }
    uint32_t width() const { return job_->cinfo.image_width; }
    uint32_t height() const { return job_->cinfo.image_height; }
    DecodeJob& job() { return *job_; }

    // The header values and metadata the file gives.
    void describe(FileHeader& header, Metadata& metadata) {
        header.width = static_cast<int32_t>(width());
        header.height = static_cast<int32_t>(height());
        header.bitDepth = 24;
        takeDensity(job_->cinfo, header);
        metadata = std::move(job_->metadata);
    }

  private:
    std::unique_ptr<DecodeJob> job_;
};

// An encode: the job, its output buffer and the markers, made before libjpeg runs.
class Encoder {
  public:
    ~Encoder() {
        if (job_ && job_->created) jpeg_destroy_compress(&job_->cinfo);
    }

    // Starts the file of image (its size, bitmap values and metadata) into output; failure is
    // where this encoder's failures go from then on.
    bool start(const Image& image, const WriteOptions& options, Output& output, Failure& failure) {
        if (image.width > kMaxSide || image.height > kMaxSide) {
            return failRefused(failure, "too large for a JPEG file, whose sides stop at %d pixels",
                               kMaxSide);
        }
        job_.reset(new (std::nothrow) EncodeJob());
        buffer_.reset(new (std::nothrow) uint8_t[kOutputBufferBytes]);
        if (!job_ || !buffer_) return failMemory(failure);
        installErrors(job_->errors, failure);
        job_->cinfo.err = &job_->errors.manager;
        job_->destination.output = &output;
        job_->destination.buffer = buffer_.get();
        const int quality = std::max(1, std::min(100, options.quality));
        std::vector<std::vector<uint8_t>> app1;
        try {
            app1 = app1Markers(image, options);
        } catch (const std::bad_alloc&) {
            return failMemory(failure);
        }
        return startEncoding(*job_, image, app1, options, quality);
    }

    bool ready() const { return job_ != nullptr; }
    EncodeJob& job() { return *job_; }

  private:
    std::unique_ptr<EncodeJob> job_;
    std::unique_ptr<uint8_t[]> buffer_;
};

}  // namespace

bool decodeJpeg(Input& input, const ReadOptions& options, DecodedPicture& picture,
                Failure& failure) {
    Decoder decoder;
    bool ok = decoder.open(input, options, failure) &&
              allocatePicture(decoder.width(), decoder.height(), picture, failure) &&
              startRows(decoder.job()) &&
              readRows(decoder.job(), picture.pixels.get(), decoder.height()) &&
              finishRows(decoder.job());
    if (ok) {
        decoder.describe(picture.header, picture.metadata);
    } else {
        picture.pixels.reset();
    }
    return ok;
}

bool encodeJpeg(const Image& image, const WriteOptions& options, Output& output, Failure& failure) {
    Encoder encoder;
    return encoder.start(image, options, output, failure) &&
           writeRows(encoder.job(), image.pixels.get(), static_cast<JDIMENSION>(image.height)) &&
           finishEncoding(encoder.job());
}

namespace {

// A JPEG file read by rows, top to bottom, through decodeJpeg's decoder: the same pixels.
class JpegRowReader final : public SequentialRowReader {
  public:
    explicit JpegRowReader(std::unique_ptr<platform::InputFile> file)
        : SequentialRowReader(FileFormat::Jpeg), file_(std::move(file)), input_(*file_) {}

    bool open(const ReadOptions& options, Failure& failure) {
        const bool opened = decoder_.open(input_, options, failure) && startRows(decoder_.job());
        if (decoder_.ready()) decoder_.job().errors.failure = &scratch_;
        if (!opened) return false;
        decoder_.describe(header_, metadata_);
        return true;
    }

  private:
    bool readNext(int64_t count, Pixel* out, Failure& failure) override {
        // libjpeg's failures go to where the reason is wanted now.
        decoder_.job().errors.failure = &failure;
        const bool read = readRows(decoder_.job(), out, static_cast<JDIMENSION>(count)) &&
                          (next() + count < header_.height || finishRows(decoder_.job()));
        decoder_.job().errors.failure = &scratch_;
        return read;
    }

    std::unique_ptr<platform::InputFile> file_;
    Input input_;
    Failure scratch_;  // where libjpeg's failures go between calls
    Decoder decoder_;
};

// The file encodeJpeg writes, by rows: libjpeg runs on the file's own thread, its output
// going to the file as it comes.
class JpegRowWriter final : public SequentialRowWriter {
  public:
    explicit JpegRowWriter(const Image& model) : SequentialRowWriter(model) {}

    bool open(const char* path, const Image& model, const WriteOptions& options, Failure& failure) {
        return file_.start(path, failure) &&
               file_.run(
                   [&](platform::FileSink&, Output& output) {
                       const bool started = encoder_.start(model, options, output, failure);
                       if (encoder_.ready()) encoder_.job().errors.failure = &scratch_;
                       return started;
                   },
                   failure);
    }

  private:
    bool writeNext(const Pixel* rows, int64_t count, Failure& failure) override {
        return runEncoder(failure, [&] {
            return writeRows(encoder_.job(), rows, static_cast<JDIMENSION>(count));
        });
    }

    bool end(Failure& failure) override {
        return runEncoder(failure, [&] { return finishEncoding(encoder_.job()); });
    }

    // step on the file's thread, libjpeg's failures going to failure.
    template <typename Step>
    bool runEncoder(Failure& failure, Step&& step) {
        return file_.run(
            [&](platform::FileSink&, Output&) {
                encoder_.job().errors.failure = &failure;
                const bool done = step();
                encoder_.job().errors.failure = &scratch_;
                return done;
            },
            failure);
    }

    Failure scratch_;  // where libjpeg's failures go between calls
    Encoder encoder_;  // destroyed before the file is given up
};

}  // namespace

std::unique_ptr<RowReader> openJpegRows(std::unique_ptr<platform::InputFile> file,
                                        const ReadOptions& options, Failure& failure) {
    return opened<RowReader>(new (std::nothrow) JpegRowReader(std::move(file)), failure, options);
}

std::unique_ptr<RowWriter> createJpegRows(const char* path, const Image& model,
                                          const WriteOptions& options, Failure& failure) {
    return opened<RowWriter>(new (std::nothrow) JpegRowWriter(model), failure, path, model,
                             options);
}

}  // namespace tesselane::codec
