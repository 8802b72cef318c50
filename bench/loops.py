# Loops: while and for over ranges with small-integer arithmetic.

def run(n):
    total = 0
    i = 0
    while i < n:
        total += i * 3 ^ (i >> 2)
        i += 1
    for j in range(n):
        if j % 3 == 0:
            total -= j
        elif j % 3 == 1:
            total += j & 0xFF
        else:
            total ^= j
    for a in range(300):
        for b in range(300):
            total += a ^ b
    return total & 0xFFFFFFF


print("checksum", run(1200000))
