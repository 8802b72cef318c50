# List slices: loads, assignment and deletion, extended slices included.
bounds = [None, -7, -3, -1, 0, 1, 2, 4, 7]
steps = [None, 1, 2, 3, -1, -2, -3]
for a in bounds:
    for b in bounds:
        for c in steps:
            l = [0, 1, 2, 3, 4]
            s = slice(a, b, c)
            m = list(l)
            del m[s]
            n = list(l)
            n[s] = [10 + i for i in range(len(l[s]))]
            try:
                o = list(l)
                o[s] = (7, 8)
            except ValueError:
                o = "VE"
            print(a, b, c, l[s], m, n, o)
l = list(range(10))
l[2:5] = []
print(l)
l[:0] = [-1, -2]
print(l)
l[len(l):] = [99]
print(l)
l[:] = l
print(l)
l[1:3] = l
print(l)
l[::2] = l[1::2][: len(l[::2])] if len(l[1::2]) == len(l[::2]) else l[::2]
print(l)
l[2:4] = range(3)
print(l)
l[1:2] = "ab"
print(l)
del l[::3]
print(l)
del l[::-2]
print(l)
del l[:]
print(l)
print([1, 2, 3][10**30:], [1, 2, 3][:-10**30], [1, 2, 3][::10**30], [1, 2, 3][::-10**30])
for bad in [lambda: [1, 2][::0], lambda: [1, 2]["a":]]:
    try:
        bad()
    except (ValueError, TypeError) as e:
        print(type(e).__name__)
s = slice(1, None, -2)
print(s.start, s.stop, s.step, s.indices(10), slice(5).indices(3), slice(None, None, -1).indices(0))
