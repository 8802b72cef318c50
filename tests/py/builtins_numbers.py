# The numeric built-ins against CPython: round, divmod, pow, abs, sum, int() and float()
# parsing, bin/hex/oct, format, and hashes that must agree across types. Floats are halves and
# quarters, which single precision holds exactly.


def show(label, f):
    try:
        r = f()
        print(label, type(r).__name__, repr(r))
    except Exception as e:
        print(label, type(e).__name__)


class Int:
    def __int__(self):
        return 42


class Float:
    def __float__(self):
        return 2.5


BIG = 2**70
CASES = [
    # round: ties to even, negative and huge ndigits, ints unchanged, bools as ints
    ("round", [(2.5,), (3.5,), (-2.5,), (0.5,), (-0.5,), (1.5, None), (2.5, 0), (-3.5, 0), (0.25, 1), (0.75, 1),
              (1.25, 1), (15.0, -1), (25.0, -1), (1234.5, -2), (1.5, 400), (1.5, -400), (-1.5, -400), (1.5, 2**40),
              (1.5, -2**40), (7,), (7, None), (7, 3), (-7, -1), (15, -1), (25, -1), (-25, -1), (-35, -1), (5, -1),
              (50, -2), (150, -2), (250, -2), (5, -100), (5, 2**40), (BIG + 5, -1), (BIG + 15, -1), (-BIG - 5, -1),
              (5, -10**6), (True,), (True, -1), (False, 2), (float("inf"),), (float("nan"),), (float("inf"), 2),
              ("1",), (1, "2"), (1.5, 1.0), (2**31 + 0.0,)]),
    ("divmod", [(7, 2), (-7, 2), (7, -2), (-7, -2), (0, 5), (7, 0), (BIG, 3), (-BIG, 7), (BIG, -2**35), (7.5, 2),
               (-7.5, 2), (7, 0.0), (True, 2), ("a", 1), (-0.0, 1.0), (1, -0.5), (-2**30, -1), (-2**31, -1)]),
    ("pow", [(2, 10), (2, -1), (-2, -2), (0, 0), (0, -1), (0.0, -1), (2, 100), (-2, 63), (2.0, 3), (True, 2),
            (2, True), (1, -2**40), (1, 2**100), (0, 2**100), (-1, 2**100 + 1), (4, 0.5), ("2", 2)]),
    ("abs", [(-3,), (-2**31,), (-BIG,), (True,), (-0.0,), (-2.5,), (-(2**30),), ("x",), (3 - 4j,)]),
    ("sum", [([1, 2], 10), ([0.5, 0.25],), ([[1], [2]], []), ([(1,), (2,)], ()), ([True, True],), (iter([]),),
            (range(101),), ([1, "a"],), (5,)]),
    ("bin", [(0,), (-1,), (5,), (2**40,), (-2**40,), (True,)]),
    ("hex", [(0,), (-1,), (255,), (BIG,), (-BIG,), (True,), (-2**30,), (2**31,), (1.5,)]),
    ("oct", [(0,), (-8,), (8,), (BIG,), (-BIG,), (False,), ("x",)]),
    ("int", [("0",), ("-0",), ("+5",), (" 12 ",), ("\t7\n",), ("1_000",), ("0x1f",), ("00",), ("0_0",), ("",), (" ",),
            ("-",), ("+-1",), ("1.0",), ("1e3",), ("12a",), ("123456789012345678901234567890",), ("-2147483648",),
            (b"42",), (bytearray(b" 3 "),), (2.75,), (-2.75,), (2.0**40,), (True,), (None,), ([],), (float("inf"),),
            (float("nan"),), (Int(),), ("1f", 16), ("0x1f", 16), ("0X1F", 0), ("z", 36), ("Z", 36), ("10", 2),
            ("2", 2), ("0b11", 0), ("0o7", 8), ("017", 0), ("0", 0), ("00", 0), ("1_0", 0), ("10", 1), ("10", 37),
            ("  -ff  ", 16), ("0x_1", 16), (5, 10), (b"11", 2)]),
    ("float", [("1.5",), (" -2.25 ",), ("+.5",), ("5.",), (".",), ("1e2",), ("1E-2",), ("1_0.5",), ("inf",),
              ("-inf",), ("+INF",), ("infinity",), ("-Infinity",), ("infinit",), ("1e",), ("e5",), ("",), ("0x10",),
              ("1.5j",), ("1.5.5",), ("1e500",), ("-1e500",), (b"2.5",), (7,), (True,), (None,), ([],), (Float(),),
              ("nan",)]),
    ("format", [(5,), (5, ""), (5, "04d"), (255, "x"), (255, "#X"), (-5, "+b"), (1234567, ","), (1234567, "_"),
               (0.5, ".3f"), (0.5, "e"), (0.25, "%"), ("ab", "^6"), ("ab", "*>5"), ("ab", ".1"), (None,), (True,),
               (True, "d"), (5, "s"), ("a", "d"), (BIG, "x"), (-BIG, ","), (65, "c"), (1.5, ""), (3, "#o"),
               (3, "=+5"), (0.5, "g"), (12, "n"), (0.125, "08.2f"), (5, "zz")]),
]
FUNCS = {"round": round, "divmod": divmod, "pow": pow, "abs": abs, "sum": sum, "bin": bin, "hex": hex, "oct": oct,
         "int": int, "float": float, "format": format}
# Labels number the cases: a float in a label would print with its single-precision repr.
for name, cases in CASES:
    for i, args in enumerate(cases):
        show("%s #%d" % (name, i), lambda: FUNCS[name](*args))

# Values that compare equal hash equal, whatever their types.
pairs = [(1, 1.0), (True, 1), (-1, -1.0), (0.0, -0.0), (2**40, 2.0**40), ("ab", "a" + "b"), (b"ab", b"a" + b"b"),
         ((1, "a"), (1, "a")), (frozenset([1, 2]), frozenset([2, 1])), (None, None), (2**70, 2**70)]
print([hash(a) == hash(b) for a, b in pairs])
for unhashable in ([1], {}, set(), bytearray(), ([],)):
    show("hash of " + type(unhashable).__name__, lambda: hash(unhashable))
