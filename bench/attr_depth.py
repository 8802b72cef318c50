# bench-args: 1 3 6
# Attribute and method access through an inheritance chain of the depth given as the argument.
import sys


class Level0:
    base_value = 3

    def __init__(self):
        self.field = 1

    def method(self, x):
        return x + self.field


def chain(depth):
    cls = Level0
    for _ in range(depth):
        cls = type("Level", (cls,), {})
    return cls


def run(cls, n):
    obj = cls()
    total = 0
    for i in range(n):
        total += obj.field
        total += obj.base_value
        total = obj.method(total) & 0xFFFFF
        obj.field = i & 7
    return total


print("checksum", run(chain(int(sys.argv[1])), 600000))
