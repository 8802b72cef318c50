# In-memory streams where they differ from CPython on purpose.
import io

s = io.StringIO(10)  # an int is the initial capacity
print(repr(s.getvalue()), s.write("héllo"))  # write counts bytes
try:
    s.seek(-1)
except OSError as e:
    print("OSError", e.errno)
b = io.BytesIO(b"abc")
try:
    b.seek(0, 3)
except OSError as e:
    print("OSError", e.errno)
print(b.write("text"), b.getvalue())  # any buffer, str included
t = io.StringIO("é!")
buf = bytearray(1)
t.readinto(buf)  # raw bytes: stops inside the code point
t.write("a")  # the write starts at the code point's beginning
print(repr(t.getvalue()))
print(repr(io.StringIO())[:13], repr(io.BytesIO())[:12])
try:
    io.StringIO(b"x")
except TypeError:
    print("TypeError")
print(next(iter(io.BytesIO(b"x\ny"))))
# `tessra run` without --write keeps the script's directory read-only.
try:
    open("data/never_written.txt", "w")
except OSError as e:
    print("OSError", e.errno)
