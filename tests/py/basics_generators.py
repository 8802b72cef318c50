# Generators: yield, send, throw, close, yield from with its return value, generator expressions.

def count_up(n):
    i = 0
    while i < n:
        yield i
        i += 1


print(list(count_up(5)), sum(count_up(101)))

g = count_up(2)
print(next(g), next(g))
try:
    next(g)
except StopIteration:
    print("exhausted")
print(next(g, "default"))


def echo():
    received = []
    while True:
        value = yield len(received)
        if value is None:
            break
        received.append(value)
    return received


e = echo()
print(next(e), e.send("a"), e.send("b"))
try:
    e.send(None)
except StopIteration as stop:
    print("returned", stop.value)


def inner():
    x = yield 1
    y = yield x
    return x + y


def outer():
    result = yield from inner()
    yield ("inner returned", result)
    yield from [10, 20]
    yield from range(2)


o = outer()
print(next(o), o.send(5), o.send(7), list(o))


def guarded():
    try:
        yield 1
        yield 2
    except ValueError as err:
        yield "caught " + str(err)
    finally:
        print("cleanup")


gen = guarded()
print(next(gen), gen.throw(ValueError("boom")))
gen.close()

gen = guarded()
next(gen)
gen.close()
print("closed")


def ignore_exit():
    try:
        yield 1
    except GeneratorExit:
        print("saw GeneratorExit")
        raise


g = ignore_exit()
next(g)
g.close()


def delegating_throw():
    try:
        yield from guarded()
    except KeyError:
        yield "outer caught"


d = delegating_throw()
print(next(d), d.throw(ValueError("via")))
print(list(d))

squares = (i * i for i in range(6))
print(next(squares), list(squares))
print(sum(x for x in range(10) if x % 3 == 0), max(len(w) for w in ["a", "abc", "ab"]))
print(list(zip(count_up(3), "abc")), sorted(dict((k, k * 2) for k in "xy").items()))


def fib():
    a, b = 0, 1
    while True:
        yield a
        a, b = b, a + b


f = fib()
print([next(f) for _ in range(15)])


def flatten(items):
    for item in items:
        if isinstance(item, list):
            yield from flatten(item)
        else:
            yield item


print(list(flatten([1, [2, [3, [4]], 5], [[6]]])))


def raises_inside():
    yield 1
    raise RuntimeError("inside the generator")


try:
    for v in raises_inside():
        print("got", v)
except RuntimeError as err:
    print("caught:", err)


def gen_return_value():
    yield 1
    return "done"


def collect():
    value = yield from gen_return_value()
    return value


c = collect()
next(c)
try:
    next(c)
except StopIteration as stop:
    print("chained return", stop.value)

gi = count_up(3)
print(iter(gi) is gi)
