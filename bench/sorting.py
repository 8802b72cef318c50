# Sorting: lists of ints and strings, with keys and reversed, from a deterministic sequence.

def lcg(seed, n):
    out = []
    x = seed
    for _ in range(n):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out.append(x >> 8)
    return out


def run(rounds):
    total = 0
    for r in range(rounds):
        data = lcg(r, 1000)
        a = sorted(data)
        total += a[0] + a[-1] + a[500]
        data.sort(key=lambda v: v & 0xFFF, reverse=True)
        total += data[0] & 0xFFF
        words = [str(v) for v in data[:200]]
        words.sort()
        total += len(words[0]) + len(words[-1])
    return total & 0xFFFFFFFF


print("checksum", run(240))
