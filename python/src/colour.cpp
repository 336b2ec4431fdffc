// The colour arithmetic on single pixels, as tuples (r, g, b, a): what every operation's
// rounding comes from, for callers who compute a colour the way the library does.

#include "tesselane/core/colour.h"

#include <cstdint>
#include <cstdlib>

#include "python/src/binding.h"
#include "tesselane_python_docs.h"

namespace tesselane::python {

void addColour(py::module_& m) {
    using py::arg;
    m.def("clamp_to_byte", &clampToByte, arg("x"), docs::clamp_to_byte);
    m.def("scale_channel", &scaleChannel, arg("c"), arg("factor"), docs::scale_channel);
    m.def("lerp_channel", &lerpChannel, arg("a"), arg("b"), arg("t"), docs::lerp_channel);
    m.def("scale_pixel", &scalePixel, arg("p"), arg("factor"), docs::scale_pixel);
    m.def("lerp_pixel", &lerpPixel, arg("a"), arg("b"), arg("t"), docs::lerp_pixel);
    m.def("add_pixels", &addPixels, arg("a"), arg("b"), docs::add_pixels);
    m.def("subtract_pixels", &subtractPixels, arg("a"), arg("b"), docs::subtract_pixels);
    m.def("multiply_pixels", &multiplyPixels, arg("a"), arg("b"), docs::multiply_pixels);
    m.def("luma", &luma, arg("p"), docs::luma);
    m.def(
        "posterize_pixel",
        [](Pixel p, int64_t bits) { return posterizePixel(p, heldToInt32(bits)); }, arg("p"),
        arg("bits"), docs::posterize_pixel);
    m.def("is_opaque_white", &isOpaqueWhite, arg("p"), docs::is_opaque_white);
    // The random generator: these hold the GIL, as the noise operations do.
    m.def("random_pixel", &randomPixel, docs::random_pixel);
    m.def(
        "seed", [](unsigned int value) { std::srand(value); }, arg("value"), docs::seed);
}

}  // namespace tesselane::python
