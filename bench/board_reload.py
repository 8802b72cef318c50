"""Auto-reload as a person sees it: the time from the host's sync of a saved code.py to the new program's
first output on the console, against the quiet delay the board waits before restarting (the limit).

    /usr/bin/python3 bench/board_reload.py --tessra build/tessra [--saves N]

The board runs on a pseudo-terminal with a looping program; each save is an mcopy onto the drive
mounted by nbdfuse, then an fsync of the drive file (the NBD flush). Where FUSE cannot mount, the
sectors mtools would write are written with libnbd instead, and the figures say so. Prints the
median, the fastest and the slowest of the saves, and the time until the old program stopped.

The helpers here (the board on a terminal, the drive as a file) are shared with board_host_copy.py.
"""

import argparse
import contextlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import nbd
import pexpect

TIMEOUT = 60
SECTOR = 512
PRESS_ANY_KEY = b"Press any key to enter the REPL. Use CTRL-D to reload.\r\n"
RELOAD_MESSAGE = b"\r\nCode stopped by auto-reload. Reloading soon.\r\n"
SOFT_REBOOT = b"soft reboot\r\n"
POWER_OFF = b"\x1c"
QUIET_DELAY_MS = 750  # the writes must have been quiet this long before the restart
MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")


def mtools(*args):
    return subprocess.run(list(args), check=True, env=MTOOLS_ENV, capture_output=True).stdout


class Board:
    """The board program on a pseudo-terminal, in a state directory of its own."""

    def __init__(self, tessra, state):
        self.state = state
        self.child = pexpect.spawn(tessra, ["--state", state], timeout=TIMEOUT)

    @property
    def socket(self):
        return os.path.join(self.state, "drive.nbd")

    @property
    def flash(self):
        return os.path.join(self.state, "external-flash.bin")

    def power_off(self):
        if self.child.isalive():
            self.child.send(POWER_OFF)
            self.child.expect(pexpect.EOF)
        self.child.close()


def fuse_problem():
    """Why nbdfuse cannot be used here, or None."""
    if not os.path.exists("/dev/fuse"):
        return "/dev/fuse is absent"
    try:
        os.close(os.open("/dev/fuse", os.O_RDWR))
    except OSError as e:
        return "/dev/fuse cannot be opened (%s)" % e.strerror
    for tool in ("nbdfuse", "fusermount3"):
        if shutil.which(tool) is None:
            return tool + " is not installed"
    return None


class FuseDrive:
    """The drive as the file MNT/nbd: saves are mcopy onto it, the sync an fsync of it."""

    how = "mtools on nbdfuse"

    def __init__(self, nbdfile):
        self.nbdfile = nbdfile
        with open(nbdfile, "rb") as f:
            mbr = f.read(SECTOR)
        self.volume = "%s@@%d" % (nbdfile, int.from_bytes(mbr[454:458], "little") * SECTOR)

    def save(self, local, name):
        mtools("mcopy", "-o", "-i", self.volume, local, "::" + name)

    def sync(self):
        fd = os.open(self.nbdfile, os.O_RDWR)
        try:
            os.fsync(fd)
        finally:
            os.close(fd)


class SectorDrive:
    """Without FUSE: mtools edits a copy of the drive, and the sectors it changed go out with libnbd."""

    how = "mtools on a copy, changed sectors written with libnbd"

    def __init__(self, socket, workdir):
        self.h = nbd.NBD()
        self.h.connect_unix(socket)
        self.image = os.path.join(workdir, "drive.img")
        size = self.h.get_size()
        with open(self.image, "wb") as f:
            for at in range(0, size, 1 << 20):
                f.write(self.h.pread(min(1 << 20, size - at), at))
        with open(self.image, "rb") as f:
            self.start = int.from_bytes(f.read(SECTOR)[454:458], "little") * SECTOR

    def save(self, local, name):
        with open(self.image, "rb") as f:
            before = f.read()
        mtools("mcopy", "-o", "-i", "%s@@%d" % (self.image, self.start), local, "::" + name)
        with open(self.image, "rb") as f:
            after = f.read()
        at = 0
        while at < len(after):
            if before[at:at + SECTOR] == after[at:at + SECTOR]:
                at += SECTOR
                continue
            end = at + SECTOR
            while end < len(after) and before[end:end + SECTOR] != after[end:end + SECTOR]:
                end += SECTOR
            self.h.pwrite(after[at:end], at)
            at = end

    def sync(self):
        self.h.flush()

    def close(self):
        self.h.shutdown()


@contextlib.contextmanager
def host_drive(board, workdir):
    """The board's drive as the host sees it, released (unmounted) whatever happens."""
    problem = fuse_problem()
    proc = None
    mnt = os.path.join(workdir, "mnt")
    if problem is None:
        os.mkdir(mnt)
        pidfile = os.path.join(workdir, "nbdfuse.pid")
        err = open(os.path.join(workdir, "nbdfuse.err"), "w+")
        proc = subprocess.Popen(["nbdfuse", "-P", pidfile, mnt, "--unix", board.socket], stderr=err)
        deadline = time.monotonic() + TIMEOUT
        while not os.path.exists(pidfile) and proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
        if not os.path.exists(pidfile):
            proc.kill()
            proc.wait()
            err.seek(0)
            problem = "nbdfuse could not mount: " + err.read().strip()
            proc = None
    try:
        if proc is not None:
            yield FuseDrive(os.path.join(mnt, "nbd"))
        else:
            print(f"   ({problem}; falling back to libnbd)")
            drive = SectorDrive(board.socket, workdir)
            try:
                yield drive
            finally:
                drive.close()
    finally:
        if proc is not None:
            subprocess.run(["fusermount3", "-u", mnt], check=False)
            proc.wait(timeout=TIMEOUT)


def program(n):
    return b"import time\nprint('run %d')\nwhile True:\n    time.sleep(0.1)\n" % n


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--tessra", required=True)
    ap.add_argument("--saves", type=int, default=7)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory(prefix="tessra-board-reload-") as work:
        board = Board(args.tessra, os.path.join(work, "board"))
        try:
            board.child.expect_exact(PRESS_ANY_KEY)  # a fresh drive, its first program done
            restarts, stops = [], []
            with host_drive(board, work) as drive:
                local = os.path.join(work, "code.py")
                for n in range(args.saves + 1):
                    with open(local, "wb") as f:
                        f.write(program(n))
                    drive.save(local, "/code.py")
                    start = time.monotonic()
                    drive.sync()
                    if n > 0:  # the first save replaces a program that had ended: nothing to stop
                        board.child.expect_exact(RELOAD_MESSAGE)
                        stops.append(time.monotonic() - start)
                    board.child.expect_exact(b"run %d\r\n" % n)
                    if n > 0:
                        restarts.append(time.monotonic() - start)
            print(f"board_reload ({drive.how}, {args.saves} saves)")
            ms = [t * 1000 for t in restarts]
            print(f"board_reload_sync_to_output_median: {statistics.median(ms):.1f} ms")
            print(f"board_reload_sync_to_output_min: {min(ms):.1f} ms")
            print(f"board_reload_sync_to_output_max: {max(ms):.1f} ms")
            print(f"board_reload_quiet_delay_limit: {QUIET_DELAY_MS} ms")
            print(f"board_reload_over_the_limit_median: {statistics.median(ms) - QUIET_DELAY_MS:.1f} ms")
            print(f"board_reload_sync_to_stop_median: {statistics.median(stops) * 1000:.1f} ms")
        finally:
            board.power_off()
    return 0


if __name__ == "__main__":
    sys.exit(main())
