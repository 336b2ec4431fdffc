// What writing files does the same on every system, over each system's primitive
// (writeSome).

#include "tesselane/support/platform.h"

#include <cerrno>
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

}  // namespace tesselane::platform
