// The colour arithmetic on single pixels, as tuples (r, g, b, a): what every operation's
// rounding comes from, for callers who compute a colour the way the library does.

#include "tesselane/core/colour.h"

#include <cstdint>
#include <memory>
#include <mutex>

#include "python/src/binding.h"
#include "tesselane_python_docs.h"

namespace tesselane::python {

// The functions bound by pointer take and return Pixel through binding.h's type caster, so a pixel
// argument must be a non-str sequence of four integers 0..255. Anything else fails to load, and
// pybind11 then raises TypeError.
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
    // bits arrives as a Python integer of any size and is held to the int32_t range, so a huge
    // value reaches posterizePixel as its nearest end rather than failing the conversion.
    m.def(
        "posterize_pixel",
        [](Pixel p, int64_t bits) { return posterizePixel(p, heldToInt32(bits)); }, arg("p"),
        arg("bits"), docs::posterize_pixel);
    m.def("is_opaque_white", &isOpaqueWhite, arg("p"), docs::is_opaque_white);
    // The generators: the module's, which seed() seeds, and Random objects of the caller's.
    py::class_<PythonRandom>(m, "Random", docs::Random)
        .def(py::init([](uint32_t seed) {
                 // The new generator is reseeded before any Python code can reach it, so no lock
                 // is taken here.
                 auto generator = std::make_unique<PythonRandom>();
                 generator->random.reseed(seed);
                 return generator;
             }),
             arg("seed") = 1, docs::Random_init)
        .def(
            "reseed",
            [](PythonRandom& generator, uint32_t seed) {
                // take locks this generator's mutex, giving up the GIL only while another thread
                // holds it. Calls on one Random therefore run one at a time, and the lock is
                // released when the lambda returns.
                const auto lock = take(generator);
                generator.random.reseed(seed);
            },
            arg("seed"), docs::Random_reseed)
        .def(
            "next",
            [](PythonRandom& generator) {
                const auto lock = take(generator);
                return generator.random.next();
            },
            docs::Random_next)
        .def(
            "pixel",
            [](PythonRandom& generator) {
                const auto lock = take(generator);
                return randomPixel(generator.random);
            },
            docs::Random_pixel);
    m.def(
        "random_pixel",
        [] {
            // Module-level draws and seed() share one generator and its lock, so a seed() in one
            // thread takes effect between whole draws of another.
            PythonRandom& generator = defaultGenerator();
            const auto lock = take(generator);
            return randomPixel(generator.random);
        },
        docs::random_pixel);
    m.def(
        "seed",
        [](uint32_t value) {
            PythonRandom& generator = defaultGenerator();
            const auto lock = take(generator);
            generator.random.reseed(value);
        },
        arg("value"), docs::seed);
}

}  // namespace tesselane::python
