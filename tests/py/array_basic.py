# array.array: construction, element codes and their ranges, growth, slicing, operators.
from array import array


def show(label, f):
    try:
        print(label, repr(f()))
    except Exception as e:
        print(label, "raises", type(e).__name__)


# Every code reads back what it stored, at both ends of its range.
# (The sizes of l and L are the host's in CPython, so they are left to the unit tests.)
def store(a, i, v):
    a[i] = v


limits = [
    ("b", -128, 127), ("B", 0, 255), ("h", -32768, 32767), ("H", 0, 65535),
    ("i", -2**31, 2**31 - 1), ("I", 0, 2**32 - 1), ("q", -2**63, 2**63 - 1), ("Q", 0, 2**64 - 1),
]
for code, lo, hi in limits:
    a = array(code, [lo, hi, 0, 1])
    print(code, list(a), len(a), bytes(a) == bytes(array(code, list(a))))
    show(code + " below", lambda: array(code, [lo - 1]))
    show(code + " above", lambda: array(code, [hi + 1]))
    show(code + " store above", lambda: store(a, 0, hi + 1))
    print(code, "unchanged", a[0] == lo)

print(array("f", [0.5, -2.25, 1e10]), array("d", [0.5, -1.75]))
show("float into int code", lambda: array("i", [1.5]))
show("str into int code", lambda: array("i", ["x"]))
show("bool", lambda: array("b", [True, False]))

# Raw bytes initialisers.
print(array("h", b"\x01\x00\xff\xff"), array("B", bytearray(b"xy")))
show("bytes not multiple", lambda: array("i", b"abc"))
show("bad code", lambda: array("z"))
show("no args", lambda: array())
show("iterable", lambda: array("b", range(5)))
show("generator", lambda: array("H", (i * 300 for i in range(4))))

# Growth past the spare slots, extend in both forms, extend with itself.
a = array("i")
for i in range(20):
    a.append(i * i)
print(a, len(a))
a.extend([7, 8])
a.extend(array("i", [9]))
a.extend(a)
print(len(a), a[0], a[-1], a[22], a[-23])
b = array("h", [1, 2])
b += array("h", [3])
b += array("h", [4, 5])
print(b)

# Indexing and slicing.
a = array("b", range(10))
print(a[0], a[-1], a[3:6], a[:0], a[8:100], a[-3:])
show("index out of range", lambda: a[10])
show("index type", lambda: a["x"])
a[2:5] = array("b", [20, 30])
print(a)
a[0:1] = array("b", [1, 2, 3, 4])
print(a)
a[len(a):] = array("b", [99])
print(a)
a[:] = array("b")
print(a, len(a))
a = array("b", [1, 2, 3])
a[0:1] = a
print(a)

# Operators.
x = array("B", [1, 2])
print(x + array("B", [3]), x * 3, 2 * x, x * 0, x * -1)
y = array("H", [1, 2])
y *= 3
print(y)
y *= 0
print(y, len(y), bool(y), bool(array("H", [0])))
print(array("b", [1, 2]) == array("b", [1, 2]), array("b", [1, 2]) == array("b", [1, 3]))
print(array("B", [1, 2]) < array("B", [1, 3]), array("B", [2]) > array("B", [1, 200]))
print(array("H", [256]) < array("H", [1]), array("I", [1, 2]) <= array("I", [1, 2]))
print(array("B", [1, 2]) == b"\x01\x02", array("b", [1]) == 1, array("b", [1]) != [1])
print([v for v in array("h", [-1, 2, -3])], list(reversed(array("B", [1, 2]))))
show("hash", lambda: hash(array("b")))
show("add list", lambda: array("b") + [1])
show("mul float", lambda: array("b") * 1.5)
