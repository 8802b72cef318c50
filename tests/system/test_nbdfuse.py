"""The full board's USB drive used as a computer uses it: mounted as a file by nbdfuse and edited with
mtools, or written sector by sector with nbdsh's library, while the console shows what the board does.

Each test boots `tessra --state DIR` on a pseudo-terminal (pexpect) with its drive served on DIR/drive.nbd.
"""

import contextlib
import json
import os
import shutil
import signal
import subprocess
import time

import nbd
import pexpect
import pytest

TESSRA = os.environ.get("TESSRA", os.path.join(os.path.dirname(__file__), "..", "..", "build", "tessra"))
TIMEOUT = 30  # generous: a loaded two-core machine
PRESS_ANY_KEY = b"Press any key to enter the REPL. Use CTRL-D to reload.\r\n"
RELOAD_MESSAGE = b"\r\nCode stopped by auto-reload. Reloading soon.\r\n"
SOFT_REBOOT = b"soft reboot\r\n"
POWER_OFF = b"\x1c"  # Ctrl-\ at the terminal: the board's clean switch-off
MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")
SECTOR = 512

# Waits for a line on the console and echoes it, so a test can tell the program is still running.
ECHO_PROGRAM = b"print('waiting for lines')\nwhile True:\n    print('echo', input())\n"


def mtools(*args):
    return subprocess.run(list(args), check=True, env=MTOOLS_ENV, capture_output=True).stdout


@pytest.fixture(scope="module")
def fresh_drive(tmp_path_factory):
    """The flash images of a drive made by a first boot; each test starts from a copy."""
    state = tmp_path_factory.mktemp("template")
    child = pexpect.spawn(TESSRA, ["--state", str(state)], timeout=TIMEOUT)
    try:
        child.expect_exact(PRESS_ANY_KEY)
    finally:
        child.terminate(force=True)
    return state


class Board:
    """The board program on a pseudo-terminal, with its state directory."""

    def __init__(self, state):
        self.state = state
        self.child = pexpect.spawn(TESSRA, ["--state", str(state)], timeout=TIMEOUT)

    @property
    def flash(self):
        return str(self.state / "external-flash.bin")

    @property
    def socket(self):
        return str(self.state / "drive.nbd")

    def power_off(self):
        """Ctrl-\\: the shutdown syncs the drive's client and writes the flash counters."""
        self.child.send(POWER_OFF)
        self.child.expect_exact(b"[board switched off]")
        self.child.expect(pexpect.EOF)
        self.child.close()
        assert self.child.exitstatus == 0

    def stop(self):
        if self.child.isalive():
            self.child.terminate(force=True)


@pytest.fixture
def board_with(fresh_drive, tmp_path):
    """Boots a board whose drive holds the given code.py."""
    boards = []

    def boot(code):
        state = tmp_path / "board"
        shutil.copytree(fresh_drive, state, ignore=shutil.ignore_patterns("drive.nbd", "control.sock", "platform.log"))
        local = tmp_path / "code.py"
        local.write_bytes(code)
        mtools("mcopy", "-o", "-i", str(state / "external-flash.bin"), str(local), "::code.py")
        boards.append(Board(state))
        return boards[-1]

    yield boot
    for b in boards:
        b.stop()


# ---- The drive as a file: nbdfuse and mtools ----

def fuse_unavailable():
    if not os.path.exists("/dev/fuse"):
        return "/dev/fuse is absent"
    try:
        os.close(os.open("/dev/fuse", os.O_RDWR))
    except OSError as e:
        return "/dev/fuse cannot be opened: %s" % e
    for tool in ("nbdfuse", "fusermount3"):
        if shutil.which(tool) is None:
            return tool + " is not installed"
    return None


@contextlib.contextmanager
def nbdfuse_mount(board, workdir):
    """The drive as the file MNT/nbd (and the nbdfuse process), unmounted with fusermount3 whatever happens."""
    reason = fuse_unavailable()
    if reason:
        pytest.skip(reason)
    mnt = workdir / "mnt"
    mnt.mkdir()
    pidfile = workdir / "nbdfuse.pid"
    log = open(workdir / "nbdfuse.err", "w+")
    proc = subprocess.Popen(["nbdfuse", "-P", str(pidfile), str(mnt), "--unix", board.socket], stderr=log)
    try:
        deadline = time.monotonic() + TIMEOUT
        while not pidfile.exists() and proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)  # nbdfuse writes its pid file once it serves
        if not pidfile.exists():
            proc.kill()
            proc.wait()
            log.seek(0)
            err = log.read()
            if "fuse" in err.lower() or "mount" in err.lower():
                pytest.skip("FUSE cannot mount here: " + err.strip())
            pytest.fail("nbdfuse did not start: " + err)
        yield mnt / "nbd", proc
    finally:
        if proc.poll() is None:
            subprocess.run(["fusermount3", "-u", str(mnt)], check=False)
            try:
                proc.wait(timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        log.close()


def volume(nbdfile):
    """mtools' name for the FAT volume inside the drive file: partition 1 of the boot record."""
    with open(nbdfile, "rb") as f:
        mbr = f.read(SECTOR)
    assert mbr[450] == 0x06 and mbr[510:512] == b"\x55\xaa"
    return "%s@@%d" % (nbdfile, int.from_bytes(mbr[454:458], "little") * SECTOR)


def host_sync(nbdfile):
    fd = os.open(nbdfile, os.O_RDWR)
    try:
        os.fsync(fd)  # nbdfuse turns it into the NBD flush: the host's sync
    finally:
        os.close(fd)


def test_code_saved_through_nbdfuse_replaces_the_running_program(board_with, tmp_path):
    board = board_with(b"import time\nprint('old program running')\nwhile True:\n    time.sleep(0.1)\n")
    child = board.child
    child.expect_exact(b"old program running\r\n")
    new_code = tmp_path / "new.py"
    new_code.write_bytes(b"import storage, time\n"
                         b"print('new program', 6 * 7)\n"
                         b"storage.remount('/', readonly=False)\n"
                         b"with open('/from_board.txt', 'w') as f:\n"
                         b"    f.write('written by the board\\n')\n"
                         b"print('file written')\n"
                         b"while True:\n    time.sleep(0.1)\n")
    with nbdfuse_mount(board, tmp_path) as (nbdfile, nbdfuse):
        assert os.path.getsize(nbdfile) == 3969 * SECTOR
        vol = volume(nbdfile)
        listing = mtools("mdir", "-b", "-i", vol, "::/").decode()
        for present in ("::/code.py", "::/boot_out.txt", "::/lib/", "::/settings.toml"):
            assert present in listing, listing

        mtools("mcopy", "-o", "-i", vol, str(new_code), "::/code.py")
        host_sync(nbdfile)
        child.expect_exact(RELOAD_MESSAGE)
        assert b"Traceback" not in child.before
        child.expect_exact(SOFT_REBOOT)
        child.expect_exact(b"new program 42\r\n")
        child.expect_exact(b"file written\r\n")

        # The board's own write, seen by the host on its next look at the drive.
        assert "::/from_board.txt" in mtools("mdir", "-b", "-i", vol, "::/").decode()
        assert mtools("mtype", "-i", vol, "::/from_board.txt") == b"written by the board\n"
    assert nbdfuse.returncode == 0 and not os.path.ismount(tmp_path / "mnt"), "unmounted cleanly"

    board.power_off()
    # What the host saved is on the chip, in a volume that checks clean.
    subprocess.run(["fsck.fat", "-n", board.flash], check=True, capture_output=True)
    assert mtools("mtype", "-i", board.flash, "::/code.py") == new_code.read_bytes()
    with open(board.state / "platform.log") as f:
        assert "usb_msc: client gone" in f.read()


# ---- Sector writes with nbdsh's library, judged by the console ----

def geometry(h):
    """Drive sectors of the volume's boot sector, first FAT and root directory, from its boot sector."""
    mbr = h.pread(SECTOR, 0)
    start = int.from_bytes(mbr[454:458], "little")
    boot = h.pread(SECTOR, start * SECTOR)
    first_fat = start + int.from_bytes(boot[14:16], "little")
    root = first_fat + boot[16] * int.from_bytes(boot[22:24], "little")
    assert first_fat == start + 1, "one reserved sector: the boot sector is the last before the first FAT"
    return {"record": 0, "boot": start, "fat": first_fat, "root": root, "last": h.get_size() // SECTOR - 1}


def still_running(child, tag):
    """The echo program answers, so no reload stopped it."""
    child.send(tag + b"\r")
    child.expect_exact(b"echo " + tag + b"\r\n")
    assert RELOAD_MESSAGE not in child.before


@pytest.mark.parametrize("where, rewrite, reloads", [
    ("record", False, False),       # the synthetic boot record: dropped
    ("boot", False, False),         # the volume's boot sector, its last one below the first FAT
    ("fat", False, True),           # the first FAT sector: the FAT area starts here
    ("root", False, True),          # a directory sector
    ("last", True, True),           # a data sector
])
def test_host_sector_writes_reload_only_from_the_first_fat_on_and_only_at_the_sync(board_with, where, rewrite,
                                                                                   reloads):
    board = board_with(ECHO_PROGRAM)
    child = board.child
    child.expect_exact(b"waiting for lines\r\n")
    h = nbd.NBD()
    h.connect_unix(board.socket)
    try:
        sector = geometry(h)[where]
        data = b"\x5a" * SECTOR if rewrite else h.pread(SECTOR, sector * SECTOR)
        h.pwrite(data, sector * SECTOR)
        still_running(child, b"unsynced")  # held off until the host's sync
        h.flush()
        if reloads:
            child.expect_exact(RELOAD_MESSAGE)
            child.expect_exact(SOFT_REBOOT)
            child.expect_exact(b"waiting for lines\r\n")
        else:
            still_running(child, b"synced")
        if where != "record":
            assert h.pread(SECTOR, sector * SECTOR) == data
    finally:
        h.shutdown()


# ---- The flash counters for host tools ----

def read_stats(state):
    with open(state / "flash-stats") as f:
        return json.load(f)


def test_flash_counters_are_written_on_request_and_at_switch_off(board_with):
    board = board_with(ECHO_PROGRAM)
    board.child.expect_exact(b"waiting for lines\r\n")
    stats = board.state / "flash-stats"
    assert not stats.exists()
    board.child.kill(signal.SIGUSR1)
    deadline = time.monotonic() + TIMEOUT
    while not stats.exists() and time.monotonic() < deadline:
        time.sleep(0.05)  # written by the board's own thread; renamed into place whole
    before = read_stats(board.state)
    still_running(board.child, b"after the signal")  # the signal did not end or stop anything
    ext = before["qspi-nor"]
    assert ext["erase_unit"] == 4096 and ext["bytes_read"] > 0
    assert sum(s[0] for s in ext["sectors"].values()) >= ext["reads"]  # a read touches one sector or more
    assert set(before) == {"qspi-nor", "internal-flash"}

    h = nbd.NBD()
    h.connect_unix(board.socket)
    last = h.get_size() - SECTOR
    h.pwrite(b"\x33" * SECTOR, last)  # an erased sector: programmed straight away
    h.flush()
    h.shutdown()
    board.child.expect_exact(RELOAD_MESSAGE)
    board.child.expect_exact(b"waiting for lines\r\n")
    stats.unlink()
    board.power_off()
    after = read_stats(board.state)["qspi-nor"]
    assert after["bytes_programmed"] >= ext["bytes_programmed"] + SECTOR
    # Flash block n sits at chip offset (n - 1) * 512: the last drive sector's erase sector.
    unit = str((last // SECTOR - 1) * SECTOR // 4096)
    assert after["sectors"][unit][1] >= 1
