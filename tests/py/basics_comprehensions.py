# Comprehensions of all four kinds, nested loops and conditions, and their scoping.

print([x * 2 for x in range(5)])
print([x for x in range(20) if x % 3 == 0 if x % 2 == 0])
print([(x, y) for x in range(3) for y in range(x)])
print([[y for y in range(x)] for x in range(4)])
print({x: x * x for x in range(5)})
print({k: v for k, v in zip("abc", [1, 2, 3]) if v != 2})
print(sorted({x % 4 for x in range(20)}))
print(sum(x for x in range(100) if x & 1))
print([c.upper() for c in "hello" if c not in "l"])
print([a + b for a, b in [(1, 2), (3, 4)]])
print([x if x % 2 else -x for x in range(6)])

# The loop variable does not leak out of a comprehension.
x = "outer"
squares = [x * x for x in range(4)]
print(x, squares)

# Comprehensions see enclosing function locals and class-level names are not visible
# inside them, as in CPython.
def scaled(factor):
    return [factor * v for v in range(3)]


print(scaled(5))

matrix = [[1, 2, 3], [4, 5, 6], [7, 8, 9]]
print([row[i] for i in range(3) for row in matrix])
print([[row[i] for row in matrix] for i in range(3)])
print({(i, j): i * j for i in range(2) for j in range(2)})

gen = (v * 10 for v in range(3))
print(list(gen), list(gen))
print(list(map(lambda p: p[0] * p[1], [(a, b) for a in range(1, 3) for b in range(1, 3)])))
print(any(v > 3 for v in range(5)), all(v < 3 for v in range(5)))
