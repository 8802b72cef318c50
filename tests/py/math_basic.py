# The math module against CPython: results rounded so single precision agrees with doubles.
import math

def r(x):
    return round(x, 4)

print(r(math.pi), r(math.e))
for name, args in [("sqrt", (2.0,)), ("sqrt", (-0.0,)), ("pow", (2.0, 0.5)), ("exp", (1.5,)), ("log", (10.0,)),
                   ("log", (8.0, 2.0)), ("cos", (1.0,)), ("sin", (1.0,)), ("tan", (0.5,)), ("acos", (0.5,)),
                   ("asin", (0.5,)), ("atan", (2.0,)), ("atan2", (1.0, -1.0)), ("copysign", (3.0, -0.0)),
                   ("fabs", (-2.5,)), ("fmod", (7.0, -2.0)), ("radians", (180.0,)), ("degrees", (1.0,)),
                   ("ldexp", (1.0, 3)), ("sqrt", (4,))]:
    print(name, args, r(getattr(math, name)(*args)))
for name in ("ceil", "floor", "trunc"):
    f = getattr(math, name)
    print(name, [f(x) for x in (2.5, -2.5, 3, -0.5)])
print(math.frexp(8.0), math.frexp(0.0), math.modf(2.5), math.modf(-1.25))
print([(math.isfinite(x), math.isinf(x), math.isnan(x)) for x in (1.0, math.inf if hasattr(math, "inf") else float("inf"), float("nan"))])
for name, args in [("sqrt", (-1.0,)), ("log", (0.0,)), ("log", (-1.0,)), ("log", (8.0, 0.0)),
                   ("log", (8.0, -2.0))]:
    try:
        getattr(math, name)(*args)
        print(name, args, "no error")
    except ValueError as e:
        print(name, args, "ValueError", e)
for bad in (float("inf"), float("nan")):
    try:
        math.floor(bad)
    except (ValueError, OverflowError) as e:
        print(type(e).__name__)
try:
    math.sqrt("x")
except TypeError:
    print("TypeError")
