#include <Python.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

#include "python/src/binding.h"

namespace tesselane::python {
namespace {

bool startsWith(const std::string& text, const char* start) {
    return text.compare(0, std::strlen(start), start) == 0;
}

bool isMemoryReason(const std::string& why) { return startsWith(why, "not enough memory"); }

[[noreturn]] void raise(PyObject* type, const std::string& why) {
    PyErr_SetString(type, why.c_str());
    throw py::error_already_set();
}

// The errno value a reason of the library's is the words of: its own words for the common
// ones, the system's (lower-cased, as the library gives them) for the rest. 0 for a reason
// about the picture or the file's contents ("truncated PNG"), which no errno describes.
int errnoOf(const std::string& why) {
    static const struct {
        const char* start;
        int error;
    } words[] = {
        {"no such file", ENOENT},
        {"no such folder", ENOENT},
        {"permission denied", EACCES},
        {"is a directory", EISDIR},
        {"is a folder", EISDIR},
        {"a part of the path is not a folder", ENOTDIR},
        {"no space left on the device", ENOSPC},
        {"file too large", EFBIG},
        {"read-only file system", EROFS},
        {"the file exists", EEXIST},
        {"file name too long", ENAMETOOLONG},
        {"too many levels of symbolic links", ELOOP},
        {"disk quota exceeded", EDQUOT},
        {"no reader or device at the other end", ENXIO},
        {"input/output error", EIO},
    };
    for (const auto& word : words) {
        if (startsWith(why, word.start)) return word.error;
    }
    for (int error = 1; error < 200; ++error) {
        std::string text = std::strerror(error);
        if (!text.empty()) text[0] = static_cast<char>(std::tolower(text[0]));
        if (why == text) return error;
    }
    return 0;
}

}  // namespace

void raiseRefusal(const std::string& why) {
    raise(isMemoryReason(why) ? PyExc_MemoryError : PyExc_ValueError, why);
}

void raiseFileError(const std::string& why, const py::object& filename) {
    if (isMemoryReason(why)) raise(PyExc_MemoryError, why);
    const int error = errnoOf(why);
    // OSError(errno, text, filename) becomes the subclass the errno value has, as open() does.
    // A reason about the file's contents has no errno value: the name goes into the message.
    const py::object type = py::reinterpret_borrow<py::object>(PyExc_OSError);
    py::object exception;
    if (error != 0) {
        exception = type(error, why, filename);
    } else if (filename.is_none()) {
        exception = type(why);
    } else {
        exception =
            type(why + ": " +
                 py::str(py::module_::import("os").attr("fsdecode")(filename)).cast<std::string>());
    }
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
    throw py::error_already_set();
}

int32_t heldToInt32(int64_t value) {
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

Threads threadsOf(int64_t count) {
    if (count < 0) {
        throw py::value_error("threads " + std::to_string(count) +
                              " is below 0 (0 means one per processor)");
    }
    return count == 0 ? Threads::allCores() : Threads{heldToInt32(count)};
}

int32_t checkedInt32(int64_t value, const char* name) {
    if (value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max()) {
        throw py::value_error(std::string(name) + " " + std::to_string(value) +
                              " passes the 32-bit range");
    }
    return static_cast<int32_t>(value);
}

}  // namespace tesselane::python
