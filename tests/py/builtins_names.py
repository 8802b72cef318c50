# Every name the firmware's built-ins and core modules promise is there, reachable both as an
# attribute and (for builtins) as a bare name, and behaves as CPython's does. Names that exist
# only here are checked in builtins_differences.
import array
import builtins
import collections
import gc
import io
import math
import sys
import __future__
import __main__

BUILTIN_NAMES = """__build_class__ __import__ __name__ abs all any bin callable compile chr delattr dir divmod eval
exec format getattr setattr globals hasattr hash help hex id input isinstance issubclass iter len locals max min
next oct open ord pow print repr round sorted sum bool bytes bytearray complex dict enumerate filter float frozenset
int list map memoryview object property range reversed set slice str super tuple type zip classmethod staticmethod
Ellipsis NotImplemented""".split()

# Each exception with the class it derives from.
EXCEPTIONS = [
    (BaseException, object), (Exception, BaseException), (GeneratorExit, BaseException),
    (KeyboardInterrupt, BaseException), (SystemExit, BaseException), (ArithmeticError, Exception),
    (AssertionError, Exception), (AttributeError, Exception), (EOFError, Exception), (ImportError, Exception),
    (LookupError, Exception), (MemoryError, Exception), (NameError, Exception), (OSError, Exception),
    (RuntimeError, Exception), (StopAsyncIteration, Exception), (StopIteration, Exception), (SyntaxError, Exception),
    (TypeError, Exception), (ValueError, Exception), (Warning, Exception), (OverflowError, ArithmeticError),
    (ZeroDivisionError, ArithmeticError), (IndexError, LookupError), (KeyError, LookupError),
    (ConnectionError, OSError), (TimeoutError, OSError), (BrokenPipeError, ConnectionError),
    (NotImplementedError, RuntimeError), (IndentationError, SyntaxError), (UnicodeError, ValueError),
    (FutureWarning, Warning),
]

MODULES = [
    (builtins, BUILTIN_NAMES + [e.__name__ for e, _ in EXCEPTIONS]),
    (sys, "argv version version_info implementation platform byteorder maxsize exit stdin stdout stderr modules path"),
    (gc, "collect disable enable isenabled"),
    (io, "open StringIO BytesIO"),
    (math, """e pi sqrt pow exp log cos sin tan acos asin atan atan2 ceil copysign fabs floor fmod frexp ldexp modf
     isfinite isinf isnan trunc radians degrees"""),
    (array, "array"),
    (collections, "deque namedtuple OrderedDict"),
    (__future__, "absolute_import annotations division generator_stop generators nested_scopes print_function"
                 " unicode_literals with_statement"),
]
for module, names in MODULES:
    names = names.split() if isinstance(names, str) else names
    listed = dir(module)
    print(module.__name__, len(names),
          [n for n in names if n not in listed], [n for n in names if not hasattr(module, n)])
print([n for n in BUILTIN_NAMES if n != "__name__" and eval(n) is not getattr(builtins, n)])
print([e.__name__ for e, parent in EXCEPTIONS if not issubclass(e, parent) or not issubclass(e, BaseException)])
print([e.__name__ for e, _ in EXCEPTIONS if not isinstance(e(), e)])

# The methods and attributes each built-in type promises.
TYPES = [
    ("", """find rfind index rindex join split splitlines rsplit startswith endswith strip lstrip rstrip format replace
     count partition rpartition center lower upper isspace isalpha isdigit isupper islower encode"""),
    (b"", """find rfind index rindex join split splitlines rsplit startswith endswith strip lstrip rstrip replace count
     partition rpartition center lower upper isspace isalpha isdigit isupper islower hex fromhex decode"""),
    (bytearray(), """append extend hex fromhex decode find rfind index rindex join split splitlines rsplit startswith
     endswith strip lstrip rstrip replace count partition rpartition center lower upper isspace isalpha isdigit
     isupper islower"""),
    ([], "append clear copy count extend index insert pop remove reverse sort"),
    ((), "count index"),
    ({}, "clear copy fromkeys get items keys pop popitem setdefault update values"),
    (set(), """add clear copy difference difference_update discard intersection intersection_update isdisjoint
     issubset issuperset pop remove symmetric_difference symmetric_difference_update union update"""),
    (frozenset(), "copy difference intersection isdisjoint issubset issuperset symmetric_difference union"),
    (0, "bit_length from_bytes to_bytes"),
    (1j, "real imag"),
    (range(3), "start stop step"),
    (slice(1), "start stop step indices"),
    (array.array("b"), "append extend"),
    (memoryview(b""), "cast hex"),
    (collections.deque((), 1), "append appendleft extend pop popleft"),
    (collections.OrderedDict(), "move_to_end popitem"),
    (io.StringIO(), "read readline readlines write seek tell flush close getvalue __enter__ __exit__"),
    (io.BytesIO(), "read readinto readline readlines write seek tell flush close getvalue __enter__ __exit__"),
]
for value, names in TYPES:
    names = names.split()
    print(type(value).__name__, len(names), [n for n in names if not hasattr(value, n)])

# The values of the constants and the shape of sys.
print(sys.byteorder, type(sys.maxsize).__name__, sys.maxsize >= 2**31 - 1, type(sys.argv).__name__,
      type(sys.path).__name__, type(sys.modules).__name__, type(sys.version).__name__, len(sys.version_info) >= 3,
      type(sys.implementation.name).__name__, isinstance(sys.implementation.version, tuple))
print(__main__.__name__, __main__.MODULES is MODULES)
print(math.floor(2.5), math.ceil(-0.5), math.trunc(-2.5), math.copysign(3, -0.0), math.fabs(-2), math.fmod(7, -2),
      math.frexp(8.0), math.ldexp(0.5, 4), math.modf(2.5), math.modf(-2.5), math.isfinite(1),
      math.isinf(float("-inf")), math.isnan(float("nan")), math.sqrt(16), math.log(1), math.log(8, 2),
      math.pow(2, 3), math.exp(0), math.degrees(0), math.radians(0), math.sqrt(-0.0), math.trunc(7))
for name, arg in (("sqrt", -1), ("log", 0), ("log", -1), ("floor", float("inf")), ("floor", float("nan")),
                  ("floor", "1")):
    try:
        getattr(math, name)(arg)
    except Exception as e:
        print(name, type(e).__name__)
print(gc.isenabled(), gc.disable(), gc.isenabled(), gc.enable(), gc.isenabled(), gc.collect() is None or True)
