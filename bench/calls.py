# Function calls: positional, keyword, default and star arguments, and a method call.

def add(a, b):
    return a + b


def with_default(a, b=1):
    return a - b


def kw(a, *, scale):
    return a * scale


def star(*args):
    return len(args)


class Acc:
    def __init__(self):
        self.total = 0

    def add(self, v):
        self.total += v


def run(n):
    acc = Acc()
    s = 0
    for i in range(n):
        s = add(s, i) & 0xFFFFFF
        s = with_default(s)
        s += kw(i & 7, scale=3)
        s += star(i, i, i)
        acc.add(i & 15)
    return s + acc.total


print("checksum", run(480000))
