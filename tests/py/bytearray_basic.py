# bytearray: construction, mutation, the bytes methods it shares, comparisons and repr.


def show(label, f):
    try:
        print(label, repr(f()))
    except Exception as e:
        print(label, "raises", type(e).__name__)


def store(a, i, v):
    a[i] = v


print(bytearray(), bytearray(3), bytearray(b"ab"), bytearray([1, 2, 255]), bytearray(range(3)))
print(bytearray("h\u00e9", "utf-8"), bytearray("x", "utf-8", "strict"), bytearray(memoryview(b"mv")))
print(bytearray(b"q\"'\\\n\x00\x7f\xe9"), bytearray(b'say "hi"'))
show("str without encoding", lambda: bytearray("abc"))
show("int with encoding", lambda: bytearray(3, "utf-8"))
show("four args", lambda: bytearray(b"", 1, 2, 3))
show("negative", lambda: bytearray(-1))
show("not iterable", lambda: bytearray(1.5))

b = bytearray(b"abc")
b.append(100)
b.extend(b"ef")
b.extend([103, 104])
b += b"ij"
b += bytearray(b"k")
print(b, len(b), b[0], b[-1], b[1:3], b[::1])
b[0] = 65
b[1:3] = b"BC"
b[3:3] = b"--"
print(b)
b[0:5] = b""
print(b)
print(b)
for i in range(40):
    b.append(i)
print(len(b), b[-1], sum(b))

# Equality and ordering with bytes and bytearray, membership of byte strings.
x = bytearray(b"ab")
print(x == b"ab", x == bytearray(b"ab"), x != b"ab", x == b"abc", x == "ab", x == [97, 98])
print(x < b"ac", x > b"a", x <= bytearray(b"ab"), x >= b"b", bytearray(b"\xff") > b"\x01")
print(b"a" in bytearray(b"xa"), b"" in bytearray(b"x"), bytearray(b"xa") in bytearray(b"zxa"), b"q" in x)
print(x + b"c", b"c" + x, x * 2, 3 * bytearray(b"-"), bytearray(b"z") * 0)
y = bytearray(b"ab")
y *= 2
print(y)
show("hash", lambda: hash(bytearray()))

# Shared bytes methods return bytearrays and read any buffer.
s = bytearray(b"  Hello, World  ")
print(s.strip(), s.lower(), s.upper(), s.split(), s.split(b","), s.find(b"o"), s.rfind(b"o"))
print(s.replace(b"l", b"L"), s.count(b"l"), s.startswith(b"  H"), s.endswith(b"  "))
print(bytearray(b"a,b").partition(b","), bytearray(b"-").join([b"a", bytearray(b"b")]))
print(bytearray(b"ab").hex(), bytearray.fromhex("0a ff"), bytearray(b"\x01\x02").hex(":"))
print(bytearray(b"123").isdigit(), bytearray(b"ab").isalpha(), bytearray(b"x\ny").splitlines())

# decode makes an independent str.
d = bytearray(b"hey")
t = d.decode()
d[0] = 72
print(t, d.decode("utf-8"), str(d, "utf-8"), bytes(d), list(d))
