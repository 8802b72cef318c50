#!/usr/bin/python3
"""Writes zlib_32k.z, the input of bench/zlib_bench.py: 32 KiB of generated log-like text, zlib level 9.

Run from this directory: /usr/bin/python3 gen_zlib_data.py
The text comes from a fixed linear congruential generator, so the file only changes with this script.
"""
import zlib

SIZE = 32768
WORDS = [b"sensor", b"reading", b"ok", b"warn", b"temp", b"volts", b"pin", b"retry", b"idle", b"boot"]


def text(size):
    state = 12345
    out = bytearray()
    line = 0
    while len(out) < size:
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        out += b"%06d " % line + WORDS[state % 10] + b" " + WORDS[(state >> 8) % 10] + b" %d\n" % (state % 4096)
        line += 1
    return bytes(out[:size])


with open("zlib_32k.z", "wb") as f:
    f.write(zlib.compress(text(SIZE), 9))
