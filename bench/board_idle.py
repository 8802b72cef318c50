"""What the board costs the host while nothing happens, and how soon it answers a key.

    /usr/bin/python3 bench/board_idle.py --tessra build/tessra [--seconds S]

The board runs on a pseudo-terminal (an existing drive, no safe-mode window). The CPU time of the
board process (utime + stime of /proc/PID/stat, all its threads) is sampled over S seconds of real
time in the wait after code.py (the blinking wait for a key) and at the REPL prompt; both should be
near zero. Then the time from a key pressed well into the wait to the REPL's prompt.
"""

import argparse
import os
import sys
import tempfile
import time

from board_boot import NO_WINDOW, PRESS_ANY_KEY, make_drive, spawn, stop

# A key pressed this long into the wait, when the LED's first flash is over.
KEY_AFTER_S = 1.0
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """utime + stime of the process, in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # fields 14 and 15 of stat(5)


def sample(child, seconds):
    """The share of one core the board used over seconds of real time."""
    t0, c0 = time.monotonic(), cpu_seconds(child.pid)
    time.sleep(seconds)
    t1, c1 = time.monotonic(), cpu_seconds(child.pid)
    return (c1 - c0) / (t1 - t0)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--tessra", required=True)
    ap.add_argument("--seconds", type=float, default=3.0)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory(prefix="board_idle_") as tmp:
        state = os.path.join(tmp, "board")
        make_drive(args.tessra, state, NO_WINDOW)
        child = spawn(args.tessra, state)
        try:
            child.expect_exact(PRESS_ANY_KEY)
            share = sample(child, args.seconds)
            print(f"board_idle_wait_loop_cpu: {share * 100:.1f}% of a core over {args.seconds:.1f} s")
            child.send(b"\r")
            child.expect_exact(b">>> ")
            share = sample(child, args.seconds)
            print(f"board_idle_repl_prompt_cpu: {share * 100:.1f}% of a core over {args.seconds:.1f} s")
        finally:
            stop(child)
        child = spawn(args.tessra, state)
        try:
            child.expect_exact(PRESS_ANY_KEY)
            time.sleep(KEY_AFTER_S)
            start = time.monotonic()
            child.send(b"\r")
            child.expect_exact(b">>> ")
            print(f"board_idle_key_to_prompt: {(time.monotonic() - start) * 1000:.0f} ms "
                  f"(a key {KEY_AFTER_S:.0f} s into the wait)")
        finally:
            stop(child)
    return 0


if __name__ == "__main__":
    sys.exit(main())
