# Sphinx's configuration of the documentation site, built by .ci/docs.sh BUILD_DIR OUT_DIR.
# MyST Markdown pages; the tool's pages of the operations are written into tool/reference/ by
# tesselane_make_docs at build time; the C++ reference is Doxygen's XML of the public headers
# read by Breathe (its folder in TESSELANE_DOXYGEN_XML); the Python reference is the built
# extension's docstrings (its package folder in TESSELANE_PYTHON_PACKAGE). Nothing is fetched:
# the theme and its scripts are Debian's and the pages open from file://.
import os
import pathlib
import re
import sys

root = pathlib.Path(__file__).resolve().parent.parent

project = "Tesselane"
author = "the Tesselane developers"
release = re.search(r"project\(\w+\s+VERSION\s+([0-9.]+)",
                    (root / "CMakeLists.txt").read_text(encoding="utf-8")).group(1)
version = release

extensions = ["myst_parser", "breathe", "sphinx.ext.autodoc"]
source_suffix = {".md": "markdown"}
root_doc = "index"
# gallery.txt and the scripts are the gallery's sources; doxygen/ holds Doxygen's configuration.
exclude_patterns = ["doxygen", "_build"]
myst_heading_anchors = 3
# Quotes stay as written: the texts quote arguments to paste into a shell ('640x480>').
smartquotes = False

# Every internal reference must resolve (-n); what lies outside the project (the standard
# library, numpy) is not documented here, nor the internal helpers (tesselane::detail) that the
# kernels' initializers call, nor the tool's rows in progress (tesselane::parallel) that Threads
# may point to.
nitpicky = True
nitpick_ignore_regex = [
    (r"cpp:identifier", r"(std|u?int(8|16|32|64)_t|size_t|ptrdiff_t|uintptr_t)(::.*)?|INT32_M(IN|AX)|(detail|parallel)(::.*)?|Axis|Planned"),
    (r"py:class", r"(numpy|os|typing|collections\.abc|PIL)\..*"),
]

breathe_projects = {"tesselane": os.environ.get("TESSELANE_DOXYGEN_XML", "")}
breathe_default_project = "tesselane"
breathe_default_members = ("members", "undoc-members")

python_package = os.environ.get("TESSELANE_PYTHON_PACKAGE")
if python_package:
    sys.path.insert(0, python_package)
autodoc_member_order = "bysource"
add_module_names = False


def arguments_as_fields(app, what, name, obj, options, lines):
    """The docstrings' "Arguments:" block (python/describe.cpp writes it: "    NAME: text", its
    continuation lines further in) as reStructuredText's parameter fields."""
    out = []
    inside = False
    for line in lines:
        argument = re.fullmatch(r"    (\w+): (.*)", line) if inside else None
        if line == "Arguments:":
            inside = True
        elif argument:
            out.append(f":param {argument.group(1)}: {argument.group(2)}")
        elif inside and line.startswith("        "):
            out.append("   " + line.strip())
        else:
            inside = False
            out.append(line)
    lines[:] = out


def namespace_content_only():
    """Breathe shows each header with the namespaces it opens, each time declaring the namespace
    again, which Sphinx takes for a duplicate. A namespace met inside a header's section shows
    its members alone, in the namespace's scope as cpp:namespace-push would set it."""
    from breathe.renderer.sphinxrenderer import SphinxRenderer, WithContext
    from sphinx.domains.cpp import DefinitionParser

    declared = SphinxRenderer.visit_namespace

    def visit_namespace(self, node):
        if self.context.directive_args[0] != "doxygenfile":
            return declared(self, node)
        file_data = self.compound_parser.parse(node.refid)
        env = self.state.document.settings.env
        parser = DefinitionParser(file_data.compounddef.compoundname, location=None,
                                  config=env.config)
        namespace = parser.parse_namespace_object()
        root = env.domaindata["cpp"]["root_symbol"]
        scope = root.add_name(namespace.nestedName, namespace.templatePrefix)
        saved = (env.temp_data.get("cpp:parent_symbol", root),
                 env.ref_context.get("cpp:parent_key", root.get_lookup_key()))
        env.temp_data["cpp:parent_symbol"] = scope
        env.ref_context["cpp:parent_key"] = scope.get_lookup_key()
        parent_context = self.context.create_child_context(file_data)
        self.nesting_level += 1
        try:
            with WithContext(self, parent_context.create_child_context(file_data.compounddef)):
                return self.render(file_data, parent_context)
        finally:
            self.nesting_level -= 1
            env.temp_data["cpp:parent_symbol"], env.ref_context["cpp:parent_key"] = saved

    SphinxRenderer.visit_namespace = visit_namespace


def setup(app):
    namespace_content_only()
    app.connect("autodoc-process-docstring", arguments_as_fields)

html_theme = "sphinx_rtd_theme"
html_title = f"Tesselane {release}"
html_show_sourcelink = False
html_theme_options = {"navigation_depth": 3, "collapse_navigation": False}
