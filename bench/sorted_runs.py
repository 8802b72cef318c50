# tessra-run: --port-heap 1M
# sorted of 10,000 items already in order and in reverse order: the sort's best and worst cases for runs.

ITEMS = 10000


def run(rounds):
    ascending = list(range(ITEMS))
    descending = list(range(ITEMS, 0, -1))
    words = ["%05d" % i for i in range(ITEMS)]
    total = 0
    for r in range(rounds):
        a = sorted(ascending)
        b = sorted(descending)
        c = sorted(ascending, reverse=True)
        w = sorted(words, reverse=r & 1 == 1)
        total += a[r] + b[-1 - r] + c[r] + len(w[r])
    return total


print("checksum", run(10))
