# The gc module's controls; the figures only as far as CPython has them.
import gc

print(gc.collect() is None or isinstance(gc.collect(), int))
print(gc.isenabled())
print(gc.disable(), gc.isenabled())
print(gc.enable(), gc.isenabled())
junk = [[i] * 10 for i in range(200)]
del junk
gc.collect()
print("done")
