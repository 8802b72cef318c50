"""The USB drive as a computer sees it: served over NBD, judged by nbdsh's library, nbdcopy, mtools and fsck.fat.

Each test boots a board reduced to its drive (nbd-drive-host) in a fresh state directory.
"""

import os
import subprocess
import tempfile

import nbd
import pytest

HOST = os.environ.get("NBD_DRIVE_HOST", os.path.join(os.path.dirname(__file__), "../../build/nbd-drive-host"))
SECTOR = 512
SECTORS = 3969  # the board's 3968 flash blocks behind the synthetic boot record


class Board:
    def __init__(self, state):
        self.proc = subprocess.Popen([HOST, state], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().split()
        assert line[:1] == ["ready"], line
        self.socket = line[1]

    def ask(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().strip()

    def reloads(self):
        return self.ask("reloads") == "1"

    def connect(self, strict=True):
        h = nbd.NBD()
        if not strict:
            h.set_strict_mode(0)  # let the server judge requests the client would refuse
        h.connect_unix(self.socket)
        return h

    def uri(self):
        return "nbd+unix:///?socket=" + self.socket

    def close(self):
        self.proc.stdin.close()
        assert self.proc.wait(timeout=30) == 0


@pytest.fixture
def board():
    with tempfile.TemporaryDirectory() as state:
        b = Board(state)
        yield b
        b.close()


def volume_image(board, workdir):
    """The whole drive copied out by nbdcopy, and the FAT volume inside it (partition 1)."""
    disk = os.path.join(workdir, "disk.img")
    subprocess.run(["nbdcopy", board.uri(), disk], check=True)
    with open(disk, "rb") as f:
        data = f.read()
    assert len(data) == SECTORS * SECTOR
    mbr = data[:SECTOR]
    assert mbr[450] == 0x06 and mbr[510:512] == b"\x55\xaa"
    first = int.from_bytes(mbr[454:458], "little")
    volume = os.path.join(workdir, "volume.img")
    with open(volume, "wb") as f:
        f.write(data[first * SECTOR:])
    return disk, volume


def test_fresh_drive_is_a_clean_fat_volume_with_the_starter_files(board, tmp_path):
    _, volume = volume_image(board, str(tmp_path))
    subprocess.run(["fsck.fat", "-n", volume], check=True, capture_output=True)
    listing = subprocess.run(["mdir", "-b", "-i", volume, "::/"], check=True, capture_output=True, text=True).stdout
    assert "::/code.py" in listing and "::/lib/" in listing
    label = subprocess.run(["mlabel", "-s", "-i", volume, "::"], check=True, capture_output=True, text=True).stdout
    assert "VELLOX" in label


def test_reads_end_at_the_last_sector(board):
    h = board.connect(strict=False)
    assert h.get_size() == SECTORS * SECTOR
    assert h.is_read_only() == 0 and h.can_flush() == 1
    last = h.pread(4 * SECTOR, (SECTORS - 4) * SECTOR)
    assert len(last) == 4 * SECTOR
    with pytest.raises(nbd.Error) as e:
        h.pread(5 * SECTOR, (SECTORS - 4) * SECTOR)
    assert e.value.errno == "EINVAL"  # libnbd names the errno
    with pytest.raises(nbd.Error):
        h.pread(SECTOR, 100)  # not whole sectors
    assert len(h.pread(SECTOR, 0)) == SECTOR, "the session survives refused requests"
    h.shutdown()


def test_only_writes_at_or_beyond_the_first_fat_reload_after_the_flush(board):
    h = board.connect()
    boot = h.pread(SECTOR, SECTOR)  # the volume's boot sector
    reserved = int.from_bytes(boot[14:16], "little")
    first_fat = 1 + reserved
    h.pwrite(boot, SECTOR)
    h.flush()
    assert not board.reloads(), "a write below the first FAT"

    root = first_fat + boot[16] * int.from_bytes(boot[22:24], "little")
    root_sector = h.pread(SECTOR, root * SECTOR)
    h.pwrite(root_sector, root * SECTOR)
    assert not board.reloads(), "held off until the host's sync"
    h.flush()
    assert board.reloads(), "a directory sector written and synced"

    h.pwrite(b"\x5a" * SECTOR, (SECTORS - 1) * SECTOR)  # a data sector
    h.flush()
    assert board.reloads()
    assert h.pread(SECTOR, (SECTORS - 1) * SECTOR) == b"\x5a" * SECTOR
    h.shutdown()


def test_writes_fail_while_python_owns_the_drive(board):
    h = board.connect()
    assert board.ask("python-owns") == "ok"
    with pytest.raises(nbd.Error) as e:
        h.pwrite(b"\x11" * SECTOR, (SECTORS - 2) * SECTOR)
    assert e.value.errno == "EPERM"
    assert len(h.pread(SECTOR, 0)) == SECTOR, "reads go on"
    assert board.ask("usb-owns") == "ok"
    h.pwrite(b"\x11" * SECTOR, (SECTORS - 2) * SECTOR)
    h.flush()
    assert h.pread(SECTOR, (SECTORS - 2) * SECTOR) == b"\x11" * SECTOR
    h.shutdown()


def test_a_client_leaving_without_a_flush_is_synced(board):
    h = board.connect()
    # Rewriting a programmed sector goes to the flash's page cache: dirty until a commit.
    sector = h.pread(SECTOR, 2 * SECTOR)
    h.pwrite(sector, 2 * SECTOR)
    assert board.ask("dirty") == "1"
    h.shutdown()
    del h
    h = board.connect()  # served only once the last client has gone
    assert board.ask("dirty") == "0"
    assert board.reloads()
    h.shutdown()


def test_a_file_saved_with_mtools_and_copied_back_reaches_the_drive(board, tmp_path):
    disk, volume = volume_image(board, str(tmp_path))
    new_code = tmp_path / "code.py"
    new_code.write_text("print('saved from the host')\n")
    subprocess.run(["mcopy", "-o", "-i", volume, str(new_code), "::/code.py"], check=True)
    with open(volume, "rb") as f:
        vol = f.read()
    with open(disk, "r+b") as f:
        f.seek(SECTOR)
        f.write(vol)
    # The whole disk, boot record included: the board keeps its own record and takes the rest.
    subprocess.run(["nbdcopy", disk, board.uri()], check=True)
    assert board.reloads()
    (tmp_path / "again").mkdir()
    _, again = volume_image(board, str(tmp_path / "again"))
    subprocess.run(["fsck.fat", "-n", again], check=True, capture_output=True)
    text = subprocess.run(["mtype", "-i", again, "::/code.py"], check=True, capture_output=True, text=True).stdout
    assert text == "print('saved from the host')\n"
