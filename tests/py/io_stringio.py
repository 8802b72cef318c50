# In-memory streams: reading, writing, seeking, lines and the context manager.
import io

s = io.StringIO("héllo\nwörld\nlast")
print(repr(s.read(2)), s.tell())
print(repr(s.readline()), repr(s.readline(3)), repr(s.read()))
print(repr(s.read()), repr(s.readline()))
s.seek(0)
print(s.readlines())
print([line for line in io.StringIO("a\nb\n\nc")])

# Positions count code points; writes replace whole code points.
for text, pos, data in [("é", 1, "a"), ("aé€b", 0, "xy"), ("aé€b", 1, "z"), ("€€", 0, "é"), ("ab", 5, "c")]:
    t = io.StringIO(text)
    t.seek(pos)
    t.write(data)
    print(repr(t.getvalue()), t.tell())

t = io.StringIO()
print(t.write("abc"), t.seek(1), t.write("Z"), repr(t.getvalue()))
print(t.seek(0, 2), repr(t.read()), t.seek(0), repr(t.read(1)))

b = io.BytesIO(b"abcdef")
print(b.read(2), b.tell(), b.seek(2, 1), b.read(), b.seek(-100, 1), b.seek(-2, 2), b.read())
b.seek(8)
b.write(b"xy")
print(b.getvalue())
buf = bytearray(3)
b.seek(0)
print(b.readinto(buf), buf, b.readinto(buf), buf)
print(io.BytesIO(bytearray(b"copy")).getvalue(), io.BytesIO(memoryview(b"mv")).getvalue())
src = b"shared"
c = io.BytesIO(src)
c.write(b"S")
print(c.getvalue(), src)
print(list(io.BytesIO(b"1\n2\n")))

with io.StringIO("ctx") as m:
    print(m.read())
for op in (lambda: m.read(), lambda: m.write("x"), lambda: m.getvalue(), lambda: m.seek(0)):
    try:
        op()
    except ValueError as e:
        print("ValueError", e)
m.close()

try:
    io.StringIO().seek(-1)
except (OSError, ValueError):  # OSError EINVAL here, ValueError in CPython
    print("negative seek refused")
try:
    io.StringIO().write(b"bytes")
except TypeError:
    print("TypeError")

out = io.StringIO()
print(1, 2, sep="", end="", file=out)
print("x", "y", sep="-", file=out)
print(repr(out.getvalue()))
