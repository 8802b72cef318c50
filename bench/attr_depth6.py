# Attribute and method access through an inheritance chain of depth 6.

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


class Level4(Level3):
    pass


class Level5(Level4):
    pass


class Level6(Level5):
    pass


def run(n):
    obj = Level6()
    total = 0
    for i in range(n):
        total += obj.field
        total += obj.base_value
        total = obj.method(total) & 0xFFFFF
        obj.field = i & 7
    return total


print("checksum", run(600000))
