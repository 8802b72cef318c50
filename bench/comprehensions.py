# Comprehensions: list, dict and set comprehensions with filters, over ranges and lists.

def run(rounds):
    total = 0
    for r in range(rounds):
        sq = [i * i for i in range(300) if i % 3]
        d = {i: i + r for i in range(0, 300, 7)}
        s = {v & 31 for v in sq}
        nested = [a * b for a in range(12) for b in range(12) if a != b]
        total += sum(sq) + sum(d.values()) + len(s) + sum(nested)
    return total & 0xFFFFFFFF


print("checksum", run(2400))
