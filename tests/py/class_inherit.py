# Classes: inheritance, super(), built-in bases, exception subclasses, descriptors, type().

class Animal:
    def __init__(self, name):
        self.name = name

    def speak(self):
        return self.name + " makes a sound"

    def kind(self):
        return "animal"


class Dog(Animal):
    def __init__(self, name, breed):
        super().__init__(name)
        self.breed = breed

    def speak(self):
        return super().speak() + " (woof)"


class Puppy(Dog):
    def speak(self):
        return "small " + super().speak()

    def kind(self):
        return "puppy/" + super().kind()


p = Puppy("rex", "lab")
print(p.speak(), p.kind(), p.breed)
print(isinstance(p, Animal), isinstance(p, Dog), isinstance(p, (int, Dog)), isinstance(p, object))
print(issubclass(Puppy, Animal), issubclass(Animal, Puppy), issubclass(Dog, (str, Animal)), issubclass(int, object))
print(isinstance(3, int), isinstance(True, int), isinstance("s", (int, float)))
try:
    issubclass(p, Animal)
except TypeError:
    print("TypeError: arg 1")
try:
    isinstance(p, 3)
except TypeError:
    print("TypeError: arg 2")


# Overriding and calling the base explicitly
class Base:
    def greet(self):
        return "base"


class Derived(Base):
    def greet(self):
        return "derived+" + Base.greet(self)


print(Derived().greet())


# Multiple inheritance without a diamond: left to right
class Left:
    def who(self):
        return "left"

    def only_left(self):
        return "L"


class Right:
    def who(self):
        return "right"

    def only_right(self):
        return "R"


class Both(Left, Right):
    pass


b = Both()
print(b.who(), b.only_left(), b.only_right(), isinstance(b, Right))


# super() in a class method
class Reg:
    @classmethod
    def create(cls):
        return "Reg.create for " + cls.__name__


class SubReg(Reg):
    @classmethod
    def create(cls):
        return "Sub+" + super().create()


print(SubReg.create())


# Built-in bases
class MyList(list):
    def total(self):
        return sum(self)


ml = MyList([1, 2, 3])
ml.append(4)
print(ml, len(ml), ml.total(), ml[0], ml[-1], isinstance(ml, list), 2 in ml)
for x in ml:
    print(x, end=" ")
print()


class Stack(list):
    def __init__(self, *items):
        super().__init__(items)

    def push(self, x):
        self.append(x)

    def peek(self):
        return self[-1]


s = Stack(1, 2)
s.push(3)
print(s, s.peek(), len(s))


class CountDict(dict):
    def add(self, k):
        self[k] = self.get(k, 0) + 1


cd = CountDict()
for w in "a b a c a b".split():
    cd.add(w)
print(sorted(cd.items()), cd["a"], len(cd))


# Exception subclasses
class AppError(Exception):
    pass


class CodeError(AppError):
    def __init__(self, code, text):
        super().__init__(text)
        self.code = code


class NoSuper(ValueError):
    def __init__(self, a, b):
        self.extra = a + b


try:
    raise CodeError(42, "broken")
except AppError as e:
    print(type(e).__name__, e.code, e, e.args, isinstance(e, Exception))

try:
    raise NoSuper(1, 2)
except ValueError as e:
    print(type(e).__name__, e.extra, e.args)

try:
    raise AppError
except Exception as e:
    print(repr(type(e).__name__), e.args)

try:
    try:
        raise AppError("inner")
    except AppError as e:
        raise CodeError(1, "outer") from e
except CodeError as e:
    print(e, e.__cause__)


# Descriptors and __set_name__
class Field:
    def __set_name__(self, owner, name):
        self.name = "_" + name

    def __get__(self, obj, objtype=None):
        if obj is None:
            return self
        return getattr(obj, self.name, "unset")

    def __set__(self, obj, value):
        setattr(obj, self.name, value * 2)


class Model:
    size = Field()
    weight = Field()


m = Model()
print(m.size)
m.size = 5
m.weight = 1
print(m.size, m.weight, m._size)


# A class-level __setattr__ and __delattr__
class Logged:
    def __setattr__(self, name, value):
        print("set", name, value)
        object.__setattr__(self, name, value)

    def __delattr__(self, name):
        print("del", name)
        object.__delattr__(self, name)


lg = Logged()
lg.a = 1
print(lg.a)
del lg.a
print(hasattr(lg, "a"))


# __new__
class Single:
    _inst = None

    def __new__(cls):
        if cls._inst is None:
            cls._inst = super().__new__(cls)
        return cls._inst


print(Single() is Single())


class Weird:
    def __new__(cls, x):
        return x * 2

    def __init__(self, x):
        print("never")


print(Weird(21))


# type() with three arguments
def method(self):
    return "dynamic " + self.tag


Dynamic = type("Dynamic", (Animal,), {"tag": "T", "method": method})
dd = Dynamic("dyn")
print(Dynamic.__name__, dd.method(), dd.speak(), isinstance(dd, Animal), type(dd) is Dynamic)
print(type(5) is int, type("x") is str, type(dd).__name__)


# Class attributes added after the class was made
class Late:
    pass


Late.extra = 7
Late.method = lambda self: "late method"
print(Late().extra, Late().method())


# __class__ in a method (the implicit cell)
class Cell:
    def cls(self):
        return __class__


print(Cell().cls() is Cell)


# Context manager protocol
class Ctx:
    def __enter__(self):
        print("enter")
        return self

    def __exit__(self, exc_type, exc, tb):
        print("exit", exc_type.__name__ if exc_type else None)
        return True


with Ctx() as c:
    print("inside", type(c).__name__)
with Ctx():
    raise KeyError("suppressed")
print("after")
