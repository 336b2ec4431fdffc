#include "tesselane/codecs/bmp.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "tesselane/codecs/detail/bytes.h"
#include "tesselane/codecs/detail/codec.h"
#include "tesselane/codecs/detail/rows.h"
#include "tesselane/support/parallel.h"
#include "tesselane/support/platform.h"
#include "tesselane/support/simd.h"

namespace tesselane {
namespace {

using codec::bmpHeader;
using codec::checkRegion;
using codec::failMemory;
using codec::failRefused;
using codec::FeedWriting;
using codec::Output;
using codec::putLittle16;
using codec::putLittle32;

constexpr uint32_t kHeaderBytes = 14 + 40;
// Rows are packed into blocks of about this size before they are handed on.
constexpr size_t kBlockBytes = size_t{1} << 20;

// Size of the pixel data, or false when the file would pass what 32-bit sizes describe.
bool imageBytes(const FileHeader& bitmap, uint32_t& bytes, size_t& rowBytes) {
    if (bitmap.width < 1 || bitmap.height < 1) return false;
    const uint64_t row = (uint64_t{3} * static_cast<uint64_t>(bitmap.width) + 3) / 4 * 4;
    const uint64_t total = row * static_cast<uint64_t>(bitmap.height);
    if (total > UINT32_MAX - kHeaderBytes || row > SIZE_MAX) return false;
    bytes = static_cast<uint32_t>(total);
    rowBytes = static_cast<size_t>(row);
    return true;
}

void fillHeader(uint8_t* h, const FileHeader& bitmap, uint32_t dataBytes) {
    std::memset(h, 0, kHeaderBytes);
    h[0] = 'B';
    h[1] = 'M';
    putLittle32(h + 2, kHeaderBytes + dataBytes);                        // bfSize
    putLittle32(h + 10, kHeaderBytes);                                   // bfOffBits
    putLittle32(h + 14, 40);                                             // biSize
    putLittle32(h + 18, static_cast<uint32_t>(bitmap.width));            // biWidth
    putLittle32(h + 22, static_cast<uint32_t>(bitmap.height));           // biHeight, bottom-up
    putLittle16(h + 26, 1);                                              // biPlanes
    putLittle16(h + 28, 24);                                             // biBitCount
    putLittle32(h + 34, dataBytes);                                      // biSizeImage
    putLittle32(h + 38, static_cast<uint32_t>(bitmap.xPixelsPerMeter));  // biXPelsPerMeter
    putLittle32(h + 42, static_cast<uint32_t>(bitmap.yPixelsPerMeter));  // biYPelsPerMeter
}

#if defined(TESSELANE_AVX2)
// Eight pixels at a time with a byte shuffle per 128-bit half; each half stores sixteen bytes
// of which twelve are pixels, the low half first so the high half's store covers the rest (the
// last store ends inside the row: x + 10 <= count).
TESSELANE_TARGET_AVX2 size_t packPixelsAvx2(const Pixel* row, uint8_t* out, size_t count) {
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                                           2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    size_t k = 0;
    for (; k + 10 <= count; k += 8) {
        const __m256i bgr = _mm256_shuffle_epi8(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + k)), order);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * k), _mm256_castsi256_si128(bgr));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * k + 12),
                         _mm256_extracti128_si256(bgr, 1));
    }
    return k;
}
#endif

#if defined(TESSELANE_NEON)
TESSELANE_TARGET_NEON size_t packPixelsNeon(const Pixel* row, uint8_t* out, size_t count) {
    size_t k = 0;
    for (; k + 8 <= count; k += 8) {
        const uint8x8x4_t rgba = vld4_u8(reinterpret_cast<const uint8_t*>(row + k));
        const uint8x8x3_t bgr = {{rgba.val[2], rgba.val[1], rgba.val[0]}};
        vst3_u8(out + 3 * k, bgr);
    }
    return k;
}
#endif

// count pixels as B, G, R bytes.
void packPixels(const Pixel* row, uint8_t* out, size_t count) {
    size_t k = 0;
#if defined(TESSELANE_AVX2)
    if (simd::active() >= simd::Isa::Avx2) k = packPixelsAvx2(row, out, count);
#elif defined(TESSELANE_NEON)
    if (simd::active() == simd::Isa::Neon) k = packPixelsNeon(row, out, count);
#endif
    for (; k < count; ++k) {
        const Pixel p = row[k];
        out[3 * k] = p.b;
        out[3 * k + 1] = p.g;
        out[3 * k + 2] = p.r;
    }
}

// The rows bottom-up in blocks of whole rows, packed by every part while earlier blocks go to
// emit: part 0, the caller's thread, hands the blocks to emit in order and packs one itself
// whenever the next is not ready; the other parts only pack. A block is packed into one of a
// ring of slots once the block that held the slot before it has been emitted. Each block's
// bytes are those of one packer, so the file is the same for any number of parts. emit must
// not throw (the packers would wait for it): it answers false instead.
template <class Emit>
bool emitRowsInParallel(const Pixel* pixels, const FileHeader& bitmap, size_t rowBytes,
                        int32_t parts, Emit&& emit) {
    const size_t width = static_cast<size_t>(bitmap.width);
    const auto height = static_cast<size_t>(bitmap.height);
    // Blocks of half the size, so that the ring's two per part hold what one per part did.
    const size_t rowsPerBlock = std::max<size_t>(1, kBlockBytes / 2 / rowBytes);
    const size_t blockBytes = rowsPerBlock * rowBytes;
    const size_t blocks = (height + rowsPerBlock - 1) / rowsPerBlock;
    const size_t slots = 2 * static_cast<size_t>(parts);
    std::unique_ptr<uint8_t[]> ring(new (std::nothrow) uint8_t[slots * blockBytes]);
    std::unique_ptr<bool[]> packed(new (std::nothrow) bool[blocks]());
    if (!ring || !packed) return false;
    std::memset(ring.get(), 0, slots * blockBytes);  // the padding stays zero

    platform::Mutex lock;
    platform::Condition changed;
    size_t taken = 0;    // blocks given to a packer
    size_t emitted = 0;  // blocks handed to emit
    bool failed = false;
    const auto rowsOf = [&](size_t block) {
        return std::min(height, (block + 1) * rowsPerBlock) - block * rowsPerBlock;
    };
    const auto pack = [&](size_t block) {
        uint8_t* out = ring.get() + block % slots * blockBytes;
        const size_t begin = block * rowsPerBlock;
        for (size_t fileRow = begin; fileRow < begin + rowsOf(block); ++fileRow, out += rowBytes) {
            packPixels(pixels + (height - 1 - fileRow) * width, out, width);
        }
        const platform::Lock hold(lock);
        packed[block] = true;
        changed.notifyAll();
    };
    parallel::forParts(parts, [&](int32_t k) {
        platform::Lock hold(lock);
        if (k != 0) {
            // Packs the next block once its slot is free, until none is left.
            while (!failed && taken < blocks) {
                const size_t block = taken++;
                hold.waitUntil(changed, [&] { return failed || block < emitted + slots; });
                if (failed) break;
                hold.unlock();
                pack(block);
                hold.lock();
            }
            return;
        }
        while (emitted < blocks) {
            if (packed[emitted]) {
                const size_t block = emitted;
                hold.unlock();
                const bool written =
                    emit(ring.get() + block % slots * blockBytes, rowsOf(block) * rowBytes);
                hold.lock();
                if (!written) {
                    failed = true;
                    changed.notifyAll();
                    return;
                }
                ++emitted;
                changed.notifyAll();
            } else if (taken < blocks && taken < emitted + slots) {
                const size_t block = taken++;
                hold.unlock();
                pack(block);
                hold.lock();
            } else {
                changed.wait(lock);
            }
        }
    });
    return !failed;
}

// Hands the whole file to emit in blocks: the header, then the rows bottom-up as B, G, R
// with zero padding. A row longer than a block goes out in pieces. With made, the rows are
// packed on this thread alone, each once made says it is finished (false if made is
// cancelled).
template <class Emit>
bool emitFile(const Pixel* pixels, const FileHeader& bitmap, Threads threads, Emit&& emit,
              parallel::RowsInProgress* made = nullptr) {
    uint32_t dataBytes = 0;
    size_t rowBytes = 0;
    if (!imageBytes(bitmap, dataBytes, rowBytes)) return false;
    uint8_t header[kHeaderBytes];
    fillHeader(header, bitmap, dataBytes);
    if (!emit(header, sizeof header)) return false;

    const int32_t parts =
        made == nullptr && rowBytes <= kBlockBytes
            ? parallel::partsFor(threads, bitmap.height, parallel::rowsPerPart(bitmap.width))
            : 1;
    if (parts > 1) return emitRowsInParallel(pixels, bitmap, rowBytes, parts, emit);

    const size_t width = static_cast<size_t>(bitmap.width);
    const size_t blockBytes = std::max(kBlockBytes / 2, size_t{4});
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[blockBytes]);
    if (!block) return false;
    size_t used = 0;
    // Rows finished at the bottom, as made last said; a wait asks for a block's worth.
    int64_t finished = 0;
    const auto rowsPerBlock = static_cast<int64_t>(std::max<size_t>(1, blockBytes / rowBytes));
    for (int32_t fileRow = 0; fileRow < bitmap.height; ++fileRow) {
        if (made != nullptr && fileRow >= finished) {
            finished =
                made->waitForBottomRows(std::min<int64_t>(bitmap.height, fileRow + rowsPerBlock));
            if (finished < 0) return false;
        }
        const Pixel* row = pixels + static_cast<size_t>(bitmap.height - 1 - fileRow) * width;
        for (size_t x = 0; x < width;) {
            if (blockBytes - used < 3) {
                if (!emit(block.get(), used)) return false;
                used = 0;
            }
            const size_t count = std::min(width - x, (blockBytes - used) / 3);
            packPixels(row + x, block.get() + used, count);
            used += 3 * count;
            x += count;
        }
        for (size_t pad = rowBytes - 3 * width; pad > 0; --pad) {
            if (used == blockBytes) {
                if (!emit(block.get(), used)) return false;
                used = 0;
            }
            block[used++] = 0;
        }
    }
    return used == 0 || emit(block.get(), used);
}

constexpr const char* kTooLarge = "too large for a BMP file, whose sizes stop at 4 GiB";

// The file writeBmpFile writes, by rows: the header first and the file made its full length
// (zeros), then each piece of rows packed and written where it lies, the file being bottom-up,
// so that rows and columns may come in any order. Needs a file that can seek.
class BmpRowWriter final : public RowWriter {
  public:
    bool open(const char* path, const Image& model, Failure& failure) {
        bitmap_ = bmpHeader(model);
        uint32_t dataBytes = 0;
        if (!imageBytes(bitmap_, dataBytes, rowBytes_))
            return failRefused(failure, "%s", kTooLarge);
        blockBytes_ = std::max(kBlockBytes / 2, rowBytes_);
        block_.reset(new (std::nothrow) uint8_t[blockBytes_]());
        if (!block_) return failMemory(failure);
        if (!file_.start(path, failure)) return false;
        if (!file_.seekable()) {
            file_.abandon();
            return failRefused(failure,
                               "a BMP file is written bottom-up, which a stream cannot be by rows");
        }
        uint8_t header[kHeaderBytes];
        fillHeader(header, bitmap_, dataBytes);
        return file_.run(
            [&](platform::FileSink& sink, Output&) {
                return sink.writeAt(0, header, sizeof header) &&
                       sink.extendTo(uint64_t{kHeaderBytes} + dataBytes);
            },
            failure);
    }

    bool seekable() const override { return true; }

    bool write(const Pixel* rows, int64_t count, Failure* failure) override {
        if (!writeAt(next_, count, 0, bitmap_.width, rows, failure)) return false;
        next_ += count;
        return true;
    }

    bool writeAt(int64_t y, int64_t count, int64_t x, int64_t width, const Pixel* pixels,
                 Failure* failure) override {
        Failure scratch;
        Failure& reason = failure != nullptr ? *failure : scratch;
        if (!checkRegion(ImageSize{bitmap_.width, bitmap_.height}, y, count, x, width, pixels,
                         reason)) {
            return false;
        }
        if (width == 0 || count == 0) return true;
        const size_t rowPixels = static_cast<size_t>(width);
        const size_t bytes = 3 * rowPixels;
        const bool whole = width == bitmap_.width;
        // Whole rows go as one piece of the file: a block of them bottom-up, padding and all.
        // Columns go a row at a time, as many as a block holds.
        const size_t stored = whole ? rowBytes_ : bytes;
        const int64_t perBlock = static_cast<int64_t>(std::max<size_t>(1, blockBytes_ / stored));
        for (int64_t done = 0; done < count;) {
            const int64_t rows = std::min(perBlock, count - done);
            // Picture rows y + done .. y + done + rows - 1, the last of them first in the file.
            for (int64_t r = 0; r < rows; ++r) {
                const Pixel* row = pixels + static_cast<size_t>(done + rows - 1 - r) * rowPixels;
                packPixels(row, block_.get() + static_cast<size_t>(r) * stored, rowPixels);
            }
            const uint64_t bottom =
                static_cast<uint64_t>(bitmap_.height - 1 - (y + done + rows - 1));
            const bool written = file_.run(
                [&](platform::FileSink& sink, Output&) {
                    const uint64_t start = kHeaderBytes + bottom * rowBytes_ + 3 * uint64_t(x);
                    if (whole) {
                        return sink.writeAt(start, block_.get(),
                                            static_cast<size_t>(rows) * stored);
                    }
                    for (int64_t r = 0; r < rows; ++r) {
                        if (!sink.writeAt(start + static_cast<uint64_t>(r) * rowBytes_,
                                          block_.get() + static_cast<size_t>(r) * stored, bytes)) {
                            return false;
                        }
                    }
                    return true;
                },
                reason);
            if (!written) return false;
            done += rows;
        }
        pixelsWritten_ += static_cast<uint64_t>(count) * rowPixels;
        return true;
    }

    bool finish(Failure* failure) override {
        Failure scratch;
        Failure& reason = failure != nullptr ? *failure : scratch;
        const uint64_t total =
            static_cast<uint64_t>(bitmap_.width) * static_cast<uint64_t>(bitmap_.height);
        if (pixelsWritten_ < total) {
            return failRefused(reason, "%llu of the picture's %llu pixels were written",
                               static_cast<unsigned long long>(pixelsWritten_),
                               static_cast<unsigned long long>(total));
        }
        return file_.finish(reason);
    }

  private:
    FeedWriting file_;
    FileHeader bitmap_;
    size_t rowBytes_ = 0;
    size_t blockBytes_ = 0;
    std::unique_ptr<uint8_t[]> block_;  // rows packed as the file holds them, padding zero
    int64_t next_ = 0;                  // the row write() takes next
    uint64_t pixelsWritten_ = 0;
};

}  // namespace

namespace codec {

bool encodeBmp(const Image& image, const WriteOptions& options, Output& output, Failure& failure) {
    const FileHeader header = bmpHeader(image);
    uint32_t dataBytes = 0;
    size_t rowBytes = 0;
    if (!imageBytes(header, dataBytes, rowBytes)) return failRefused(failure, "%s", kTooLarge);
    return emitFile(image.pixels.get(), header, options.threads,
                    [&](const uint8_t* data, size_t size) { return output.write(data, size); }) ||
           (output.failed() ? false : failMemory(failure));
}

std::unique_ptr<RowWriter> createBmpRows(const char* path, const Image& model, Failure& failure) {
    return codec::opened<RowWriter>(new (std::nothrow) BmpRowWriter(), failure, path, model);
}

bool writeBmpFileAsMade(const char* path, parallel::RowsInProgress& rows, const FileHeader& header,
                        Failure* failure) {
    const Image* image = rows.picture();
    if (image == nullptr) return false;
    FileHeader bitmap = header;
    bitmap.width = image->width;
    bitmap.height = image->height;
    bitmap.bitDepth = 24;
    uint32_t dataBytes = 0;
    size_t rowBytes = 0;
    if (!imageBytes(bitmap, dataBytes, rowBytes)) {
        return fail(failure, Failure::Kind::Refused, kTooLarge);
    }
    bool outOfMemory = false;
    bool cancelled = false;
    const int error = platform::writeFile(path, [&](platform::FileSink& sink) {
        const bool written = emitFile(
            image->pixels.get(), bitmap, Threads{},
            [&](const uint8_t* data, size_t size) { return sink.write(data, size); }, &rows);
        cancelled = !written && rows.waitForBottomRows(0) < 0;
        outOfMemory = !written && !cancelled && sink.error() == 0;
        return written;
    });
    if (error == 0) return true;
    if (cancelled) return false;
    if (error == platform::kProducerFailed && outOfMemory) {
        return fail(failure, Failure::Kind::OutOfMemory, "not enough memory");
    }
    return failSystem(failure, error, false);
}

}  // namespace codec

bool encodeBmp(const Pixel* pixels, const FileHeader& header, std::vector<uint8_t>& out,
               Failure* failure, Threads threads) {
    uint32_t dataBytes = 0;
    size_t rowBytes = 0;
    if (!imageBytes(header, dataBytes, rowBytes)) {
        return fail(failure, Failure::Kind::Refused, kTooLarge);
    }
    std::vector<uint8_t> file;
    try {
        file.reserve(size_t{kHeaderBytes} + dataBytes);
    } catch (const std::exception&) {  // bad_alloc, or length_error beyond the address space
        return fail(failure, Failure::Kind::OutOfMemory, "not enough memory");
    }
    // The reserve holds the whole file, so the insertions never allocate.
    const bool complete = emitFile(pixels, header, threads, [&](const uint8_t* data, size_t size) {
        file.insert(file.end(), data, data + size);
        return true;
    });
    if (!complete) return fail(failure, Failure::Kind::OutOfMemory, "not enough memory");
    out.swap(file);
    return true;
}

bool writeBmpFile(const char* path, const Pixel* pixels, const FileHeader& header, Failure* failure,
                  Threads threads) {
    uint32_t dataBytes = 0;
    size_t rowBytes = 0;
    if (path == nullptr) return fail(failure, Failure::Kind::Refused, "no file name");
    if (!imageBytes(header, dataBytes, rowBytes)) {
        return fail(failure, Failure::Kind::Refused, kTooLarge);
    }
    bool outOfMemory = false;
    const int error = platform::writeFile(path, [&](platform::FileSink& sink) {
        const bool written =
            emitFile(pixels, header, threads,
                     [&](const uint8_t* data, size_t size) { return sink.write(data, size); });
        outOfMemory = !written && sink.error() == 0;
        return written;
    });
    if (error == 0) return true;
    if (error == platform::kProducerFailed && outOfMemory) {
        return fail(failure, Failure::Kind::OutOfMemory, "not enough memory");
    }
    return failSystem(failure, error, false);
}

}  // namespace tesselane
