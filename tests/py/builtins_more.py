# iter(callable, sentinel), print to streams, and the other late built-ins.
from __future__ import annotations, division, generator_stop

import io

items = [1, 2, 3, 0, 4]
it = iter(lambda: items.pop(0), 0)
print(list(it), list(it), items)
calls = []
def f():
    calls.append(1)
    return len(calls)
print([x for x in iter(f, 4)])
try:
    iter(5, 1)
except TypeError:
    print("TypeError")
s = io.StringIO("a\nb\n")
print(list(iter(s.readline, "")))
out = io.StringIO()
print(1, 2, sep="", end="", file=out)
print(repr(out.getvalue()))
class NoStream:
    pass
try:
    print("x", file=NoStream())
except (OSError, AttributeError):
    print("no stream")
print(callable(open), open is __import__("io").open)
