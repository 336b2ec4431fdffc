// What reading and writing files does the same on every system, over each system's primitives
// (readSome, writeSome).

#include "tesselane/support/platform.h"

#include <algorithm>
#include <cerrno>
#include <exception>

namespace tesselane::platform {

int InputFile::readStream(std::vector<uint8_t>& out, uint64_t limit, bool& ended) {
    constexpr size_t kStep = size_t{1} << 20;
    ended = false;
    while (out.size() < limit) {
        const size_t step = static_cast<size_t>(std::min<uint64_t>(kStep, limit - out.size()));
        const size_t before = out.size();
        try {
            out.resize(before + step);
        } catch (const std::exception&) {  // bad_alloc, or length_error
            out.resize(before);
            return ENOMEM;
        }
        size_t got = 0;
        const int error = readSome(out.data() + before, step, got);
        out.resize(before + got);
        if (error != 0) return error;
        if (got == 0) {
            ended = true;
            return 0;
        }
    }
    return 0;
}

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
    }
    return error_ == 0;
}

}  // namespace tesselane::platform
