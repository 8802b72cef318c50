# Functions: every parameter kind, defaults, */** calls, lambdas, closures, decorators, recursion.

def positional(a, b, c=3):
    return (a, b, c)


print(positional(1, 2), positional(1, 2, 4), positional(b=5, a=6), positional(1, c=9, b=8))


def star(a, *args):
    return (a, args)


print(star(1), star(1, 2, 3), star(*[4, 5, 6]), star(0, *range(3), *"ab"))


def kwonly(a, *, b, c=10):
    return (a, b, c)


print(kwonly(1, b=2), kwonly(1, c=3, b=4))


def bare_star(a, *, flag=False):
    return (a, flag)


print(bare_star(1), bare_star(2, flag=True))


def double_star(a, **kwargs):
    return (a, sorted(kwargs.items()))


print(double_star(1), double_star(1, x=2, y=3), double_star(**{"a": 7, "z": 8}))


def everything(a, b=2, *args, c, d=4, **kwargs):
    return (a, b, args, c, d, sorted(kwargs.items()))


print(everything(1, c=3))
print(everything(1, 2, 3, 4, c=5, d=6, e=7))
print(everything(*(1, 2), *[9], c=0, **{"d": 1}, **{"f": 2}))


for call in (lambda: positional(1), lambda: kwonly(1), lambda: positional(1, 2, 3, 4),
             lambda: positional(1, 2, a=1), lambda: kwonly(1, 2, b=3), lambda: kwonly(1, b=2, d=3)):
    try:
        call()
        print("no error")
    except TypeError:
        print("TypeError")


def default_once(item, bucket=[]):
    bucket.append(item)
    return bucket


print(default_once(1), default_once(2))

counter_base = 100


def read_late():
    return counter_base


counter_base = 200
print(read_late())

square = lambda v: v * v
print(list(map(square, range(5))), (lambda *a, **k: (a, sorted(k)))(1, 2, z=3))


def make_adders():
    return [lambda x, i=i: x + i for i in range(3)], [lambda x: x + i for i in range(3)]


early, late = make_adders()
print([f(10) for f in early], [f(10) for f in late])


def make_counter():
    count = 0

    def incr(step=1):
        nonlocal count
        count += step
        return count

    return incr


c1, c2 = make_counter(), make_counter()
print(c1(), c1(), c1(5), c2())


def deep_closure():
    a = 1

    def level1():
        b = 2

        def level2():
            return a + b

        return level2

    return level1()()


print(deep_closure())


def trace(fn):
    def wrapper(*args, **kwargs):
        result = fn(*args, **kwargs)
        print("called", fn.__name__, args, result)
        return result

    return wrapper


def times(n):
    def decorate(fn):
        def wrapper(x):
            return fn(x) * n

        return wrapper

    return decorate


@trace
@times(3)
def inc(x):
    return x + 1


inc(4)


def fact(n):
    return 1 if n <= 1 else n * fact(n - 1)


def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)


print(fact(20), fact(30), fib(15))


def even(n):
    return True if n == 0 else odd(n - 1)


def odd(n):
    return False if n == 0 else even(n - 1)


print(even(10), odd(7))


def no_return():
    pass


def early_return(x):
    if x:
        return
    return "fell through"


print(no_return(), early_return(1), early_return(0))


def many_results():
    return 1, "two", [3]


r1, r2, r3 = many_results()
print(r1, r2, r3)
print(positional.__name__, callable(positional), callable(3))
