# Classes where this system differs from CPython: depth-first lookup, class flags, native bases.

# Depth-first, left to right: A's method is found through B before C's.
class A:
    def f(self):
        return "A.f"


class B(A):
    pass


class C(A):
    def f(self):
        return "C.f"

    def g(self):
        return "C.g"


class D(B, C):
    pass


print(D().f(), D().g(), D.f is A.f)


# A special accessor cannot be added to a class that already has subclasses.
class Parent:
    pass


class Child(Parent):
    pass


try:
    Parent.x = property(lambda self: 1)
except AttributeError as e:
    print("AttributeError:", e)
Parent.y = 2
print(Child.y)


# Two different built-in bases, even related ones, do not combine.
class E1(ValueError):
    pass


for bases in ((list, dict), (E1, Exception)):
    try:
        type("X", bases, {})
    except TypeError as e:
        print("TypeError:", e)


# The native part of a built-in subclass exists only after super().__init__().
class Early(list):
    def __init__(self):
        self.append(1)


try:
    Early()
except NotImplementedError as e:
    print("NotImplementedError:", e)


# __dict__ is a read-only snapshot.
class Holder:
    pass


h = Holder()
h.a = 1
d = h.__dict__
print(d)
try:
    d["b"] = 2
except TypeError:
    print("TypeError: read-only __dict__")

# Own texts.
for f in (lambda: type("a", "b"), lambda: Holder()(), lambda: super(3, h)):
    try:
        f()
    except TypeError as e:
        print("TypeError:", e)
