// TIFF through libtiff, from and to memory (TIFFClientOpenExt over the file's bytes).
//
// Reading: the first image of the file. Contiguous 8- and 16-bit grey and RGB, with or without
// alpha, are read here sample by sample from strips or tiles, so that 16-bit samples are
// rounded to 8 bits as every codec does and alpha comes as stored; every other kind (palette,
// 1, 2 and 4 bits, CMYK, YCbCr, separate planes, LogLuv, ...) goes through libtiff's
// TIFFRGBAImage, as libtiff converts it. The rows come as stored: the Orientation tag goes to
// the metadata, and the caller turns the picture. Alpha comes straight (not premultiplied):
// unassociated alpha as stored; associated alpha divided out as Pillow does it (each channel
// v * 255 / a, truncated, at most 255; stored values where a is 0 or 255); an extra sample
// marked unspecified is no alpha, and a fourth RGB sample with no ExtraSamples tag is
// unassociated alpha (Pillow's reading of both).
//
// Writing: 8-bit RGB, or RGBA with unassociated alpha (writtenAlpha), deflate with the
// horizontal predictor (smaller than LZW on photographs and read by every current reader),
// strips of about 256 KiB, the resolution in pixels per centimetre (exact for the pixels per
// metre a picture holds), and with WriteOptions::metadata the ICC profile, the XMP packet and
// the orientation. EXIF is neither kept nor written: in TIFF it is a directory of its own whose
// entries point anywhere in the file, not a block that could be carried over.

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "tesselane/codecs/detail/codec.h"
#include "tesselane/codecs/detail/rows.h"

namespace tesselane::codec {
namespace {

// The file's bytes to read, or the bytes written so far: in memory, or read from a regular
// file, or written where they go in a file's sink (which can seek).
struct Memory {
    const uint8_t* data = nullptr;
    size_t size = 0;
    uint64_t position = 0;
    std::vector<uint8_t>* out = nullptr;
    platform::InputFile* file = nullptr;  // read from, size bytes long
    platform::FileSink* sink = nullptr;   // written to, end bytes long so far
    uint64_t end = 0;
};

Memory& memoryOf(thandle_t handle) { return *static_cast<Memory*>(handle); }

tmsize_t readMemory(thandle_t handle, void* buffer, tmsize_t count) {
    Memory& memory = memoryOf(handle);
    if (count < 0 || (memory.data == nullptr && memory.file == nullptr) ||
        memory.position >= memory.size) {
        return 0;
    }
    const size_t length = static_cast<size_t>(
        std::min<uint64_t>(static_cast<uint64_t>(count), memory.size - memory.position));
    if (memory.file != nullptr) {
        if (memory.file->readAt(memory.position, static_cast<uint8_t*>(buffer), length) != 0) {
            return -1;
        }
    } else {
        std::memcpy(buffer, memory.data + memory.position, length);
    }
    memory.position += length;
    return static_cast<tmsize_t>(length);
}

tmsize_t writeMemory(thandle_t handle, void* buffer, tmsize_t count) {
    Memory& memory = memoryOf(handle);
    if (count < 0) return -1;
    const auto length = static_cast<size_t>(count);
    if (memory.sink != nullptr) {
        if (!memory.sink->writeAt(memory.position, static_cast<const uint8_t*>(buffer), length)) {
            return -1;
        }
        memory.position += length;
        memory.end = std::max(memory.end, memory.position);
        return count;
    }
    if (memory.out == nullptr) return -1;
    std::vector<uint8_t>& out = *memory.out;
    if (memory.position > SIZE_MAX - length) return -1;
    const auto end = static_cast<size_t>(memory.position) + length;
    try {
        if (out.size() < end) out.resize(end);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    std::memcpy(out.data() + memory.position, buffer, length);
    memory.position = end;
    return count;
}

toff_t sizeMemory(thandle_t handle) {
    const Memory& memory = memoryOf(handle);
    if (memory.sink != nullptr) return memory.end;
    return memory.out != nullptr ? memory.out->size() : memory.size;
}

toff_t seekMemory(thandle_t handle, toff_t offset, int whence) {
    Memory& memory = memoryOf(handle);
    uint64_t base = 0;
    if (whence == SEEK_CUR) base = memory.position;
    if (whence == SEEK_END) base = sizeMemory(handle);
    // libtiff passes negative offsets as their two's complement.
    memory.position = base + offset;
    return memory.position;
}

int closeMemory(thandle_t) { return 0; }

// No mapping: libtiff reads through readMemory, copying what it decodes from (files are opened
// with "m", which keeps it from asking).
int mapMemory(thandle_t, void**, toff_t*) { return 0; }

void unmapMemory(thandle_t, void*, toff_t) {}

// libtiff's first error, kept as the reason; warnings and later errors are dropped. Nothing is
// printed.
int keepError(TIFF*, void* user, const char*, const char* format, va_list arguments) {
    std::string& first = *static_cast<std::string*>(user);
    if (first.empty()) {
        char text[200];
        std::vsnprintf(text, sizeof text, format, arguments);
        first = text;
        if (first.empty()) first = "unknown error";
    }
    return 1;
}

int dropWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// An open file with its error handlers; closed when it goes.
class File {
  public:
    File(Memory& memory, const char* mode, tmsize_t allocationLimit) {
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        if (options == nullptr) return;
        TIFFOpenOptionsSetErrorHandlerExtR(options, keepError, &error_);
        TIFFOpenOptionsSetWarningHandlerExtR(options, dropWarning, nullptr);
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, allocationLimit);
        tiff_ = TIFFClientOpenExt("TIFF", mode, &memory, readMemory, writeMemory, seekMemory,
                                  closeMemory, sizeMemory, mapMemory, unmapMemory, options);
        TIFFOpenOptionsFree(options);
    }
    ~File() {
        if (tiff_ != nullptr) TIFFClose(tiff_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    TIFF* get() const { return tiff_; }
    // Closes the file, writing what is pending: false when that failed.
    bool close() {
        const bool flushed = TIFFFlush(tiff_) == 1 && error_.empty();
        TIFFClose(tiff_);
        tiff_ = nullptr;
        return flushed;
    }
    const std::string& error() const { return error_; }

  private:
    std::string error_;
    TIFF* tiff_ = nullptr;
};

bool failTiff(const File& file, Failure& failure) {
    if (file.error().empty()) return failContent(failure, "corrupt TIFF data");
    return failContent(failure, "corrupt TIFF data (%s)", file.error().c_str());
}

// Associated alpha divided out of a pixel, as Pillow does it.
inline Pixel unpremultiplied(Pixel p) {
    if (p.a == 0 || p.a == 255) return p;
    const auto divide = [a = unsigned{p.a}](uint8_t v) {
        return static_cast<uint8_t>(std::min(255u, v * 255u / a));
    };
    return Pixel{divide(p.r), divide(p.g), divide(p.b), p.a};
}

// How the samples of a contiguous 8- or 16-bit grey or RGB file become pixels.
struct Layout {
    uint16_t samples = 1;  // per pixel
    bool wide = false;     // 16 bits a sample, else 8
    bool grey = false;     // one colour sample, else three
    bool whiteIsZero = false;
    int alpha = -1;  // the alpha sample's index, or -1
    bool associated = false;
};

void convertRow(const uint8_t* in, uint32_t count, const Layout& layout, Pixel* out) {
    const auto sample = [&](size_t pixel, int index) -> uint8_t {
        const size_t at = pixel * layout.samples + static_cast<size_t>(index);
        if (!layout.wide) return in[at];
        uint16_t v;
        std::memcpy(&v, in + 2 * at, 2);
        return roundTo8(v);
    };
    for (uint32_t x = 0; x < count; ++x) {
        Pixel p;
        if (layout.grey) {
            uint8_t v = sample(x, 0);
            if (layout.whiteIsZero) v = static_cast<uint8_t>(255 - v);
            p = Pixel{v, v, v, 0};
        } else {
            p = Pixel{sample(x, 0), sample(x, 1), sample(x, 2), 0};
        }
        if (layout.alpha >= 0) {
            p.a = sample(x, layout.alpha);
            if (layout.associated) p = unpremultiplied(p);
        }
        out[x] = p;
    }
}

// The layout of a file this reader takes sample by sample, or false for one it leaves to
// TIFFRGBAImage.
bool plainLayout(TIFF* tiff, Layout& layout) {
    uint16_t planar = PLANARCONFIG_CONTIG, bits = 1, format = SAMPLEFORMAT_UINT, photometric = 0;
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &layout.samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
    if (planar != PLANARCONFIG_CONTIG || (bits != 8 && bits != 16) || format != SAMPLEFORMAT_UINT ||
        compression == COMPRESSION_OJPEG) {
        return false;
    }
    layout.wide = bits == 16;
    layout.whiteIsZero = photometric == PHOTOMETRIC_MINISWHITE;
    layout.grey = photometric == PHOTOMETRIC_MINISBLACK || layout.whiteIsZero;
    if (!layout.grey && photometric != PHOTOMETRIC_RGB) return false;
    const uint16_t colours = layout.grey ? 1 : 3;
    if (layout.samples < colours) return false;
    uint16_t extraCount = 0;
    uint16_t* extras = nullptr;
    const bool tagged = TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extras) == 1;
    if (layout.samples > colours) {
        if (!tagged || extraCount == 0) {
            layout.alpha = colours;
        } else if (extras[0] == EXTRASAMPLE_ASSOCALPHA || extras[0] == EXTRASAMPLE_UNASSALPHA) {
            layout.alpha = colours;
            layout.associated = extras[0] == EXTRASAMPLE_ASSOCALPHA;
        }
    }
    return true;
}

// Strips or tiles, each decoded whole and its rows converted into the picture.
bool readPlain(TIFF* tiff, const Layout& layout, uint32_t width, uint32_t height, Pixel* pixels,
               tmsize_t limit, const File& file, Failure& failure) {
    const uint64_t pixelBytes = uint64_t{layout.samples} * (layout.wide ? 2 : 1);
    const bool tiled = TIFFIsTiled(tiff) != 0;
    uint32_t pieceWidth = width, pieceHeight = 0;
    if (tiled) {
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &pieceWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &pieceHeight);
    } else {
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &pieceHeight);
        pieceHeight = std::min(pieceHeight, height);
    }
    if (pieceWidth == 0 || pieceHeight == 0) {
        return failContent(failure, "corrupt TIFF data (no tile or strip size)");
    }
    // A side of 32 bits times 8 bytes times a side of 32 bits could pass 64 bits.
    const uint64_t rowBytes = pieceWidth * pixelBytes;
    if (pieceHeight > UINT64_MAX / rowBytes) return failTiff(file, failure);
    const uint64_t pieceBytes = rowBytes * pieceHeight;
    const tmsize_t libraryBytes = tiled ? TIFFTileSize(tiff) : TIFFStripSize(tiff);
    if (libraryBytes <= 0 || pieceBytes > static_cast<uint64_t>(libraryBytes)) {
        return failTiff(file, failure);
    }
    if (libraryBytes > limit) {
        return failRefused(failure, "TIFF %s too large: %lld bytes", tiled ? "tile" : "strip",
                           static_cast<long long>(libraryBytes));
    }
    std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[static_cast<size_t>(libraryBytes)]);
    if (!piece) return failMemory(failure);
    for (uint32_t top = 0; top < height; top += pieceHeight) {
        for (uint32_t left = 0; left < width; left += pieceWidth) {
            const tmsize_t read =
                tiled ? TIFFReadEncodedTile(tiff, TIFFComputeTile(tiff, left, top, 0, 0),
                                            piece.get(), libraryBytes)
                      : TIFFReadEncodedStrip(tiff, TIFFComputeStrip(tiff, top, 0), piece.get(),
                                             libraryBytes);
            const uint32_t rows = std::min(pieceHeight, height - top);
            const uint32_t columns = std::min(pieceWidth, width - left);
            if (read < 0 || static_cast<uint64_t>(read) < rowBytes * rows) {
                return failTiff(file, failure);
            }
            for (uint32_t y = 0; y < rows; ++y) {
                convertRow(piece.get() + y * rowBytes, columns, layout,
                           pixels + size_t{top + y} * width + left);
            }
        }
    }
    return true;
}

// Every other kind, through TIFFRGBAImage: rows as stored, unassociated alpha as stored and
// 16-bit samples by the rounding rule (its tables replaced), associated alpha divided out.
bool readConverted(TIFF* tiff, uint32_t width, uint32_t height, Pixel* pixels, bool& alpha,
                   const File& file, Failure& failure) {
    char message[1024] = "";
    if (!TIFFRGBAImageOK(tiff, message))
        return failContent(failure, "unsupported TIFF: %s", message);
    TIFFRGBAImage image;
    if (!TIFFRGBAImageBegin(&image, tiff, 0, message)) {
        return failContent(failure, "unsupported TIFF: %s", message);
    }
    image.req_orientation = image.orientation;
    if (image.UaToAa != nullptr) {
        for (unsigned a = 0; a < 256; ++a) {
            for (unsigned v = 0; v < 256; ++v) image.UaToAa[a << 8 | v] = static_cast<uint8_t>(v);
        }
    }
    if (image.Bitdepth16To8 != nullptr) {
        for (uint32_t v = 0; v < 65536; ++v)
            image.Bitdepth16To8[v] = roundTo8(static_cast<uint16_t>(v));
    }
    const int got = TIFFRGBAImageGet(&image, reinterpret_cast<uint32_t*>(pixels), width, height);
    const int kind = image.alpha;
    TIFFRGBAImageEnd(&image);
    if (!got) return failTiff(file, failure);
    const size_t count = size_t{width} * height;
    // Each pixel came as the word A << 24 | B << 16 | G << 8 | R.
    for (size_t i = 0; i < count; ++i) {
        uint32_t word;
        std::memcpy(&word, pixels + i, 4);
        Pixel p{static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
        pixels[i] = kind == EXTRASAMPLE_ASSOCALPHA ? unpremultiplied(p) : p;
    }
    alpha = kind != 0;
    return true;
}

void readMetadata(TIFF* tiff, FileHeader& header, Metadata& metadata) {
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
    metadata.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    uint32_t count = 0;
    void* data = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &count, &data) == 1 && data != nullptr) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        metadata.iccProfile.assign(bytes, bytes + count);
    }
    if (TIFFGetField(tiff, TIFFTAG_XMLPACKET, &count, &data) == 1 && data != nullptr) {
        metadata.xmp.assign(static_cast<const char*>(data), count);
    }
    float x = 0, y = 0;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (unit != RESUNIT_INCH && unit != RESUNIT_CENTIMETER) return;
    if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x) != 1 ||
        TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y) != 1) {
        return;
    }
    const double perMetre = unit == RESUNIT_INCH ? 10000.0 / 254.0 : 100.0;
    const double xm = std::round(double{x} * perMetre), ym = std::round(double{y} * perMetre);
    // Also false for NaN.
    if (xm >= 1 && xm <= INT32_MAX && ym >= 1 && ym <= INT32_MAX) {
        header.xPixelsPerMeter = static_cast<int32_t>(xm);
        header.yPixelsPerMeter = static_cast<int32_t>(ym);
    }
}

// No one allocation of libtiff's beyond 8 bytes a pixel of the largest picture accepted (a
// 16-bit RGBA strip of it), and 64 MiB at least for directories and tables.
tmsize_t allocationLimit(const ReadOptions& options) {
    const int64_t pixels = std::max<int64_t>(0, std::min<int64_t>(options.maxPixels, INT32_MAX));
    return static_cast<tmsize_t>(std::max<int64_t>(int64_t{64} << 20, 8 * pixels));
}

// The fields of the file encodeTiff writes of image: alpha as written, 8-bit samples in strips
// of about 256 KiB, deflated; the resolution and, with options.metadata, the ICC profile, XMP
// and orientation.
void describeFile(TIFF* tiff, const Image& image, const WriteOptions& options, uint16_t samples) {
    const auto width = static_cast<uint32_t>(image.width);
    const size_t rowBytes = size_t{samples} * width;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP,
                 static_cast<uint32_t>(std::max<size_t>(1, (size_t{256} << 10) / rowBytes)));
    if (samples == 4) {
        const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (image.bitmap.xPixelsPerMeter > 0 && image.bitmap.yPixelsPerMeter > 0) {
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION,
                     static_cast<float>(image.bitmap.xPixelsPerMeter / 100.0));
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION,
                     static_cast<float>(image.bitmap.yPixelsPerMeter / 100.0));
    }
    const Metadata& metadata = image.metadata;
    if (options.metadata) {
        if (!metadata.iccProfile.empty()) {
            TIFFSetField(tiff, TIFFTAG_ICCPROFILE,
                         static_cast<uint32_t>(metadata.iccProfile.size()),
                         metadata.iccProfile.data());
        }
        if (!metadata.xmp.empty()) {
            TIFFSetField(tiff, TIFFTAG_XMLPACKET, static_cast<uint32_t>(metadata.xmp.size()),
                         metadata.xmp.data());
        }
        if (metadata.orientation >= 2 && metadata.orientation <= 8) {
            TIFFSetField(tiff, TIFFTAG_ORIENTATION, static_cast<uint16_t>(metadata.orientation));
        }
    }
}

bool failEncoding(const File& file, Failure& failure) {
    return file.error().empty()
               ? failMemory(failure)
               : failContent(failure, "TIFF encoding failed (%s)", file.error().c_str());
}

// Rows first .. first + count - 1 of a picture width wide, from pixels, through row (the
// samples of one).
bool writeRows(const File& file, const Pixel* pixels, uint32_t first, uint32_t count,
               uint32_t width, WrittenAlpha alpha, uint8_t* row, Failure& failure) {
    const uint16_t samples = alpha == WrittenAlpha::None ? 3 : 4;
    for (uint32_t y = 0; y < count; ++y) {
        const Pixel* in = pixels + size_t{y} * width;
        uint8_t* out = row;
        for (uint32_t x = 0; x < width; ++x, out += samples) {
            out[0] = in[x].r;
            out[1] = in[x].g;
            out[2] = in[x].b;
            if (samples == 4) out[3] = alpha == WrittenAlpha::Picture ? in[x].a : 255;
        }
        if (TIFFWriteScanline(file.get(), row, first + y, 0) != 1) {
            return failEncoding(file, failure);
        }
    }
    return true;
}

}  // namespace

bool decodeTiff(const uint8_t* data, size_t size, const ReadOptions& options,
                DecodedPicture& picture, Failure& failure) {
    Memory memory;
    memory.data = data;
    memory.size = size;
    const tmsize_t limit = allocationLimit(options);
    File file(memory, "rm", limit);
    TIFF* tiff = file.get();
    if (tiff == nullptr) {
        if (size < 16) return failContent(failure, "truncated TIFF");
        return failTiff(file, failure);
    }
    uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    // Each strip or tile is decoded whole, by planes when they are stored apart: a picture of
    // one strip needs its whole decoded size beside the picture.
    uint16_t planar = PLANARCONFIG_CONTIG, samples = 1;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    const tmsize_t piece = TIFFIsTiled(tiff) ? TIFFTileSize(tiff) : TIFFStripSize(tiff);
    const uint64_t working = static_cast<uint64_t>(std::max<tmsize_t>(piece, 0)) *
                             (planar == PLANARCONFIG_SEPARATE ? std::max<uint16_t>(samples, 1) : 1);
    if (!acceptSize(width, height, options, failure) ||
        !acceptWorkingSet(width, height, working, TIFFIsTiled(tiff) ? "tile" : "strip", options,
                          failure) ||
        !allocatePicture(width, height, picture, failure)) {
        return false;
    }
    Layout layout;
    bool alpha = false;
    bool read = false;
    if (plainLayout(tiff, layout)) {
        alpha = layout.alpha >= 0;
        read = readPlain(tiff, layout, width, height, picture.pixels.get(), limit, file, failure);
    } else {
        read = readConverted(tiff, width, height, picture.pixels.get(), alpha, file, failure);
    }
    if (!read) {
        picture.pixels.reset();
        return false;
    }
    if (!alpha) clearAlpha(picture.pixels.get(), size_t{width} * height);
    picture.header.bitDepth = alpha ? 32 : 24;
    readMetadata(tiff, picture.header, picture.metadata);
    return true;
}

bool encodeTiff(const Image& image, const WriteOptions& options, Output& output, Failure& failure) {
    std::vector<uint8_t> bytes;
    Memory memory;
    memory.out = &bytes;
    File file(memory, "wm", 0);
    TIFF* tiff = file.get();
    if (tiff == nullptr) return failMemory(failure);
    const WrittenAlpha alpha = writtenAlpha(image, options);
    const uint16_t samples = alpha == WrittenAlpha::None ? 3 : 4;
    const auto width = static_cast<uint32_t>(image.width);
    describeFile(tiff, image, options, samples);
    std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[size_t{samples} * width]);
    if (!row) return failMemory(failure);
    if (!writeRows(file, image.pixels.get(), 0, static_cast<uint32_t>(image.height), width, alpha,
                   row.get(), failure)) {
        return false;
    }
    if (!file.close()) return failEncoding(file, failure);
    return output.write(bytes.data(), bytes.size());
}

namespace {

// A TIFF file read by rows, top to bottom, through libtiff's scanlines: the contiguous 8- and
// 16-bit grey and RGB pictures in strips that decodeTiff reads sample by sample, the same
// pixels. Tiles and the kinds TIFFRGBAImage converts are refused.
class TiffRowReader final : public SequentialRowReader {
  public:
    explicit TiffRowReader(std::unique_ptr<platform::InputFile> file)
        : SequentialRowReader(FileFormat::Tiff), input_(std::move(file)) {}

    bool open(const ReadOptions& options, Failure& failure) {
        memory_.file = input_.get();
        memory_.size = static_cast<size_t>(std::min<uint64_t>(input_->size(), SIZE_MAX));
        file_ = std::make_unique<File>(memory_, "rm", allocationLimit(options));
        TIFF* tiff = file_->get();
        if (tiff == nullptr) {
            if (memory_.size < 16) return failContent(failure, "truncated TIFF");
            return failTiff(*file_, failure);
        }
        uint32_t width = 0, height = 0;
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
        if (!acceptSize(width, height, options, failure)) return false;
        if (TIFFIsTiled(tiff)) return failRefused(failure, "a TIFF file in tiles is read whole");
        if (!plainLayout(tiff, layout_)) {
            return failRefused(failure,
                               "a TIFF file of this kind (palette, CMYK, YCbCr, bits below 8, "
                               "planes apart) is read whole");
        }
        const tmsize_t rowBytes = TIFFScanlineSize(tiff);
        const uint64_t needed = uint64_t{width} * layout_.samples * (layout_.wide ? 2 : 1);
        if (rowBytes <= 0 || static_cast<uint64_t>(rowBytes) < needed) {
            return failTiff(*file_, failure);
        }
        row_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(rowBytes)]);
        if (!row_) return failMemory(failure);
        header_.width = static_cast<int32_t>(width);
        header_.height = static_cast<int32_t>(height);
        header_.bitDepth = layout_.alpha >= 0 ? 32 : 24;
        readMetadata(tiff, header_, metadata_);
        return true;
    }

  private:
    bool readNext(int64_t count, Pixel* out, Failure& failure) override {
        const auto width = static_cast<uint32_t>(header_.width);
        for (int64_t r = 0; r < count; ++r) {
            const auto y = static_cast<uint32_t>(next() + r);
            if (TIFFReadScanline(file_->get(), row_.get(), y, 0) != 1) {
                return failTiff(*file_, failure);
            }
            convertRow(row_.get(), width, layout_, out + static_cast<size_t>(r) * width);
        }
        return true;
    }

    std::unique_ptr<platform::InputFile> input_;
    Memory memory_;
    std::unique_ptr<File> file_;
    Layout layout_;
    std::unique_ptr<uint8_t[]> row_;
};

// The file encodeTiff writes, by rows: libtiff writes where its bytes go in the file, on the
// file's own thread, so the file must be able to seek (a stream is refused).
class TiffRowWriter final : public SequentialRowWriter {
  public:
    TiffRowWriter(const Image& model, const WriteOptions& options)
        : SequentialRowWriter(model), alpha_(writtenAlpha(model, options)) {}
    ~TiffRowWriter() override {
        // A file given up is closed writing nowhere.
        memory_.sink = nullptr;
    }

    bool open(const char* path, const Image& model, const WriteOptions& options, Failure& failure) {
        const uint16_t samples = alpha_ == WrittenAlpha::None ? 3 : 4;
        row_.reset(new (std::nothrow) uint8_t[size_t{samples} * static_cast<size_t>(width_)]);
        if (!row_) return failMemory(failure);
        if (!file_.start(path, failure)) return false;
        if (!file_.seekable()) {
            file_.abandon();
            return failRefused(failure,
                               "a TIFF file is written by seeking, which a stream "
                               "cannot be by rows");
        }
        return file_.run(
            [&](platform::FileSink& sink, Output&) {
                memory_.sink = &sink;
                tiff_ = std::make_unique<File>(memory_, "wm", 0);
                if (tiff_->get() == nullptr) return failMemory(failure);
                describeFile(tiff_->get(), model, options, samples);
                return true;
            },
            failure);
    }

  private:
    bool writeNext(const Pixel* rows, int64_t count, Failure& failure) override {
        return file_.run(
            [&](platform::FileSink&, Output&) {
                return writeRows(*tiff_, rows, static_cast<uint32_t>(next()),
                                 static_cast<uint32_t>(count), static_cast<uint32_t>(width_),
                                 alpha_, row_.get(), failure);
            },
            failure);
    }

    bool end(Failure& failure) override {
        return file_.run([&](platform::FileSink&,
                             Output&) { return tiff_->close() || failEncoding(*tiff_, failure); },
                         failure);
    }

    WrittenAlpha alpha_;
    Memory memory_;
    std::unique_ptr<File> tiff_;
    std::unique_ptr<uint8_t[]> row_;
};

}  // namespace

std::unique_ptr<RowReader> openTiffRows(std::unique_ptr<platform::InputFile> file,
                                        const ReadOptions& options, Failure& failure) {
    return opened<RowReader>(new (std::nothrow) TiffRowReader(std::move(file)), failure, options);
}

std::unique_ptr<RowWriter> createTiffRows(const char* path, const Image& model,
                                          const WriteOptions& options, Failure& failure) {
    return opened<RowWriter>(new (std::nothrow) TiffRowWriter(model, options), failure, path, model,
                             options);
}

}  // namespace tesselane::codec
