# Core built-in functions.

def err(f):
    try:
        f()
    except Exception as e:
        return type(e).__name__
    return "no error"

print(1, 2, sep="", end="")
print()
print("a", "b", "c", sep="-")
print(end="")
print(abs(-3), abs(2.5), all([1, 1]), all([1, 0]), all([]), any([0, 0]), any([0, 3]), any([]))
print(bin(5), bin(-5), hex(255), hex(-255), oct(8), oct(0))
print(callable(len), callable(1), callable(int), callable(lambda: 0))
print(chr(65), chr(0xE9), chr(0x1F600) == "\U0001F600", ord("A"), ord("\u00e9"), ord(b"z"))
print(err(lambda: chr(0x110000)), err(lambda: ord("ab")), err(lambda: ord("")))
print(divmod(7, 2), divmod(-7, 2), hash(5), hash("abc") == hash("ab" + "c"), hash((1, 2)) == hash((1, 2)))
print(err(lambda: hash([])), err(lambda: hash({})))
print(isinstance(1, int), isinstance(True, int), isinstance(1, (str, int)), isinstance("s", (int, (float, str))))
print(issubclass(bool, int), issubclass(int, object), issubclass(int, (str, bool)))
print(err(lambda: issubclass(1, int)), err(lambda: isinstance(1, 2)))
print(len("héllo"), len([1, 2]), len({1: 2}), err(lambda: len(5)))
print(max(1, 3, 2), max([4, 9, 2]), min("b", "a", "c"), max([], default=5), min([3, 1, 2], key=lambda v: -v))
print(max([(1, "a"), (1, "b")], key=lambda t: t[0]), err(lambda: max([])))
it = iter([1, 2])
print(next(it), next(it), next(it, "done"), err(lambda: next(it)))
print(pow(2, 10), pow(2, -2), round(2.5), round(3.5), round(-2.5), round(125, -1), round(135, -1), round(7, 2))
print(round(1.25, 1), round(2.675, 0), type(round(2.5)).__name__, type(round(2.5, 1)).__name__)
print(repr("a'b"), repr([1, "x"]), repr(None))
print(sorted([3, 1, 2]), sorted("bca", reverse=True), sorted([-3, 1, -2], key=abs))
print(err(lambda: sorted([1], abs)))
print(sum([1, 2, 3]), sum([[1], [2]], []), sum(range(101)), sum([0.5, 0.25]))

class A:
    x = 1
a = A()
setattr(a, "y", 2)
print(getattr(a, "x"), getattr(a, "y"), getattr(a, "z", 3), hasattr(a, "y"), hasattr(a, "z"))
delattr(a, "y")
print(hasattr(a, "y"), err(lambda: getattr(a, "z")), err(lambda: getattr(a, 5)))

class Raises:
    @property
    def bad(self):
        raise ValueError
print(err(lambda: hasattr(Raises(), "bad")), err(lambda: getattr(Raises(), "bad", 1)))

print(type(globals()).__name__, "__name__" in globals(), id(a) == id(a), type(id(a)).__name__)
print(list(enumerate("ab")), list(zip([1, 2], "xy")), list(map(abs, [-1, 2])), list(filter(None, [0, 1, 2])))
print(list(reversed([1, 2, 3])), list(range(3)), type(iter([])).__name__ == type(iter([])).__name__)
print(type(1).__name__, type("s") is str, type(type) is type, Ellipsis, NotImplemented)
print(issubclass(KeyError, LookupError), issubclass(ZeroDivisionError, ArithmeticError))

import builtins
print(builtins.len("abc"))
