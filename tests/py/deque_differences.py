# Where deque and namedtuple differ from CPython on purpose (see DEVIATIONS.md).
from collections import deque, namedtuple


def show(label, f):
    try:
        print(label, repr(f()))
    except Exception as e:
        print(label, "raises", type(e).__name__, e)


show("no maxlen", lambda: deque())
show("iterable only", lambda: deque([1]))
show("huge maxlen", lambda: deque((), 2**30 - 1))
show("pop empty", lambda: deque((), 1).pop())
d = deque((), 2, 1)
d.append(1)
d.append(2)
show("full", lambda: d.append(3))
show("full left", lambda: d.appendleft(0))
print(list(d), d)
P = namedtuple("P", "x y")
show("twice", lambda: P(1, x=2))
show("count", lambda: P(1))
show("keyword", lambda: P(1, z=2))
show("fields", lambda: P._fields)


def set_x():
    P(1, 2).x = 3


show("set", set_x)
