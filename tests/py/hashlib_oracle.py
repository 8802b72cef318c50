# hashlib against CPython: SHA-1 and SHA-256 over every length across the first blocks and
# their padding boundaries, and the same data fed in pieces of every awkward size with a
# digest taken between pieces (which must leave the running state alone).
import hashlib

data = bytes((i * 131 + 7) % 256 for i in range(1200))
lengths = list(range(0, 200)) + [255, 256, 257, 511, 512, 513, 1000, 1024, 1199, 1200]
for name in ("sha1", "sha256"):
    for n in lengths:
        h = hashlib.new(name, data[:n])
        print(name, n, h.digest_size, h.digest().hex())
    for piece in (1, 3, 55, 56, 63, 64, 65, 119, 120, 127, 128, 129, 1199):
        h = hashlib.new(name)
        between = []
        for i in range(0, len(data), piece):
            h.update(memoryview(data)[i : i + piece] if (i // piece) % 2 else bytearray(data[i : i + piece]))
            between.append(h.digest()[0])
        print(name, piece, h.digest().hex(), sum(between), between[:8])
