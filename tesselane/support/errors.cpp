#include <cerrno>
#include <cstring>

#include "tesselane/support/platform.h"

namespace tesselane::platform {

const char* describeWriteError(int error) {
    switch (error) {
        case 0:
            return "no error";
        case kEndOfFile:
            return "the file ends too early";
        case kDanglingLink:
            return "dangling symbolic link (its target does not exist)";
        case kProducerFailed:
            return "the picture could not be encoded";
        case ENOENT:
            return "no such folder";
        case EACCES:
        case EPERM:
            return "permission denied";
        case EISDIR:
            return "is a folder";
        case ENOTDIR:
            return "a part of the path is not a folder";
        case ENOSPC:
            return "no space left on the device";
        case EFBIG:
            return "file too large (the size limit of the process or of the file system)";
        case EROFS:
            return "read-only file system";
        case EEXIST:
            return "the file exists";
        case ENAMETOOLONG:
            return "file name too long";
#if defined(ELOOP)
        case ELOOP:
            return "too many levels of symbolic links";
#endif
#if defined(EDQUOT)
        case EDQUOT:
            return "disk quota exceeded";
#endif
#if defined(ENXIO)
        case ENXIO:
            return "no reader or device at the other end";
#endif
        case EIO:
            return "input/output error";
        case ENOMEM:
            return "not enough memory";
        default:
            return std::strerror(error);
    }
}

}  // namespace tesselane::platform
