# zlib: decompressing 1 MiB, as 32 rounds of one 32 KiB zlib stream (data/zlib_32k.z, from data/gen_zlib_data.py).
import zlib

ROUNDS = 32

with open("data/zlib_32k.z", "rb") as f:
    packed = f.read()

total = 0
size = 0
for r in range(ROUNDS):
    out = zlib.decompress(packed)
    size += len(out)
    total = (total * 31 + sum(out) + out[r * 997 % len(out)]) & 0xFFFFFFFF
print("checksum", size, total)
