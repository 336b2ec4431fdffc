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

WriteOptions writeOptions(FileFormat format, int64_t quality, bool alpha, bool lossless,
                          int64_t threads) {
    if (quality < 1 || quality > 100) {
        throw py::value_error("quality " + std::to_string(quality) + " is not in 1..100");
    }
    const bool alphaWritten = format == FileFormat::Png || format == FileFormat::WebP ||
                              format == FileFormat::Tiff || format == FileFormat::Avif ||
                              format == FileFormat::Heif;
    const bool losslessWritten = format == FileFormat::WebP;
    if (alpha && !alphaWritten) throw py::value_error("this format carries no alpha");
    if (lossless && !losslessWritten) throw py::value_error("lossless= is for WebP");
    WriteOptions options;
    options.quality = static_cast<int>(quality);
    options.keepAlpha = alpha;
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

std::unique_ptr<Image> load(const py::object& source, std::optional<int64_t> maxPixels,
                            int64_t threads) {
    const ReadOptions options = readOptions(maxPixels, threads);
    Failure why;
    if (isPath(source)) {
        const std::string path = pathBytes(source);
        auto image = withoutGil([&] { return readPicture(path.c_str(), &why, options); });
        if (!image) raiseFileError(why, source);
        return image;
    }
    if (!PyObject_CheckBuffer(source.ptr())) {
        throw py::type_error("load takes a path (str or os.PathLike) or the bytes of a file");
    }
    // A contiguous view of the bytes, whatever object holds them (bytes, bytearray,
    // memoryview, mmap, a numpy array of uint8), released however the decoding ends.
    Py_buffer view;
    if (PyObject_GetBuffer(source.ptr(), &view, PyBUF_SIMPLE) != 0) throw py::error_already_set();
    struct Release {
        Py_buffer* view;
        ~Release() { PyBuffer_Release(view); }
    } release{&view};
    std::unique_ptr<Image> image = withoutGil([&] {
        return decodePicture(static_cast<const uint8_t*>(view.buf), static_cast<size_t>(view.len),
                             &why, options);
    });
    if (!image) raiseFileError(why, py::none());
    return image;
}

void save(const Image& image, const py::object& path, std::optional<std::string> format,
          int64_t quality, bool alpha, bool lossless, int64_t threads) {
    if (!isPath(path)) throw py::type_error("save takes a path (str or os.PathLike)");
    if (!format) {
        const py::tuple parts = py::module_::import("os.path").attr("splitext")(
            py::module_::import("os").attr("fsdecode")(path));
        std::string extension = parts[1].cast<std::string>();
        if (extension.empty()) {
            throw py::value_error("no extension to tell the format by: give format=");
        }
        format = extension.substr(1);
    }
    const FileFormat chosen = formatNamed(*format);
    const WriteOptions options = writeOptions(chosen, quality, alpha, lossless, threads);
    const std::string name = pathBytes(path);
    Failure why;
    if (!withoutGil([&] { return writePicture(image, name.c_str(), chosen, options, &why); })) {
        raiseFileError(why, path);
    }
}

py::bytes encode(const Image& image, const std::string& format, int64_t quality, bool alpha,
                 bool lossless, int64_t threads) {
    const FileFormat chosen = formatNamed(format);
    const WriteOptions options = writeOptions(chosen, quality, alpha, lossless, threads);
    std::vector<uint8_t> out;
    Failure why;
    if (!withoutGil([&] { return encodePicture(image, chosen, options, out, &why); })) {
        raiseFileError(why, py::none());
    }
    return py::bytes(reinterpret_cast<const char*>(out.data()), out.size());
}

}  // namespace

void addFiles(py::module_& m) {
    const std::vector<FileFormat> built = builtFormats();
    py::tuple names(built.size());
    for (size_t i = 0; i < built.size(); ++i) names[i] = py::str(formatName(built[i]));
    m.attr("formats") = names;
    m.def("load", &load, arg("source"), py::kw_only(), arg("max_pixels") = py::none(),
          arg("threads") = 1, docs::load);
    m.def("save", &save, arg("image"), arg("path"), py::kw_only(), arg("format") = py::none(),
          arg("quality") = 90, arg("alpha") = false, arg("lossless") = false, arg("threads") = 1,
          docs::save);
    m.def("encode", &encode, arg("image"), arg("format"), py::kw_only(), arg("quality") = 90,
          arg("alpha") = false, arg("lossless") = false, arg("threads") = 1, docs::encode);
}

}  // namespace tesselane::python
