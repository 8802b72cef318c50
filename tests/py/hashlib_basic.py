# hashlib: SHA-1 and SHA-256 digests, incremental updates, digest() mid-stream, compared
# with CPython.
import hashlib

for name in ("sha1", "sha256"):
    for data in (b"", b"abc", b"a" * 1000, bytes(range(256)) * 5):
        h = hashlib.new(name, data)
        print(name, len(data), h.digest_size, h.digest().hex())
    h = hashlib.new(name)
    for i in range(10):
        h.update(b"part " + bytes([48 + i]))
        print(i, h.digest().hex()) # digest() leaves the running state alone
    h.update(bytearray(b"from a bytearray"))
    h.update(memoryview(b"and a memoryview"))
    print(h.digest().hex())
    print(h.digest() == h.digest(), len(h.digest()))

for bad in ("foo", "sha0"):
    try:
        hashlib.new(bad)
    except ValueError:
        print("ValueError for", bad)
