# Calls: star and double-star expansion, keyword arguments, bound methods, unpacking.

def show(*args, **kwargs):
    return args, sorted(kwargs.items())

def gen(n):
    for i in range(n):
        yield i

print(show(1, *(2, 3), *[4], *gen(3), 5))
print(show(*range(40))[0][-3:])
print(show(a=1, **{"b": 2}, **{"c": 3}))
print(show(0, *"ab", x=1, **dict(y=2)))

class Mapping:
    def keys(self):
        return ["k1", "k2"]
    def __getitem__(self, key):
        return key.upper()
print(show(**Mapping()))

def err(f):
    try:
        f()
    except Exception as e:
        return type(e).__name__
    return "no error"
five, text = 5, "s"
print(err(lambda: show(**{1: 2})), err(lambda: five()), err(lambda: text(1)))

# bound methods carry their self and compare by function and self
class C:
    def __init__(self, n):
        self.n = n
    def get(self, add=0):
        return self.n + add
c = C(4)
m = c.get
print(m(), m(add=1), C.get(c, 2), m == c.get, m == C(4).get, hash(m) == hash(c.get))
lst = []
app = lst.append
app(1)
app(2)
print(lst)

# unpacking: counts and order
a, b = 1, 2
a, b = b, a
print(a, b)
a, *b, c = range(6)
print(a, b, c)
*a, b = "xyz"
print(a, b)
a, (b, c), d = 1, [2, 3], 4
print(a, b, c, d)
def unpack2(seq):
    x, y = seq
    return x, y
print(err(lambda: unpack2([1, 2, 3])), err(lambda: unpack2(iter([1]))), err(lambda: unpack2(5)))
print(unpack2(iter("ab")))

# names: globals, deletion of a missing global
g = 1
def read_g():
    return g
print(read_g())
print(err(lambda: undefined_name))
