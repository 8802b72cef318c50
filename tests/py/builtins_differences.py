# Where the built-ins and core modules differ from CPython on purpose (see DEVIATIONS.md).
import io
import sys


def show(label, f):
    try:
        print(label, repr(f()))
    except Exception as e:
        print(label, "raises", type(e).__name__, e)


# Printing a container that holds itself runs into the printer's depth check.
loop = [1]
loop.append(loop)
show("list holding itself", lambda: repr(loop))
cycle = {}
cycle["me"] = cycle
show("dict holding itself", lambda: str(cycle))

# dir() tries every interned name, so __class__ and __dict__ resolve on a module; __dir__'s
# answer is returned as it is; inside a function locals() and dir() see the module's names.


class D:
    def __dir__(self):
        return ["z", "a"]


def inside():
    y = 1
    return "y" in dir(), "inside" in locals()


show("module dir", lambda: ["__class__" in dir(io), "__dict__" in dir(io)])
show("__dir__", lambda: dir(D()))
show("function scope", inside)

# Number parsing: "_" is skipped anywhere among the digits; ASCII digits only; int() takes no
# keyword and no __index__; bool and int have no real/imag or numerator.


class Index:
    def __index__(self):
        return 7


for text in ("1__0", "_1", "1_"):
    show("int(%r)" % text, lambda: int(text))
show("float('1_')", lambda: float("1_"))
show("Arabic-Indic digit", lambda: int("\u0663"))
show("base keyword", lambda: int("17", base=8))
show("__index__ only", lambda: int(Index()))
show("hex of __index__", lambda: hex(Index()))
show("bin of a float", lambda: bin(1.5))
show("bool method", lambda: True.bit_length())
show("int.real", lambda: (5).real)
show("3-arg pow", lambda: pow(3, 2, 5))

# Built-in functions' own rules.
show("sum of str", lambda: sum(["a", "b"], ""))
show("max default with several", lambda: max(1, 2, default=3))
show("ord of bytearray", lambda: ord(bytearray(b"a")))
show("chr of a surrogate", lambda: chr(0xD800))
show("%c of a surrogate", lambda: "%c" % 0xDFFF)
show("print sep", lambda: print(1, 2, sep=5))
raw = io.BytesIO()
show("print to bytes", lambda: print("x", 1, file=raw) or raw.getvalue())


class NoStream:
    pass


show("print to a non-stream", lambda: print("x", file=NoStream()))
show("enumerate start beyond a word", lambda: enumerate("a", 2**40))
show("zip strict", lambda: zip("a", "b", strict=True))
show("range equality", lambda: range(3) == range(3))
show("range hash", lambda: hash(range(3)))
show("property keywords", lambda: property(fget=len))
show("property fget", lambda: property(len).fget)
show("staticmethod call", lambda: staticmethod(len)("ab"))
show("staticmethod __func__", lambda: staticmethod(len).__func__)
show("vars", lambda: vars())
show("__builtins__", lambda: __builtins__)
show("builtin function", lambda: (type(len).__name__, repr(len), hasattr(len, "__name__")))


class C:
    pass


show("class repr", lambda: repr(C))
show("instance repr", lambda: repr(C())[:13])

# Modules: built-in modules are never entered in sys.modules; StringIO has readinto.
show("sys.modules", lambda: ["sys" in sys.modules, "__main__" in sys.modules])
show("StringIO.readinto", lambda: hasattr(io.StringIO(), "readinto"))

# Files: OSError carries the errno, with no subclass per number.
try:
    open("no_such_file.txt")
except OSError as e:
    print(type(e).__name__, e.errno, e)

# An object a memoryview has been made of refuses every change of size, so the view never
# points at freed storage; a change in place is allowed.
from array import array


def iadd(o):
    o += o[:1]


def imul(o, n):
    o *= n


def store(o, a, b, src):
    o[a:b] = src


resizes = [
    ("append", lambda o: o.append(1)), ("extend", lambda o: o.extend(o[:2])),
    ("extend by nothing", lambda o: o.extend(o[:0])), ("extend from a list", lambda o: o.extend([1, 2])),
    ("+=", iadd), ("*= 3", lambda o: imul(o, 3)), ("*= 0", lambda o: imul(o, 0)), ("*= 1", lambda o: imul(o, 1)),
    ("longer slice", lambda o: store(o, 0, 1, o[:3])), ("shorter slice", lambda o: store(o, 0, 2, o[:1])),
    ("emptied slice", lambda o: store(o, 0, 2, o[:0])), ("same-size slice", lambda o: store(o, 0, 1, o[1:2])),
]
for make in (lambda: bytearray(b"abcdef"), lambda: array("i", [1, 2, 3])):
    for label, op in resizes:
        o = make()
        view = memoryview(o)
        try:
            op(o)
            outcome = "done"
        except RuntimeError:
            outcome = "RuntimeError"
        print(type(o).__name__, label, outcome, list(view)[:3], len(view) == len(o))
