# The random module's generator: seeded sequences from every function, the edge cases of
# randrange and getrandbits, and the texts of its errors. Expected output comes from a model
# of the generator (tests/unit/yasmarang_model.py --run random_basic.py).
import random

def msg(f):
    try:
        f()
    except Exception as e:
        return "%s: %s" % (type(e).__name__, e)
    return "no error"

random.seed(1)
print([random.getrandbits(32) for _ in range(5)])
print([random.getrandbits(k) for k in (0, 1, 7, 16, 31, 32)])
random.seed(1)
print(random.getrandbits(32)) # the same sequence again after the same seed
random.seed(2**32 + 5) # seeds keep their low 32 bits
a = [random.randrange(100) for _ in range(8)]
random.seed(5)
print(a == [random.randrange(100) for _ in range(8)])

random.seed(42)
print([random.randrange(10) for _ in range(10)])
print([random.randrange(-5, 5) for _ in range(10)])
print([random.randrange(10, 0, -3) for _ in range(10)])
print([random.randrange(0, 100, 7) for _ in range(10)])
print([random.randint(1, 6) for _ in range(10)])
print([random.randrange(-2147483648, 2147483647) for _ in range(4)])
print([random.randint(-1000000000, 1000000000) for _ in range(4)])
print([random.choice("abcdef") for _ in range(10)])
print(random.choice([10, 20, 30]), random.choice((7,)))
print([int(random.random() * 256) for _ in range(10)])
print([int(random.uniform(0, 64)) for _ in range(10)])
r = random.random()
print(0 <= r < 1, 10 <= random.uniform(10, 11) <= 11)

print(msg(lambda: random.getrandbits(33)))
print(msg(lambda: random.getrandbits(-1)))
print(msg(lambda: random.randrange(0)))
print(msg(lambda: random.randrange(3, 3)))
print(msg(lambda: random.randrange(0, 10, 0)))
print(msg(lambda: random.randrange(0, 10, -1)))
print(msg(lambda: random.randint(2, 1)))
print(msg(lambda: random.choice([])))

# Every function again over a longer run after one seed: wide and negative ranges and steps,
# the extremes of randint, choice over each kind of sequence, and uniform with a > b.
random.seed(2024)
print([random.randrange(-7, 30, 4) for _ in range(8)], [random.randrange(5, -40, -6) for _ in range(8)])
print([random.randrange(-1073741824, 1073741823, 65537) for _ in range(4)], random.randrange(1, 2))
print([random.randint(-2147483648, 2147483647) for _ in range(3)], random.randint(-5, -5))
print(random.choice(range(1000, 2000, 3)), random.choice(b"xyz"), random.choice((None, True)), random.choice([[1], [2]]))
print([int(random.uniform(10, -10)) for _ in range(8)], [int(random.random() * 1000) for _ in range(8)])
print([random.getrandbits(k) for k in range(0, 33, 4)])
