# memoryview: views share storage, slices are views, casts, read-only views.
from array import array


def show(label, f):
    try:
        print(label, repr(f()))
    except Exception as e:
        print(label, "raises", type(e).__name__)


def store(a, i, v):
    a[i] = v


buf = bytearray(b"hello world")
m = memoryview(buf)
print(len(m), m[0], m[-1], bytes(m), list(m[:3]))
m[0] = 72
s = m[6:11]
s[0] = 87
print(buf, bytes(s), len(s), s[-1])
s[1:3] = b"OR"
print(buf)
ss = s[1:4]
print(bytes(ss), bytes(ss[1:]), len(ss[5:]))
show("store too long", lambda: store(s, slice(0, 2), b"abc"))
show("store index", lambda: m[11])
print(buf == m, m == b"Hello WORld", m.hex(), m[0:2].hex())

# Read-only views of bytes.
r = memoryview(b"abc")
print(r[1], bytes(r[1:]), list(r))
show("store read-only", lambda: store(r, 0, 1))
show("slice store read-only", lambda: store(r, slice(0, 1), b"x"))
show("no buffer", lambda: memoryview(5))
show("no args", lambda: memoryview())

# Views of arrays keep the element code; casts reinterpret the bytes.
a = array("h", [1, -2, 300])
v = memoryview(a)
print(len(v), v[1], list(v), v[1:][0])
v[0] = -7
print(a)
c = memoryview(bytearray(b"\x01\x00\x02\x00\xff\xff")).cast("h")
print(len(c), list(c), list(c.cast("B")))
show("bad cast", lambda: memoryview(bytearray(3)).cast("h"))
w = memoryview(bytearray(8)).cast("i")
w[1] = 2**31 - 1
print(list(w), bytes(w.cast("B")))
print(bytes(memoryview(memoryview(b"xyz"))[1:]))
show("bool", lambda: bool(memoryview(b"")))
