# struct: where this system deliberately differs from CPython: its own error types and texts,
# and half precision saturating to infinity instead of raising.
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
