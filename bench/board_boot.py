"""Boot time as a person sees it: from starting the board program to the first line code.py prints.

    /usr/bin/python3 bench/board_boot.py --tessra build/tessra [--boots N]

Each boot runs `tessra --state DIR` on a pseudo-terminal and waits for the default code.py's line.
Prints the median and the range over N boots of a fresh drive (a new state directory: the drive is
made and filled, and boot_out.txt written), of an existing drive, and of an existing drive whose
settings.toml turns the boot-time safe-mode window off (the firmware's own start-up cost).

The helpers here (a state directory, the board on a terminal) are shared with board_idle.py and
board_raw_paste.py.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import pexpect

TIMEOUT = 60
FIRST_LINE = b"Hello World!\r\n"  # what the fresh drive's code.py prints
PRESS_ANY_KEY = b"Press any key to enter the REPL. Use CTRL-D to reload.\r\n"
MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")
NO_WINDOW = b"VELLOX_SAFE_MODE_DELAY = 0\n"


def spawn(tessra, state):
    child = pexpect.spawn(tessra, ["--state", state], timeout=TIMEOUT)
    child.delaybeforesend = None  # pexpect's default pause before each send would be timed too
    return child


def stop(child):
    if child.isalive():
        child.terminate(force=True)


def make_drive(tessra, state, settings=None):
    """A drive made by a first boot, with settings.toml replaced when settings is given."""
    child = spawn(tessra, state)
    try:
        child.expect_exact(PRESS_ANY_KEY)
    finally:
        stop(child)
    if settings is not None:
        local = os.path.join(os.path.dirname(state), "settings.toml")
        with open(local, "wb") as f:
            f.write(settings)
        subprocess.run(["mcopy", "-o", "-i", os.path.join(state, "external-flash.bin"), local, "::settings.toml"],
                       check=True, env=MTOOLS_ENV, capture_output=True)


def time_to_first_line(tessra, state):
    start = time.monotonic()
    child = spawn(tessra, state)
    try:
        child.expect_exact(FIRST_LINE)
        return time.monotonic() - start
    finally:
        stop(child)


def report(name, times):
    ms = sorted(t * 1000 for t in times)
    print(f"board_boot_{name}: median {statistics.median(ms):.0f} ms (range {ms[0]:.0f}-{ms[-1]:.0f} ms, "
          f"{len(ms)} boots)")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--tessra", required=True)
    ap.add_argument("--boots", type=int, default=5)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory(prefix="board_boot_") as tmp:
        fresh = []
        for i in range(args.boots):
            fresh.append(time_to_first_line(args.tessra, os.path.join(tmp, f"fresh{i}")))
        report("fresh_drive", fresh)
        for name, settings in (("existing_drive", None), ("existing_drive_no_window", NO_WINDOW)):
            state = os.path.join(tmp, name)
            make_drive(args.tessra, state, settings)
            time_to_first_line(args.tessra, state)  # settles boot_out.txt for this drive
            report(name, [time_to_first_line(args.tessra, state) for _ in range(args.boots)])
            shutil.rmtree(state)
    return 0


if __name__ == "__main__":
    sys.exit(main())
