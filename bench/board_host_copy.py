"""What a host's copy onto the USB drive costs the external flash chip, against what the data needs.

    /usr/bin/python3 bench/board_host_copy.py --tessra build/tessra

For a 1 KiB, a 64 KiB and a 1 MiB file, each onto a fresh drive: the board boots on a pseudo-terminal,
the file is copied with mcopy onto the drive mounted by nbdfuse and synced (fsync of the drive file,
the NBD flush), and the board is left to finish the reload the copy causes. The chip's counters come
from the board itself (SIGUSR1 makes it write `flash-stats` in its state directory) before and after.

Printed per size: sector erases and bytes programmed on the chip (staging in the scratch page
included), against the physical limit read from the chip image before and after (the bytes that
changed, and the 4 KiB sectors where some bit had to go from 0 back to 1, which only an erase
does); the erases that hit page 0 (boot sector, FAT and root directory); the journal's bytes on the
internal flash; and the copy's throughput (mcopy and the sync).
"""

import argparse
import json
import os
import signal
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # the shared helpers below must leave nothing in bench/
from board_reload import PRESS_ANY_KEY, SOFT_REBOOT, TIMEOUT, Board, host_drive  # noqa: E402

SIZES = [("1k", 1024), ("64k", 64 * 1024), ("1m", 1024 * 1024)]
CHIP_SECTOR = 4096
PAGE = 65536
BLOCK = 512
# The drive's flash blocks cover the chip but for its last page, the block device's scratch page.
DRIVE_BYTES = 3968 * BLOCK


def stats(board):
    """The board's flash counters, asked for now."""
    path = os.path.join(board.state, "flash-stats")
    if os.path.exists(path):
        os.unlink(path)
    board.child.kill(signal.SIGUSR1)
    deadline = time.monotonic() + TIMEOUT
    while not os.path.exists(path):  # renamed into place whole by the board
        if time.monotonic() > deadline:
            raise SystemExit("board_host_copy: the board wrote no flash-stats")
        time.sleep(0.02)
    with open(path) as f:
        return json.load(f)


def chip(board):
    with open(board.flash, "rb") as f:
        return f.read()


def physical_limit(before, after):
    """Bytes that changed, and chip sectors that needed an erase, within the drive's blocks."""
    changed = sum(1 for a, b in zip(before[:DRIVE_BYTES], after[:DRIVE_BYTES]) if a != b)
    erases = 0
    for at in range(0, DRIVE_BYTES, CHIP_SECTOR):
        old = int.from_bytes(before[at:at + CHIP_SECTOR], "big")
        new = int.from_bytes(after[at:at + CHIP_SECTOR], "big")
        if new & ~old:  # programming only clears bits
            erases += 1
    return changed, erases


def delta(after, before):
    out = {k: after[k] - before[k] for k in ("programs", "sector_erases", "bytes_programmed")}
    out["page0_erases"] = sum(after["sectors"].get(str(s), [0, 0, 0])[2] - before["sectors"].get(str(s), [0, 0, 0])[2]
                              for s in range(PAGE // CHIP_SECTOR))
    return out


def copy_once(tessra, work, name, size):
    board = Board(tessra, os.path.join(work, name))
    try:
        board.child.expect_exact(PRESS_ANY_KEY)  # the fresh drive made and its first program done
        local = os.path.join(work, name + ".bin")
        with open(local, "wb") as f:
            f.write(os.urandom(size))
        host = os.path.join(work, name + "-host")
        os.mkdir(host)
        with host_drive(board, host) as drive:
            chip_before = chip(board)
            before = stats(board)
            start = time.monotonic()
            drive.save(local, "/data.bin")
            drive.sync()
            seconds = time.monotonic() - start
            # The copy reloads the program; its counters belong to the copy's cost.
            board.child.expect_exact(SOFT_REBOOT)
            board.child.expect_exact(PRESS_ANY_KEY)
            after = stats(board)
            chip_after = chip(board)
        ext = delta(after["qspi-nor"], before["qspi-nor"])
        journal = after["internal-flash"]["bytes_programmed"] - before["internal-flash"]["bytes_programmed"]
        changed, min_erases = physical_limit(chip_before, chip_after)
        # The data reached the chip: its bytes are in the image, in clusters of the file.
        with open(local, "rb") as f:
            assert f.read()[:BLOCK] in chip_after, "the file's data is not on the chip"
        print(f"host_copy_{name}_sector_erases: {ext['sector_erases']} sectors")
        print(f"host_copy_{name}_min_sector_erases: {min_erases} sectors")
        print(f"host_copy_{name}_bytes_programmed: {ext['bytes_programmed']} bytes")
        print(f"host_copy_{name}_min_bytes_programmed: {changed} bytes ({size} of data)")
        print(f"host_copy_{name}_page0_sector_erases: {ext['page0_erases']} sectors")
        print(f"host_copy_{name}_journal_bytes_programmed: {journal} bytes")
        print(f"host_copy_{name}_throughput: {size / seconds / 1e3:.1f} kB/s ({seconds * 1000:.0f} ms)")
        return drive.how
    finally:
        board.power_off()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--tessra", required=True)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory(prefix="tessra-board-host-copy-") as work:
        how = None
        for name, size in SIZES:
            how = copy_once(args.tessra, work, name, size)
        print(f"   (copies by {how})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
