// What writing files does the same on every system, over each system's primitive
// (writeSome).

#include "tesselane/support/platform.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>

namespace tesselane::platform {

bool FileSink::write(const uint8_t* data, size_t size) {
    if (memory_ != nullptr) {
        if (error_ == 0) {
            try {
                memory_->insert(memory_->end(), data, data + size);
            } catch (const std::exception&) {  // bad_alloc, or length_error
                error_ = ENOMEM;
            }
        }
        return error_ == 0;
    }
    while (size > 0 && error_ == 0) {
        size_t written = 0;
        error_ = writeSome(data, size, written);
        data += written;
        size -= written;
        written_ += written;
    }
    if (writeBack_ && error_ == 0 && written_ - handedOver_ >= kWriteBackStretch) {
        // Whole stretches only, so that the device is given large runs of pages.
        const uint64_t stretches = (written_ - handedOver_) / kWriteBackStretch;
        startWriteBack(handedOver_, stretches * kWriteBackStretch);
        handedOver_ += stretches * kWriteBackStretch;
    }
    return error_ == 0;
}

bool FileSink::writeAt(uint64_t offset, const uint8_t* data, size_t size) {
    if (error_ == 0 && !seekable()) error_ = ESPIPE;
    if (error_ != 0) return false;
    if (memory_ != nullptr) {
        if (offset > SIZE_MAX - size) {
            error_ = ENOMEM;
            return false;
        }
        const size_t end = static_cast<size_t>(offset) + size;
        if (end > memory_->size() && !extendTo(end)) return false;
        if (size > 0) std::memcpy(memory_->data() + offset, data, size);
        return true;
    }
    error_ = seekTo(offset);
    // Written stretches are no longer in order: the sync at the end does the writing back.
    writeBack_ = false;
    return error_ == 0 && write(data, size);
}

bool FileSink::extendTo(uint64_t size) {
    if (error_ == 0 && !seekable()) error_ = ESPIPE;
    if (error_ != 0) return false;
    if (memory_ != nullptr) {
        if (size > SIZE_MAX) {
            error_ = ENOMEM;
        } else if (size > memory_->size()) {
            try {
                memory_->resize(static_cast<size_t>(size), 0);
            } catch (const std::exception&) {  // bad_alloc, or length_error
                error_ = ENOMEM;
            }
        }
        return error_ == 0;
    }
    error_ = resizeTo(size);
    return error_ == 0;
}

}  // namespace tesselane::platform
