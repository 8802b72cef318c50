# Float arithmetic whose every intermediate is exact in single and double precision, so the
# checksum is the same whatever the float width.

def run(n):
    total = 0
    for i in range(n):
        a = (i % 1000) * 0.5
        b = a * a - a / 4.0 + 1.5
        c = (b - a) * 0.25
        if c > a:
            total += int(c)
        else:
            total += int(b) - int(a)
        total += int(-a // 3.0)
        total &= 0xFFFFFFF
    return total


print("checksum", run(600000))
