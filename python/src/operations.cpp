// Every operation of the registry under its Python name (python/describe.h), bound from its
// row: the arguments are read as the row's parameters say, the row's run function does the
// work without the GIL, and its failure becomes the exception it stands for. Those that work in
// place return None, those that build a picture return a new Image. The enums the rows' words
// make (SampleMode, WarpKind, ...) are bound here too.

#include <pybind11/stl.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "python/describe.h"
#include "python/src/binding.h"
#include "tesselane/codecs/colour_profile.h"
#include "tesselane/ops/geometry_args.h"
#include "tesselane/ops/chain.h"
#include "tesselane/tesselane.h"
#include "tesselane_python_docs.h"

namespace tesselane::python {
namespace {

using py::arg;
using Role = PythonParameter::Role;

// A distinct C++ type for each Python enum the rows make, as pybind11 binds one enum per type.
template <int N>
struct EnumTag {
    enum class Value : int32_t {};
};

constexpr int kMostEnums = 8;

// The bound enums by name.
std::map<std::string, py::object>& enums() {
    static std::map<std::string, py::object> bound;
    return bound;
}

template <int N>
void bindEnum(py::module_& m, const ops::ArgSpec& spec) {
    using Value = typename EnumTag<N>::Value;
    const std::string doc = wrapped(spec.pythonEnum->doc);
    py::enum_<Value> bound(m, spec.pythonEnum->name, doc.c_str(), py::arithmetic());
    for (const ops::NamedValue& word : spec.words) {
        if (word.python != nullptr) bound.value(word.python, static_cast<Value>(word.value));
    }
    enums()[spec.pythonEnum->name] = bound;
}

template <int... N>
void bindEnums(py::module_& m, std::integer_sequence<int, N...>) {
    using Binder = void (*)(py::module_&, const ops::ArgSpec&);
    constexpr Binder binders[] = {&bindEnum<N>...};
    const std::vector<const ops::ArgSpec*> specs = pythonEnums();
    if (specs.size() > sizeof binders / sizeof binders[0]) {
        throw std::runtime_error("more Python enums in the registry than kMostEnums");
    }
    for (size_t i = 0; i < specs.size(); ++i) binders[i](m, *specs[i]);
}

[[noreturn]] void refuseArgument(const PythonFunction& function, const std::string& reason) {
    throw py::type_error(function.name + "(): " + reason);
}

// A Python integer for the parameter: an int, or an object that stands for one (an arithmetic
// enum, a numpy integer); never a float or a string.
int64_t integerOf(const PythonFunction& function, const PythonParameter& parameter,
                  py::handle value) {
    PyObject* object = value.ptr();
    if (PyFloat_Check(object) || PyUnicode_Check(object) || PyBytes_Check(object)) {
        refuseArgument(function, parameter.name + " must be an integer");
    }
    PyObject* index = PyNumber_Index(object);
    if (index == nullptr) {
        PyErr_Clear();
        refuseArgument(function, parameter.name + " must be an integer");
    }
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(index, &overflow);
    Py_DECREF(index);
    if (overflow != 0) refuseArgument(function, parameter.name + " passes 64 bits");
    return number;
}

double realOf(const PythonFunction& function, const PythonParameter& parameter, py::handle value) {
    if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr())) {
        refuseArgument(function, parameter.name + " must be a number");
    }
    const double number = PyFloat_AsDouble(value.ptr());
    if (number == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        refuseArgument(function, parameter.name + " must be a number");
    }
    return number;
}

// The value of an argument or option as its spec reads it from Python.
ops::Value valueOf(const PythonFunction& function, const PythonParameter& parameter,
                   py::handle object) {
    const ops::ArgSpec& spec = *parameter.spec;
    ops::Value value;
    if (spec.pythonEnum && spec.pythonEnum->strict) {
        if (!py::isinstance(object, enums().at(spec.pythonEnum->name))) {
            refuseArgument(function, parameter.name + " must be a " + spec.pythonEnum->name);
        }
        value.integer = py::int_(py::reinterpret_borrow<py::object>(object)).cast<int64_t>();
        value.real = static_cast<double>(value.integer);
    } else if (spec.kind == ops::ArgKind::Size || spec.kind == ops::ArgKind::Region) {
        // Written as on the command line: "50%", "640x480>".
        if (!PyUnicode_Check(object.ptr())) {
            refuseArgument(function, parameter.name + " must be a str");
        }
        Failure failure;
        if (!ops::parseGeometry(object.cast<std::string>(), spec.kind, value.geometry, &failure)) {
            throw py::value_error(function.name + "(): " + parameter.name + ": " + failure.reason);
        }
    } else if (spec.kind == ops::ArgKind::Integer) {
        value.integer = integerOf(function, parameter, object);
        value.real = static_cast<double>(value.integer);
    } else {
        value.real = realOf(function, parameter, object);
    }
    return value;
}

// The objects a call gives each parameter, bound as Python binds them: positional ones in
// order, keywords by name; null for a parameter left to its default.
std::vector<py::handle> bind(const PythonFunction& function, const py::args& args,
                             const py::kwargs& kwargs) {
    const std::vector<PythonParameter>& parameters = function.parameters;
    std::vector<py::handle> bound(parameters.size());
    size_t positional = 0;
    while (positional < parameters.size() && !parameters[positional].keywordOnly) ++positional;
    if (args.size() > positional) {
        refuseArgument(function, "takes at most " + std::to_string(positional) +
                                     " positional arguments (" + std::to_string(args.size()) +
                                     " given)");
    }
    for (size_t i = 0; i < args.size(); ++i) bound[i] = args[i];
    for (const auto& [key, value] : kwargs) {
        const std::string name = py::str(key);
        size_t i = 0;
        while (i < parameters.size() && parameters[i].name != name) ++i;
        if (i == parameters.size()) refuseArgument(function, "no argument named '" + name + "'");
        if (bound[i]) refuseArgument(function, "'" + name + "' given twice");
        bound[i] = value;
    }
    for (size_t i = 0; i < parameters.size(); ++i) {
        if (!bound[i] && parameters[i].defaultText.empty()) {
            refuseArgument(function, "missing the argument '" + parameters[i].name + "'");
        }
    }
    return bound;
}

// The module's generator, which seed() seeds and random= None means.
PythonRandom& moduleGenerator() {
    static PythonRandom generator;
    return generator;
}

py::object call(const PythonFunction& function, const py::args& args, const py::kwargs& kwargs) {
    const ops::Operation& row = *function.row;
    const std::vector<py::handle> bound = bind(function, args, kwargs);
    Image* image = nullptr;
    ops::Arguments arguments;
    arguments.values.resize(row.args.size());
    for (const ops::OptionSpec& option : row.options) {
        arguments.options.push_back(option.defaultValue);
        arguments.optionGiven.push_back(false);
    }
    if (function.variant >= 0) arguments.options[static_cast<size_t>(function.variant)].integer = 1;
    ops::StepContext context;
    PythonRandom* generator = &moduleGenerator();
    for (size_t i = 0; i < bound.size(); ++i) {
        const PythonParameter& parameter = function.parameters[i];
        if (!bound[i]) continue;
        switch (parameter.role) {
            case Role::Image:
                if (!py::isinstance<Image>(bound[i])) {
                    refuseArgument(function, "image must be an Image");
                }
                image = &bound[i].cast<Image&>();
                break;
            case Role::Argument:
                arguments.values[parameter.index] = valueOf(function, parameter, bound[i]);
                break;
            case Role::Option:
                arguments.options[parameter.index] = valueOf(function, parameter, bound[i]);
                arguments.optionGiven[parameter.index] = true;
                break;
            case Role::Threads:
                context.threads = threadsOf(integerOf(function, parameter, bound[i]));
                break;
            case Role::Random:
                if (bound[i].is_none()) break;
                if (!py::isinstance<PythonRandom>(bound[i])) {
                    refuseArgument(function, "random must be a Random or None");
                }
                generator = &bound[i].cast<PythonRandom&>();
                break;
        }
    }
    // The geometric operations read the picture in its own sample mode.
    context.sampleMode = image->sampleMode;
    std::unique_ptr<Image> result;
    Failure failure;
    bool done = false;
    {
        py::gil_scoped_release release;
        if (row.order == ops::Order::Draws) {
            const std::lock_guard<std::mutex> lock(generator->mutex);
            context.random = &generator->random;
            done = row.run(*image, arguments, context, result, &failure);
        } else {
            done = row.run(*image, arguments, context, result, &failure);
        }
    }
    if (!done) raiseRefusal(failure);
    if (row.makes == ops::Makes::NewPicture && !result) {
        // A row may find the picture already as asked (resize) and make nothing: a copy then.
        result = image->tryCopy(&failure);
        if (!result) raiseRefusal(failure);
    }
    // As the tool's chain does: the row says whether alpha stays meaningful, and a new picture
    // takes the source's metadata and resolution.
    ops::carryFileValues(row, arguments, *image, result ? *result : *image);
    if (row.makes == ops::Makes::NewPicture) return py::cast(std::move(result));
    return py::none();
}

py::tuple sizeTuple(ImageSize size) { return py::make_tuple(size.width, size.height); }

// The library's functions that are no operation of the registry.
void addLibraryFunctions(py::module_& m) {
    m.def(
        "convolve_at",
        [](Image& image, int64_t x, int64_t y, const Kernel& kernel) {
            // Held positions beyond the int32_t range lie outside too: nothing changes.
            convolveAt(image, heldToInt32(x), heldToInt32(y), kernel);
        },
        arg("image"), arg("x"), arg("y"), arg("kernel"), docs::convolve_at);
    m.def(
        "kernel_for_kind",
        [](int64_t kind) -> py::object {
            const Kernel* kernel = kernelForKind(heldToInt32(kind));
            if (kernel == nullptr) return py::none();
            return py::tuple(py::cast(*kernel));
        },
        arg("kind"), docs::kernel_for_kind);
    m.def(
        "scaled_size",
        [](const Image& source, double sx, double sy) {
            return sizeTuple(scaledSize(source, sx, sy));
        },
        arg("image"), arg("sx"), arg("sy"), docs::scaled_size);
    m.def(
        "warped_size",
        [](const Image& source, const py::object& kind) {
            if (!py::isinstance(kind, enums().at("WarpKind"))) {
                throw py::type_error("warped_size(): kind must be a WarpKind");
            }
            return sizeTuple(warpedSize(source, py::int_(kind).cast<int32_t>()));
        },
        arg("image"), arg("kind"), docs::warped_size);
    m.def(
        "to_srgb",
        [](Image& image, const std::string& intent) {
            if (intent != "perceptual" && intent != "relative") {
                throw py::value_error("to_srgb(): intent must be \"perceptual\" or \"relative\"");
            }
            Failure failure;
            bool done = false;
            {
                py::gil_scoped_release release;
                done = convertToSrgb(image,
                                     intent == "perceptual" ? RenderingIntent::Perceptual
                                                            : RenderingIntent::RelativeColorimetric,
                                     &failure);
            }
            if (!done) raiseRefusal(failure);
        },
        arg("image"), arg("intent") = "perceptual", docs::to_srgb);
}

}  // namespace

PythonRandom& defaultGenerator() { return moduleGenerator(); }

py::object enumClass(const std::string& name) { return enums().at(name); }

void addOperations(py::module_& m) {
    bindEnums(m, std::make_integer_sequence<int, kMostEnums>{});
    addLibraryFunctions(m);
    // The docstrings open with the signature line that describe.h writes, as the stubs have it.
    py::options options;
    options.disable_function_signatures();
    for (const PythonFunction& function : pythonFunctions()) {
        const std::string doc = signatureLine(function) + "\n\n" + docstring(function);
        m.def(
            function.name.c_str(),
            [&function](const py::args& args, const py::kwargs& kwargs) {
                return call(function, args, kwargs);
            },
            doc.c_str());
    }
    // The operations' names for their Python functions, for tools that read the module.
    py::dict names;
    for (const PythonFunction& function : pythonFunctions()) {
        names[py::str(function.name)] = py::str(function.row->name);
    }
    m.attr("_operations") = names;
}

}  // namespace tesselane::python
