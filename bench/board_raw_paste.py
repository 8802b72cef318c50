"""How fast the raw REPL's raw paste takes a program, with its flow control, as a host tool uploads it.

    /usr/bin/python3 bench/board_raw_paste.py --tessra build/tessra [--kib K] [--uploads N]

The board runs on a pseudo-terminal at the raw prompt. Each upload is a K KiB program of comment
lines and one print, sent a window at a time as the board grants credits. Prints the median rate
in characters a second from the first byte sent to the board's acknowledgement of the end of the
data, the median time to the program's output, and the credits the board granted.
"""

import argparse
import os
import statistics
import sys
import tempfile
import time

from board_boot import NO_WINDOW, PRESS_ANY_KEY, make_drive, spawn, stop

RAW_BANNER = b"raw REPL; CTRL-B to exit\r\n>"
COMMENT = b"# a comment line the lexer reads and drops, as long as a typical line of code\n"


def read_exact(child, n):
    data = b""
    while len(data) < n:
        data += child.read_nonblocking(n - len(data), timeout=child.timeout)
    return data


def program(kib):
    lines = COMMENT * (kib * 1024 // len(COMMENT))
    return lines + b"print('pasted', %d)\n" % len(lines)


def upload(child, source):
    """(seconds to the end-of-data acknowledgement, seconds to the output, credits granted)."""
    child.send(b"\x05A\x01")
    if read_exact(child, 2) != b"R\x01":
        raise RuntimeError("raw paste refused")
    header = read_exact(child, 3)
    window = header[0] | header[1] << 8
    credit, credits, pos = window * header[2], 0, 0
    start = time.monotonic()
    while pos < len(source):
        while credit == 0:
            if read_exact(child, 1) != b"\x01":
                raise RuntimeError("unexpected byte during the upload")
            credit += window
            credits += 1
        n = min(credit, len(source) - pos)
        child.send(source[pos:pos + n])
        pos += n
        credit -= n
    child.send(b"\x04")
    while True:
        b = read_exact(child, 1)
        if b == b"\x04":
            break
        if b != b"\x01":
            raise RuntimeError("unexpected byte at the end of the upload")
        credits += 1
    acknowledged = time.monotonic() - start
    child.expect_exact(b"\x04\x04>")
    if b"pasted" not in child.before:
        raise RuntimeError("the program did not run: " + repr(child.before[-200:]))
    return acknowledged, time.monotonic() - start, credits


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--tessra", required=True)
    ap.add_argument("--kib", type=int, default=100)
    ap.add_argument("--uploads", type=int, default=3)
    args = ap.parse_args()
    source = program(args.kib)
    with tempfile.TemporaryDirectory(prefix="board_raw_paste_") as tmp:
        state = os.path.join(tmp, "board")
        make_drive(args.tessra, state, NO_WINDOW)
        child = spawn(args.tessra, state)
        try:
            child.expect_exact(PRESS_ANY_KEY)
            child.send(b"\r")
            child.expect_exact(b">>> ")
            child.send(b"\x01")
            child.expect_exact(RAW_BANNER)
            results = [upload(child, source) for _ in range(args.uploads)]
        finally:
            stop(child)
    acked = statistics.median(r[0] for r in results)
    done = statistics.median(r[1] for r in results)
    print(f"board_raw_paste_rate: {len(source) / acked:,.0f} characters/s "
          f"(median of {args.uploads} uploads of {len(source):,} bytes, {acked * 1000:.0f} ms to the end of the data)")
    print(f"board_raw_paste_to_output: {done * 1000:.0f} ms; credits granted: {results[0][2]} "
          f"(one a window after the first)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
