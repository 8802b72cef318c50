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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "system"))
from raw_paste import upload  # noqa: E402  (the client the system tests use)

RAW_BANNER = b"raw REPL; CTRL-B to exit\r\n>"
COMMENT = b"# a comment line the lexer reads and drops, as long as a typical line of code\n"


def program(kib):
    lines = COMMENT * (kib * 1024 // len(COMMENT))
    return lines + b"print('pasted', %d)\n" % len(lines)


def timed_upload(child, source):
    """(seconds to the end-of-data acknowledgement, seconds to the output, credits granted)."""
    start = time.monotonic()
    credits = upload(child, source, child.timeout)[2]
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
            results = [timed_upload(child, source) for _ in range(args.uploads)]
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
