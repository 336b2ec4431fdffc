// The extension module tesselane._tesselane; the package tesselane re-exports it.

#include "python/src/binding.h"
#include "tesselane_python_docs.h"

PYBIND11_MODULE(_tesselane, module) {
    namespace python = tesselane::python;
    module.doc() = python::docs::module;
    module.attr("__version__") = TESSELANE_VERSION;
    python::addImage(module);
    python::addOperations(module);
    python::addColour(module);
    python::addFiles(module);
    python::addRegions(module);
}
