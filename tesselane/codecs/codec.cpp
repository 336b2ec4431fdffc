/*
 * Helpers shared by the codecs: formatted failure reports that answer false, a reader that yields
 * memory or a file piece by piece, a buffered writer that keeps its first failure, checks of a
 * picture's size and working memory against maxPixels, picture allocation, and pixel and
 * resolution conversions. Input::read leaves the unused tail of a piece in pending_, and next
 * hands that tail out before it reads on. Output::write gathers small pieces, and held bytes reach
 * the sink only when a flush runs.
 */
#include "tesselane/codecs/detail/codec.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace tesselane::codec {
namespace {

// vsnprintf cuts the reason to 159 characters and a terminator, so a longer message is truncated
// rather than refused.
bool failWith(Failure& failure, Failure::Kind kind, const char* format, va_list arguments) {
    char reason[160];
    std::vsnprintf(reason, sizeof reason, format, arguments);
    return fail(&failure, kind, reason);
}

}  // namespace

bool failContent(Failure& failure, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    // The result of failWith is ignored and false is returned, so callers can write return
    // failContent(...).
    failWith(failure, Failure::Kind::Content, format, arguments);
    va_end(arguments);
    return false;
}

bool failRefused(Failure& failure, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    failWith(failure, Failure::Kind::Refused, format, arguments);
    va_end(arguments);
    return false;
}

bool failMemory(Failure& failure) {
    return fail(&failure, Failure::Kind::OutOfMemory, "not enough memory");
}

// Any leftover tail comes first. Then memory yields the whole rest in one piece, or the file
// yields up to kPieceBytes into buffer_. buffer_ is reused, so data holds only until the next
// call.
bool Input::next(const uint8_t*& data, size_t& length) {
    if (pendingLength_ > 0) {
        data = pending_;
        length = pendingLength_;
        pendingLength_ = 0;
        return true;
    }
    // Once error_ is set every later call fails, so a failed read is never retried.
    if (position_ >= size_ || error_ != 0) return false;
    length = static_cast<size_t>(std::min<uint64_t>(size_ - position_, kPieceBytes));
    if (data_ != nullptr) {
        // In memory the rest comes as one piece.
        length = static_cast<size_t>(size_ - position_);
        data = data_ + position_;
        position_ = size_;
        return true;
    }
    // The file buffer is allocated on the first file read, and a failure is recorded as ENOMEM.
    if (!buffer_) {
        buffer_.reset(new (std::nothrow) uint8_t[kPieceBytes]);
        if (!buffer_) {
            error_ = ENOMEM;
            return false;
        }
    }
    const int result = file_->readAt(position_, buffer_.get(), length);
    if (result == platform::kEndOfFile) {
        // The file shrank since it was opened: it ends here.
        size_ = position_;
        return false;
    }
    if (result != 0) {
        error_ = result;
        return false;
    }
    data = buffer_.get();
    position_ += length;
    return true;
}

bool Input::read(uint8_t* out, size_t count) {
    while (count > 0) {
        const uint8_t* data = nullptr;
        size_t length = 0;
        if (!next(data, length)) return false;
        const size_t taken = std::min(length, count);
        std::memcpy(out, data, taken);
        out += taken;
        count -= taken;
        // For example, a 100-byte piece serving a count of 10 leaves 90 bytes pending for the next
        // call.
        pending_ = data + taken;
        pendingLength_ = length - taken;
    }
    return true;
}

bool Output::write(const uint8_t* data, size_t size) {
    if (failed_) return false;
    // Allocation is tried again on each write while nothing is held. Without a buffer, every piece
    // goes straight to the sink.
    if (!buffer_ && used_ == 0) {
        buffer_.reset(new (std::nothrow) uint8_t[kBufferBytes]);
    }
    // Pieces of kBufferBytes or more skip the buffer.
    if (buffer_ && size < kBufferBytes) {
        if (kBufferBytes - used_ < size && !flush()) return false;
        std::memcpy(buffer_.get() + used_, data, size);
        used_ += size;
        return true;
    }
    // Large pieces, or no memory for a buffer: straight on, after what is held.
    failed_ = !flush() || !sink_.write(data, size);
    return !failed_;
}

bool Output::flush() {
    // used_ is cleared even when the write fails, so held bytes are dropped once failed_ is set.
    if (!failed_ && used_ > 0) failed_ = !sink_.write(buffer_.get(), used_);
    used_ = 0;
    return !failed_;
}

bool acceptSize(uint64_t width, uint64_t height, const ReadOptions& options, Failure& failure) {
    if (width == 0 || height == 0) {
        return failContent(failure, "bad size %llux%llu", static_cast<unsigned long long>(width),
                           static_cast<unsigned long long>(height));
    }
    // The limit is capped at INT32_MAX, and a negative maxPixels makes limit negative, which
    // refuses every size.
    const int64_t limit = std::min<int64_t>(options.maxPixels, INT32_MAX);
    // Sides of up to 32 bits each: the product fits in 64 bits.
    if (width > UINT32_MAX || height > UINT32_MAX || limit < 0 ||
        width * height > static_cast<uint64_t>(limit)) {
        return failRefused(failure, "picture too large: %llux%llu passes the limit of %lld pixels",
                           static_cast<unsigned long long>(width),
                           static_cast<unsigned long long>(height), static_cast<long long>(limit));
    }
    return true;
}

bool acceptWorkingSet(uint64_t width, uint64_t height, uint64_t workingBytes, const char* what,
                      const ReadOptions& options, Failure& failure) {
    // Working memory up to kFreeWorkingBytes costs nothing. Beyond it, that memory and 4 bytes a
    // pixel share 4 * limit bytes. With a limit of 1000, 4000 bytes are allowed, and counted =
    // 1000 leaves 3000, so 750 pixels pass and 751 do not.
    if (workingBytes <= kFreeWorkingBytes) return true;
    const int64_t limit = std::max<int64_t>(0, std::min<int64_t>(options.maxPixels, INT32_MAX));
    // acceptSize has kept width * height within INT32_MAX.
    const uint64_t pictureBytes = 4 * width * height;
    const uint64_t counted = workingBytes - kFreeWorkingBytes;
    const uint64_t allowed = 4 * static_cast<uint64_t>(limit);
    // allowed - counted is taken only once counted <= allowed, so it cannot wrap.
    if (counted <= allowed && pictureBytes <= allowed - counted) return true;
    constexpr uint64_t kMiB = uint64_t{1} << 20;
    return failRefused(failure,
                       "picture too large: %llux%llu at 4 bytes a pixel and its decoder's %s "
                       "(%llu MiB) pass the limit of %lld pixels",
                       static_cast<unsigned long long>(width),
                       static_cast<unsigned long long>(height), what,
                       static_cast<unsigned long long>((workingBytes + kMiB - 1) / kMiB),
                       static_cast<long long>(limit));
}

bool allocatePicture(uint32_t width, uint32_t height, DecodedPicture& picture, Failure& failure) {
    picture.pixels = allocatePixels(size_t{width} * height);
    if (!picture.pixels) return failOutOfMemory(&failure, width, height);
    // The header is reset so that nothing from an earlier picture carries over.
    picture.header = FileHeader{};
    picture.header.width = static_cast<int32_t>(width);
    picture.header.height = static_cast<int32_t>(height);
    return true;
}

FileHeader bmpHeader(const Image& image) {
    FileHeader header = image.bitmap;
    header.width = image.width;
    header.height = image.height;
    header.bitDepth = 24;
    return header;
}

// Each pixel as one 32-bit word ANDed with a mask that keeps R, G and B (whatever the byte
// order), which compilers turn into wide vector operations; a byte loop over every fourth
// byte they do not.
void clearAlpha(Pixel* pixels, size_t count) {
    uint32_t mask = 0;
    const Pixel keep{255, 255, 255, 0};
    std::memcpy(&mask, &keep, sizeof mask);
    uint8_t* bytes = reinterpret_cast<uint8_t*>(pixels);
    for (size_t i = 0; i < count; ++i) {
        uint32_t word = 0;
        std::memcpy(&word, bytes + 4 * i, sizeof word);
        word &= mask;
        std::memcpy(bytes + 4 * i, &word, sizeof word);
    }
}

// An inch is 0.0254 m, so 1 / inch = 5000 / 127 per metre.
int32_t perMetreFromPerInch(uint32_t dotsPerInch) {
    // Adding 63, about half of 127, rounds to the nearest value: 72 per inch gives (360000 + 63) /
    // 127 = 2835. Results past INT32_MAX become 0.
    const uint64_t perMetre = (uint64_t{dotsPerInch} * 5000 + 63) / 127;
    return perMetre <= INT32_MAX ? static_cast<int32_t>(perMetre) : 0;
}

uint32_t perInchFromPerMetre(int32_t pixelsPerMeter) {
    if (pixelsPerMeter <= 0) return 0;
    // Adding 2500 rounds to the nearest value: 2835 gives (360045 + 2500) / 5000 = 72. Zero or
    // negative values give 0.
    return static_cast<uint32_t>((uint64_t{static_cast<uint32_t>(pixelsPerMeter)} * 127 + 2500) /
                                 5000);
}

}  // namespace tesselane::codec
