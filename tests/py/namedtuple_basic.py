# collections.namedtuple: construction by position and keyword, field access, tuple behaviour.
from collections import namedtuple


def show(label, f):
    try:
        print(label, repr(f()))
    except Exception as e:
        print(label, "raises", type(e).__name__)


P = namedtuple("P", "x y")
p = P(1, y=2)
print(p, repr(p), p.x, p.y, p[0], p[-1], len(p), list(p), p[0:1])
print(P(3, 4), P(x=5, y=6), P(y=8, x=7))
print(p == (1, 2), (1, 2) == p, p == P(1, 2), p != P(2, 1), p < (1, 3), hash(p) == hash((1, 2)))
print(p + (3,), p * 2, tuple(p), p.count(1), p.index(2))
x, y = p
print(x, y)
show("too few", lambda: P(1))
show("too many", lambda: P(1, 2, 3))
show("twice", lambda: P(1, x=2))
show("unknown keyword", lambda: P(1, z=2))
show("missing attribute", lambda: p.z)


def set_x():
    p.x = 5


show("set attribute", set_x)
Q = namedtuple("Q", ["a", "b", "c"])
print(Q(1, "two", [3]), Q("a", "b", "c").c)
R = namedtuple("R", ("only",))
print(R(None), R(only=(1,)))
S = namedtuple("S", "  a   b\tc ")
print(S(1, 2, 3))
T = namedtuple("T", "a, b")
print(T(1, 2))
E = namedtuple("E", "")
print(E(), len(E()), E() == ())
print(type(p).__name__, isinstance(p, tuple))
