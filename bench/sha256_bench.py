# hashlib: SHA-256 over 1 MiB in 4 KiB updates, four times, each message seeded by the last digest.
import hashlib

CHUNK = 4096
CHUNKS = 256  # 1 MiB a message
ROUNDS = 4

block = bytearray(CHUNK)
for i in range(CHUNK):
    block[i] = (i * 7 + 3) & 0xFF
digest = b""
for r in range(ROUNDS):
    h = hashlib.new("sha256", digest)
    for c in range(CHUNKS):
        block[c % CHUNK] = c & 0xFF
        h.update(block)
    digest = h.digest()
print("checksum", digest.hex())
