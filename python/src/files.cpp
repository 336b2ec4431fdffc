// load, save and encode: every format this build's codecs have, files by path and pictures in
// memory. Failures raise OSError with the reason (with its errno value where it has one),
// MemoryError, or ValueError for arguments.

#include <pybind11/stl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "python/src/binding.h"
#include "tesselane/codecs/codecs.h"
#include "tesselane/core/image.h"
#include "tesselane/support/platform.h"
#include "tesselane_python_docs.h"

namespace tesselane::python {
namespace {

using py::arg;

// The formats this build writes.
std::string knownFormats() {
    std::string list;
    for (const FileFormat format : builtFormats()) {
        if (!canWrite(format)) continue;
        list += std::string(list.empty() ? "" : ", ") + formatName(format);
    }
    return list;
}

FileFormat formatNamed(const std::string& name) {
    const auto format = formatFromName(name);
    if (format && canWrite(*format)) return *format;
    throw py::value_error("unknown format '" + name + "': this build writes " + knownFormats());
}

// The bytes of a path as the system takes them (os.fsencode), refusing a NUL inside.
std::string pathBytes(const py::object& path) {
    const py::object encoded = py::module_::import("os").attr("fsencode")(path);
    std::string bytes = encoded.cast<std::string>();
    if (bytes.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
    return bytes;
}

bool isPath(const py::handle& source) {
    return py::isinstance<py::str>(source) ||
           py::isinstance(source, py::module_::import("os").attr("PathLike"));
}

// alpha None: the picture's alpha where it has one (Image::hasAlpha) and the format carries it.
WriteOptions writeOptions(const Image& image, FileFormat format, int64_t quality,
                          std::optional<bool> alpha, bool lossless, int64_t threads) {
    if (quality < 1 || quality > 100) {
        throw py::value_error("quality " + std::to_string(quality) + " is not in 1..100");
    }
    const bool alphaWritten = format == FileFormat::Png || format == FileFormat::WebP ||
                              format == FileFormat::Tiff || format == FileFormat::Avif ||
                              format == FileFormat::Heif;
    const bool losslessWritten = format == FileFormat::WebP;
    if (alpha.value_or(false) && !alphaWritten) {
        throw py::value_error("this format carries no alpha");
    }
    if (lossless && !losslessWritten) throw py::value_error("lossless= is for WebP");
    WriteOptions options;
    options.quality = static_cast<int>(quality);
    options.keepAlpha = alpha.value_or(alphaWritten && image.hasAlpha());
    options.lossless = lossless;
    options.threads = threadsOf(threads);
    return options;
}

ReadOptions readOptions(std::optional<int64_t> maxPixels, int64_t threads) {
    ReadOptions options;
    options.threads = threadsOf(threads);
    if (maxPixels) {
        if (*maxPixels < 1) throw py::value_error("max_pixels must be 1 or more");
        options.maxPixels = *maxPixels;
    }
    return options;
}

// The picture in bytes held by any object with the buffer protocol; name, when not None, is
// what a failure names.
std::unique_ptr<Image> decodeBuffer(const py::object& source, const ReadOptions& options,
                                    const py::object& name) {
    // A contiguous view of the bytes, whatever object holds them (bytes, bytearray,
    // memoryview, mmap, a numpy array of uint8), released however the decoding ends.
    Py_buffer view;
    if (PyObject_GetBuffer(source.ptr(), &view, PyBUF_SIMPLE) != 0) throw py::error_already_set();
    struct Release {
        Py_buffer* view;
        ~Release() { PyBuffer_Release(view); }
    } release{&view};
    Failure why;
    std::unique_ptr<Image> image = withoutGil([&] {
        return decodePicture(static_cast<const uint8_t*>(view.buf), static_cast<size_t>(view.len),
                             &why, options);
    });
    if (!image) raiseFileError(why, name);
    return image;
}

// A file object's name attribute when it is a path (open() gives one), else None.
py::object nameOf(const py::object& file) {
    const py::object name = py::getattr(file, "name", py::none());
    return isPath(name) ? name : py::none();
}

std::unique_ptr<Image> load(const py::object& source, std::optional<int64_t> maxPixels,
                            int64_t threads) {
    const ReadOptions options = readOptions(maxPixels, threads);
    if (isPath(source)) {
        const std::string path = pathBytes(source);
        Failure why;
        auto image = withoutGil([&] { return readPicture(path.c_str(), &why, options); });
        if (!image) raiseFileError(why, source);
        return image;
    }
    if (!PyObject_CheckBuffer(source.ptr()) && py::hasattr(source, "read")) {
        const py::object data = source.attr("read")();
        if (!PyObject_CheckBuffer(data.ptr())) {
            throw py::type_error("load reads bytes from a file object: open it in binary mode");
        }
        return decodeBuffer(data, options, nameOf(source));
    }
    if (!PyObject_CheckBuffer(source.ptr())) {
        throw py::type_error(
            "load takes a path (str or os.PathLike), a binary file object or the bytes of a "
            "file");
    }
    return decodeBuffer(source, options, py::none());
}

// The file save writes, as bytes; name, when not None, is what a failure names.
py::bytes encoded(const Image& image, FileFormat format, const WriteOptions& options,
                  const py::object& name) {
    std::vector<uint8_t> out;
    Failure why;
    if (!withoutGil([&] { return encodePicture(image, format, options, out, &why); })) {
        raiseFileError(why, name);
    }
    return py::bytes(reinterpret_cast<const char*>(out.data()), out.size());
}

// The format a name's extension gives, for save without format=.
std::string formatOfName(const py::object& path) {
    const py::tuple parts = py::module_::import("os.path").attr("splitext")(
        py::module_::import("os").attr("fsdecode")(path));
    const std::string extension = parts[1].cast<std::string>();
    if (extension.empty())
        throw py::value_error("no extension to tell the format by: give format=");
    return extension.substr(1);
}

void save(const Image& image, const py::object& path, std::optional<std::string> format,
          int64_t quality, std::optional<bool> alpha, bool lossless, int64_t threads) {
    const bool file = !isPath(path) && py::hasattr(path, "write");
    if (!file && !isPath(path)) {
        throw py::type_error("save takes a path (str or os.PathLike) or a binary file object");
    }
    if (!format) {
        const py::object name = file ? nameOf(path) : path;
        if (name.is_none()) {
            throw py::value_error(
                "a file object without a name to tell the format by: give format=");
        }
        format = formatOfName(name);
    }
    const FileFormat chosen = formatNamed(*format);
    const WriteOptions options = writeOptions(image, chosen, quality, alpha, lossless, threads);
    if (file) {
        // As bytes: a file object may keep what it is given.
        path.attr("write")(encoded(image, chosen, options, nameOf(path)));
        return;
    }
    const std::string name = pathBytes(path);
    Failure why;
    if (!withoutGil([&] { return writePicture(image, name.c_str(), chosen, options, &why); })) {
        // A signal that came during the save (Ctrl-C) may be what made it fail: the
        // KeyboardInterrupt its handler raises is then the reason, not the save's failure.
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        raiseFileError(why, path);
    }
}

py::bytes encode(const Image& image, const std::string& format, int64_t quality,
                 std::optional<bool> alpha, bool lossless, int64_t threads) {
    const FileFormat chosen = formatNamed(format);
    return encoded(image, chosen, writeOptions(image, chosen, quality, alpha, lossless, threads),
                   py::none());
}

// For the tests: whether saves may write a file without a name first (Linux's O_TMPFILE);
// False makes every save take a named temporary, as on file systems without them.
void allowNamelessFiles(bool allowed) { platform::allowNamelessFiles(allowed); }

}  // namespace

void addFiles(py::module_& m) {
    const std::vector<FileFormat> built = builtFormats();
    py::tuple names(built.size());
    for (size_t i = 0; i < built.size(); ++i) names[i] = py::str(formatName(built[i]));
    m.attr("formats") = names;
    m.def("load", &load, arg("source"), py::kw_only(), arg("max_pixels") = py::none(),
          arg("threads") = 1, docs::load);
    m.def("save", &save, arg("image"), arg("path"), py::kw_only(), arg("format") = py::none(),
          arg("quality") = 90, arg("alpha") = py::none(), arg("lossless") = false,
          arg("threads") = 1, docs::save);
    m.def("encode", &encode, arg("image"), arg("format"), py::kw_only(), arg("quality") = 90,
          arg("alpha") = py::none(), arg("lossless") = false, arg("threads") = 1, docs::encode);
    m.def("_allow_nameless_files", &allowNamelessFiles, arg("allowed"));
}

}  // namespace tesselane::python
