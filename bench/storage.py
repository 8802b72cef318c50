# tessra-run: --drive fresh
# bench-args: 1k 64k 1m
# Storage: writing and reading back files on a fresh drive in 4 KiB chunks: 64 files of 1 KiB,
# 4 files of 64 KiB over 4 rounds, or one file of 1 MiB over 16 rounds.
import sys

# file bytes, files, rounds
SIZES = {"1k": (1024, 64, 1), "64k": (65536, 4, 4), "1m": (1048576, 1, 16)}
CHUNK_BYTES = 4096


def run(file_bytes, files, rounds):
    chunk = bytes(range(256)) * (CHUNK_BYTES // 256)
    total = 0
    for r in range(rounds):
        for i in range(files):
            name = "data%d.bin" % i
            with open(name, "wb") as f:
                left = file_bytes
                while left > 0:
                    left -= f.write(chunk[: min(left, CHUNK_BYTES)])
            with open(name, "rb") as f:
                while True:
                    got = f.read(CHUNK_BYTES)
                    if not got:
                        break
                    total = (total + len(got) + got[-1] + r) & 0xFFFFFFFF
    return total


print("checksum", run(*SIZES[sys.argv[1]]))
