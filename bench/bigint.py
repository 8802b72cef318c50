# Big integers: factorials, powers, products, division and conversion to text.

def run(rounds):
    total = 0
    for r in range(rounds):
        f = 1
        for i in range(2, 300):
            f *= i
        p = 3 ** (200 + r % 50)
        q = f // p
        total += q % 1000003 + (f % p) % 1009
        total += len(str(f)) + (f >> 1000) % 997
        a = (1 << 130) + r
        b = (a * a - 1) // (a + 1)
        total += (b ^ a) % 65521
    return total


print("checksum", run(2400))
