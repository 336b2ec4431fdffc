/*
 * Turns library failures into Python exceptions and converts Python integers into the int32_t
 * arguments the library takes. Every raiser sets the interpreter's error indicator and then throws
 * py::error_already_set, which pybind11 hands back to Python as the exception that was set.
 * heldToInt32 clamps out-of-range values, checkedInt32 refuses them, and threadsOf maps the
 * threads= keyword onto Threads.
 */
#include <Python.h>

#include <limits>
#include <string>

#include "python/src/binding.h"

namespace tesselane::python {
namespace {

// The exception is set first and then thrown as error_already_set, so pybind11 passes exactly this
// type and message to the caller instead of translating a C++ exception.
[[noreturn]] void raise(PyObject* type, const std::string& why) {
    PyErr_SetString(type, why.c_str());
    throw py::error_already_set();
}

}  // namespace

void raiseRefusal(const Failure& failure) {
    raise(failure.kind == Failure::Kind::OutOfMemory ? PyExc_MemoryError : PyExc_ValueError,
          failure.reason);
}

void raiseFileError(const Failure& failure, const py::object& filename) {
    if (failure.kind == Failure::Kind::OutOfMemory) raise(PyExc_MemoryError, failure.reason);
    // OSError(errno, text, filename) becomes the subclass the errno value has, as open() does.
    // A reason about the file's contents has no errno value: the name goes into the message.
    const py::object type = py::reinterpret_borrow<py::object>(PyExc_OSError);
    py::object exception;
    if (failure.error != 0) {
        exception = type(failure.error, failure.reason, filename);
    } else if (filename.is_none()) {
        exception = type(failure.reason);
    } else {
        // os.fsdecode turns a bytes or os.PathLike name into text, so the message reads as the
        // reason, a colon and the file name.
        exception = type(failure.reason + ": " +
                         py::str(py::module_::import("os").attr("fsdecode")(filename))
                             .cast<std::string>());
    }
    // Raising with the instance's own type matters: OSError(errno, text, filename) builds the
    // subclass for that errno value, such as FileNotFoundError for ENOENT, and that subclass is
    // what the caller catches.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
    throw py::error_already_set();
}

// Clamps instead of refusing, for example 5000000000 becomes 2147483647 and -5000000000 becomes
// -2147483648.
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
    // For example, 0 gives Threads::allCores(), 8 gives Threads{8}, and 2^40 is held to
    // Threads{2147483647}.
    return count == 0 ? Threads::allCores() : Threads{heldToInt32(count)};
}

// Unlike heldToInt32, an out-of-range value is refused: x = 3000000000 raises ValueError "x
// 3000000000 passes the 32-bit range".
int32_t checkedInt32(int64_t value, const char* name) {
    if (value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max()) {
        throw py::value_error(std::string(name) + " " + std::to_string(value) +
                              " passes the 32-bit range");
    }
    return static_cast<int32_t>(value);
}

}  // namespace tesselane::python
