"""A model of the random module, written from its algorithm, as the oracle of its tests.

Run as a script with a seed and a count it prints that many 32-bit outputs after seeding
(the unit tests read them). `python3 yasmarang_model.py --run PROGRAM.py` runs a test
program with this model standing in for the random module and prints what the program
prints: that is how tests/py/random_*.exp are made.
"""
import struct
import sys

MASK32 = 0xFFFFFFFF


class Yasmarang:
    def __init__(self):
        self.seed(0xEDA4BABA)

    def seed(self, s):
        self.pad = s & MASK32
        self.n = 69
        self.d = 233
        self.dat = 0

    @staticmethod
    def _rotl(v, n):
        return ((v << n) | (v >> (32 - n))) & MASK32

    def next(self):
        a = (self.pad + self.n * self.d + self.dat) & MASK32
        self.pad = self._rotl(a, 3)
        self.n = self.pad | 2
        self.d ^= self._rotl(a, 2)
        self.dat = (self.dat ^ (self.d >> 8) ^ self.pad ^ 1) & 0xFF
        return (self.pad ^ (self.pad >> 18) ^ (self.d << 5) ^ (self.dat << 1)) & MASK32


_gen = Yasmarang()


def _f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def _div_toward_zero(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def seed(s):
    _gen.seed(s)


def getrandbits(k):
    if not 0 <= k <= 32:
        raise ValueError()
    if k == 0:
        return 0
    return _gen.next() & ((1 << k) - 1)


def _randrange(start, stop, step):
    if step > 0:
        count = _div_toward_zero(stop - start + step - 1, step)
    else:
        count = _div_toward_zero(stop - start + step + 1, step)
    mask = 1
    while (count & mask) < count:
        mask = mask * 2 + 1
    while True:
        r = _gen.next() & mask
        if r < count:
            return start + step * r


def randrange(start, stop=None, step=None):
    if stop is None:
        if start <= 0:
            raise ValueError("stop not reachable from start")
        return _randrange(0, start, 1)
    if step is None:
        if start >= stop:
            raise ValueError("stop not reachable from start")
        return _randrange(start, stop, 1)
    if step == 0:
        raise ValueError("randrange step cannot be zero")
    count = (_div_toward_zero(stop - start + step - 1, step) if step > 0
             else _div_toward_zero(stop - start + step + 1, step))
    if count <= 0:
        raise ValueError("invalid step")
    return _randrange(start, stop, step)


def randint(a, b):
    if b < a:
        raise ValueError()
    return _randrange(a, b + 1, 1)


def choice(seq):
    if len(seq) == 0:
        raise IndexError("empty sequence")
    return seq[_randrange(0, len(seq), 1)]


def random():
    bits = 0x3F800000 | (_gen.next() & 0x7FFFFF)
    return _f32(struct.unpack("f", struct.pack("I", bits))[0] - 1.0)


def uniform(a, b):
    a, b = _f32(a), _f32(b)
    return _f32(a + _f32(_f32(b - a) * random()))


if __name__ == "__main__":
    if sys.argv[1] == "--run":
        sys.modules["random"] = sys.modules[__name__]
        path = sys.argv[2]
        with open(path) as f:
            code = compile(f.read(), path, "exec")
        exec(code, {"__name__": "__main__"})
    else:
        seed(int(sys.argv[1]))
        print(" ".join(str(_gen.next()) for _ in range(int(sys.argv[2]))))
