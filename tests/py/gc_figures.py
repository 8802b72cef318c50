# mem_alloc and mem_free move as objects are made and collected.
import gc

gc.collect()
before_alloc, before_free = gc.mem_alloc(), gc.mem_free()
keep = [bytearray(100) for i in range(20)]
print(gc.mem_alloc() >= before_alloc + 2000, gc.mem_free() > 0)
del keep
gc.collect()
print(gc.mem_alloc() < before_alloc + 2000)
print(type(gc.mem_alloc()).__name__, type(gc.mem_free()).__name__)
