#!/usr/bin/env python3
"""CPython as the oracle of the lexer tests (run by tests/unit/test_lexer.cpp).

Reads cases from stdin, one a line: a mode word and the case's bytes in hex. Writes, for
each case, the answer lines and then a line "=".

Mode "tokens": the source is tokenized by CPython's tokenize module and printed in the
lexer tests' canonical form, one token a line: KIND LINE:COL, plus the token's text for
names, numbers and literals. The form is the firmware lexer's view of a token stream:
adjacent literals of one kind are one token with the decoded value, comments and
non-logical newlines vanish, number texts lose their underscores and keep e for E, and
columns count from 1.

Mode "eval": the case is two sources separated by a NUL byte: an expression as written and
the firmware lexer's rewriting of it. Both are evaluated in one namespace; the answer is
"same" or what differed.
"""

import ast
import io
import keyword
import sys
import tokenize
import warnings

OPS = {
    "(": "DEL_PAREN_OPEN", ")": "DEL_PAREN_CLOSE", "[": "DEL_BRACKET_OPEN",
    "]": "DEL_BRACKET_CLOSE", "{": "DEL_BRACE_OPEN", "}": "DEL_BRACE_CLOSE",
    ",": "DEL_COMMA", ":": "DEL_COLON", ".": "DEL_PERIOD", ";": "DEL_SEMICOLON",
    "=": "DEL_EQUAL", "->": "DEL_MINUS_MORE", ":=": "OP_ASSIGN", "~": "OP_TILDE",
    "<": "OP_LESS", ">": "OP_MORE", "==": "OP_DBL_EQUAL", "<=": "OP_LESS_EQUAL",
    ">=": "OP_MORE_EQUAL", "!=": "OP_NOT_EQUAL", "|": "OP_PIPE", "^": "OP_CARET",
    "&": "OP_AMPERSAND", "<<": "OP_DBL_LESS", ">>": "OP_DBL_MORE", "+": "OP_PLUS",
    "-": "OP_MINUS", "*": "OP_STAR", "@": "OP_AT", "//": "OP_DBL_SLASH", "/": "OP_SLASH",
    "%": "OP_PERCENT", "**": "OP_DBL_STAR", "|=": "DEL_PIPE_EQUAL", "^=": "DEL_CARET_EQUAL",
    "&=": "DEL_AMPERSAND_EQUAL", "<<=": "DEL_DBL_LESS_EQUAL", ">>=": "DEL_DBL_MORE_EQUAL",
    "+=": "DEL_PLUS_EQUAL", "-=": "DEL_MINUS_EQUAL", "*=": "DEL_STAR_EQUAL",
    "@=": "DEL_AT_EQUAL", "//=": "DEL_DBL_SLASH_EQUAL", "/=": "DEL_SLASH_EQUAL",
    "%=": "DEL_PERCENT_EQUAL", "**=": "DEL_DBL_STAR_EQUAL", "...": "ELLIPSIS",
}

NAMESPACE = {"x": "ab", "y": 42, "w": 6, "p": 2, "d": {"k": 1, "}": 2}, "a": 1, "b": 2,
             "v": 3.14159}


def esc(data):
    return "".join(chr(c) if 0x20 < c < 0x7f and c != 0x5c else "\\x%02x" % c for c in data)


def line(kind, pos, text=None):
    s = "%s %d:%d" % (kind, pos[0], pos[1] + 1)
    return s if text is None else s + " " + esc(text)


def number_token(text):
    text = text.replace("_", "")
    forced = text[:2].lower() in ("0b", "0o", "0x")
    if not forced:
        text = text.replace("E", "e")
    is_int = forced or not any(c in text for c in ".eEjJ")
    return ("INTEGER" if is_int else "FLOAT_OR_IMAG"), text.encode()


def tokens(src):
    out = []
    pending = None  # [kind, value, pos] of literals being joined

    def flush():
        nonlocal pending
        if pending is not None:
            out.append(line(pending[0], pending[2], pending[1]))
            pending = None

    for t in tokenize.tokenize(io.BytesIO(src).readline):
        if t.type in (tokenize.ENCODING, tokenize.NL, tokenize.COMMENT):
            continue
        if t.type == tokenize.STRING:
            value = ast.literal_eval(t.string)
            kind = "BYTES" if isinstance(value, bytes) else "STRING"
            data = value if isinstance(value, bytes) else value.encode()
            if pending is not None and pending[0] == kind:
                pending[1] += data
                continue
            flush()
            pending = [kind, data, t.start]
            continue
        flush()
        if t.type == tokenize.NAME:
            if t.string == "__debug__":
                out.append(line("KW_TRUE", t.start))
            elif keyword.iskeyword(t.string):
                out.append(line("KW_" + t.string.upper(), t.start))
            else:
                out.append(line("NAME", t.start, t.string.encode()))
        elif t.type == tokenize.NUMBER:
            kind, text = number_token(t.string)
            out.append(line(kind, t.start, text))
        elif t.type == tokenize.OP:
            out.append(line(OPS[t.string], t.start))
        elif t.type == tokenize.NEWLINE:
            out.append(line("NEWLINE", t.start))
        elif t.type == tokenize.INDENT:
            out.append(line("INDENT", t.end))
        elif t.type == tokenize.DEDENT:
            out.append(line("DEDENT", t.start))
        elif t.type == tokenize.ENDMARKER:
            out.append(line("END", t.start))
        else:
            out.append("UNEXPECTED " + tokenize.tok_name[t.type])
    return out


def evaluate(case):
    original, rewritten = case.split(b"\0")
    try:
        want = eval(original.decode(), dict(NAMESPACE))
    except Exception as e:  # the case itself is broken
        return ["original fails: %r" % e]
    try:
        got = eval(rewritten.decode(), dict(NAMESPACE))
    except Exception as e:
        return ["rewriting fails: %r in %r" % (e, rewritten.decode())]
    if got != want:
        return ["%r != %r from %r" % (got, want, rewritten.decode())]
    return ["same"]


def main():
    warnings.simplefilter("ignore")  # invalid escapes are deliberate in some cases
    for raw in sys.stdin:
        mode, _, hexdata = raw.strip().partition(" ")
        data = bytes.fromhex(hexdata)
        try:
            answer = tokens(data) if mode == "tokens" else evaluate(data)
        except Exception as e:
            answer = ["oracle fails: %r" % e]
        for a in answer:
            print(a)
        print("=")


if __name__ == "__main__":
    main()
