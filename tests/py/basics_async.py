# Coroutines driven by hand: async for (normal end, else, break, continue, an error from
# __anext__), async with (normal exit, exception, suppression, return through it) and await.


class Counter:
    def __init__(self, n, fail_at=None):
        self.i = 0
        self.n = n
        self.fail_at = fail_at

    def __aiter__(self):
        return self

    async def __anext__(self):
        self.i += 1
        if self.i == self.fail_at:
            raise ValueError("fail at %d" % self.i)
        if self.i > self.n:
            raise StopAsyncIteration
        return self.i


class Manager:
    def __init__(self, name, suppress=False):
        self.name = name
        self.suppress = suppress

    async def __aenter__(self):
        print("enter", self.name)
        return self.name

    async def __aexit__(self, typ, val, tb):
        print("exit", self.name, typ.__name__ if typ else None)
        return self.suppress


def run(coro):
    try:
        coro.send(None)
    except StopIteration as e:
        return e.value
    raise RuntimeError("coroutine yielded")


async def loops():
    out = []
    async for a in Counter(3):
        out.append(a)
    else:
        out.append("else")
    async for a in Counter(5):
        if a == 2:
            continue
        if a == 4:
            break
        out.append(a)
    else:
        out.append("not reached")
    for outer in range(2):
        async for a in Counter(2):
            out.append((outer, a))
    try:
        async for a in Counter(5, fail_at=3):
            out.append(a)
    except ValueError as e:
        out.append(str(e))
    return out


async def withs():
    async with Manager("a") as n:
        print("body", n)
    async with Manager("b", suppress=True):
        raise RuntimeError("hidden")
    try:
        async with Manager("c"):
            raise RuntimeError("seen")
    except RuntimeError as e:
        print("caught", e)
    async with Manager("d") as n, Manager("e") as m:
        return n + m


async def inner(x):
    return x * 2


async def awaits():
    total = 0
    for i in range(5):
        total += await inner(i)
    return total


print(run(loops()))
print(run(withs()))
print(run(awaits()))
