# tessra-run: --port-heap 4M
# Appends of 100,000 items to an array and to a deque, then draining the deque from the left.
import array
from collections import deque

ITEMS = 100000


def run():
    a = array.array("i")
    for i in range(ITEMS):
        a.append(i * 7 - 3000)
    d = deque((), ITEMS)
    for i in range(ITEMS):
        d.append(i ^ 0x5A5A)
    total = len(a) + a[0] + a[ITEMS // 2] + a[-1]
    while d:
        total = (total + d.popleft()) & 0xFFFFFFFF
    return total + sum(a[:1000])


print("checksum", run())
