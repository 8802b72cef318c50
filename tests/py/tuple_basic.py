# Tuples: construction, printing, operators, comparisons, hashing, methods.
print((), (1,), (1, 2), ((1,), ()))
t = (1, 2, 3)
print(tuple(t) is t, tuple() is (), tuple([]) is ())
print(tuple("abc"), tuple(range(9)), tuple(x * x for x in range(5)))
print(t + (4,), t * 2, 2 * t, t * 0, t * -1, () * 5)
u = t
u += (9,)
print(u, t)
u *= 2
print(u)
for a, b in [((1, 2), (1, 2)), ((1, 2), (1, 3)), ((1, 2), (1, 2, 0)), ((2,), (1, 9)), ((), ())]:
    print(a < b, a <= b, a == b, a != b, a > b, a >= b)
print((1, 2) == [1, 2], hash((1, "a")) == hash((1, "a")))
d = {(1, 2): "x"}
print(d[(1, 2)])
print(len(t), bool(()), bool((0,)))
print(t[0], t[-1], t[1:], t[:-1], t[5:], t[-100:100])
print((5, 6, 5, 7).index(5), (5, 6, 5, 7).index(5, 1), (5, 6, 5, 7).index(7, -100, 100))
print((5, 6, 5).count(5), (1, 1.0, True).count(1))
for bad in [lambda: t[3], lambda: (1,).index(2), lambda: t + [1], lambda: t < [1]]:
    try:
        bad()
    except (IndexError, ValueError, TypeError) as e:
        print(type(e).__name__)
try:
    t[0] = 1
except TypeError:
    print("TypeError")
a, b, c = t
print(a, b, c)
print(sorted({(2, 1), (1, 2), (1, 1)}))
