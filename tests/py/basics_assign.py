# Assignment in every form: targets, unpacking, augmented, chained, walrus, del, global, nonlocal.

a = b = c = 5
print(a, b, c)

x, y = 1, 2
x, y = y, x
print(x, y)

(p, q), r = (3, 4), 5
print(p, q, r)
[s, t] = "st"
print(s, t)

first, *middle, last = range(6)
print(first, middle, last)
*head, tail = [1]
print(head, tail)
one, *rest = "abc"
print(one, rest)
(m, *n), o = [1, 2, 3], 4
print(m, n, o)

for i, (k, v) in enumerate({"a": 1, "b": 2}.items()):
    print(i, k, v)

lst = [0, 0, 0, 0]
lst[0] = 1
lst[-1] = 9
lst[1:3] = [7, 8, 6]
print(lst)
d = {}
d["k"] = d.get("k", 0) + 1
d["k"] += 10
print(d)


class Box:
    pass


box = Box()
box.value = 3
box.value *= 4
box.items = [1, 2]
box.items[0], box.items[1] = box.items[1], box.items[0]
print(box.value, box.items)

n = 7
n += 3
n -= 1
n *= 2
n //= 4
n **= 3
n %= 50
n <<= 2
n >>= 1
n |= 0x100
n &= 0x1F7
n ^= 0b1010
print(n)
f = 10
f /= 4
print(f)
s = "ab"
s *= 3
s += "!"
print(s)
t = (1,)
t += (2, 3)
print(t)

# The list is extended in place: both names see it.
alias = lst
lst += [100]
print(alias is lst, alias)

if (w := len(lst)) > 3:
    print("walrus", w)
print([y2 for v in range(5) if (y2 := v * v) % 2 == 0])

del lst[0]
del lst[1:3]
print(lst)
del d["k"]
print(d)
del box.value
print(hasattr(box, "value"))
z = 1
del z
try:
    z
except NameError:
    print("z is gone")

counter = 0


def bump():
    global counter
    counter += 1


bump()
bump()
print(counter)


def outer():
    total = 0

    def add(k):
        nonlocal total
        total += k
        return total

    add(3)
    add(4)
    return total


print(outer())

# Unpacking errors are ValueErrors in both systems.
for bad in ([1, 2, 3], [1]):
    try:
        u, v = bad
    except ValueError:
        print("ValueError for", bad)
