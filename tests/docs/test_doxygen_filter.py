"""docs/doxygen/filter.py: which of a header's // comments Doxygen is given as documentation."""

import importlib.util
import pathlib

import pytest

spec = importlib.util.spec_from_file_location(
    "doxygen_filter",
    pathlib.Path(__file__).resolve().parents[2] / "docs" / "doxygen" / "filter.py")
doxygen_filter = importlib.util.module_from_spec(spec)
spec.loader.exec_module(doxygen_filter)

CASES = [
    ("the first block is the file's description",
     "#pragma once\n\n// What the header holds.\n\n#include <string>\n",
     "#pragma once\n/// \\file\n/// What the header holds.\n\n#include <string>\n"),
    ("a block right above a declaration documents it",
     "namespace t {\n\nint a;\n\n// Adds.\n// Twice.\nint add(int x);\n}\n",
     "namespace t {\n\nint a;\n\n/// Adds.\n/// Twice.\nint add(int x);\n}\n"),
    ("a block above a blank line, an include or a closing brace stays plain",
     "namespace t {\nint a;\n// Section.\n\nint b;\n// Last.\n}  // namespace t\n",
     "namespace t {\nint a;\n// Section.\n\nint b;\n// Last.\n}  // namespace t\n"),
    ("a member's comment on its line, with its continuation, documents the member",
     "int a;\nenum class E {\n    A,  // first\n        // more\n    B,  // second\n};\n",
     "int a;\nenum class E {\n    A,  ///< first\n        ///< more\n    B,  ///< second\n};\n"),
    ("comments inside a function body stay plain",
     "int a;\ninline int f() {\n    // why\n    return 1;  // one\n}\n",
     "int a;\ninline int f() {\n    // why\n    return 1;  // one\n}\n"),
    ("characters Doxygen reads as commands are escaped, quotes and strings are code",
     'int a;\n// 50% of <b> @ \\n #x\nconst char* s = "//x";  // a "//"\n',
     'int a;\n/// 50\\% of \\<b\\> \\@ \\\\n \\#x\nconst char* s = "//x";  ///< a "//"\n'),
]


@pytest.mark.parametrize("source, expected", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_filter(source, expected):
    assert doxygen_filter.filtered(source.splitlines(keepends=True)) == expected


def test_line_numbers_stay():
    header = pathlib.Path(__file__).resolve().parents[2] / "tesselane" / "ops" / "operation.h"
    lines = header.read_text(encoding="utf-8").splitlines(keepends=True)
    assert len(doxygen_filter.filtered(lines).splitlines()) == len(lines)
