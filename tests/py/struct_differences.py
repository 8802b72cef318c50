# struct: where this system deliberately differs from CPython: its own error types and texts,
# half precision saturating to infinity instead of raising and rounding ties away from zero,
# and a zero repeat count adding no alignment.
import struct


def attempt(f, *args):
    try:
        print(f(*args))
    except Exception as e:
        print(type(e).__name__, e)


attempt(struct.pack, "<e", 100000.0)
attempt(struct.pack, "B", 256)
attempt(struct.pack, "ii", 1)
attempt(struct.pack, "?", 1)
attempt(struct.unpack, "i", bytes(5))
attempt(struct.unpack_from, "i", bytes(5), 2)
attempt(struct.unpack_from, "i", bytes(5), -6)
attempt(struct.pack_into, "i", bytearray(5), 2, 1)
attempt(struct.calcsize, "4294967296b")
attempt(struct.pack, "1000000000i", 1)

# Half precision rounds a value halfway between two patterns away from zero, after the value
# has been rounded to single precision (CPython rounds the double, ties to even): the last two
# lie just below a tie as doubles and on it as singles.
for v in (1 + 2**-11, 1 + 3 * 2**-11, -(1 + 2**-11), 2.0**-25, 0.5 + 2**-12, 1 + 2**-11 - 2**-40, 2.0**-25 - 2**-50):
    print(struct.pack("<e", v))

# A repeat count of 0 adds no alignment either (CPython pads to the item's alignment).
print(struct.calcsize("@b0i"), struct.calcsize("@h0q"), struct.pack("@b0i", 1))
