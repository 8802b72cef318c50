# Lists: methods, growth through appends and pops, in-place operators, comparisons.
l = []
for i in range(10):
    l.append(i)
print(l, len(l))
l.extend([10, 11])
l.extend((12,))
l.extend(range(13, 15))
l.extend(l)
print(l)
l = [1, 2, 3]
l.insert(0, 0)
l.insert(-1, 9)
l.insert(-100, -1)
l.insert(100, 5)
l.insert(2 ** 40, 6)
l.insert(-2 ** 40, -2)
print(l)
print(l.pop(), l.pop(0), l.pop(-2), l)
l.remove(9)
print(l, l.index(2), l.index(2, 2), l.index(l[-1], -3, 100), l.count(1))
l.reverse()
print(l)
c = l.copy()
c.append(100)
print(l, c)
l.clear()
print(l, len(l))
for bad in [lambda: [].pop(), lambda: [1].index(2), lambda: [1].remove(2), lambda: [1][1], lambda: [1].pop(5)]:
    try:
        bad()
    except (IndexError, ValueError) as e:
        print(type(e).__name__)
a = [1, 2]
b = a
a += (3, 4)
print(a, b, a is b)
a *= 2
print(a, b, a is b)
a = a * 0
print(a, b)
print([1, 2] + [3], [0] * 3, 3 * [0], [1] * -1)
for x, y in [([1, 2], [1, 2]), ([1, 2], [1, 3]), ([1, 2], [1, 2, 0]), ([2], [1, 9]), ([], [])]:
    print(x < y, x <= y, x == y, x != y, x > y, x >= y)
print([1] == (1,), [1] != (1,))
try:
    [1] < (1,)
except TypeError:
    print("TypeError")
print(list(), list("ab"), list(range(3)), list((1, 2)), list({1: 2}))
print(bool([]), bool([0]), [[]] * 2, [1, [2, [3]]])
p = [1, 2, 3]
q = p
p[1] = 20
p[-1] = 30
del p[0]
print(p, q)
try:
    hash([])
except TypeError:
    print("TypeError")
