#!/usr/bin/env python3
"""Doxygen's input filter: a header as Doxygen should read it, its own comments kept as written.

The headers explain their declarations in plain // comments. This turns those that document
something into Doxygen's: the comment block at the top of a header (after #pragma once) into
the file's description, a block right above a declaration at namespace, class or enum level
into that declaration's, and a comment after a member on its line (with its continuation
lines) into the member's. Comments inside function bodies, above a blank line or a
preprocessor line, and after a closing brace stay plain. Characters Doxygen would read as
commands or markup (\\ @ < > # & $ %) are escaped in the comments it turns. The file's
description takes the blank line above it, so that line numbers stay as they are.

Usage: filter.py HEADER (the filtered text on standard output).
"""

import re
import sys

SCOPE = re.compile(r'\b(namespace|struct|class|union|enum)\b|extern\s+"C"')
ESCAPE = re.compile(r'([\\@<>#&$%])')


def split_comment(line):
    """(code, comment text after //, column of //) of a line; comment None when it has none."""
    quote = None
    i = 0
    while i < len(line):
        c = line[i]
        if quote:
            if c == "\\":
                i += 1
            elif c == quote:
                quote = None
        elif c in "\"'":
            # A digit separator (1'000) is no quote.
            if c == "'" and i > 0 and line[i - 1].isalnum() and i + 1 < len(line) \
                    and line[i + 1].isalnum() and line[i - 1].isdigit():
                pass
            else:
                quote = c
        elif line.startswith("//", i):
            return line[:i], line[i + 2:], i
        i += 1
    return line, None, -1


def doc(text):
    return ESCAPE.sub(r"\\\1", text)


def filtered(lines):
    parts = [split_comment(line.rstrip("\n")) for line in lines]
    out = []
    stack = []  # True for a brace that opens a namespace, class or enum
    statement = ""  # code since the last ; { or }
    seen_code = False  # any declaration yet (the file's description comes before)
    trailing_column = -1  # column of the member comment the line before ended with
    i = 0
    while i < len(parts):
        code, comment, column = parts[i]
        at_scope = all(stack)
        stripped = code.strip()
        if comment is not None and not stripped and at_scope:
            if column == trailing_column:
                out.append(code + "///< " + doc(comment.lstrip()))
                i += 1
                continue
            # A block of comment lines: what follows it decides what it is.
            end = i
            while end < len(parts) and parts[end][1] is not None and not parts[end][0].strip():
                end += 1
            following = parts[end][0].strip() if end < len(parts) else ""
            block = parts[i:end]
            if not seen_code and stack == [] and not following.startswith("namespace"):
                # The file's description; \file takes the blank line above it, if any.
                if out and not out[-1].strip():
                    out[-1] = "/// \\file"
                else:
                    out.append("/// \\file")
                out.extend(c + "///" + doc(text) for c, text, _ in block)
                seen_code = True
            elif following and not following.startswith(("#", "}")):
                out.extend(c + "///" + doc(text) for c, text, _ in block)
            else:
                out.extend(c + "//" + text for c, text, _ in block)
            trailing_column = -1
            i = end
            continue
        trailing_column = -1
        if comment is not None and stripped and at_scope and not stripped.startswith(
                ("}", "#", "namespace")) and "{" not in stripped.replace("{}", ""):
            out.append(code + "///< " + doc(comment.lstrip()))
            trailing_column = column
        elif comment is not None:
            out.append(code + "//" + comment)
        else:
            out.append(code)
        if stripped.startswith("#"):
            i += 1
            continue
        if stripped:
            seen_code = True
        for c in code:
            if c == "{":
                stack.append(bool(SCOPE.search(statement)) and "(" not in statement
                             and "=" not in statement)
                statement = ""
            elif c == "}":
                if stack:
                    stack.pop()
                statement = ""
            elif c == ";":
                statement = ""
            else:
                statement += c
        statement += " "
        i += 1
    return "\n".join(out) + "\n"


if __name__ == "__main__":
    with open(sys.argv[1], encoding="utf-8") as header:
        sys.stdout.write(filtered(header.readlines()))
