# mem_alloc and mem_free move as objects are made and collected.
import gc

gc.collect()
before_alloc, before_free = gc.mem_alloc(), gc.mem_free()
def make_and_drop():
    # Made in a frame that is gone afterwards, so no stale stack slot can keep it.
    keep = [[bytearray(100) for i in range(20)] for j in range(5)]
    return gc.mem_alloc() >= before_alloc + 10000, gc.mem_free() > 0
print(*make_and_drop())
gc.collect()
# The collector is conservative: a stale word may still hold one of the lists, not all five.
print(gc.mem_alloc() < before_alloc + 5000)
print(type(gc.mem_alloc()).__name__, type(gc.mem_free()).__name__)
