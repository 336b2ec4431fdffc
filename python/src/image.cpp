// tesselane.Image: a picture whose pixels Python sees as a writable (height, width, 4) uint8
// array without a copy (the buffer protocol, and .array), and which is made from any uint8 array
// of shape (height, width, 4), or (height, width, 3) with an alpha value, by one copy.

#include "tesselane/core/image.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "python/src/binding.h"
#include "tesselane/codecs/metadata.h"
#include "tesselane_python_docs.h"

namespace tesselane::python {
namespace {

// The view of the pixels numpy and the buffer protocol share: rows, columns, channels.
py::buffer_info pixelBuffer(Image& image) {
    const auto width = static_cast<py::ssize_t>(image.width);
    return py::buffer_info(image.pixels.get(), 1, py::format_descriptor<uint8_t>::format(), 3,
                           {static_cast<py::ssize_t>(image.height), width, py::ssize_t{4}},
                           {width * 4, py::ssize_t{4}, py::ssize_t{1}}, false);
}

// 16-bit samples to 8 bits as the codecs round them: the nearest 8-bit value.
uint8_t eightBits(uint32_t sample) { return static_cast<uint8_t>((sample * 255 + 32767) / 65535); }

std::unique_ptr<Image> blank(int64_t width, int64_t height) {
    Failure why;
    const int32_t w = checkedInt32(width, "width");
    const int32_t h = checkedInt32(height, "height");
    return built(withoutGil([&] { return Image::tryCreate(w, h, &why); }), why);
}

// The numpy type name of an array that is not one of the sample types a picture is made from,
// or its buffer format where it is no numpy array.
std::string typeName(const py::object& array, const py::buffer_info* info) {
    if (py::hasattr(array, "dtype")) return py::str(array.attr("dtype").attr("name"));
    if (info) return "format '" + info->format + "'";
    return py::str(py::type::handle_of(array).attr("__name__"));
}

[[noreturn]] void refuseType(const std::string& name) {
    throw py::type_error("an Image is made from an array of uint8 or uint16, not of " + name);
}

// The samples of an array as fromSamples reads them: 1 or 2 bytes each, in the machine's byte
// order or the other one.
SampleLayout layoutOf(const py::object& array, const py::buffer_info& info) {
    SampleLayout layout;
    const std::string& format = info.format;
    const char order = format.size() == 2 ? format[0] : '=';
    const char kind = format.empty() ? '?' : format.back();
    const bool knownOrder = format.size() == 1 || std::strchr("@=<>!", order) != nullptr;
    if (!knownOrder || (kind != 'B' && kind != 'H') || info.itemsize != (kind == 'B' ? 1 : 2)) {
        refuseType(typeName(array, &info));
    }
    layout.bytes = kind == 'B' ? 1 : 2;
    const bool bigEndianMachine =
        py::module_::import("sys").attr("byteorder").cast<std::string>() == "big";
    layout.swapped =
        (order == '<' && bigEndianMachine) || ((order == '>' || order == '!') && !bigEndianMachine);
    const bool grey = info.ndim == 2;
    if (!grey && (info.ndim != 3 || info.shape[2] < 2 || info.shape[2] > 4)) {
        throw py::value_error(
            "an Image is made from an array of shape (height, width, 4) or (height, width, 2), "
            "or (height, width, 3) or (height, width) with alpha=");
    }
    if (info.shape[0] > INT32_MAX || info.shape[1] > INT32_MAX) {
        throw py::value_error("a picture is at most 2^31 - 1 pixels in each direction");
    }
    layout.base = static_cast<const uint8_t*>(info.ptr);
    layout.height = static_cast<int32_t>(info.shape[0]);
    layout.width = static_cast<int32_t>(info.shape[1]);
    layout.channels = grey ? 1 : static_cast<int32_t>(info.shape[2]);
    layout.rowStride = info.strides[0];
    layout.columnStride = info.strides[1];
    layout.channelStride = grey ? 0 : info.strides[2];
    return layout;
}

// A picture from an array: one copy of its samples, in any layout its strides describe.
std::unique_ptr<Image> fromArray(const py::object& source, std::optional<int64_t> alpha) {
    py::object array = source;
    if (!PyObject_CheckBuffer(array.ptr())) {
        // Nested lists and the like, through numpy; what numpy cannot make an array of is
        // named by its type alone, never printed whole.
        try {
            array = py::module_::import("numpy").attr("asarray")(source);
        } catch (py::error_already_set&) {
            refuseType(typeName(source, nullptr));
        }
        if (!PyObject_CheckBuffer(array.ptr())) refuseType(typeName(array, nullptr));
    }
    py::buffer_info info;
    try {
        info = py::reinterpret_borrow<py::buffer>(array).request();
    } catch (py::error_already_set&) {
        refuseType(typeName(array, nullptr));  // numpy's object and string arrays, for one
    }
    const SampleLayout layout = layoutOf(array, info);
    const bool ownAlpha = layout.channels == 2 || layout.channels == 4;
    if (!ownAlpha && !alpha) {
        throw py::value_error(
            "a (height, width, 3) or (height, width) array needs alpha=, 0 to 255: the "
            "alpha every pixel gets");
    }
    if (ownAlpha && alpha) {
        throw py::value_error("alpha= is for arrays without alpha; this one has its own");
    }
    if (alpha && (*alpha < 0 || *alpha > 255)) {
        throw py::value_error("alpha " + std::to_string(*alpha) + " is not in 0..255");
    }
    const auto fill = static_cast<uint8_t>(alpha.value_or(0));
    Failure why;
    auto image = built(withoutGil([&] { return fromSamples(layout, fill, &why); }), why);
    // Alpha 0 from alpha= is the rule of files without alpha: no transparency.
    image->bitmap.bitDepth = ownAlpha || fill != 0 ? 32 : 24;
    return image;
}

void setExif(Image& image, const py::object& data) {
    std::vector<uint8_t> exif = bytesOf(data, "exif");
    // Pillow's info["exif"] and a JPEG's APP1 start with "Exif\0\0"; the picture keeps what
    // follows, the TIFF structure.
    static const uint8_t kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};
    if (exif.size() >= 6 && std::equal(kExifHeader, kExifHeader + 6, exif.begin())) {
        exif.erase(exif.begin(), exif.begin() + 6);
    }
    image.metadata.orientation = exifOrientation(exif);
    image.metadata.exif = std::move(exif);
}

void setOrientation(Image& image, int64_t orientation) {
    if (orientation < 1 || orientation > 8) {
        throw py::value_error("orientation " + std::to_string(orientation) + " is not in 1..8");
    }
    image.metadata.orientation = static_cast<int32_t>(orientation);
    setExifOrientation(image.metadata.exif, image.metadata.orientation);
}

void addMetadata(py::class_<Image>& image) {
    image
        .def_property(
            "has_alpha", [](const Image& picture) { return picture.hasAlpha(); },
            [](Image& picture, bool alpha) { picture.bitmap.bitDepth = alpha ? 32 : 24; },
            docs::Image_has_alpha)
        .def_property(
            "icc_profile",
            [](const Image& picture) { return asBytes(picture.metadata.iccProfile); },
            [](Image& picture, const py::object& data) {
                picture.metadata.iccProfile = bytesOf(data, "icc_profile");
            },
            docs::Image_icc_profile)
        .def_property(
            "exif", [](const Image& picture) { return asBytes(picture.metadata.exif); }, &setExif,
            docs::Image_exif)
        .def_property(
            "xmp", [](const Image& picture) { return picture.metadata.xmp; },
            [](Image& picture, std::string xmp) { picture.metadata.xmp = std::move(xmp); },
            docs::Image_xmp)
        .def_property(
            "orientation", [](const Image& picture) { return picture.metadata.orientation; },
            &setOrientation, docs::Image_orientation);
}

// What a pickle holds of a picture, after a version number: its size, its pixels (any object
// with the buffer protocol), and everything else an Image carries.
constexpr int kPickleVersion = 1;

py::tuple stateWith(const Image& image, const py::object& pixels) {
    return py::make_tuple(kPickleVersion, image.width, image.height, pixels, image.sampleMode,
                          image.hasAlpha(), image.bitmap.xPixelsPerMeter,
                          image.bitmap.yPixelsPerMeter, asBytes(image.metadata.iccProfile),
                          asBytes(image.metadata.exif), image.metadata.xmp,
                          image.metadata.orientation);
}

py::bytes pixelBytes(const Image& image) {
    const auto* pixels = reinterpret_cast<const char*>(image.pixels.get());
    return {pixels, static_cast<size_t>(image.pixelCount) * 4};
}

py::tuple pickled(const Image& image) { return stateWith(image, pixelBytes(image)); }

// Pickle protocol 5 and later get the pixels as a PickleBuffer over the picture's memory: the
// pickler writes them from there, or passes them out of band without a copy when it is given a
// buffer_callback. Earlier protocols get them as bytes, as __getstate__ gives them.
py::tuple reduced(const py::object& self, int protocol) {
    const Image& image = self.cast<const Image&>();
    const py::object pixels = protocol >= 5
                                  ? py::module_::import("pickle").attr("PickleBuffer")(self)
                                  : py::object(pixelBytes(image));
    return py::make_tuple(py::module_::import("copyreg").attr("__newobj__"),
                          py::make_tuple(py::type::of(self)), stateWith(image, pixels));
}

std::unique_ptr<Image> unpickled(const py::tuple& state) {
    if (state.size() != 12 || py::int_(state[0]).cast<int>() != kPickleVersion) {
        throw py::value_error("not a pickled tesselane.Image of this version");
    }
    const int32_t width = state[1].cast<int32_t>();
    const int32_t height = state[2].cast<int32_t>();
    Failure why;
    auto image = built(Image::tryCreate(width, height, Image::Unfilled{}, &why), why);
    // bytes, a bytearray or a PickleBuffer: read where it lies.
    Py_buffer view;
    if (PyObject_GetBuffer(state[3].ptr(), &view, PyBUF_SIMPLE) != 0) throw py::error_already_set();
    const size_t size = static_cast<size_t>(view.len);
    if (size == static_cast<size_t>(image->pixelCount) * 4) {
        std::memcpy(image->pixels.get(), view.buf, size);
    }
    PyBuffer_Release(&view);
    if (size != static_cast<size_t>(image->pixelCount) * 4) {
        throw py::value_error("a pickled tesselane.Image whose pixels are not its size");
    }
    image->setSampleMode(state[4].cast<int32_t>());
    image->bitmap.bitDepth = state[5].cast<bool>() ? 32 : 24;
    image->bitmap.xPixelsPerMeter = state[6].cast<int32_t>();
    image->bitmap.yPixelsPerMeter = state[7].cast<int32_t>();
    image->metadata.iccProfile = bytesOf(state[8], "icc_profile");
    image->metadata.exif = bytesOf(state[9], "exif");
    image->metadata.xmp = state[10].cast<std::string>();
    image->metadata.orientation = state[11].cast<int32_t>();
    return image;
}

void addPickling(py::class_<Image>& image) {
    image.def(py::pickle(&pickled, &unpickled)).def("__reduce_ex__", &reduced, py::arg("protocol"));
}

std::unique_ptr<Image> copyOf(const Image& image) {
    Failure why;
    return built(withoutGil([&] { return image.tryCopy(&why); }), why);
}

}  // namespace

// bytes from any object with the buffer protocol (bytes, bytearray, memoryview, ...).
std::vector<uint8_t> bytesOf(const py::object& data, const char* name) {
    if (!PyObject_CheckBuffer(data.ptr()) || py::isinstance<py::str>(data)) {
        throw py::type_error(std::string(name) + " takes bytes");
    }
    const py::buffer_info info = py::reinterpret_borrow<py::buffer>(data).request();
    const auto* start = static_cast<const uint8_t*>(info.ptr);
    return {start, start + info.size * info.itemsize};
}

py::bytes asBytes(const std::vector<uint8_t>& data) {
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

std::unique_ptr<Image> fromSamples(const SampleLayout& layout, uint8_t fill, Failure* failure) {
    auto image = Image::tryCreate(layout.width, layout.height, Image::Unfilled{}, failure);
    if (!image) return nullptr;
    const bool packed = layout.bytes == 1 && layout.channels == 4 && layout.columnStride == 4 &&
                        layout.channelStride == 1;
    const auto sample = [&layout](const uint8_t* at) -> uint8_t {
        if (layout.bytes == 1) return *at;
        // The machine's order is the order of its uint16_t: read one, swap where asked.
        uint16_t value;
        std::memcpy(&value, at, 2);
        if (layout.swapped) value = static_cast<uint16_t>((value >> 8) | (value << 8));
        return eightBits(value);
    };
    uint8_t* out = &image->pixels[0].r;
    const ptrdiff_t step = layout.channelStride;
    for (int32_t y = 0; y < layout.height; ++y) {
        const uint8_t* row = layout.base + y * layout.rowStride;
        if (packed) {
            std::memcpy(out, row, static_cast<size_t>(layout.width) * 4);
            out += static_cast<size_t>(layout.width) * 4;
            continue;
        }
        for (int32_t x = 0; x < layout.width; ++x, out += 4) {
            const uint8_t* in = row + x * layout.columnStride;
            switch (layout.channels) {
                case 1:
                    out[0] = out[1] = out[2] = sample(in);
                    out[3] = fill;
                    break;
                case 2:
                    out[0] = out[1] = out[2] = sample(in);
                    out[3] = sample(in + step);
                    break;
                default:
                    out[0] = sample(in);
                    out[1] = sample(in + step);
                    out[2] = sample(in + 2 * step);
                    out[3] = layout.channels == 4 ? sample(in + 3 * step) : fill;
                    break;
            }
        }
    }
    return image;
}

void addImage(py::module_& module) {
    py::class_<Image> imageClass(module, "Image", py::buffer_protocol(), docs::Image);
    imageClass.def(py::init(&blank), py::arg("width"), py::arg("height"), docs::Image_blank)
        .def(py::init(&fromArray), py::arg("array"), py::kw_only(), py::arg("alpha") = py::none(),
             docs::Image_from_array)
        .def_buffer(&pixelBuffer)
        .def_property_readonly(
            "array",
            [](py::object self) {
                const py::buffer_info info = pixelBuffer(self.cast<Image&>());
                return py::array(py::dtype::of<uint8_t>(), info.shape, info.strides, info.ptr,
                                 self);
            },
            docs::Image_array)
        .def_property_readonly(
            "width", [](const Image& image) { return image.width; }, docs::Image_width)
        .def_property_readonly(
            "height", [](const Image& image) { return image.height; }, docs::Image_height)
        .def_property_readonly(
            "size", [](const Image& image) { return py::make_tuple(image.width, image.height); },
            docs::Image_size)
        .def_property(
            "sample_mode",
            // SampleMode is the enum of sample-mode's words (python/src/operations.cpp).
            [](const Image& image) { return enumClass("SampleMode")(image.sampleMode); },
            [](Image& image, const py::object& mode) {
                if (!py::isinstance(mode, enumClass("SampleMode"))) {
                    throw py::type_error("sample_mode must be a SampleMode");
                }
                image.setSampleMode(py::int_(mode).cast<int32_t>());
            },
            docs::Image_sample_mode)
        .def_property(
            "pixels_per_meter",
            [](const Image& image) {
                return py::make_tuple(image.bitmap.xPixelsPerMeter, image.bitmap.yPixelsPerMeter);
            },
            [](Image& image, std::pair<int64_t, int64_t> resolution) {
                image.bitmap.xPixelsPerMeter = checkedInt32(resolution.first, "x resolution");
                image.bitmap.yPixelsPerMeter = checkedInt32(resolution.second, "y resolution");
            },
            docs::Image_pixels_per_meter)
        .def("copy", &copyOf, docs::Image_copy)
        .def("__copy__", &copyOf)
        .def(
            "__deepcopy__", [](const Image& image, const py::object&) { return copyOf(image); },
            py::arg("memo"))
        .def(
            "crop",
            [](const Image& image, int64_t x, int64_t y, int64_t width, int64_t height,
               int64_t threads) {
                const Threads count = threadsOf(threads);
                const int32_t x32 = checkedInt32(x, "x");
                const int32_t y32 = checkedInt32(y, "y");
                const int32_t w32 = checkedInt32(width, "width");
                const int32_t h32 = checkedInt32(height, "height");
                Failure why;
                return built(
                    withoutGil([&] { return image.tryCrop(x32, y32, w32, h32, &why, count); }),
                    why);
            },
            py::arg("x"), py::arg("y"), py::arg("width"), py::arg("height"), py::kw_only(),
            py::arg("threads") = 1, docs::Image_crop)
        .def("sample", &Image::sample, py::arg("x"), py::arg("y"), docs::Image_sample)
        .def("__repr__", [](const Image& image) {
            return "<tesselane.Image " + std::to_string(image.width) + "x" +
                   std::to_string(image.height) + (image.hasAlpha() ? " with alpha>" : ">");
        });
    addMetadata(imageClass);
    addPickling(imageClass);
    addPillow(imageClass);
}

}  // namespace tesselane::python
