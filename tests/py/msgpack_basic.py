# tessra-run: --port-heap 600000
# msgpack: encodings, decoding and round trips where this system and python3-msgpack agree.
# The expected output (msgpack_basic.exp) is what python3-msgpack prints for this program;
# tests/tools/gen_msgpack_exp.py writes it. Values whose encoding legitimately differs
# (integers 128..255, floats) are compared after a round trip only.
import io

import msgpack


def show(v):
    if isinstance(v, msgpack.ExtType):  # a named tuple in the reference
        return repr(v)
    if isinstance(v, dict):
        return "{" + ", ".join(repr(k) + ": " + show(v[k]) for k in sorted(v, key=repr)) + "}"
    if isinstance(v, list):
        return "[" + ", ".join(show(x) for x in v) + "]"
    if isinstance(v, tuple):
        return "(" + ", ".join(show(x) for x in v) + ")"
    return repr(v)


def packed(v, **kw):
    s = io.BytesIO()
    msgpack.pack(v, s, **kw)
    return s.getvalue()


def unpacked(b, **kw):
    return msgpack.unpack(io.BytesIO(b), **kw)


for v in [0, 1, 127, -1, -31, "", "a" * 31, "a" * 32, "\u00e9", b"", b"xy", bytearray(b"z"), None, True, False,
          [], [1, [2, [3]]], (1, "a"), {"k": 1}, msgpack.ExtType(5, b"abcd"), msgpack.ExtType(1, b"abc"),
          msgpack.ExtType(127, b"x" * 16), "x" * 300, b"y" * 300]:
    print(show(v)[:40], packed(v).hex()[:40])

for v in [128, 255, -32, -129, 70000, -100000, 1.5, -0.25, 1024.0, {"a": [1.5, {"b": None}]}, "s" * 70000,
          [list(range(20))], {str(i): i for i in range(20)}]:
    print(show(unpacked(packed(v)))[:60])

for h in ["ccc8", "cd1000", "ce00011170", "cf0000000100000000", "cfffffffffffffffff", "d38000000000000000",
          "d3ffffff0000000000", "d0e0", "d1ff7f", "d2fffe7960", "cb3ff8000000000000", "ca3fc00000",
          "9301a161c0", "81a16b92c3c2", "c4027879", "a6c3a9c3a9c3a9", "d9036162" "63", "dc00029001",
          "de0001a0c0", "d60561626364", "c7030161" "6263", "c4000"]:
    print(h, show(unpacked(bytes.fromhex(h[: len(h) // 2 * 2]))))

print(show(unpacked(bytes.fromhex("920102"), use_list=False)))
print(show(unpacked(bytes.fromhex("d60561626364"), ext_hook=lambda code, data: (code, data))))
print(show(unpacked(packed({1, 2, 3}, default=sorted))))
e = msgpack.ExtType(3, b"q")
print(e, e.code, e.data, e == msgpack.ExtType(3, b"q"), e == msgpack.ExtType(4, b"q"))
