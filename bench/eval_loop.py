# eval in a loop: each call compiles a short expression from a fresh string and runs it.

def run(rounds):
    total = 0
    env = {"x": 0, "ys": [3, 1, 4, 1, 5, 9, 2, 6]}
    for r in range(rounds):
        env["x"] = r
        total += eval("x * %d + ys[x %% 8] - (x >> 2)" % (r % 13), env)
        total += eval("len([v for v in ys if v > %d])" % (r % 10), env)
        total &= 0xFFFFFFFF
    return total


print("checksum", run(8000))
