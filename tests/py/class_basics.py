# Classes: attributes, methods, special methods, properties, static and class methods.

class Point:
    count = 0

    def __init__(self, x, y):
        self.x = x
        self.y = y
        Point.count += 1

    def __repr__(self):
        return "Point(%d, %d)" % (self.x, self.y)

    def __eq__(self, other):
        return isinstance(other, Point) and self.x == other.x and self.y == other.y

    def __add__(self, other):
        return Point(self.x + other.x, self.y + other.y)

    def norm1(self):
        return abs(self.x) + abs(self.y)


p = Point(1, 2)
q = Point(3, -4)
print(p, q, p + q, (p + q).norm1())
print(p == Point(1, 2), p != Point(1, 2), p == 5)
print(Point.count, p.count)
print(Point.__name__, type(p).__name__, p.__class__ is Point)
print(Point.__bases__, object.__bases__)

try:
    hash(p)
except TypeError as e:
    print("TypeError", e)


class Plain:
    pass


a, b = Plain(), Plain()
print(hash(a) == hash(a), a == a, a == b, bool(a))
a.v = 5
print(a.v, hasattr(b, "v"))
del a.v
print(hasattr(a, "v"))
try:
    a.missing
except AttributeError as e:
    print("AttributeError", e)


# str falls back to repr; print uses str
class R:
    def __repr__(self):
        return "R-repr"


class S(R):
    def __str__(self):
        return "S-str"


print(R(), str(R()), repr(S()), str(S()), [S()])


# Containers
class Bag:
    def __init__(self):
        self.items = {}

    def __getitem__(self, k):
        return self.items[k]

    def __setitem__(self, k, v):
        self.items[k] = v

    def __delitem__(self, k):
        del self.items[k]

    def __len__(self):
        return len(self.items)

    def __contains__(self, k):
        return k in self.items

    def __iter__(self):
        return iter(sorted(self.items))


bag = Bag()
print(len(bag), bool(bag))
bag["a"] = 1
bag["b"] = 2
print(len(bag), bag["b"], "a" in bag, "z" in bag, list(bag))
del bag["a"]
print(len(bag), list(bag))


# Iterator protocol
class Countdown:
    def __init__(self, n):
        self.n = n

    def __iter__(self):
        return self

    def __next__(self):
        if self.n <= 0:
            raise StopIteration
        self.n -= 1
        return self.n


print(list(Countdown(4)), sum(Countdown(5)))


# Only __getitem__: iteration by index
class Squares:
    def __getitem__(self, i):
        if i >= 4:
            raise IndexError
        return i * i


print(list(Squares()), 9 in Squares())


# Callables
class Adder:
    def __init__(self, n):
        self.n = n

    def __call__(self, x, y=0):
        return self.n + x + y


add = Adder(10)
print(add(1), add(1, y=2), callable(add), callable(Plain()))


# Arithmetic forms
class Num:
    def __init__(self, v):
        self.v = v

    def __repr__(self):
        return "Num(%r)" % (self.v,)

    def __add__(self, o):
        return Num(self.v + (o.v if isinstance(o, Num) else o))

    def __radd__(self, o):
        return Num(o + self.v)

    def __iadd__(self, o):
        self.v += o
        return self

    def __sub__(self, o):
        return Num(self.v - o)

    def __mul__(self, o):
        return Num(self.v * o)

    def __neg__(self):
        return Num(-self.v)

    def __lt__(self, o):
        return self.v < o.v

    def __bool__(self):
        return self.v != 0


n = Num(3)
m = n
n += 4
print(n, m is n, 1 + n, n + n, n - 1, -n)
n *= 2
print(n, m is n)
n -= 1
print(n)
print(sorted([Num(3), Num(1), Num(2)], key=lambda x: x.v), Num(1) < Num(2), bool(Num(0)))


# __eq__ without __hash__ is unhashable; with __hash__ usable as keys
class Key:
    def __init__(self, k):
        self.k = k

    def __eq__(self, o):
        return self.k == o.k

    def __hash__(self):
        return hash(self.k)


d = {Key(1): "one"}
print(d[Key(1)], Key(1) in d, Key(2) in d)


# Properties
class Temp:
    def __init__(self):
        self._c = 0

    @property
    def c(self):
        return self._c

    @c.setter
    def c(self, v):
        if v < -273:
            raise ValueError("too cold")
        self._c = v

    @c.deleter
    def c(self):
        print("deleting")
        self._c = None

    @property
    def f(self):
        return self._c * 9 // 5 + 32


t = Temp()
t.c = 100
print(t.c, t.f)
try:
    t.c = -300
except ValueError as e:
    print("ValueError", e)
try:
    t.f = 3
except AttributeError:
    print("read-only")
del t.c
print(t.c)


# Static and class methods
class Shape:
    sides = 0

    @staticmethod
    def describe(x):
        return "shape " + str(x)

    @classmethod
    def make(cls):
        return cls()

    @classmethod
    def name_sides(cls):
        return cls.__name__ + ":" + str(cls.sides)


class Square(Shape):
    sides = 4


print(Shape.describe(1), Square().describe(2))
print(type(Square.make()).__name__, Square.name_sides(), Square().name_sides(), Shape.name_sides())

# Class attributes are shared until shadowed
Shape.sides = 1
s = Square()
s.sides = 9
print(Shape.sides, Square.sides, s.sides, Square().sides)

# __init__ must return None
class BadInit:
    def __init__(self):
        return 1


try:
    BadInit()
except TypeError:
    print("TypeError from __init__")

# getattr / setattr / delattr and __getattr__ fallback
class Dyn:
    def __getattr__(self, name):
        if name.startswith("x"):
            return name.upper()
        raise AttributeError(name)


dy = Dyn()
dy.real = 1
print(dy.real, dy.xyz, getattr(dy, "xa"), getattr(dy, "nope", "default"), hasattr(dy, "q"))
setattr(dy, "z", 3)
print(dy.z)
delattr(dy, "z")
print(hasattr(dy, "z"))
