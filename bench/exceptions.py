# Exceptions: raising and catching in a loop, through a call, with finally and a custom class.

class Custom(Exception):
    pass


def may_fail(i):
    if i % 3 == 0:
        raise Custom(i)
    if i % 3 == 1:
        raise KeyError(i)
    return i


def run(n):
    caught = 0
    cleanups = 0
    for i in range(n):
        try:
            try:
                caught += may_fail(i)
            finally:
                cleanups += 1
        except Custom as e:
            caught += e.args[0] & 7
        except LookupError:
            caught += 1
    return caught * 31 + cleanups


print("checksum", run(240000))
