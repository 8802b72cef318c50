# tessra-run: --drive fresh
# Storage: writing and reading back a 1 MiB file on a fresh drive, in 4 KiB chunks, 16 rounds.

FILE_BYTES = 1048576
FILES = 1
ROUNDS = 16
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
