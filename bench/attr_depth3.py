# Attribute and method access through an inheritance chain of depth 3.

class Level0:
    base_value = 3

    def __init__(self):
        self.field = 1

    def method(self, x):
        return x + self.field

class Level1(Level0):
    pass


class Level2(Level1):
    pass


class Level3(Level2):
    pass


def run(n):
    obj = Level3()
    total = 0
    for i in range(n):
        total += obj.field
        total += obj.base_value
        total = obj.method(total) & 0xFFFFF
        obj.field = i & 7
    return total


print("checksum", run(600000))
