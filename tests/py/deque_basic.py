# collections.deque with a maximum length: both ends, dropping when full, indexing.
from collections import deque


def show(label, f):
    try:
        print(label, repr(f()))
    except Exception as e:
        print(label, "raises", type(e).__name__)


def store(d, i, v):
    d[i] = v


d = deque((), 3)
print(len(d), bool(d), list(d))
for i in range(5):
    d.append(i)
print(list(d), len(d), bool(d), d[0], d[-1], d[1])
d.appendleft(10)
print(list(d))
d.appendleft(11)
d.appendleft(12)
print(list(d))
print(d.pop(), d.popleft(), list(d), len(d))
d[0] = "x"
print(list(d), d[0])
print(d.pop(), len(d), d.pop() if d else None, len(d))
show("pop empty", lambda: d.pop())
show("popleft empty", lambda: d.popleft())
show("index", lambda: d[0])

# Wrapping around the ring many times keeps the order.
r = deque([1, 2], 4)
for i in range(3, 30):
    r.append(i)
    if i % 3 == 0:
        r.popleft()
print(list(r), [x for x in r], r[0], r[-1], len(r))
r.extend(range(100, 103))
print(list(r))
show("out of range", lambda: r[4])
show("store out of range", lambda: store(r, -5, 0))

# A zero maximum keeps nothing.
z = deque([1, 2, 3], 0)
z.append(4)
z.appendleft(5)
print(list(z), len(z))
show("negative maxlen", lambda: deque((), -1))
print(list(deque("abc", 2)), list(deque(range(3), 10)))
