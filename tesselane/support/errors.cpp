// The one table of words for errno values, and for the codes the platform layer adds to them.

#include <cerrno>
#include <cstring>
#include <string>

#include "tesselane/core/failure.h"
#include "tesselane/support/platform.h"

namespace tesselane {

// Maps an errno value, or one of the platform layer's own codes, to lower-case words for messages;
// reading tells whether the failing file was being read, and only ENOENT's words depend on it.
std::string errorWords(int error, bool reading) {
    switch (error) {
        case 0:
            return "no error";
        // The platform codes share this switch with the errno ones, so each must differ from every
        // errno value listed here, or the duplicate case labels would not compile.
        case platform::kEndOfFile:
            return "the file ends too early";
        case platform::kDanglingLink:
            return "dangling symbolic link (its target does not exist)";
        case platform::kProducerFailed:
            return "the picture could not be encoded";
        case platform::kReadOnlyFile:
            return "permission denied (read-only file)";
        case platform::kAttributesNotCarried:
            return "its ACL or extended attributes cannot be carried over to the new file";
        case ENOENT:
            // A file that is read must exist; one that is written may not, but its folder must.
            return reading ? "no such file" : "no such folder";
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
            break;
    }
    // Any other code takes the C library's words, with a capital first letter lowered to match the
    // table: a text like "Bad address" becomes "bad address".
    std::string words = std::strerror(error);
    // The empty check keeps words[0] from being read when strerror gives an empty text.
    if (!words.empty() && words[0] >= 'A' && words[0] <= 'Z') {
        words[0] = static_cast<char>(words[0] - 'A' + 'a');
    }
    return words;
}

}  // namespace tesselane
