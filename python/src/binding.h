#pragma once

// What the parts of the extension module share: how results and failures cross into Python,
// and how Python's numbers become the library's.

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tesselane/core/failure.h"
#include "tesselane/core/image.h"
#include "tesselane/core/pixel.h"
#include "tesselane/core/random.h"
#include "tesselane/core/threads.h"

namespace tesselane::python {

namespace py = pybind11;

// Each part of the module adds its classes and functions.
void addImage(py::module_& module);
void addOperations(py::module_& module);
void addColour(py::module_& module);
void addFiles(py::module_& module);
void addRegions(py::module_& module);
void addPillow(py::class_<Image>& image);

// Samples laid out as an array's strides describe them (in bytes): width x height pixels of
// channels samples, 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA; each sample 1 byte, or 2 (in the
// machine's byte order, or the other one when swapped).
struct SampleLayout {
    const uint8_t* base = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 4;
    int32_t bytes = 1;
    bool swapped = false;
    ptrdiff_t rowStride = 0;
    ptrdiff_t columnStride = 0;
    ptrdiff_t channelStride = 0;
};

// The bytes of any object with the buffer protocol (bytes, bytearray, memoryview, ...); a
// TypeError naming the parameter for anything else.
std::vector<uint8_t> bytesOf(const py::object& data, const char* name);
py::bytes asBytes(const std::vector<uint8_t>& data);

// A new picture holding the samples: grey gives R = G = B; 16-bit samples become 8-bit as the
// codecs round them, (v * 255 + 32767) / 65535; alpha is fill where the samples have none.
// Null, filling *failure, for a size the library refuses or memory that runs out. Takes no
// Python object, so it runs without the GIL.
std::unique_ptr<Image> fromSamples(const SampleLayout& layout, uint8_t fill, Failure* failure);

// A generator for the noise operations, taken by one call at a time: the module's own (seed()
// seeds it) or a tesselane.Random.
struct PythonRandom {
    std::mutex mutex;
    Random random;
};

// The module's generator, which seed() seeds and the noise operations draw from by default.
PythonRandom& defaultGenerator();

// Takes generator for the caller, without holding the GIL while another call has it.
inline std::unique_lock<std::mutex> take(PythonRandom& generator) {
    std::unique_lock<std::mutex> lock(generator.mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        py::gil_scoped_release release;
        lock.lock();
    }
    return lock;
}

// The Python enum the registry's rows make of that name ("SampleMode", "WarpKind").
py::object enumClass(const std::string& name);

// Raises the exception a library failure stands for: MemoryError for OutOfMemory, ValueError
// for anything else (a size, a region, a turn the library refuses).
[[noreturn]] void raiseRefusal(const Failure& failure);

// Raises OSError for a file that could not be read or written: with the failure's errno value
// where it has one (so FileNotFoundError, PermissionError, IsADirectoryError, ...), the reason
// and the file name; MemoryError for OutOfMemory.
[[noreturn]] void raiseFileError(const Failure& failure, const py::object& filename);

// Runs work without the GIL, so that other Python threads go on meanwhile. The operands stay
// alive (the caller's arguments hold them) and keep their size: no operation resizes a picture
// in place.
template <typename Work>
auto withoutGil(Work&& work) {
    py::gil_scoped_release release;
    return std::forward<Work>(work)();
}

// A picture the library built, or the exception its failure stands for.
inline std::unique_ptr<Image> built(std::unique_ptr<Image> image, const Failure& failure) {
    if (!image) raiseRefusal(failure);
    return image;
}

// A Python integer for a parameter the library takes as int32_t and treats as its nearest end
// beyond some range (bits, kinds, channels, tile sizes): held to the int32_t range, which
// changes no result.
int32_t heldToInt32(int64_t value);

// The keyword threads=: 1 (the default) the calling thread alone, n up to n threads, 0 one per
// processor the process may run on. ValueError below 0. Every count gives the same bytes.
Threads threadsOf(int64_t count);

// A Python integer that must fit in int32_t (a position or a length): ValueError otherwise,
// naming the argument.
int32_t checkedInt32(int64_t value, const char* name);

}  // namespace tesselane::python

namespace pybind11::detail {

// A Pixel crosses as a tuple (r, g, b, a) of four integers 0..255; any sequence of four such
// integers is taken.
template <>
struct type_caster<tesselane::Pixel> {
    PYBIND11_TYPE_CASTER(tesselane::Pixel, const_name("tuple[int, int, int, int]"));

    bool load(handle source, bool convert) {
        if (!isinstance<sequence>(source) || isinstance<str>(source)) return false;
        const auto items = reinterpret_borrow<sequence>(source);
        if (items.size() != 4) return false;
        uint8_t channels[4];
        for (size_t i = 0; i < 4; ++i) {
            make_caster<uint8_t> channel;
            if (!channel.load(items[i], convert)) return false;
            channels[i] = cast_op<uint8_t>(channel);
        }
        value = tesselane::Pixel{channels[0], channels[1], channels[2], channels[3]};
        return true;
    }

    static handle cast(tesselane::Pixel pixel, return_value_policy, handle) {
        return make_tuple(pixel.r, pixel.g, pixel.b, pixel.a).release();
    }
};

}  // namespace pybind11::detail
