# Ranges: lengths, indexes, slices, membership, iteration, attributes.
for args in [(5,), (0, 10, 3), (10, 0, -3), (10, 0, 3), (0,), (-5, 5), (5, -5, -1), (1, 2, 100)]:
    r = range(*args)
    print(list(r), len(r), bool(r), r.start, r.stop, r.step)
print(repr(range(5)), repr(range(0, 10, 3)), repr(range(1, -1, -1)))
r = range(10, 0, -3)
print(r[1], r[-1], r[0], list(r[::-1]), list(r[1:]), list(range(20)[::3][1::2]))
print(range(0, 10, 3)[1:3], range(10)[::-2], range(10)[5:1:-1])
print(7 in range(1, 20, 3), 8 in range(1, 20, 3), -2 in range(10, -5, -4), 3.0 in range(5), "a" in range(3))
print(True in range(2), 10 in range(10))
print(len(range(-2 ** 30, 2 ** 30)), range(-2 ** 30, 2 ** 30)[-1])
print(list(range(2 ** 31 - 3, 2 ** 31 - 1)), list(range(0, 2 ** 31 - 1, 2 ** 30)))
print(list(range(2 ** 31 - 1, -2 ** 31, -2 ** 31)))
print(sum(range(1000)), [i for i in range(3)])
for bad in [lambda: range(3)[3], lambda: range(1, 2, 0), lambda: range(1.5), lambda: range(3)[-4]]:
    try:
        bad()
    except (IndexError, ValueError, TypeError) as e:
        print(type(e).__name__)
try:
    range(3).start = 1
except AttributeError:
    print("AttributeError")
