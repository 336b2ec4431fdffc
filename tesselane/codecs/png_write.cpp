// Writing PNG. (Reading is libspng's, in png_read.cpp.) The chunks are written here, and the
// image data is filtered and deflated by zlib in segments of whole rows, which threads can
// take at once, as pigz does for gzip files: each segment starts from the 32 KiB of filtered
// bytes before it as its dictionary (so matches reach back across segments as in one stream)
// and ends on a byte boundary with an empty stored block, so that the segments' outputs, one
// after another, are one deflate stream. The segments are cut by rows alone, never by the
// number of threads, so every thread count writes the same file.
//
// Settings: 8 bits per sample, RGB or RGBA, no interlacing; zlib level 6 (its default) with
// the strategy for filtered data (Z_FILTERED); each row's filter chosen among all five by the
// smallest sum of its bytes taken as signed values, the usual heuristic.

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "tesselane/codecs/detail/bytes.h"
#include "tesselane/codecs/detail/codec.h"
#include "tesselane/codecs/detail/rows.h"
#include "tesselane/support/parallel.h"

namespace tesselane::codec {
namespace {

constexpr int kCompressionLevel = 6;
// About this many filtered bytes make a segment (at least one row).
constexpr size_t kSegmentBytes = size_t{1} << 20;
// Deflate's window: how far back a match may reach.
constexpr size_t kWindowBytes = 32768;
// zlib takes at most this much per call.
constexpr size_t kMaxStep = size_t{1} << 30;

// zlib's CRC-32 or Adler-32 of size bytes, continued from value, in steps zlib takes.
template <uLong (*kSum)(uLong, const Bytef*, uInt)>
uint32_t checksum(uint32_t value, const uint8_t* data, size_t size) {
    uLong sum = value;
    while (size > 0) {
        const size_t step = std::min(size, kMaxStep);
        sum = kSum(sum, data, static_cast<uInt>(step));
        data += step;
        size -= step;
    }
    return static_cast<uint32_t>(sum);
}

uint32_t crcOf(uint32_t crc, const uint8_t* data, size_t size) {
    return checksum<crc32>(crc, data, size);
}

uint32_t adlerOf(uint32_t adler, const uint8_t* data, size_t size) {
    return checksum<adler32>(adler, data, size);
}

// A chunk of the file: length, type, data and the CRC of type and data.
bool writeChunk(Output& output, const char (&type)[5], const uint8_t* data, uint32_t size) {
    uint8_t head[8];
    putBig32(head, size);
    std::memcpy(head + 4, type, 4);
    uint8_t tail[4];
    putBig32(tail, crcOf(crcOf(0, head + 4, 4), data, size));
    return output.write(head, sizeof head) && (size == 0 || output.write(data, size)) &&
           output.write(tail, sizeof tail);
}

// Rows of a picture width pixels wide held in memory: row first at pixels, the rows after it
// next.
struct HeldRows {
    const Pixel* pixels = nullptr;
    int32_t first = 0;
    size_t width = 0;

    const Pixel* row(int32_t y) const { return pixels + static_cast<size_t>(y - first) * width; }
};

// The bytes of a filtered row: its filter type, then 3 or 4 bytes a pixel.
size_t filteredRowBytes(int32_t width, WrittenAlpha alpha) {
    return 1 + static_cast<size_t>(width) * (alpha == WrittenAlpha::None ? 3 : 4);
}

// The rows a segment holds, cut by the row's length alone.
int32_t rowsPerSegment(int32_t width, WrittenAlpha alpha) {
    return static_cast<int32_t>(
        std::max<size_t>(1, std::min<size_t>(kSegmentBytes / filteredRowBytes(width, alpha),
                                             static_cast<size_t>(INT32_MAX))));
}

// The rows before a segment whose filtered bytes make its dictionary (at most), and one above
// them that filters the first.
int32_t rowsBeforeSegment(int32_t width, WrittenAlpha alpha) {
    const size_t rowBytes = filteredRowBytes(width, alpha);
    return static_cast<int32_t>((kWindowBytes + rowBytes - 1) / rowBytes) + 1;
}

// The rows of one picture as PNG wants them: 3 or 4 bytes a pixel, filtered.
class RowFilter {
  public:
    RowFilter(int32_t width, WrittenAlpha alpha)
        : channels_(alpha == WrittenAlpha::None ? 3 : 4),
          opaque_(alpha == WrittenAlpha::Opaque),
          rowBytes_(static_cast<size_t>(width) * channels_) {}

    size_t rowBytes() const { return rowBytes_; }
    // Where the rows are read from.
    void setRows(const HeldRows& rows) { rows_ = rows; }

    // Room for the work of one thread.
    bool prepare() {
        try {
            above_.assign(rowBytes_, 0);
            here_.resize(rowBytes_);
            for (std::vector<uint8_t>& candidate : candidates_) candidate.resize(rowBytes_);
        } catch (const std::exception&) {  // bad_alloc, or length_error
            return false;
        }
        return true;
    }

    // Filters rows first..end - 1 into out, (1 + rowBytes) bytes each.
    void filterRows(int32_t first, int32_t end, uint8_t* out) {
        if (first > 0) {
            unpack(first - 1, above_.data());
        } else {
            std::fill(above_.begin(), above_.end(), uint8_t{0});
        }
        for (int32_t y = first; y < end; ++y) {
            unpack(y, here_.data());
            filterRow(out);
            out += 1 + rowBytes_;
            std::swap(above_, here_);
        }
    }

  private:
    // Row y's samples in file order.
    void unpack(int32_t y, uint8_t* out) const {
        const auto* pixels = reinterpret_cast<const uint8_t*>(rows_.row(y));
        if (channels_ == 4) {
            std::memcpy(out, pixels, rowBytes_);
            if (opaque_) {
                for (size_t i = 3; i < rowBytes_; i += 4) out[i] = 255;
            }
            return;
        }
        for (size_t x = 0; x < rows_.width; ++x) {
            out[3 * x] = pixels[4 * x];
            out[3 * x + 1] = pixels[4 * x + 1];
            out[3 * x + 2] = pixels[4 * x + 2];
        }
    }

    // here_ under each of the five filters, the one whose bytes, taken as signed values, sum
    // to the least in magnitude (the first on a tie) going to out after its type byte. The
    // bytes of the first pixel have no left neighbours (0); the loops over the others are
    // plain enough for the compiler's vector code.
    void filterRow(uint8_t* out) {
        const uint8_t* x = here_.data();
        const uint8_t* b = above_.data();
        const size_t n = channels_;
        uint8_t* sub = candidates_[0].data();
        uint8_t* up = candidates_[1].data();
        uint8_t* average = candidates_[2].data();
        uint8_t* pae = candidates_[3].data();
        for (size_t i = 0; i < n && i < rowBytes_; ++i) {
            sub[i] = x[i];
            up[i] = static_cast<uint8_t>(x[i] - b[i]);
            average[i] = static_cast<uint8_t>(x[i] - (b[i] >> 1));
            pae[i] = up[i];  // the predictor of (0, b, 0) is b
        }
        for (size_t i = n; i < rowBytes_; ++i) {
            const int a = x[i - n];
            const int c = b[i - n];
            const int above = b[i];
            sub[i] = static_cast<uint8_t>(x[i] - a);
            up[i] = static_cast<uint8_t>(x[i] - above);
            average[i] = static_cast<uint8_t>(x[i] - ((a + above) >> 1));
            const int pa = above > c ? above - c : c - above;
            const int pb = a > c ? a - c : c - a;
            const int sum = a + above - 2 * c;
            const int pc = sum > 0 ? sum : -sum;
            const int predictor = pa <= pb && pa <= pc ? a : pb <= pc ? above : c;
            pae[i] = static_cast<uint8_t>(x[i] - predictor);
        }
        const uint64_t sums[5] = {magnitudes(x), magnitudes(sub), magnitudes(up),
                                  magnitudes(average), magnitudes(pae)};
        int best = 0;
        for (int f = 1; f < 5; ++f) {
            if (sums[f] < sums[best]) best = f;
        }
        out[0] = static_cast<uint8_t>(best);
        std::memcpy(out + 1, best == 0 ? x : candidates_[static_cast<size_t>(best - 1)].data(),
                    rowBytes_);
    }

    // The sum of a row's bytes taken as signed values, in magnitude (0x80 counts 128).
    uint64_t magnitudes(const uint8_t* row) const {
        uint64_t total = 0;
        for (size_t start = 0; start < rowBytes_; start += kBlock) {
            // At most kBlock * 128 per block, which 32 bits hold.
            uint32_t block = 0;
            const size_t end = std::min(rowBytes_, start + kBlock);
            for (size_t i = start; i < end; ++i) {
                block += row[i] < 128 ? row[i] : 256u - row[i];
            }
            total += block;
        }
        return total;
    }

    static constexpr size_t kBlock = size_t{1} << 16;

    HeldRows rows_;
    size_t channels_;
    bool opaque_;  // an alpha channel of 255 in place of the picture's
    size_t rowBytes_;
    std::vector<uint8_t> above_;
    std::vector<uint8_t> here_;
    std::vector<uint8_t> candidates_[4];
};

// One segment's share of the image data: rows first..end - 1 filtered and deflated.
struct Segment {
    int32_t first = 0;
    int32_t end = 0;
    std::vector<uint8_t> deflated;
    uint32_t adler = 1;   // Adler-32 of its filtered bytes alone
    uint64_t length = 0;  // how many filtered bytes
    bool failed = false;  // memory or zlib
};

// What one thread needs for its segments: a row filter, the filtered bytes of a segment with
// the rows before it that hold its dictionary, and a deflate stream reset for each segment.
class SegmentWorker {
  public:
    SegmentWorker(int32_t width, WrittenAlpha alpha) : filter_(width, alpha) {}
    ~SegmentWorker() {
        if (ready_) deflateEnd(&stream_);
    }
    SegmentWorker(const SegmentWorker&) = delete;
    SegmentWorker& operator=(const SegmentWorker&) = delete;

    // The segment's rows, and those before it for its dictionary and filtering, from rows.
    void run(Segment& segment, bool last, const HeldRows& rows) {
        filter_.setRows(rows);
        segment.failed = !start() || !deflateSegment(segment, last);
    }

  private:
    bool start() {
        if (ready_) return deflateReset(&stream_) == Z_OK;
        if (!filter_.prepare()) return false;
        stream_ = z_stream{};
        ready_ = deflateInit2(&stream_, kCompressionLevel, Z_DEFLATED, -15, 8, Z_FILTERED) == Z_OK;
        return ready_;
    }

    bool deflateSegment(Segment& segment, bool last) {
        const size_t rowBytes = 1 + filter_.rowBytes();
        // The rows before the segment whose filtered bytes make its dictionary.
        const int32_t back = static_cast<int32_t>(std::min<size_t>(
            static_cast<size_t>(segment.first), (kWindowBytes + rowBytes - 1) / rowBytes));
        const size_t rows = static_cast<size_t>(segment.end - segment.first + back);
        try {
            filtered_.resize(rows * rowBytes);
            segment.deflated.clear();
            segment.deflated.reserve(rows * rowBytes / 2 + 64);
        } catch (const std::exception&) {  // bad_alloc, or length_error
            return false;
        }
        filter_.filterRows(segment.first - back, segment.end, filtered_.data());
        const size_t before = static_cast<size_t>(back) * rowBytes;
        if (before > 0) {
            const size_t dictionary = std::min(before, kWindowBytes);
            if (deflateSetDictionary(&stream_, filtered_.data() + before - dictionary,
                                     static_cast<uInt>(dictionary)) != Z_OK) {
                return false;
            }
        }
        const uint8_t* data = filtered_.data() + before;
        const size_t size = filtered_.size() - before;
        segment.length = size;
        segment.adler = adlerOf(1, data, size);
        // The stream's input in steps zlib takes; the last step flushes to a byte boundary,
        // or ends the stream in the picture's last segment.
        for (size_t done = 0;;) {
            const size_t step = std::min(size - done, kMaxStep);
            const bool final = done + step == size;
            stream_.next_in = const_cast<Bytef*>(data + done);
            stream_.avail_in = static_cast<uInt>(step);
            const int flush = !final ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
            if (!drain(segment.deflated, flush)) return false;
            done += step;
            if (final) return true;
        }
    }

    // Runs deflate until it has taken its input and, with a flush, given all it has.
    bool drain(std::vector<uint8_t>& out, int flush) {
        constexpr size_t kPiece = size_t{256} << 10;
        for (;;) {
            const size_t used = out.size();
            try {
                out.resize(used + kPiece);
            } catch (const std::exception&) {  // bad_alloc, or length_error
                return false;
            }
            stream_.next_out = out.data() + used;
            stream_.avail_out = static_cast<uInt>(kPiece);
            const int result = deflate(&stream_, flush);
            out.resize(used + kPiece - stream_.avail_out);
            if (result == Z_STREAM_END) return true;
            if (result != Z_OK && result != Z_BUF_ERROR) return false;
            // Done when the input is taken and deflate did not fill the room it had (the end
            // of the stream comes as Z_STREAM_END).
            if (flush != Z_FINISH && stream_.avail_in == 0 && stream_.avail_out != 0) return true;
        }
    }

    RowFilter filter_;
    std::vector<uint8_t> filtered_;
    z_stream stream_{};
    bool ready_ = false;
};

bool writeHeader(const Image& image, WrittenAlpha alpha, Output& output) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    uint8_t header[13];
    putBig32(header, static_cast<uint32_t>(image.width));
    putBig32(header + 4, static_cast<uint32_t>(image.height));
    header[8] = 8;                                    // bits per sample
    header[9] = alpha == WrittenAlpha::None ? 2 : 6;  // RGB or RGBA
    header[10] = 0;                                   // deflate
    header[11] = 0;                                   // adaptive filtering
    header[12] = 0;                                   // no interlacing
    if (!output.write(kSignature, sizeof kSignature) || !writeChunk(output, "IHDR", header, 13)) {
        return false;
    }
    if (image.bitmap.xPixelsPerMeter > 0 && image.bitmap.yPixelsPerMeter > 0) {
        uint8_t resolution[9];
        putBig32(resolution, static_cast<uint32_t>(image.bitmap.xPixelsPerMeter));
        putBig32(resolution + 4, static_cast<uint32_t>(image.bitmap.yPixelsPerMeter));
        resolution[8] = 1;  // per metre
        if (!writeChunk(output, "pHYs", resolution, 9)) return false;
    }
    return true;
}

// The picture's metadata as chunks before the image data: the ICC profile (iCCP, deflated),
// EXIF (eXIf) and XMP (an iTXt chunk of keyword XML:com.adobe.xmp, uncompressed, as XMP
// readers expect). What a chunk cannot hold is left out.
bool writeMetadata(const Image& image, const WriteOptions& options, Output& output,
                   Failure& failure) {
    if (!options.metadata) return true;
    const Metadata& metadata = image.metadata;
    std::vector<uint8_t> data;
    try {
        if (!metadata.iccProfile.empty() && metadata.iccProfile.size() <= UINT32_MAX / 2) {
            static const char kName[] = "ICC Profile";
            uLongf size = compressBound(static_cast<uLong>(metadata.iccProfile.size()));
            data.assign(sizeof kName + 1 + size, 0);
            std::memcpy(data.data(), kName, sizeof kName);  // the name, its 0, method 0
            if (compress2(data.data() + sizeof kName + 1, &size, metadata.iccProfile.data(),
                          static_cast<uLong>(metadata.iccProfile.size()),
                          kCompressionLevel) == Z_OK &&
                sizeof kName + 1 + size <= 0x7FFFFFFF) {
                if (!writeChunk(output, "iCCP", data.data(),
                                static_cast<uint32_t>(sizeof kName + 1 + size))) {
                    return false;
                }
            }
        }
        const std::vector<uint8_t> exif = exifToWrite(image, options);
        if (!exif.empty() && exif.size() <= 0x7FFFFFFF &&
            !writeChunk(output, "eXIf", exif.data(), static_cast<uint32_t>(exif.size()))) {
            return false;
        }
        if (!metadata.xmp.empty() && metadata.xmp.size() <= 0x7FFFFF00) {
            // The keyword, its 0, no compression (0, 0), an empty language and translated
            // keyword (0, 0), then the text.
            data.assign(kXmpKeyword, kXmpKeyword + sizeof kXmpKeyword);
            data.insert(data.end(), {0, 0, 0, 0});
            data.insert(data.end(), metadata.xmp.begin(), metadata.xmp.end());
            if (!writeChunk(output, "iTXt", data.data(), static_cast<uint32_t>(data.size()))) {
                return false;
            }
        }
    } catch (const std::bad_alloc&) {
        return failMemory(failure);
    }
    return true;
}

// A segment's deflated bytes as an IDAT chunk: the first carries the zlib stream's two-byte
// header (deflate, 32 KiB window, default level) before them, the last its Adler-32 after.
bool writeSegment(Output& output, const Segment& segment, bool first, const uint8_t* trailer,
                  Failure& failure) {
    static const uint8_t kZlibHeader[2] = {0x78, 0x9C};
    const size_t size = segment.deflated.size() + (first ? 2 : 0) + (trailer != nullptr ? 4 : 0);
    // A chunk holds at most 2^31 - 1 bytes; only a single row of gigabytes could pass it.
    if (size > 0x7FFFFFFF) return failRefused(failure, "a row too long for a PNG chunk");
    uint8_t head[8];
    putBig32(head, static_cast<uint32_t>(size));
    std::memcpy(head + 4, "IDAT", 4);
    uint32_t crc = crcOf(0, head + 4, 4);
    if (first) crc = crcOf(crc, kZlibHeader, 2);
    crc = crcOf(crc, segment.deflated.data(), segment.deflated.size());
    if (trailer != nullptr) crc = crcOf(crc, trailer, 4);
    uint8_t tail[4];
    putBig32(tail, crc);
    return output.write(head, sizeof head) && (!first || output.write(kZlibHeader, 2)) &&
           (segment.deflated.empty() ||
            output.write(segment.deflated.data(), segment.deflated.size())) &&
           (trailer == nullptr || output.write(trailer, 4)) && output.write(tail, sizeof tail);
}

// The segments' IDAT chunks, one after another: the Adler-32 of the whole stream is theirs
// combined, written after the last.
class SegmentChain {
  public:
    bool put(Output& output, const Segment& segment, bool last, Failure& failure) {
        adler_ = static_cast<uint32_t>(
            adler32_combine(adler_, segment.adler, static_cast<z_off_t>(segment.length)));
        uint8_t trailer[4];
        putBig32(trailer, adler_);
        const bool first = first_;
        first_ = false;
        return writeSegment(output, segment, first, last ? trailer : nullptr, failure);
    }

  private:
    uint32_t adler_ = 1;
    bool first_ = true;
};

}  // namespace

bool encodePng(const Image& image, const WriteOptions& options, Output& output, Failure& failure) {
    const WrittenAlpha alpha = writtenAlpha(image, options);
    const int32_t perSegment = rowsPerSegment(image.width, alpha);
    const int32_t segments = (image.height - 1) / perSegment + 1;
    const HeldRows rows{image.pixels.get(), 0, static_cast<size_t>(image.width)};
    // A round is a segment for each thread, filtered and deflated at once, then written in
    // order; memory holds one round's segments.
    const int32_t threads = std::max(1, std::min(options.threads.count, segments));
    std::vector<std::unique_ptr<SegmentWorker>> workers;
    std::vector<Segment> round;
    try {
        for (int32_t t = 0; t < threads; ++t) {
            workers.push_back(std::make_unique<SegmentWorker>(image.width, alpha));
        }
        round.resize(static_cast<size_t>(threads));
    } catch (const std::exception&) {  // bad_alloc, or length_error
        return failMemory(failure);
    }
    if (!writeHeader(image, alpha, output) || !writeMetadata(image, options, output, failure)) {
        return false;
    }
    SegmentChain chain;
    for (int32_t first = 0; first < segments; first += threads) {
        const int32_t count = std::min(threads, segments - first);
        try {
            parallel::forParts(count, [&](int32_t k) {
                Segment& segment = round[static_cast<size_t>(k)];
                segment.first = (first + k) * perSegment;
                segment.end = std::min(image.height, segment.first + perSegment);
                workers[static_cast<size_t>(k)]->run(segment, first + k == segments - 1, rows);
            });
        } catch (const std::exception&) {  // a worker's own bad_alloc
            return failMemory(failure);
        }
        for (int32_t k = 0; k < count; ++k) {
            const Segment& segment = round[static_cast<size_t>(k)];
            if (segment.failed) return failMemory(failure);
            if (!chain.put(output, segment, first + k == segments - 1, failure)) return false;
        }
    }
    return writeChunk(output, "IEND", nullptr, 0);
}

namespace {

// The file encodePng writes, by rows: each segment's rows are held until the last of them
// comes, with those before it that its dictionary and filtering take, then filtered, deflated
// and written; the segments are encodePng's, so the file is the same.
class PngRowWriter final : public SequentialRowWriter {
  public:
    PngRowWriter(const Image& model, const WriteOptions& options)
        : SequentialRowWriter(model),
          alpha_(writtenAlpha(model, options)),
          perSegment_(rowsPerSegment(model.width, alpha_)),
          before_(rowsBeforeSegment(model.width, alpha_)),
          worker_(model.width, alpha_) {}

    bool open(const char* path, const Image& model, const WriteOptions& options, Failure& failure) {
        try {
            held_.reserve(static_cast<size_t>(width_) *
                          static_cast<size_t>(std::min(height_, before_ + perSegment_)));
        } catch (const std::exception&) {  // bad_alloc, or length_error
            return failMemory(failure);
        }
        return file_.start(path, failure) &&
               file_.run(
                   [&](platform::FileSink&, Output& output) {
                       return writeHeader(model, alpha_, output) &&
                              writeMetadata(model, options, output, failure);
                   },
                   failure);
    }

  private:
    bool writeNext(const Pixel* rows, int64_t count, Failure& failure) override {
        const auto width = static_cast<size_t>(width_);
        for (int64_t r = 0; r < count; ++r) {
            const Pixel* row = rows + static_cast<size_t>(r) * width;
            held_.insert(held_.end(), row, row + width);  // within the reserve
            const int64_t written = next() + r + 1;
            const int32_t end = std::min(height_, segmentFirst_ + perSegment_);
            if (written == end && !writeSegmentOf(end, failure)) return false;
        }
        return true;
    }

    bool end(Failure& failure) override {
        return file_.run([](platform::FileSink&,
                            Output& output) { return writeChunk(output, "IEND", nullptr, 0); },
                         failure);
    }

    // The segment that ends before row end, all its rows held: filtered, deflated and written,
    // then the rows the next one needs kept.
    bool writeSegmentOf(int32_t end, Failure& failure) {
        Segment segment;
        segment.first = segmentFirst_;
        segment.end = end;
        const auto width = static_cast<size_t>(width_);
        worker_.run(segment, end == height_, HeldRows{held_.data(), heldFirst_, width});
        if (segment.failed) return failMemory(failure);
        if (!file_.run(
                [&](platform::FileSink&, Output& output) {
                    return chain_.put(output, segment, end == height_, failure);
                },
                failure)) {
            return false;
        }
        const int32_t keep = std::min(before_, end - heldFirst_);
        held_.erase(held_.begin(),
                    held_.end() - static_cast<std::ptrdiff_t>(static_cast<size_t>(keep) * width));
        heldFirst_ = end - keep;
        segmentFirst_ = end;
        return true;
    }

    WrittenAlpha alpha_;
    int32_t perSegment_;
    int32_t before_;
    SegmentWorker worker_;
    SegmentChain chain_;
    std::vector<Pixel> held_;  // rows heldFirst_ onwards, as written
    int32_t heldFirst_ = 0;
    int32_t segmentFirst_ = 0;
};

}  // namespace

std::unique_ptr<RowWriter> createPngRows(const char* path, const Image& model,
                                         const WriteOptions& options, Failure& failure) {
    return opened<RowWriter>(new (std::nothrow) PngRowWriter(model, options), failure, path, model,
                             options);
}

}  // namespace tesselane::codec
