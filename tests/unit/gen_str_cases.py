#!/usr/bin/python3
"""Writes str_cases.inc: string and bytes operations with CPython's results as expectations.

Each case is (receiver, operation, arguments[, ours]) written as Python literals. The
operation is a method name or one of the operators below. CPython computes the expected
repr; where it raises, `ours` gives this system's message ("Type: text") and the script
checks that CPython raised the same kind of exception. A case whose `ours` starts with "="
is a deliberate difference from CPython: the text after "=" is the expected repr; one that
starts with "!" raises here ("!Type: text") where CPython does not.

Run it after editing CASES: python3 tests/unit/gen_str_cases.py > tests/unit/str_cases.inc
"""

OPS = {
    "%": lambda r, a: r % a[0],
    "*": lambda r, a: r * a[0],
    "+": lambda r, a: r + a[0],
    "in": lambda r, a: a[0] in r,
    "[]": lambda r, a: r[a[0]],
    "[:]": lambda r, a: r[a[0]:a[1]:a[2]],
    "<": lambda r, a: r < a[0],
    "==": lambda r, a: r == a[0],
    "len": lambda r, a: len(r),
    "repr": lambda r, a: repr(r),
    "str": lambda r, a: str(r),
    "format()": lambda r, a: format(r, *a),
}

CASES = [
    # split and friends
    ("'a,b,,c'", "split", "(',',)"),
    ("'  a  b c  '", "split", "()"),
    ("'  a  b c  '", "split", "(None, 1)"),
    ("''", "split", "()"),
    ("''", "split", "(',',)"),
    ("'a,b,c'", "split", "(',', 1)"),
    ("'abc'", "split", "('',)", "ValueError: empty separator"),
    ("'a,b,c'", "rsplit", "(',', 1)"),
    ("'a,b,c'", "rsplit", "(',',)"),
    ("'a b c'", "rsplit", "(None, 1)", "!NotImplementedError: rsplit(None,n)"),
    ("'a\\nb\\r\\nc\\rd\\n'", "splitlines", "()"),
    ("'a\\nb\\r\\n'", "splitlines", "(True,)"),
    ("''", "splitlines", "()"),
    ("b'x y'", "split", "()"),
    ("b'x,y'", "split", "(b',',)"),
    ("b'x,y'", "split", "(',',)", "TypeError: can't convert 'str' object to bytes implicitly"),
    ("'a,b'", "split", "(b',',)", "TypeError: can't convert 'bytes' object to str implicitly"),
    ("'a=b=c'", "partition", "('=',)"),
    ("'a=b=c'", "rpartition", "('=',)"),
    ("'abc'", "partition", "('=',)"),
    ("'abc'", "rpartition", "('=',)"),
    ("'abc'", "partition", "('',)", "ValueError: empty separator"),
    ("'-'", "join", "(['a', 'b', 'c'],)"),
    ("''", "join", "(('x',),)"),
    ("', '", "join", "([],)"),
    ("b'-'", "join", "([b'a', b'b'],)"),
    ("'-'", "join", "(['a', 1],)",
     "TypeError: join expects a list of str/bytes objects consistent with self object"),
    ("'-'", "join", "([b'a'],)",
     "TypeError: join expects a list of str/bytes objects consistent with self object"),
    # searching, in code points
    ("'aébéc'", "find", "('b',)"),
    ("'aébéc'", "rfind", "('é',)"),
    ("'aébéc'", "find", "('é', 2)"),
    ("'aébéc'", "find", "('é', -2)"),
    ("'aébéc'", "find", "('b', None, 2)"),
    ("'abc'", "find", "('z',)"),
    ("'abc'", "index", "('z',)", "ValueError: substring not found"),
    ("'abcabc'", "rindex", "('b',)"),
    ("'abcabc'", "count", "('bc',)"),
    ("'aaaa'", "count", "('aa',)"),
    ("'aéb'", "count", "('',)"),
    ("'abc'", "count", "('', 1)"),
    ("'abc'", "count", "('', 4)"),
    ("'aéc'", "find", "('', 3)"),
    ("'aéc'", "find", "('', 4)"),
    ("'aéc'", "rfind", "('', 4)"),
    ("'abc'", "startswith", "('', 4)"),
    ("b'a\\xe9b'", "find", "(b'b',)"),
    ("'hello'", "startswith", "('he',)"),
    ("'hello'", "startswith", "('el', 1)"),
    ("'hello'", "endswith", "(('x', 'lo'),)"),
    ("'hello'", "endswith", "('hel', 0, 3)"),
    ("'hello'", "startswith", "('hello!',)"),
    # strip, replace, padding
    ("'  \\t x y \\n'", "strip", "()"),
    ("'xxhixx'", "lstrip", "('x',)"),
    ("'xxhixx'", "rstrip", "('x',)"),
    ("'éaé'", "strip", "('é',)"),
    ("'üxü'", "strip", "('é',)"),
    ("b'\\x00ab\\x00'", "strip", "(b'\\x00',)"),
    ("'aaa'", "replace", "('a', 'bb')"),
    ("'aaa'", "replace", "('a', 'b', 2)"),
    ("'aaa'", "replace", "('a', 'b', 0)"),
    ("'abc'", "replace", "('', '-')"),
    ("'é'", "replace", "('', '-')"),
    ("'aéb'", "replace", "('', '-', 2)"),
    ("'abcbc'", "replace", "('bc', '')"),
    ("b'abab'", "replace", "(b'ab', b'x')"),
    ("'ab'", "center", "(6,)"),
    ("'ab'", "center", "(5,)", "=' ab  '"),  # the odd space goes right
    ("'abc'", "center", "(2,)"),
    ("'é'", "center", "(3, '*')"),
    ("'ab'", "ljust", "(4, '.')"),
    ("'ab'", "rjust", "(4,)"),
    ("'-42'", "zfill", "(6,)"),
    ("'42'", "zfill", "(1,)"),
    # case and classes (ASCII)
    ("'Hello World é'", "lower", "()"),
    ("'Hello World é'", "upper", "()", "='HELLO WORLD é'"),  # letters are ASCII only
    ("'Hello World'", "swapcase", "()"),
    ("'hELLO wORLD'", "capitalize", "()"),
    ("'hello world-wide'", "title", "()"),
    ("''", "isspace", "()"),
    ("' \\t\\n'", "isspace", "()"),
    ("'abc'", "isalpha", "()"),
    ("'ab1'", "isalpha", "()"),
    ("'123'", "isdigit", "()"),
    ("'ab1'", "isalnum", "()"),
    ("'ABC1'", "isupper", "()"),
    ("'AbC'", "isupper", "()"),
    ("'123'", "islower", "()"),
    ("'abc 1'", "islower", "()"),
    # conversions
    ("'é'", "encode", "()"),
    ("b'\\xc3\\xa9'", "decode", "()"),
    ("b'\\xff'", "decode", "()", "UnicodeError: "),
    ("b'ab'", "hex", "()"),
    ("b'ab'", "hex", "(':',)"),
    ("b''", "hex", "()"),
    # operators
    ("'ab'", "+", "('cd',)"),
    ("'ab'", "+", "(1,)", "TypeError: unsupported types for __add__: 'str', 'int'"),
    ("'ab'", "*", "(3,)"),
    ("'ab'", "*", "(-1,)"),
    ("b'ab'", "*", "(2,)"),
    ("'abc'", "in", "('bc',)"),
    ("'abc'", "in", "('',)"),
    ("'abc'", "in", "(1,)", "TypeError: can't convert 'int' object to str implicitly"),
    ("b'abc'", "in", "(98,)"),
    ("b'abc'", "in", "(b'bc',)"),
    ("'abc'", "<", "('abd',)"),
    ("'ab'", "<", "('abc',)"),
    ("'b'", "<", "('abc',)"),
    ("b'a'", "==", "('a',)"),
    ("'aé'", "==", "('aé',)"),
    # indexing and slicing by code point
    ("'aébcd'", "len", "()"),
    ("'aébcd'", "[]", "(1,)"),
    ("'aébcd'", "[]", "(-4,)"),
    ("'aébcd'", "[]", "(-1,)"),
    ("'aébcd'", "[]", "(5,)", "IndexError: string index out of range"),
    ("'aébcd'", "[]", "(-6,)", "IndexError: string index out of range"),
    ("'abc'", "[]", "('x',)", "TypeError: string indices must be integers, not str"),
    ("'aébcd'", "[:]", "(1, 3, None)"),
    ("'aébcd'", "[:]", "(-3, None, None)"),
    ("'aébcd'", "[:]", "(3, 1, None)"),
    ("'aébcd'", "[:]", "(-100, 100, None)"),
    ("'aébcd'", "[:]", "(None, None, 2)",
     "!NotImplementedError: only slices with step=1 (aka None) are supported"),
    ("b'abc'", "[]", "(1,)"),
    ("b'abc'", "[:]", "(1, None, None)"),
    ("b'a\\xe9'", "len", "()"),
    # repr and str
    ("\"'\"", "repr", "()"),
    ("'\"'", "repr", "()"),
    ("'\"\\''", "repr", "()"),
    ("'a\\\\b\\n\\r\\t\\x01\\x7f'", "repr", "()"),
    ("'\\u2028\\u00e9\\u00ad\\u200b\\uffff'", "repr", "()"),
    ("'\\U0001ffff\\U0001f600'", "repr", "()"),
    ("b'\\xe9\\x7f\\'\"'", "repr", "()"),
    ("b'\\xe9'", "str", "()"),
    # % formatting
    ("'%5.2f'", "%", "(3.14159,)"),
    ("'%-4d|'", "%", "(7,)"),
    ("'%x %X %#x %#o'", "%", "((255, 255, 255, 8),)"),
    ("'%05d'", "%", "(-42,)"),
    ("'%+d % d'", "%", "((5, 5),)"),
    ("'%d'", "%", "(3.9,)"),
    ("'%.3d'", "%", "(5,)"),
    ("'%*d|%-*d'", "%", "((4, 1, 3, 2),)"),
    ("'%s|%r|%.2s|%5s'", "%", "(('a', 'b', 'xyz', 'é'),)"),
    ("'%c%c'", "%", "((65, 'é'),)"),
    ("'%(a)s-%(b)d'", "%", "({'a': 'x', 'b': 2},)"),
    ("'100%%'", "%", "((),)"),
    ("'%s'", "%", "((1, 2),)", "TypeError: format string didn't convert all arguments"),
    ("'%s %s'", "%", "(('a',),)", "TypeError: format string needs more arguments"),
    ("'%'", "%", "((),)", "ValueError: incomplete format"),
    ("'%(a'", "%", "({'a': 1},)", "ValueError: incomplete format key"),
    ("'%(a)s'", "%", "(1,)", "TypeError: format needs a dict"),
    ("'%y'", "%", "(1,)", "ValueError: unsupported format character 'y' (0x79) at index 1"),
    ("'%c'", "%", "('ab',)", "TypeError: %c needs int or char"),
    ("b'%s-%d'", "%", "((b'ab', 3),)"),
    # str.format and format()
    ("'{}-{}'", "format", "('a', 1)"),
    ("'{1}{0}{1}'", "format", "('a', 'b')"),
    ("'{{}}{}'", "format", "(1,)"),
    ("'{:>5}|{:<5}|{:^6}|'", "format", "('ab', 'cd', 'ef')"),
    ("'{:05}'", "format", "(-42,)"),
    ("'{:*^7}'", "format", "('ab',)"),
    ("'{:,}'", "format", "(1234567,)"),
    ("'{:08,}'", "format", "(1234,)"),
    ("'{:_b}'", "format", "(255,)"),
    ("'{:#x} {:X} {:o} {:b}'", "format", "(255, 255, 8, 5)"),
    ("'{:+d} {: d} {:c}'", "format", "(5, 5, 97)"),
    ("'{!r:^7}|{!s}'", "format", "('a', 'b')"),
    ("'{:.3f} {:.2e} {:.1%} {:g}'", "format", "(2.5, 1234.56, 0.25, 0.0001)"),
    ("'{} {:5} {:.3}'", "format", "(1.5, 1.0, 2.25)"),
    ("'{:{}}|'", "format", "('a', 3)"),
    ("'{:.2}'", "format", "('abc',)"),
    ("'{:5}|{:<5}|'", "format", "(True, 7)"),
    ("'{}'", "format", "(True,)"),
    ("'{}{0}'", "format", "('a',)",
     "ValueError: can't switch from automatic field numbering to manual field numbering"),
    ("'{0}{}'", "format", "('a',)",
     "ValueError: can't switch from manual field numbering to automatic field numbering"),
    ("'{1}'", "format", "('a',)", "IndexError: tuple index out of range"),
    ("'{'", "format", "()", "ValueError: unmatched '{' in format"),
    ("'a}'", "format", "()", "ValueError: unmatched '}' in format"),
    ("'{0.x}'", "format", "(1,)", "!NotImplementedError: attributes not supported"),
    ("'{!x}'", "format", "(1,)", "ValueError: bad conversion specifier"),
    ("'{!rx}'", "format", "(1,)", "ValueError: expected ':' after format specifier"),
    ("'{:s}'", "format", "(1,)", "ValueError: unknown format code 's' for object of type 'int'"),
    ("'{:d}'", "format", "('a',)", "ValueError: unknown format code 'd' for object of type 'str'"),
    ("'{:+}'", "format", "('a',)", "ValueError: sign not allowed in string format specifier"),
    ("'{:+c}'", "format", "(65,)", "ValueError: sign not allowed with integer format specifier 'c'"),
    ("'{:=5}'", "format", "('a',)", "ValueError: '=' alignment not allowed in string format specifier"),
    ("'{:5q}'", "format", "(1,)", "ValueError: invalid format specifier"),
    ("-42", "format()", "('05',)"),
    ("255", "format()", "('#06x',)"),
    ("'ab'", "format()", "('>4',)"),
]


def c_string(s):
    out = []
    for b in s.encode():
        if b in (0x22, 0x5C):
            out.append("\\" + chr(b))
        elif 0x20 <= b < 0x7F:
            out.append(chr(b))
        else:
            out.append("\\x%02x\"\"" % b)
    return '"' + "".join(out) + '"'


def expected(case):
    recv, op, args = case[:3]
    ours = case[3] if len(case) > 3 else None
    if ours is not None and ours[0] in "=!":
        return ours[1:] if ours[0] == "=" else ours
    try:
        result = OPS[op](eval(recv), eval(args)) if op in OPS else getattr(eval(recv), op)(*eval(args))
    except Exception as e:
        assert ours is not None, "CPython raised %r for %r: give this system's message" % (e, case)
        kind = ours.split(":")[0]
        assert kind in [c.__name__ for c in type(e).__mro__], "%r: CPython raised %r" % (case, e)
        return "!" + ours
    assert ours is None, "CPython did not raise for %r" % (case,)
    return repr(result)


def main():
    print("// Generated by gen_str_cases.py from CPython's results: do not edit.")
    for case in CASES:
        print("{%s, %s, %s, %s}," % (c_string(case[0]), c_string(case[1]), c_string(case[2]), c_string(expected(case))))


main()
