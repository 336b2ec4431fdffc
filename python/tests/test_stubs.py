"""The type stubs describe the module as it is: the same names, the same parameters, the same
docstrings (both are made from one table at build time)."""

import ast
import inspect
import pathlib
import re

import pytest

import tesselane
from tesselane import _tesselane

STUB = pathlib.Path(_tesselane.__file__).with_name("_tesselane.pyi")


def stub_tree():
    if not STUB.exists():
        pytest.skip(f"no stub beside {_tesselane.__file__}")
    return ast.parse(STUB.read_text(encoding="utf-8"))


def public(names):
    return {name for name in names if not name.startswith("_")}


def runtime_signatures(function):
    """The parameter lists pybind11 writes atop a function's docstring, one per overload."""
    name = function.__name__
    found = re.findall(rf"^(?:\d+\. )?{name}\((.*)\) ->", function.__doc__, re.MULTILINE)
    return [[part.split(":")[0].strip() for part in re.split(r", (?![^\[]*\])", params)
             if part and part != "*"] for params in found]


def runtime_doc(function):
    """The docstring pybind11 gives a function, without its signature line."""
    return function.__doc__.split("\n", 1)[1].strip()


def test_the_stub_names_what_the_module_has():
    tree = stub_tree()
    defined = {node.name for node in tree.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
    defined |= {node.target.id for node in tree.body if isinstance(node, ast.AnnAssign)}
    assert public(defined) - {"Pixel", "Path", "Buffer"} == public(dir(_tesselane))
    assert public(tesselane.__all__) == public(dir(_tesselane))


def test_functions_take_the_parameters_the_stub_gives():
    for node in stub_tree().body:
        if isinstance(node, ast.FunctionDef):
            function = getattr(_tesselane, node.name)
            arguments = [a.arg for a in node.args.args + node.args.kwonlyargs]
            assert runtime_signatures(function) == [arguments], node.name
            assert ast.get_docstring(node, clean=True) == runtime_doc(function), node.name


def test_classes_have_the_members_and_docstrings_the_stub_gives():
    for node in stub_tree().body:
        if not isinstance(node, ast.ClassDef) or node.name.startswith("_"):
            continue
        cls = getattr(_tesselane, node.name)
        # pybind11 adds the members of an enum after its docstring.
        assert inspect.cleandoc(cls.__doc__).startswith(ast.get_docstring(node)), node.name
        members = {n.name for n in node.body if isinstance(n, ast.FunctionDef)}
        members |= {n.target.id for n in node.body if isinstance(n, ast.AnnAssign)}
        assert public(members) <= public(dir(cls)), node.name
        if node.name not in ("Image", "Random"):  # the enums
            assert public(members) == set(cls.__members__), node.name
        for method in node.body:
            setter = any(isinstance(d, ast.Attribute) and d.attr == "setter"
                         for d in getattr(method, "decorator_list", []))
            if isinstance(method, ast.FunctionDef) and not method.name.startswith("_") \
                    and not setter:
                member = getattr(cls, method.name)
                doc = member.__doc__
                stub_doc = ast.get_docstring(method, clean=True)
                assert stub_doc is not None and stub_doc in inspect.cleandoc(doc), method.name


# The tool's operation behind each function, whose help line the docstring opens with: the
# registry's rows, as the module tells them.
TOOL_OPERATIONS = _tesselane._operations


def words(text):
    """text without argument names (the tool's in capitals, Python's in backticks), in lower
    case, spaced evenly: what the tool's summary and the docstring's first line share."""
    text = re.sub(r"`[^`]*`|\b[A-Z][A-Z0-9]*\b", "", text)
    return " ".join(text.lower().rstrip(".").split())


def tool_entry(listing, operation):
    """The lines of the tool's --help that describe operation: the one that starts with its name
    and those wrapped or indented under it; None when the tool lists no such operation."""
    lines = listing.splitlines()
    for at, line in enumerate(lines):
        if line == f"  {operation}" or line.startswith(f"  {operation} "):
            entry = [line]
            for more in lines[at + 1:]:
                if not more.startswith("   "):  # the next operation, or the end of the list
                    break
                entry.append(more)
            return "\n".join(entry)
    return None


def test_docstrings_open_with_the_tool_s_summary(tool_program):
    import subprocess
    listing = subprocess.run([tool_program, "--help"], capture_output=True, text=True).stdout
    for function, operation in TOOL_OPERATIONS.items():
        entry = tool_entry(listing, operation)
        assert entry is not None, f"{function}: the tool lists no {operation}"
        first = runtime_doc(getattr(_tesselane, function)).split("\n\n")[0]
        # The summaries may be wrapped over several lines: compare the words, spacing aside.
        assert words(first) in words(entry), function
