# Where single-precision math differs from CPython on purpose: no domain checks beyond sqrt
# and log, ldexp truncates a float exponent, and the constants are single precision.
import math

print(math.pi, math.e)
try:
    math.log(8.0, 1.0)  # CPython divides by zero here
except ValueError as e:
    print(e)
print(math.acos(2.0), math.asin(-3.0))
print(math.ldexp(1.0, 3.9), math.ldexp(1.0, -2.5), math.ldexp(1.0, 1e10), math.ldexp(2.0, float("nan")))
print(math.exp(1000.0), math.pow(-8.0, 1.0 / 3.0), math.fmod(1.0, 0.0))
print(math.degrees(math.pi), math.radians(90.0))
print(math.sqrt(2.0), math.floor(2.5), type(math.ceil(1.5)).__name__)
