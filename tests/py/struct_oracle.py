# struct against CPython: half precision both ways over its bit patterns and the points
# between them, every integer code at its limits in each byte order, floats, and the sizes,
# padding and offsets of mixed records. Long runs of results are compared as digests.
# Ties between two half-precision values round differently (struct_differences) and are
# left out here, as are values beyond the half range (infinity here, an error in CPython).
import hashlib
import struct


def short(acc):
    return acc.digest()[:8].hex()


def attempt(f, *args):
    try:
        return f(*args)
    except Exception:  # the exception types differ (struct_differences); that it fails is what counts
        return "error"


def half(h):
    return struct.unpack("<e", struct.pack("<H", h))[0]


BLOCK = 0x2000


# The patterns of the block from start: every subnormal and every fifth other one.
def patterns(start):
    for h in range(start, start + BLOCK):
        if (h & 0x7FFF) < 0x400 or h % 5 == 0:
            yield h


# Unpacking: the single-precision bits of each value (a NaN by its sign: its payload differs).
for start in range(0, 0x10000, BLOCK):
    acc = hashlib.new("sha256")
    for h in patterns(start):
        v = half(h)
        acc.update(b"nan+" if v != v and h < 0x8000 else b"nan-" if v != v else struct.pack("<f", v))
    print("unpack e", hex(start), short(acc))

# Packing: each finite value gives its own pattern back, and the points a quarter and three
# quarters of the way to the next pattern round to the nearer of the two.
for start in range(0, 0x10000, BLOCK):
    acc = hashlib.new("sha256")
    for h in patterns(start):
        if (h & 0x7FFF) >= 0x7BFF:
            continue
        a = half(h)
        b = half(h + 1)
        for v in (a, a + (b - a) / 4, a + 3 * (b - a) / 4, b):
            acc.update(struct.pack("<e", v) + struct.pack(">e", v))
    print("pack e", hex(start), short(acc))
for v in (float("inf"), -float("inf"), float("nan"), 65504.0, -65504.0, 65519.0, 2.0**-26, -(2.0**-26),
          3 * 2.0**-26, 0.0, -0.0, 6.103515625e-05, 6.097555160522461e-05):
    print(struct.pack("<f", v), struct.pack("<e", v), struct.pack(">e", v))

# Integers: each code at and just beyond its limits, in every byte order.
for order in "<>!@":
    for code in "bBhHiIlLqQ":
        if order == "@" and code in "lL":
            continue  # native long is 8 bytes on the host CPython runs on
        bits = 8 * struct.calcsize("<" + code)
        if code.islower():
            lo, hi = -(2 ** (bits - 1)), 2 ** (bits - 1) - 1
        else:
            lo, hi = 0, 2**bits - 1
        fmt = order + code
        row = [attempt(struct.pack, fmt, v) for v in (lo - 1, lo, lo + 1, -1, 0, 1, hi - 1, hi, hi + 1, True)]
        print(fmt, row)
        for raw in (b"\x00", b"\x7f", b"\x80", b"\xff", b"\x01\x80", b"\xfe\x7f"):
            data = (raw * 8)[: bits // 8]
            print(fmt, data, struct.unpack(fmt, data))
        print(fmt, attempt(struct.pack, fmt, 1.5), attempt(struct.pack, fmt, "1"), attempt(struct.pack, fmt, 2**100))

# Floats that single precision holds exactly, both widths and orders.
for v in (0.0, -0.0, 1.5, -2.25, 1024.0, 2.0**-126, 2.0**127, 3.4028234663852886e38, float("inf"), -float("inf"), 0.375):
    for fmt in ("<f", ">f", "<d", ">d", "!d"):
        packed = struct.pack(fmt, v)
        print(fmt, packed, struct.unpack(fmt, packed)[0] == v)

# Records: sizes with native alignment and without, packing and unpacking them.
records = [
    ("@bhiq", (1, 2, 3, 4)), ("@bq", (-1, -2)), ("@hi", (5, 6)), ("@ih", (7, 8)), ("@eb", (0.5, 9)),
    ("@be", (9, 0.5)), ("@xh", (10,)), ("@3sI", (b"abcdef", 11)), ("@bdb", (1, 0.25, 2)), ("@5x", ()),
    ("@b3h", (1, 2, 3, 4)), ("@hbhb", (1, 2, 3, 4)), ("<bhiq", (1, 2, 3, 4)), (">bq", (1, 2)), ("!hd", (-3, 1.5)),
    ("=bi", (1, 2)), ("<3s2h", (b"x", 1, 2)), ("@0s", (b"zz",)), ("@ 2b h", (1, 2, 3)), ("@sss", (b"a", b"", b"cd")),
    ("<10s", (b"short",)), ("@i0s", (1, b"")), ("@fBd", (2.0, 255, -0.5)), ("@qb", (-(2**63), 0)), ("", ()),
]
for fmt, values in records:
    size = struct.calcsize(fmt)
    packed = struct.pack(fmt, *values)
    print(repr(fmt), size, len(packed) == size, packed, struct.unpack(fmt, packed))
    print(attempt(struct.pack, fmt, *values, 1), attempt(struct.unpack, fmt, packed + b"\0"))

# Offsets: from the start and from the end, and records that do not fit.
buf = bytearray(range(16))
for fmt, offset in [("<I", 0), ("<I", 12), ("<I", -4), (">h", -16), ("@q", 8), ("<e", 15), ("3s", 13), ("<I", 13), ("<H", -17)]:
    print(fmt, offset, attempt(struct.unpack_from, fmt, buf, offset))
    target = bytearray(16)
    print(attempt(struct.pack_into, fmt, target, offset, *(struct.unpack_from(fmt, buf, 0))), target)
