// Image.from_pil and Image.to_pil: pictures to and from Pillow, with the ICC profile, EXIF, XMP
// and resolution Pillow keeps in its info. Pillow is imported when they are called, so the
// module needs it only for them.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "python/src/binding.h"
#include "tesselane/codecs/metadata.h"
#include "tesselane_python_docs.h"

namespace tesselane::python {
namespace {

constexpr double kMetresPerInch = 0.0254;

// The samples Pillow's tobytes() gives for a mode: channels, bytes each, their order.
struct PillowMode {
    const char* name;
    int32_t channels;
    int32_t bytes;
    bool bigEndian;
};

constexpr PillowMode kModes[] = {
    {"RGBA", 4, 1, false}, {"RGB", 3, 1, false},   {"LA", 2, 1, false},   {"L", 1, 1, false},
    {"I;16", 1, 2, false}, {"I;16L", 1, 2, false}, {"I;16B", 1, 2, true},
};

const PillowMode* modeNamed(const std::string& name) {
    for (const PillowMode& mode : kModes) {
        if (name == mode.name) return &mode;
    }
    return nullptr;
}

// A resolution in dots per inch as pixels per metre, when it is one an Image can hold.
bool perMetre(const py::handle& dpi, int32_t& out) {
    if (!py::isinstance<py::float_>(dpi) && !py::isinstance<py::int_>(dpi)) return false;
    const double value = std::round(dpi.cast<double>() / kMetresPerInch);
    if (!(value >= 1 && value <= INT32_MAX)) return false;  // NaN too
    out = static_cast<int32_t>(value);
    return true;
}

void takeInfo(Image& image, const py::dict& info) {
    if (info.contains("icc_profile") && PyObject_CheckBuffer(info["icc_profile"].ptr())) {
        image.metadata.iccProfile = bytesOf(info["icc_profile"], "icc_profile");
    }
    if (info.contains("exif") && PyObject_CheckBuffer(info["exif"].ptr())) {
        const std::vector<uint8_t> block = bytesOf(info["exif"], "exif");
        image.metadata.exif = exifFromBlock(block.data(), block.size());
        image.metadata.orientation = exifOrientation(image.metadata.exif);
    }
    // Pillow keeps XMP as "xmp" (JPEG, WebP; bytes) or "XML:com.adobe.xmp" (PNG; str).
    for (const char* key : {"xmp", "XML:com.adobe.xmp"}) {
        if (!info.contains(key)) continue;
        const py::object xmp = info[key];
        if (py::isinstance<py::str>(xmp)) image.metadata.xmp = xmp.cast<std::string>();
        if (py::isinstance<py::bytes>(xmp)) image.metadata.xmp = xmp.cast<std::string>();
        break;
    }
    if (info.contains("dpi")) {
        const py::object dpi = info["dpi"];
        int32_t x = 0, y = 0;
        if (py::isinstance<py::tuple>(dpi) && py::len(dpi) == 2 && perMetre(dpi[py::int_(0)], x) &&
            perMetre(dpi[py::int_(1)], y)) {
            image.bitmap.xPixelsPerMeter = x;
            image.bitmap.yPixelsPerMeter = y;
        }
    }
}

std::unique_ptr<Image> fromPil(const py::object& source) {
    const py::module_ pil = py::module_::import("PIL.Image");
    if (!py::isinstance(source, pil.attr("Image"))) {
        throw py::type_error("from_pil takes a PIL.Image.Image");
    }
    py::object picture = source;
    std::string name = picture.attr("mode").cast<std::string>();
    if (name == "P" || name == "PA") {
        // A palette becomes its colours; a transparent entry makes alpha.
        const bool transparent =
            name == "PA" || py::dict(picture.attr("info")).contains("transparency");
        picture = picture.attr("convert")(transparent ? "RGBA" : "RGB");
        name = picture.attr("mode").cast<std::string>();
    }
    const PillowMode* mode = modeNamed(name);
    if (!mode) {
        throw py::value_error("from_pil takes RGB, RGBA, L, LA, P and I;16 pictures, not " + name +
                              ": convert it first (picture.convert(\"RGBA\"))");
    }
    const auto size = picture.attr("size").cast<std::pair<int64_t, int64_t>>();
    // Pillow gives no view of its memory: tobytes() is one copy, fromSamples the other.
    const py::bytes raw = picture.attr("tobytes")();
    char* data = nullptr;
    py::ssize_t length = 0;
    if (PyBytes_AsStringAndSize(raw.ptr(), &data, &length) != 0) throw py::error_already_set();
    SampleLayout layout;
    layout.base = reinterpret_cast<const uint8_t*>(data);
    layout.width = checkedInt32(size.first, "width");
    layout.height = checkedInt32(size.second, "height");
    layout.channels = mode->channels;
    layout.bytes = mode->bytes;
    const bool bigEndianMachine =
        py::module_::import("sys").attr("byteorder").cast<std::string>() == "big";
    layout.swapped = mode->bytes == 2 && mode->bigEndian != bigEndianMachine;
    layout.channelStride = mode->bytes;
    layout.columnStride = static_cast<ptrdiff_t>(mode->channels) * mode->bytes;
    layout.rowStride = layout.columnStride * layout.width;
    if (length != layout.rowStride * layout.height) {
        throw py::value_error("Pillow gave " + std::to_string(length) + " bytes for a " +
                              std::to_string(size.first) + "x" + std::to_string(size.second) + " " +
                              name + " picture");
    }
    Failure why;
    auto image = built(withoutGil([&] { return fromSamples(layout, 0, &why); }), why);
    image->bitmap.bitDepth = mode->channels == 2 || mode->channels == 4 ? 32 : 24;
    takeInfo(*image, picture.attr("info"));
    return image;
}

py::object toPil(const py::object& self) {
    const Image& image = self.cast<const Image&>();
    const py::module_ pil = py::module_::import("PIL.Image");
    const py::tuple size = py::make_tuple(image.width, image.height);
    // Pillow maps the picture's memory as RGBA or RGBX (marking it read-only, so that Pillow
    // copies before its first write); RGB is then one copy, made by convert.
    py::object picture = pil.attr("frombuffer")(image.hasAlpha() ? "RGBA" : "RGBX", size, self,
                                                "raw", image.hasAlpha() ? "RGBA" : "RGBX", 0, 1);
    if (!image.hasAlpha()) picture = picture.attr("convert")("RGB");
    py::dict info = picture.attr("info");
    if (!image.metadata.iccProfile.empty())
        info["icc_profile"] = asBytes(image.metadata.iccProfile);
    if (!image.metadata.exif.empty()) {
        // As Pillow gives a JPEG's EXIF, and writes it back.
        std::vector<uint8_t> block = {'E', 'x', 'i', 'f', 0, 0};
        block.insert(block.end(), image.metadata.exif.begin(), image.metadata.exif.end());
        info["exif"] = asBytes(block);
    }
    if (!image.metadata.xmp.empty()) info["xmp"] = py::bytes(image.metadata.xmp);
    info["dpi"] = py::make_tuple(image.bitmap.xPixelsPerMeter * kMetresPerInch,
                                 image.bitmap.yPixelsPerMeter * kMetresPerInch);
    return picture;
}

}  // namespace

void addPillow(py::class_<Image>& image) {
    image.def_static("from_pil", &fromPil, py::arg("picture"), docs::Image_from_pil)
        .def("to_pil", &toPil, docs::Image_to_pil);
}

}  // namespace tesselane::python
