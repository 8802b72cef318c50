# Classes: attributes, methods, inheritance, super, special methods, properties, class and static methods.

class Point:
    dims = 2

    def __init__(self, x, y):
        self.x = x
        self.y = y

    def __repr__(self):
        return "Point(%r, %r)" % (self.x, self.y)

    def __eq__(self, other):
        return isinstance(other, Point) and (self.x, self.y) == (other.x, other.y)

    def __add__(self, other):
        return Point(self.x + other.x, self.y + other.y)

    def __mul__(self, k):
        return Point(self.x * k, self.y * k)

    def __rmul__(self, k):
        return self * k

    def __neg__(self):
        return Point(-self.x, -self.y)

    def __lt__(self, other):
        return (self.x, self.y) < (other.x, other.y)

    def __hash__(self):
        return hash((self.x, self.y))

    def norm1(self):
        return abs(self.x) + abs(self.y)


p, q = Point(1, 2), Point(3, -4)
print(p, q, p + q, p * 3, 2 * q, -p, p == Point(1, 2), p != q, p < q)
print(p.norm1(), Point.norm1(q), Point.dims, p.dims, sorted([q, p]))
print(len({p, Point(1, 2), q}))
p.dims = 3
print(p.dims, Point.dims, q.dims)


class Animal:
    sound = "..."

    def __init__(self, name):
        self.name = name

    def speak(self):
        return "%s says %s" % (self.name, self.sound)

    def describe(self):
        return "animal " + self.speak()


class Dog(Animal):
    sound = "woof"

    def describe(self):
        return "dog, " + super().describe()


class Puppy(Dog):
    def __init__(self, name, age):
        super().__init__(name)
        self.age = age

    def speak(self):
        return super().speak() + " (age %d)" % self.age


for a in (Animal("generic"), Dog("rex"), Puppy("bit", 1)):
    print(a.speak(), "|", a.describe())
print(isinstance(Puppy("x", 2), Animal), issubclass(Puppy, Dog), issubclass(Animal, Dog))
print(type(Dog("d")).__name__, Puppy.__name__, type(Puppy("p", 1)) is Puppy)


class Temperature:
    def __init__(self, celsius):
        self._c = celsius

    @property
    def celsius(self):
        return self._c

    @celsius.setter
    def celsius(self, value):
        if value < -273:
            raise ValueError("below absolute zero")
        self._c = value

    @property
    def fahrenheit(self):
        return self._c * 9 // 5 + 32

    @staticmethod
    def freezing():
        return Temperature(0)

    @classmethod
    def boiling(cls):
        return cls(100)


t = Temperature(20)
t.celsius = 30
print(t.celsius, t.fahrenheit, Temperature.freezing().celsius, Temperature.boiling().fahrenheit)
try:
    t.celsius = -300
except ValueError as e:
    print("setter refused:", e)


class Stack:
    def __init__(self):
        self._items = []

    def push(self, v):
        self._items.append(v)
        return self

    def __len__(self):
        return len(self._items)

    def __getitem__(self, i):
        return self._items[i]

    def __iter__(self):
        return iter(reversed(self._items))

    def __contains__(self, v):
        return v in self._items

    def __bool__(self):
        return bool(self._items)

    def __call__(self, *extra):
        return len(self) + len(extra)


s = Stack()
print(bool(s), len(s))
s.push(1).push(2).push(3)
print(len(s), s[0], s[-1], list(s), 2 in s, 9 in s, bool(s), s(), s(7, 8))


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


print(list(Countdown(4)))


class Registry:
    count = 0

    def __init__(self):
        Registry.count += 1
        self.ident = Registry.count


r1, r2 = Registry(), Registry()
print(r1.ident, r2.ident, Registry.count, hasattr(r1, "ident"), getattr(r1, "missing", "default"))
setattr(r1, "extra", 5)
print(r1.extra)


class WithStr:
    def __str__(self):
        return "as str"

    def __repr__(self):
        return "as repr"


w = WithStr()
print(w, str(w), repr(w), [w], "%s %r" % (w, w), f"{w} {w!r}")


class Base:
    def hook(self):
        return "base hook"

    def run(self):
        return self.hook()


class Derived(Base):
    def hook(self):
        return "derived hook"


print(Base().run(), Derived().run())


class Empty:
    pass


e = Empty()
e.a = 1
print(e.a, isinstance(e, object), type(e).__name__)
