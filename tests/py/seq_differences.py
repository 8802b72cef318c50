# Where tuples, ranges and sort deliberately differ from CPython (expected output beside).
try:
    (1, 2, 3)[::-1]
except NotImplementedError as e:
    print("NotImplementedError", e)
print([1, 2, 3][::-1])
r = range(3)
print(r == range(3), r == r)
try:
    hash(range(3))
except TypeError:
    print("TypeError")
calls = []
def key(x):
    calls.append(x)
    return x
l = [4, 2, 5, 1, 3]
l.sort(key=key)
print(l, len(calls) > len(l))
try:
    [0] * (2 ** 30 + 1)
except MemoryError:
    print("MemoryError")
try:
    [1, 2, 3] * (2 ** 30)
except OverflowError as e:
    print("OverflowError", e)

# __getitem__ iteration ends only on IndexError itself; a subclass propagates.
class MyIndexError(IndexError):
    pass
class SubSeq:
    def __getitem__(self, i):
        if i == 2:
            raise MyIndexError("sub")
        return i
try:
    print(list(SubSeq()))
except MyIndexError as e:
    print("MyIndexError", e)
