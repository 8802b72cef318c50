# The built-ins over objects against CPython: repr and str of every built-in type, dir of
# modules, classes, instances and built-in values, isinstance and issubclass with tuples,
# callable, the attribute functions, globals, id, and super, property, staticmethod and
# classmethod.
import collections
import math


def show(label, f):
    try:
        print(label, repr(f()))
    except Exception as e:
        print(label, type(e).__name__)


class R:
    def __repr__(self):
        return "R!"


class S:
    def __str__(self):
        return "S!"


# repr and str of the built-in types (floats that single precision holds exactly).
values = [None, True, False, 0, -5, 2**40, -2**100, 1.0, -0.0, 0.5, 1e20, 2.0**-10, 3.75, float("inf"), -float("inf"),
          float("nan"), 1j, 1 + 2j, -1.5 - 0.5j, complex(0, -1), "", "a'b", 'a"b', "a'\"b", "\n\t\x00\x7f\x80\xff\u1234",
          "\\", b"", b"a'b", b'\x00\xff"\'', bytearray(b"xy"), [], [1, [2, (3,)]], (), (1,), (1, 2), {}, {1: "a"},
          set(), {1}, frozenset(), frozenset([1]), range(0), range(1, 5), range(1, 10, 2), slice(1), slice(1, 2, 3),
          slice(None), Ellipsis, NotImplemented, int, str, type, object, R(), ValueError, ValueError(), KeyError,
          collections.namedtuple("P", "x y")(1, "b"), [R()]]
for v in values:
    print(repr(v), "|", str(v))
print(str(S()), str([R()]), "%s %r" % (S(), R()), "{} {!r}".format(S(), R()))

# dir: the names a class and an instance offer (the public ones), and what __dir__ answers.


class A:
    cls_attr = 1

    def meth(self):
        pass

    @property
    def prop(self):
        return 1

    @staticmethod
    def sm():
        pass

    @classmethod
    def cm(cls):
        pass


class B(A):
    b_attr = 2


class D:
    def __dir__(self):
        return ["z", "a"]


b = B()
b.inst = 3


def public(names):
    return sorted(n for n in names if not n.startswith("_"))


for obj in (b, B, A):
    print(public(dir(obj)))
print(sorted(dir(D())), "__name__" in dir(math), "__class__" in dir(b))
print(sorted(n for n in dir() if not n.startswith("__")))
show("dir of two", lambda: dir(1, 2))

# isinstance and issubclass with classes and (nested) tuples of them.


class C:
    pass


checks = [
    lambda: isinstance(b, A), lambda: isinstance(b, (C, A)), lambda: isinstance(b, (C, (int, A))),
    lambda: isinstance(1, ()), lambda: isinstance(True, (bool, int)), lambda: isinstance(A, type),
    lambda: isinstance(int, type), lambda: isinstance(type, object), lambda: isinstance(None, type(None)),
    lambda: isinstance(KeyError(), (ValueError, LookupError)), lambda: isinstance(1.5, (int, float)),
    lambda: isinstance(b, [A]), lambda: isinstance(1, 2), lambda: issubclass(B, (C, A)), lambda: issubclass(B, ()),
    lambda: issubclass(B, B), lambda: issubclass(A, B), lambda: issubclass(bool, (str, (int,))),
    lambda: issubclass(type, object), lambda: issubclass(object, type), lambda: issubclass(KeyError, LookupError),
    lambda: issubclass(b, A), lambda: issubclass(B, 1), lambda: issubclass(ZeroDivisionError, ArithmeticError),
]
for c in checks:
    show("check", c)

# callable, and the attribute functions with their defaults.
print([callable(x) for x in (A, b, print, None, [].append, type, A.meth, b.meth, lambda: 0, 5, "s")])
attr_cases = [
    lambda: getattr(b, "cls_attr"), lambda: getattr(b, "inst"), lambda: getattr(b, "missing", None),
    lambda: getattr(b, "missing"), lambda: getattr(A, "meth")(b), lambda: getattr(b, "meth")(), lambda: getattr(b, 1, 2),
    lambda: getattr(b, "x", 1, 2), lambda: getattr(5, "nothing", "d"), lambda: hasattr(A, "meth"),
    lambda: hasattr(b, "missing"), lambda: hasattr(b, 5), lambda: setattr(b, "new", 1), lambda: b.new,
    lambda: setattr(5, "n", 1), lambda: delattr(b, "new"), lambda: hasattr(b, "new"), lambda: delattr(b, "zz"),
    lambda: delattr(b, 5), lambda: setattr(A, "q", 3) or B.q, lambda: getattr(b, "prop"),
]
for c in attr_cases:
    show("attr", c)


class Raises:
    @property
    def bad(self):
        raise ValueError


show("hasattr lets other errors through", lambda: hasattr(Raises(), "bad"))
show("getattr default lets other errors through", lambda: getattr(Raises(), "bad", 1))

# globals at module level, locals there too, id.
print(globals() is globals(), locals() is globals(), "show" in globals(), globals()["__name__"])
print(type(id(b)).__name__, id(b) == id(b), id(A) != id(B), id(1) == id(1))

# super, property, staticmethod and classmethod.


class Base:
    def __init__(self):
        self.log = ["Base"]

    def who(self):
        return "Base.who"

    @classmethod
    def make(cls):
        return cls.__name__

    @staticmethod
    def st(a, b=2):
        return a + b


class Kid(Base):
    def __init__(self):
        super().__init__()
        self.log.append("Kid")

    def who(self):
        return "Kid+" + super().who()

    @classmethod
    def make(cls):
        return "kid:" + super().make()


class GK(Kid):
    def who(self):
        return "GK+" + super(GK, self).who()


class P:
    def __init__(self):
        self._v = 0

    @property
    def v(self):
        return self._v

    @v.setter
    def v(self, x):
        self._v = x * 2

    @v.deleter
    def v(self):
        self._v = "deleted"

    ro = property(lambda self: "read-only")


g = GK()
p = P()
cases = [
    lambda: g.log, lambda: g.who(), lambda: Kid.make(), lambda: GK.make(), lambda: Base.st(1), lambda: g.st(1, 5),
    lambda: Kid.st(a=3), lambda: Base().make(), lambda: super(Kid, g).who(), lambda: super(GK, GK).make(),
    lambda: super(Base, g).who(), lambda: super(int, g), lambda: p.v, lambda: setattr(p, "v", 4) or p.v,
    lambda: delattr(p, "v") or p.v, lambda: p.ro, lambda: setattr(p, "ro", 1), lambda: delattr(p, "ro"),
    lambda: type(P.v).__name__, lambda: isinstance(P.__dict__["v"], property),
    lambda: type(Base.__dict__["st"]).__name__, lambda: type(Base.__dict__["make"]).__name__,
]
for c in cases:
    show("class", c)

# eval takes an expression's leading blanks; exec and compile do not.
show("eval blanks", lambda: eval(" \t1 + 1 "))
show("eval bytes blanks", lambda: eval(b"  2"))
show("exec blanks", lambda: exec(" x = 1"))
show("compile blanks", lambda: compile(" 1", "f", "eval"))

# A name stored into builtins is read back as its attribute and found as a bare name.
import builtins

builtins.added_name = 7
print(added_name, getattr(builtins, "added_name"), hasattr(builtins, "added_name"), "added_name" in dir(builtins))
del builtins.added_name
show("deleted", lambda: added_name)
original_len = builtins.len
builtins.len = lambda x: 42
print(len([1]), builtins.len([1]))
builtins.len = original_len
print(len([1]), builtins.len is original_len)
