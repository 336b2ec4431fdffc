#include "tesselane/core/failure.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "tesselane/support/platform.h"

namespace tesselane {

bool fail(Failure* failure, Failure::Kind kind, const char* reason) noexcept {
    if (failure == nullptr) return false;
    failure->kind = kind;
    failure->error = 0;
    try {
        failure->reason = reason;
    } catch (...) {  // std::bad_alloc: the old text is given up, the failure still reported
        failure->reason.clear();
    }
    return false;
}

bool failSystem(Failure* failure, int error, bool reading) noexcept {
    if (failure == nullptr) return false;
    if (error == ENOMEM) return fail(failure, Failure::Kind::OutOfMemory, "not enough memory");
    try {
        fail(failure, Failure::Kind::System, errorWords(error, reading).c_str());
    } catch (...) {
        fail(failure, Failure::Kind::System, "");
    }
    // The platform's own codes (a dangling link, a file that ends early) have no errno value,
    // but for a read-only file, which is a permission denied.
    failure->error = error > 0 ? error : error == platform::kReadOnlyFile ? EACCES : 0;
    return false;
}

bool failOutOfMemory(Failure* failure, int64_t width, int64_t height) noexcept {
    char reason[80];
    std::snprintf(reason, sizeof reason, "not enough memory for a %" PRId64 "x%" PRId64 " picture",
                  width, height);
    return fail(failure, Failure::Kind::OutOfMemory, reason);
}

}  // namespace tesselane
