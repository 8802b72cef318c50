# Dictionaries: insert, look up, update and delete with int and str keys, and iteration.

def run(rounds):
    total = 0
    keys = ["k%d" % i for i in range(200)]
    for r in range(rounds):
        d = {}
        for i, k in enumerate(keys):
            d[k] = i + r
        for k in keys:
            total += d[k]
        counts = {}
        for i in range(400):
            counts[i & 63] = counts.get(i & 63, 0) + 1
        for k in list(counts):
            if k & 1:
                del counts[k]
        total += len(counts) + sum(counts.values())
        total += sum(v for k, v in d.items() if k.endswith("7"))
    return total


print("checksum", run(1200))
