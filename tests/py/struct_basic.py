# struct: sizes, packing and unpacking where this system and CPython agree.
import struct

for fmt in ["bi", "<bi", "3s", "2h", "b2h", "bq", ">Hq", "!I", "<e", "x", "5x", "<qQ", "@bhiq", "3sH", "=bi", "b i"]:
    print(fmt, struct.calcsize(fmt))

cases = [
    ("<h", (1,)),
    (">h", (1,)),
    ("bi", (1, 2)),
    ("<bi", (-1, 2)),
    (">Hq", (65535, -2)),
    ("<Q", (2**64 - 1,)),
    (">i", (-(2**31),)),
    ("@bhiq", (1, 2, 3, 4)),
    ("<f", (1.5,)),
    (">d", (0.25,)),
    ("<2x3B", (1, 2, 3)),
    ("!I", (4294967295,)),
    ("<q", (2**40,)),
    ("b2h", (1, 2, 3)),
    ("<e", (1.0,)),
    ("<e", (65504.0,)),
    ("<e", (-2.0,)),
    ("<e", (0.5,)),
    ("<e", (0.0,)),
    ("=i", (7,)),
    (">3sb", (b"ab", -1)),
]
for fmt, values in cases:
    packed = struct.pack(fmt, *values)
    print(fmt, packed, struct.unpack(fmt, packed) == values)

print(struct.pack("3s", b"abcdef"), struct.pack("4s", b"ab"))
print(struct.unpack("<I", b"\xff\xff\xff\xff"), struct.unpack("<q", b"\xff" * 8))
print(struct.unpack(">Q", b"\xff" * 8), struct.unpack("<b3sxB", b"\xffabc\x00\xfe"))
print(struct.unpack("<e", b"\x00\x3c"), struct.unpack("<e", b"\x00\x7c"), struct.unpack("<e", b"\x00\xfc"))

buf = bytearray(8)
struct.pack_into("<h", buf, -2, 0x0102)
struct.pack_into(">h", buf, 1, 0x0304)
print(buf)
print(struct.unpack_from("<I", buf, -4), struct.unpack_from("B", buf), struct.unpack_from("<H", buf, 1))
