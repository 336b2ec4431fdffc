#pragma once

// The Python functions the registry's rows make, and everything said of them: their
// parameters, signature lines, stubs and docstrings. Plain C++ over tesselane/ops, shared by
// the extension module (which binds the functions) and tesselane_python_docs (which writes the
// stubs), so that the two always agree.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tesselane/ops/operation.h"

namespace tesselane::python {

struct PythonParameter {
    enum class Role { Image, Argument, Option, Threads, Random };
    std::string name;
    Role role;
    const ops::ArgSpec* spec = nullptr;  // what an Argument or Option may be
    size_t index = 0;                    // of the argument or the option
    bool keywordOnly = false;
    std::string type = {};         // as the stub writes it: "int", "Union[Channel, int]"
    std::string defaultText = {};  // empty: required
};

struct PythonFunction {
    std::string name;
    const ops::Operation* row = nullptr;
    // The switch option this function has on (its pythonFunction), or -1.
    int variant = -1;
    std::vector<PythonParameter> parameters;
    std::string text;  // what the docstring says beside the row's texts
};

// Every Python function the rows make, in the registry's order, each row's own function before
// the variants of its switches.
const std::vector<PythonFunction>& pythonFunctions();

// The arguments with a Python enum, one for each enum name, in the registry's order.
std::vector<const ops::ArgSpec*> pythonEnums();

// "make_patchwork(image: Image, tile_size: int = 20, ...) -> Image": the line that opens the
// function's docstring at run time.
std::string signatureLine(const PythonFunction& function);

// The stub's definition, "def make_patchwork(...) -> Image:", wrapped as the stubs are.
std::string stubDefinition(const PythonFunction& function);

// The function's docstring: the row's summary, the Python text, details, alpha, arguments (and
// threads and random), the command line, with the tool's argument names replaced by Python's.
std::string docstring(const PythonFunction& function);

// The docstring of a row bound by hand (Image.crop: the row's alternative form), with text.
std::string rowDocstring(const ops::Operation& row, const std::string& text, bool alternative);

// Paragraphs wrapped to width columns, an indented list line kept as a list line.
std::string wrapped(const std::string& text, size_t width = 76);

// What the keyword threads= does, said in the docstrings of the functions that take it.
extern const char* const kThreadsText;

}  // namespace tesselane::python
