# Where arrays, bytearrays and memoryviews differ from CPython on purpose (see DEVIATIONS.md).
from array import array


def show(label, f):
    try:
        print(label, repr(f()))
    except Exception as e:
        print(label, "raises", type(e).__name__, e)


def store(a, i, v):
    a[i] = v


def delete_item():
    b = bytearray(b"ab")
    del b[0]


def grow_viewed():
    b = bytearray(b"ab")
    m = memoryview(b)
    del m
    b.append(1)


show("signed order", lambda: array("i", [1]) < array("i", [2]))
show("float equality", lambda: array("f", [1.0]) == array("f", [1.0]))
show("mixed codes", lambda: array("b", [1]) == array("h", [1]))
show("int in bytearray", lambda: 1 in bytearray(b"a"))
show("bytes in array", lambda: b"a" in array("b", [97]))
show("byte overflow", lambda: bytearray([256]))
show("byte store overflow", lambda: store(bytearray(1), 0, -1))
show("view store overflow", lambda: store(memoryview(bytearray(1)), 0, 256))
show("slice of other size", lambda: store(array("b", [1]), slice(0, 1), array("h", [1])))
show("slice from list", lambda: store(array("b", [1]), slice(0, 1), [1]))
show("slice step", lambda: array("b", [1, 2])[::2])
show("delete", delete_item)
show("add other code", lambda: array("h") + array("b", [1, 2]))
show("empty code", lambda: array(""))
show("resize while viewed", grow_viewed)
show("quote in repr", lambda: bytearray(b"it's"))
print(memoryview(b"x"))
a = array("h", [1])
a += [2, 3]
print(a)
show("half floats", lambda: list(array("e", [1.5, 65504.0, 1e6])))
