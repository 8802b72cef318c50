# Sorting the input shapes that trouble a quicksort (in order, reversed, rotated, runs of equal
# keys), each with both directions, keys and the key kinds compared without the operator
# dispatch (small ints, floats, interned and heap strs). Keys are distinct wherever the order
# of equal items would show. The key-call counts bound the work: a sort that goes quadratic
# on one of these shapes calls the key far more often than n * 40 times.
N = 600
shapes = [
    ("ascending", list(range(N))),
    ("descending", list(range(N, 0, -1))),
    ("ascending then one small", list(range(1, N)) + [0]),
    ("one large then ascending", [N] + list(range(N))),
    ("descending then one large", list(range(N, 0, -1)) + [N + 1]),
    ("organ pipe", list(range(N // 2)) + list(range(N // 2, 0, -1))),
    ("rotated", list(range(N // 3, N)) + list(range(N // 3))),
    ("sawtooth", [i % 37 for i in range(N)]),
    ("few values", [(i * 7) % 3 for i in range(N)]),
    ("all equal", [5] * N),
    ("scattered", [(i * 7919) % 1009 for i in range(N)]),
    ("two", [2, 1]),
    ("three", [2, 3, 1]),
]
for name, data in shapes:
    for reverse in (False, True):
        calls = [0]

        def key(x):
            calls[0] += 1
            return x

        got = sorted(data, key=key, reverse=reverse)
        print(name, reverse, got == sorted(data, reverse=reverse), got[:3], calls[0] <= 40 * len(data))
        l = list(data)
        l.sort(reverse=reverse)
        print(l == got)

# Floats, strs built at run time (heap objects) beside interned ones, and mixed int/float keys
# that take the general comparison.
floats = [((i * 37) % 101) / 8 - 6 for i in range(101)]
print(sorted(floats)[:5], sorted(floats, reverse=True)[:5])
words = ["w%d" % ((i * 31) % 97) for i in range(97)] + ["apple", "", "w", "zz", "a" * 40]
print(sorted(words)[:8], sorted(words, reverse=True)[:4])
print(sorted(["b", "ab", "a", "abc", "ba"], key=lambda s: s + "!"))
print(sorted(["b", "ab", "a"], key=lambda s: s + "!", reverse=True))
mixed = [3, 1.5, -2, 2.25, 0, 10 ** 12, -(10 ** 12), True]
print(sorted(mixed), sorted(mixed, reverse=True))
print(sorted([(2, "b"), (1, "z"), (2, "a"), (1, "y")]))
print(sorted("hello world"), sorted(range(10, 0, -1), key=lambda x: x % 5 * 100 + x))

# Reversing in place must not lose or duplicate items whose keys are distinct but whose
# objects are not comparable by identity.
items = [[i] for i in range(50, 0, -1)]
items.sort()
print(items[:3], items[-1], len(items))

# Errors still stop the sort and leave every item in the list.
class Bad:
    def __lt__(self, other):
        raise ValueError("no order")

l = [Bad() for i in range(5)]
try:
    l.sort()
except ValueError as e:
    print("ValueError", e, len(l), all(isinstance(x, Bad) for x in l))
try:
    sorted([1, 2, 3, "x"])
except TypeError:
    print("TypeError")
try:
    sorted([3, 2, 1, "x"])
except TypeError:
    print("TypeError")
