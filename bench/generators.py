# Generators: a pipeline of generator functions, generator expressions and yield from.

def numbers(n):
    for i in range(n):
        yield i


def evens(src):
    for v in src:
        if v & 1 == 0:
            yield v


def scaled(src, k):
    for v in src:
        yield v * k


def chained(n):
    yield from numbers(n)
    yield from numbers(n // 2)


def run(n):
    total = sum(scaled(evens(numbers(n)), 3))
    total += sum(v & 0xF for v in chained(n))
    total += sum(1 for _ in chained(n // 4))
    return total


print("checksum", run(800000))
