#!/usr/bin/env python3
"""Interned-string table generator: collects the names the sources use, writes the QDEF list.

Usage: makeqstrdata.py -o OUT [SOURCE... | @LISTFILE...]

Every identifier ZO_QSTR_<text> in a source names the interned string <text> (ZO_QSTR_ alone
is the empty string). Strings that are not identifiers are listed one a line as Q(text) in
py/qstrdefs.h (read from the sources given, or from the tree if none of them is it) and are
referred to by their mangled name (see MANGLE below): Q(<module>) is ZO_QSTR__lt_module_gt_.

OUT gets one line QDEF(ZO_QSTR_<name>, hash, len, "bytes") per string: first the static pool
(qstrs 0..216, a fixed order that compiled code files also use), then the main pool, every
other collected string in ascending byte order. Counts are defined once, guarded, so the
X-macro file can be included any number of times; defining QDEF_SKIP_STATIC_POOL or
QDEF_SKIP_MAIN_POOL before an include leaves that pool's lines out. OUT is rewritten only when its text
changes, so an edit that adds no name rebuilds nothing.
"""

import argparse
import os
import re
import sys

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from genlib import BuildError, c_literal, read_sources, write_if_changed  # noqa: E402

# The static pool. Its numbering is shared with compiled code files, so it never changes:
# append nowhere, reorder nothing. Entry 0 is the null qstr (no string), entry 1 the empty
# string. The dunder tail from '__abs__' on is in byte order.
STATIC_POOL = [
    None, "", "__dir__", "\n", " ", "*", "/", "<module>", "_", "__call__", "__class__",
    "__delitem__", "__enter__", "__exit__", "__getattr__", "__getitem__", "__hash__",
    "__init__", "__int__", "__iter__", "__len__", "__main__", "__module__", "__name__",
    "__new__", "__next__", "__qualname__", "__repr__", "__setitem__", "__str__",
    "ArithmeticError", "AssertionError", "AttributeError", "BaseException", "EOFError",
    "Ellipsis", "Exception", "GeneratorExit", "ImportError", "IndentationError",
    "IndexError", "KeyError", "KeyboardInterrupt", "LookupError", "MemoryError", "NameError",
    "NoneType", "NotImplementedError", "OSError", "OverflowError", "RuntimeError",
    "StopIteration", "SyntaxError", "SystemExit", "TypeError", "ValueError",
    "ZeroDivisionError", "abs", "all", "any", "append", "args", "bool", "builtins",
    "bytearray", "bytecode", "bytes", "callable", "chr", "classmethod", "clear", "close",
    "const", "copy", "count", "dict", "dir", "divmod", "end", "endswith", "eval", "exec",
    "extend", "find", "format", "from_bytes", "get", "getattr", "globals", "hasattr", "hash",
    "id", "index", "insert", "int", "isalpha", "isdigit", "isinstance", "islower", "isspace",
    "issubclass", "isupper", "items", "iter", "join", "key", "keys", "len", "list", "little",
    "locals", "lower", "lstrip", "main", "map", "zorvan", "next", "object", "open", "ord",
    "pop", "popitem", "pow", "print", "range", "read", "readinto", "readline", "remove",
    "replace", "repr", "reverse", "rfind", "rindex", "round", "rsplit", "rstrip", "self",
    "send", "sep", "set", "setattr", "setdefault", "sort", "sorted", "split", "start",
    "startswith", "staticmethod", "step", "stop", "str", "strip", "sum", "super", "throw",
    "to_bytes", "tuple", "type", "update", "upper", "utf-8", "value", "values", "write",
    "zip", "<dictcomp>", "<genexpr>", "<lambda>", "<listcomp>", "<setcomp>", "__abs__",
    "__add__", "__and__", "__bool__", "__complex__", "__contains__", "__delete__",
    "__divmod__", "__eq__", "__float__", "__floordiv__", "__ge__", "__get__", "__gt__",
    "__iadd__", "__invert__", "__isub__", "__le__", "__lshift__", "__lt__", "__matmul__",
    "__mod__", "__mul__", "__ne__", "__neg__", "__or__", "__pos__", "__pow__", "__radd__",
    "__rand__", "__rfloordiv__", "__rlshift__", "__rmatmul__", "__rmod__", "__rmul__",
    "__ror__", "__rpow__", "__rrshift__", "__rshift__", "__rsub__", "__rtruediv__",
    "__rxor__", "__set__", "__sub__", "__truediv__", "__xor__",
]
STATIC_COUNT = 217
assert len(STATIC_POOL) == STATIC_COUNT and STATIC_POOL[216] == "__xor__"
assert len(set(STATIC_POOL)) == STATIC_COUNT

# A qstr's length is stored in one byte.
LEN_MAX = 255

# Mangling of strings that are not identifiers into the suffix of their ZO_QSTR_ constant:
# identifier characters stay, these characters become the named codes, and every other byte
# becomes _0xNN_ (lower-case hex). Distinct strings could still mangle alike (the strings
# "<" and "_lt_" both give _lt_), so the generator checks and fails on any clash.
MANGLE = {
    "<": "_lt_", ">": "_gt_", "-": "_hyphen_", " ": "_space_", "*": "_star_",
    "/": "_slash_", ".": "_dot_", ",": "_comma_", ":": "_colon_", ";": "_semicolon_",
    "=": "_equal_", "+": "_plus_", "%": "_percent_", "(": "_paren_open_",
    ")": "_paren_close_", "[": "_bracket_open_", "]": "_bracket_close_",
    "{": "_brace_open_", "}": "_brace_close_", "'": "_squot_", '"': "_dquot_",
    "!": "_bang_", "?": "_question_", "&": "_amp_", "|": "_pipe_", "^": "_caret_",
    "~": "_tilde_", "@": "_at_", "#": "_hash_", "$": "_dollar_", "\\": "_backslash_",
}

# Macros in the ZO_QSTR_ namespace that are not interned strings.
NOT_QSTRS = {"LEN_MAX", "STATIC_COUNT", "CONST_COUNT"}

IDENT_RE = re.compile(r"[A-Za-z0-9_]*\Z")
USE_RE = re.compile(r"(?<![A-Za-z0-9_])ZO_QSTR_([A-Za-z0-9_]*)")
Q_LINE_RE = re.compile(r"^Q\((.*)\)[ \t]*$")


def compute_hash(data):
    """The 8-bit hash of an interned string; 0 is kept for 'not computed'."""
    h = 5381
    for b in data:
        h = ((h * 33) ^ b) & 0xFF
    return h & 0xFF or 1


def mangle(text):
    """The suffix of the ZO_QSTR_ constant naming text (a str of UTF-8 decoded bytes)."""
    if IDENT_RE.match(text):
        return text
    out = []
    for ch in text:
        if re.match(r"[A-Za-z0-9_]", ch):
            out.append(ch)
        elif ch in MANGLE:
            out.append(MANGLE[ch])
        else:
            out.extend("_0x%02x_" % b for b in ch.encode("utf-8", "surrogateescape"))
    return "".join(out)


def unescape_q(text, where):
    """The text of a Q(...) line: backslash escapes \\n \\r \\t \\\\ \\xNN, rest literal."""
    out = bytearray()
    i = 0
    raw = text.encode("utf-8")
    while i < len(raw):
        b = raw[i]
        if b != 0x5C:
            out.append(b)
            i += 1
            continue
        if i + 1 >= len(raw):
            raise BuildError("%s: lone backslash at end of Q line" % where)
        e = chr(raw[i + 1])
        if e in "nrt\\":
            out.append({"n": 10, "r": 13, "t": 9, "\\": 92}[e])
            i += 2
        elif e == "x" and re.match(rb"[0-9A-Fa-f]{2}", raw[i + 2:i + 4]):
            out.append(int(raw[i + 2:i + 4], 16))
            i += 4
        else:
            raise BuildError("%s: unknown escape \\%s in Q line" % (where, e))
    return bytes(out)


def collect(paths):
    """Returns (used mangled names, Q texts as bytes) over all sources."""
    used = set()
    q_texts = []
    here = os.path.dirname(os.path.abspath(__file__))
    tree_defs = os.path.normpath(os.path.join(here, "..", "py", "qstrdefs.h"))
    defs_given = any(os.path.basename(p) == "qstrdefs.h" for p in paths)
    if not defs_given and os.path.exists(tree_defs):
        paths = paths + [tree_defs]
    for path in paths:
        with open(path, "rb") as f:
            src = f.read().decode("utf-8", errors="surrogateescape")
        if os.path.basename(path) == "qstrdefs.h":
            for n, line in enumerate(src.split("\n"), 1):
                m = Q_LINE_RE.match(line)
                if m:
                    q_texts.append(unescape_q(m.group(1), "%s:%d" % (path, n)))
            continue
        for m in USE_RE.finditer(src):
            if m.group(1) not in NOT_QSTRS:
                used.add(m.group(1))
    return used, q_texts


def build_pools(used, q_texts):
    """The static pool and the sorted main pool, each a list of (name, bytes or None)."""
    by_name = {}  # mangled name -> bytes

    def register(data, what):
        text = data.decode("utf-8", errors="surrogateescape")
        name = mangle(text)
        if name in by_name and by_name[name] != data:
            raise BuildError("%s: %r and %r both mangle to ZO_QSTR_%s"
                             % (what, by_name[name], data, name))
        by_name[name] = data
        return name

    static = [("ZO_QSTRnull", None)]
    for text in STATIC_POOL[1:]:
        static.append(("ZO_QSTR_" + register(text.encode("utf-8"), "static pool"), text.encode("utf-8")))
    static_bytes = {d for _, d in static}
    # Q lines first: a use of a mangled name means the Q text, not the literal identifier.
    main = set()
    for data in q_texts:
        register(data, "py/qstrdefs.h")
        if data not in static_bytes:
            main.add(data)
    for name in used:
        if name in by_name:
            continue
        data = name.encode("ascii")
        register(data, "source")
        if data not in static_bytes:
            main.add(data)
    for data in main:
        if len(data) > LEN_MAX:
            raise BuildError("interned string longer than %d bytes: %r" % (LEN_MAX, data[:40]))
    main_list = [("ZO_QSTR_" + mangle(d.decode("utf-8", errors="surrogateescape")), d)
                 for d in sorted(main)]
    return static, main_list


def render(static, main):
    lines = [
        "// Interned strings, generated by tools/makeqstrdata.py; do not edit.",
        "// QDEF(constant, hash, length, bytes): the static pool, then the sorted main pool.",
        "#ifndef ZO_QSTR_STATIC_COUNT",
        "#define ZO_QSTR_STATIC_COUNT (%d)" % len(static),
        "#define ZO_QSTR_CONST_COUNT (%d)" % (len(static) + len(main)),
        "#endif",
    ]
    for section, pool in (("STATIC", static), ("MAIN", main)):
        # A file that builds one pool's tables defines QDEF_SKIP_<other>_POOL around the include.
        lines.append("#ifndef QDEF_SKIP_%s_POOL" % section)
        for name, data in pool:
            if data is None:
                lines.append('QDEF(%s, 0, 0, "")' % name)
            else:
                lines.append("QDEF(%s, %d, %d, %s)" % (name, compute_hash(data), len(data), c_literal(data)))
        lines.append("#endif")
    return "\n".join(lines) + "\n"


def main(argv):
    ap = argparse.ArgumentParser(description="Collect interned strings into QDEF lines.")
    ap.add_argument("-o", "--output", required=True)
    ap.add_argument("sources", nargs="*")
    args = ap.parse_args(argv)
    try:
        used, q_texts = collect(read_sources(args.sources))
        static, main_pool = build_pools(used, q_texts)
    except (BuildError, OSError) as e:
        print("makeqstrdata: error: %s" % e, file=sys.stderr)
        return 1
    if write_if_changed(args.output, render(static, main_pool)):
        print("makeqstrdata: %d static + %d main qstrs" % (len(static), len(main_pool)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
