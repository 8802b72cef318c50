# The built-ins over iterables against CPython: sorted, min and max (key, default, empty
# input), iter with a sentinel, next with a default, enumerate's start, zip of uneven lengths,
# any and all stopping early, chr and ord at their bounds.


def show(label, f):
    try:
        print(label, repr(f()))
    except Exception as e:
        print(label, type(e).__name__)


class kw:
    """A case with keyword arguments."""

    def __init__(self, *args, **kwargs):
        self.args, self.kwargs = args, kwargs


def call(fun, case):
    return fun(*case.args, **case.kwargs) if isinstance(case, kw) else fun(*case)


neg = lambda x: -x
CASES = [
    (sorted, [([3, 1, 2],), ("cab",), ({3: 1, 1: 2},), (set([5, 4]),), ([],), (5,), ([1, "a"],), ([2, 1], 1),
              kw([3, 1, 2], key=neg), kw([3, 1, 2], reverse=True), kw([3, 1, 2], reverse=0),
              kw(["bb", "a", "ccc"], key=len), kw([1, 2], key=None), kw([2, 1], key=None, reverse=False),
              kw([1], bogus=1), kw([], key=len)]),
    (max, [(1, 3, 2), ([4, 9, 2],), ("abc",), ([1, 1.5, True],), ([[2], [1, 2]],), (x for x in [4, 2, 9]),
           ([(1, "b"), (1, "a")],), ([],), ((),), (1,), ([1], [2]), ([1, "a"],), (3, 1, 3.0), (),
           kw([], default=5), kw([], default=None), kw(iter([]), default="d"), kw([3, 1], key=neg),
           kw([3, 1], key=None), kw(1, 2, key=neg), kw([(1, "b"), (2, "a")], key=lambda p: p[1]), kw([1], bogus=1),
           kw([7], default=0, key=neg), kw(1, 2, default=3)]),
    (min, [(1, 3, 2), ([4, 9, 2],), ("abc",), ([[2], [1, 2]],), (iter([]),), (3.0, 1, 1.0), ([0, -0.0],),
           kw([], default=5), kw(3, 1, default=0)]),
    (next, [(iter([]), None), (iter([1]), None), (iter("ab"),), (iter([]),), ([1],)]),
    (lambda *a, **k: list(enumerate(*a, **k)),
     [([],), ("ab",), kw([], start=5), kw("ab", start=10), ("ab", -3), kw("ab", start=True), ([1, 2], 2**30 - 1),
      (5,), ("a", "x")]),
    (lambda *a: list(zip(*a)), [(), ("abc", [1]), ([], [1]), ("a",), (range(3), range(10, 13), "xyz"), (5,)]),
    # chr by its UTF-8 bytes: which characters repr escapes is a Unicode table this system lacks
    (lambda c: chr(c).encode(), [(0,), (65,), (127,), (128,), (0xE9,), (0x7FF,), (0x800,), (0xFFFF,), (0x10000,), (0x10FFFF,), (-1,),
           (0x110000,), (2**40,), (True,), (1.5,), ("a",)]),
    (ord, [("A",), ("\u00e9",), ("\u20ac",), ("\U0010FFFF",), ("\x00",), (b"z",), ("",), ("ab",), (b"",), (b"ab",),
           (5,)]),
    (any, [([],), ([0, 0],), ([0, 3],), ("",), (5,), ((x > 2 for x in [1, 5]),)]),
    (all, [([],), ([1, 1],), ([1, 0],), (iter([1, [], 3]),), ("",)]),
]
for n, (fun, cases) in enumerate(CASES):
    for i, case in enumerate(cases):
        show("%d.%d" % (n, i), lambda: call(fun, case))

# sorted and min/max keep the first of equal items when the keys are distinct otherwise.
print(max([(1, "first"), (0, "x"), (1, "second")], key=lambda p: p[0]), min(["b", "a", "a2"], key=len))

# iter(callable, sentinel) calls until the sentinel, then stays exhausted.
items = [1, 2, 3, 0, 4]
it = iter(lambda: items.pop(0), 0)
print(list(it), list(it), items)
it = iter(iter([1, 2, 3, 4]).__next__, 3)
print(next(it), next(it), next(it, "end"), next(it, "still"))
show("iter not callable", lambda: iter(5, 1))
show("iter of an int", lambda: iter(5))

# any and all stop at the first deciding item.
seen = []


def gen():
    for x in [0, 1, 2, 0]:
        seen.append(x)
        yield x


print(any(gen()), seen)
seen.clear()
print(all(gen()), seen)

# zip stops at the shortest and takes no more than it needs from the longer iterables.
src = iter([1, 2, 3])
print(list(zip("ab", src)), list(src))

# next carries a generator's return value in StopIteration.


def g():
    yield 1
    return "done"


it = g()
next(it)
try:
    next(it)
except StopIteration as e:
    print("StopIteration", e.value)
