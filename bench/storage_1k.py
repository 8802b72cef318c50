# tessra-run: --drive fresh
# Storage: writing and reading back 64 files of 1024 bytes on a fresh drive, in 4 KiB chunks.

FILE_BYTES = 1024
FILES = 64
ROUNDS = 1
CHUNK_BYTES = 4096


def run():
    chunk = bytes(range(256)) * (CHUNK_BYTES // 256)
    total = 0
    for r in range(ROUNDS):
        for i in range(FILES):
            name = "data%d.bin" % i
            with open(name, "wb") as f:
                left = FILE_BYTES
                while left > 0:
                    left -= f.write(chunk[: min(left, CHUNK_BYTES)])
            with open(name, "rb") as f:
                while True:
                    got = f.read(CHUNK_BYTES)
                    if not got:
                        break
                    total = (total + len(got) + got[-1] + r) & 0xFFFFFFFF
    return total


print("checksum", run())
