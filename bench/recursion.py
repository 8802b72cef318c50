# Recursion: a doubly recursive function and a recursive tree walk.

def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)


def build(depth):
    if depth == 0:
        return None
    return (build(depth - 1), depth, build(depth - 1))


def walk(tree):
    if tree is None:
        return 0
    left, value, right = tree
    return walk(left) + value + walk(right)


def run(walks):
    total = fib(27)
    tree = build(11)
    for _ in range(walks):
        total += walk(tree)
    return total


print("checksum", run(60))
