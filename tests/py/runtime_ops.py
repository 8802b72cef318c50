# Operators: small-int edges and promotion, floor semantics, fallbacks between operand types.

def err(f):
    try:
        f()
    except Exception as e:
        return type(e).__name__
    return "no error"

# promotion at the edges of the small-integer range
print(1073741823 + 1, -1073741824 - 1, -(-1073741824), abs(-1073741824))
print(1 << 30, 1 << 62, -1 << 31, 3 << 40, (1 << 30) >> 30)
print(1073741823 * 1073741823, 46341 * 46341, -46341 * 46341)
print(2 ** 30, 3 ** 40, (-2) ** 31, 2 ** -1, 7 ** 0, 0 ** 0)
print(-5 >> 100, 5 >> 31, -1 >> 1, ~5, ~-1)
print(err(lambda: 1 << -1), err(lambda: 1 >> -1))

# floor division and modulo take the divisor's sign
for a in (7, -7, 0, 1073741823, -1073741824):
    for b in (2, -2, 3, -1):
        print(a, b, a // b, a % b, divmod(a, b))
for f in (lambda: 5 / 0, lambda: 5 // 0, lambda: 5 % 0, lambda: divmod(5, 0)):
    print(err(f))

# in-place operators fall back to the plain ones, reflected operators answer for the right
class Add:
    def __init__(self, v):
        self.v = v
    def __add__(self, other):
        return Add(self.v + (other.v if isinstance(other, Add) else other))
    def __radd__(self, other):
        return "radd %r" % (other,)
a = Add(1)
a += 5
print(a.v, 1 + Add(2), "x" + Add(3))

class InPlace:
    def __init__(self):
        self.log = []
    def __iadd__(self, other):
        self.log.append(other)
        return self
x = InPlace()
x += 1
x += 2
print(x.log)

class Sub:
    def __rsub__(self, other):
        return "rsub"
    def __rmul__(self, other):
        return "rmul"
print(5 - Sub(), [1] * 0, 3 * Sub())

# `in` without __contains__ iterates and compares with ==
class Seq:
    def __getitem__(self, i):
        if i < 4:
            return i * i
        raise IndexError
print(9 in Seq(), 5 in Seq(), 5 not in Seq(), list(Seq()))

class Contains:
    def __contains__(self, item):
        return item == "yes"
print("yes" in Contains(), "no" in Contains())

# unsupported combinations raise TypeError
print(err(lambda: 1 + "a"), err(lambda: [] - []), err(lambda: -"s"), err(lambda: ~1.5))

# truth and length
class Empty:
    def __len__(self):
        return 0
class Plain:
    pass
print(bool(Empty()), bool(Plain()), not Empty(), bool(0), bool(-3), bool(""), bool(()))

# comparison chains and identity
print(1 < 2 < 3, 1 < 3 < 2, 1 == 1.0, 2 > 1.5, None is None, [] is not [])
