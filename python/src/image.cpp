// tesselane.Image: a picture whose pixels Python sees as a writable (height, width, 4) uint8
// array without a copy (the buffer protocol, and .array), and which is made from any uint8 array
// of shape (height, width, 4), or (height, width, 3) with an alpha value, by one copy.

#include "tesselane/core/image.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>

#include "python/src/binding.h"
#include "tesselane_python_docs.h"

namespace tesselane::python {
namespace {

// The view of the pixels numpy and the buffer protocol share: rows, columns, channels.
py::buffer_info pixelBuffer(Image& image) {
    // Width is widened to py::ssize_t before width * 4, so the row stride cannot overflow int32_t.
    // For width 10 the strides are (40, 4, 1). The pointer is the picture's own storage, and
    // readonly is false, so writes through the view change the picture.
    const auto width = static_cast<py::ssize_t>(image.width);
    return py::buffer_info(image.pixels.get(), 1, py::format_descriptor<uint8_t>::format(), 3,
                           {static_cast<py::ssize_t>(image.height), width, py::ssize_t{4}},
                           {width * 4, py::ssize_t{4}, py::ssize_t{1}}, false);
}

// Both sizes are checked to fit int32_t while the GIL is held. A size that tryCreate refuses, or
// memory that runs out, becomes ValueError or MemoryError through built.
std::unique_ptr<Image> blank(int64_t width, int64_t height) {
    Failure why;
    const int32_t w = checkedInt32(width, "width");
    const int32_t h = checkedInt32(height, "height");
    return built(withoutGil([&] { return Image::tryCreate(w, h, &why); }), why);
}

// One copy of an array of h x w pixels of 3 or 4 channels, in any layout its strides describe
// (rows or columns reversed, every other column, ...), into a new picture.
std::unique_ptr<Image> fromArray(const py::buffer& array, std::optional<int64_t> alpha) {
    // request() asks for strides as well as the format, so non-contiguous views such as reversed
    // or sliced arrays are accepted and copied through their strides.
    const py::buffer_info info = array.request();
    if (info.ndim != 3 || (info.shape[2] != 3 && info.shape[2] != 4)) {
        throw py::value_error(
            "an Image is made from an array of shape (height, width, 4), or "
            "(height, width, 3) with alpha=");
    }
    // Any byte-order prefix on "B" is accepted, because order means nothing for one-byte samples.
    if (info.itemsize != 1 ||
        (info.format != "B" && info.format != "=B" && info.format != "<B" && info.format != ">B")) {
        throw py::value_error("an Image is made from an array of uint8, not of format '" +
                              info.format + "'");
    }
    // A three-channel array must say what alpha every pixel gets, while a four-channel array
    // already has its own and is refused one.
    const bool rgb = info.shape[2] == 3;
    if (rgb && !alpha) {
        throw py::value_error(
            "an (height, width, 3) array needs alpha=, 0 to 255: the alpha "
            "every pixel gets");
    }
    if (!rgb && alpha) {
        throw py::value_error("alpha= is for (height, width, 3) arrays; this one has its own");
    }
    if (alpha && (*alpha < 0 || *alpha > 255)) {
        throw py::value_error("alpha " + std::to_string(*alpha) + " is not in 0..255");
    }
    // Both dimensions are refused above INT32_MAX before the casts below. tryCreate may still
    // refuse smaller sizes.
    if (info.shape[0] > INT32_MAX || info.shape[1] > INT32_MAX) {
        throw py::value_error("a picture is at most 2^31 - 1 pixels in each direction");
    }
    const auto height = static_cast<int32_t>(info.shape[0]);
    const auto width = static_cast<int32_t>(info.shape[1]);
    // fill is read only for three-channel arrays, so the 0 default is never written.
    const auto fill = static_cast<uint8_t>(alpha.value_or(0));
    Failure why;
    // The copy runs without the GIL. info keeps the buffer view alive until this function returns,
    // so the source bytes stay valid throughout.
    return built(withoutGil([&]() -> std::unique_ptr<Image> {
                     // Unfilled skips clearing the new pixels, because each row below writes every
                     // byte of every pixel.
                     auto image = Image::tryCreate(width, height, Image::Unfilled{}, &why);
                     if (!image) return nullptr;
                     const auto* base = static_cast<const uint8_t*>(info.ptr);
                     const py::ssize_t rowStride = info.strides[0];
                     const py::ssize_t columnStride = info.strides[1];
                     const py::ssize_t channelStride = info.strides[2];
                     uint8_t* out = &image->pixels[0].r;
                     // Four channels with adjacent channels and four-byte columns make each row
                     // one contiguous run of width * 4 bytes, copied whole. The row stride may
                     // still be padded or negative; array[::-1] takes this path too.
                     const bool packedRows = !rgb && columnStride == 4 && channelStride == 1;
                     for (int32_t y = 0; y < height; ++y) {
                         // y is widened to py::ssize_t by the multiplication, so large rows do not
                         // overflow int32_t.
                         const uint8_t* row = base + y * rowStride;
                         if (packedRows) {
                             std::memcpy(out, row, static_cast<size_t>(width) * 4);
                             out += static_cast<size_t>(width) * 4;
                             continue;
                         }
                         for (int32_t x = 0; x < width; ++x, out += 4) {
                             const uint8_t* in = row + x * columnStride;
                             out[0] = in[0];
                             out[1] = in[channelStride];
                             out[2] = in[2 * channelStride];
                             out[3] = rgb ? fill : in[3 * channelStride];
                         }
                     }
                     // An array's own alpha is the caller's, and means what it says.
                     image->bitmap.bitDepth = rgb ? 24 : 32;
                     return image;
                 }),
                 why);
}

// copy, __copy__ and __deepcopy__ all use this function; the deep-copy memo is ignored, since a
// picture holds no Python objects to share.
std::unique_ptr<Image> copyOf(const Image& image) {
    Failure why;
    return built(withoutGil([&] { return image.tryCopy(&why); }), why);
}

}  // namespace

void addImage(py::module_& module) {
    // py::buffer_protocol lets memoryview and numpy read the pixels in place through pixelBuffer.
    py::class_<Image>(module, "Image", py::buffer_protocol(), docs::Image)
        .def(py::init(&blank), py::arg("width"), py::arg("height"), docs::Image_blank)
        .def(py::init(&fromArray), py::arg("array"), py::kw_only(), py::arg("alpha") = py::none(),
             docs::Image_from_array)
        .def_buffer(&pixelBuffer)
        .def_property_readonly(
            "array",
            [](py::object self) {
                // The array is given self as its base, so the Image stays alive as long as any
                // array viewing it does.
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
                // Only SampleMode members are accepted, not plain integers. The member's integer
                // value is then passed to setSampleMode.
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
                // x is stored before y is checked, so a refused y leaves the new x in place.
                image.bitmap.xPixelsPerMeter = checkedInt32(resolution.first, "x resolution");
                image.bitmap.yPixelsPerMeter = checkedInt32(resolution.second, "y resolution");
            },
            docs::Image_pixels_per_meter)
        .def_property(
            "has_alpha", [](const Image& image) { return image.hasAlpha(); },
            [](Image& image, bool alpha) { image.bitmap.bitDepth = alpha ? 32 : 24; },
            docs::Image_has_alpha)
        .def("copy", &copyOf, docs::Image_copy)
        .def("__copy__", &copyOf)
        .def(
            "__deepcopy__", [](const Image& image, const py::object&) { return copyOf(image); },
            py::arg("memo"))
        .def(
            "crop",
            [](const Image& image, int64_t x, int64_t y, int64_t width, int64_t height,
               int64_t threads) {
                // Every argument is checked while the GIL is held, threads first, so a bad threads
                // value is reported before a bad position.
                const Threads count = threadsOf(threads);
                const int32_t x32 = checkedInt32(x, "x");
                const int32_t y32 = checkedInt32(y, "y");
                const int32_t w32 = checkedInt32(width, "width");
                const int32_t h32 = checkedInt32(height, "height");
                Failure why;
                // A region that tryCrop refuses becomes ValueError, and a failed allocation
                // becomes MemoryError.
                return built(
                    withoutGil([&] { return image.tryCrop(x32, y32, w32, h32, &why, count); }),
                    why);
            },
            py::arg("x"), py::arg("y"), py::arg("width"), py::arg("height"), py::kw_only(),
            py::arg("threads") = 1, docs::Image_crop)
        .def("sample", &Image::sample, py::arg("x"), py::arg("y"), docs::Image_sample)
        .def("__repr__", [](const Image& image) {
            // For example, a 640 by 480 picture prints as <tesselane.Image 640x480>.
            return "<tesselane.Image " + std::to_string(image.width) + "x" +
                   std::to_string(image.height) + ">";
        });
}

}  // namespace tesselane::python
