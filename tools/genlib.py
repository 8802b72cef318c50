"""Helpers shared by the table generators (makeqstrdata, makecompressed, makegrammar).

Each generator reads the sources named on its command line, writes one header, and
rewrites that header only when its text changes, so that the build reruns nothing after an
edit that leaves the tables as they were.
"""

import os


class BuildError(Exception):
    """A fault in the generator's input, reported as one line and exit status 1."""


def c_literal(data):
    """A C string literal holding exactly these bytes (octal escapes never run on)."""
    out = ['"']
    for b in data:
        if b in (0x22, 0x5C):
            out.append("\\" + chr(b))
        elif 0x20 <= b < 0x7F and b != 0x3F:  # '?' escaped so no trigraph-like run forms
            out.append(chr(b))
        else:
            out.append("\\%03o" % b)
    out.append('"')
    return "".join(out)


def read_sources(args):
    """The source paths: each argument, or the lines of the file named by an @argument."""
    paths = []
    for a in args:
        if a.startswith("@"):
            with open(a[1:], encoding="utf-8") as f:
                paths.extend(line.strip() for line in f if line.strip())
        else:
            paths.append(a)
    return paths


def write_if_changed(path, text):
    """Writes text to path unless it already holds it; True when written."""
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return False
    except FileNotFoundError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)  # a reader never sees half a file
    return True
