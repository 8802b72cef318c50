"""Power lost in the middle of realistic writes never costs the user a file.

The drive has seen use: a fresh drive, a marker file, user files, and a deleted file that
leaves a hole of freed (programmed, not erased) clusters across the first boundary between
erase pages, so that new data lands partly in the page the FAT and root directory share,
partly in the next page, and partly in erased clusters further on. On it runs one of:

- host copy: a computer copies a ~6 KiB file with a long name onto the drive. The host's
  writes are recorded once per session by serving the drive over NBD (power-cut-tool serve,
  the board's own NBD server over its disk driver) and running real mcopy on it through
  nbdfuse; each run replays the log, writes and syncs in the host's order, through the disk
  driver's write and sync, the entry the NBD server calls.
- python new: a Python program writes a new ~6 KiB file in three write() calls and closes
  it; the run cycle's flush follows.
- python overwrite: a Python program rewrites an existing file with longer contents.

Each sequence is run once whole, which numbers every flash program and erase it causes on
both chips (the drive's and the commit journal's). Then, for every one of those operations,
it runs again with power lost just after the operation and again half-way through it, and a
fresh start-up (which completes or drops an interrupted commit) is checked: fsck.fat -n
passes, every file that was there before is there with the same bytes (read by mtools), the
drive was never formatted again (marker file, volume serial number and label unchanged), it
goes on taking committed writes (enough of them to wrap the commit journal), and the file the
sequence writes is absent or complete (a rewritten one: old or complete). Python's files may
also be found empty: the FAT layer makes a file's entry when it is opened ("w" truncates it
then), and when the data reach past the erase page that holds the FAT and the root
directory, that page is committed before the data follow. A file is never found cut short
or holding other bytes. Every index is swept: each sequence causes about a hundred
operations. fsck.fat and mtools look at each distinct volume once.
"""
import concurrent.futures
import hashlib
import os
import random
import shutil
import struct
import subprocess
import time

import pytest

TOOL = os.environ.get("POWER_CUT_TOOL", os.path.join(os.path.dirname(__file__), "../../build/power-cut-tool"))
ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", LC_ALL="C.UTF-8")
POWER_CUT_STATUS = 86
TIMEOUT = 60  # generous: a loaded two-core machine
WORKERS = min(4, os.cpu_count() or 1)
CHIPS = ("external-flash.bin", "internal-flash.bin")
SECTOR = 512
PAGE_SECTORS = 128  # a 64 KiB erase page; the volume starts at the chip's first block

pytestmark = pytest.mark.skipif(
    not all(shutil.which(t) for t in ("fsck.fat", "mcopy")), reason="dosfstools and mtools are needed")


def content(seed, size):
    return random.Random(seed).randbytes(size)


def text(seed, size):
    rng = random.Random(seed)
    words = ["sensor", "value", "print", "import", "board", "time", "=", "(", ")", "\n"]
    out, length = [], 0
    while length < size:
        out.append(rng.choice(words) + " ")
        length += len(out[-1])
    return "".join(out).encode()[:size]


MARKER = ("/MARKER.TXT", b"This drive was made once; it is never formatted again.\n")
USER_FILES = {
    "/lib/sensors/driver.py": text(1, 3000),
    "/notes.txt": text(2, 1200),
    "/data/log 2019.csv": text(3, 9000),
}
NEW_FILE = "/A new file with a long name.bin"
NEW_DATA_EXPR = "bytes((i * 31 + 7) % 251 for i in range(6000))"
OVERWRITTEN = "/notes.txt"
OVERWRITE_TEXT_EXPR = "''.join('line %d of the rewritten notes\\n' % i for i in range(180))"
HOST_FILE = "/Field notes from the garden, week 12.txt"
HOST_DATA = content(4, 6 * 1024 + 123)

# The Python programs; CPython evaluates the same expressions for the expected bytes.
PY_NEW = f"""data = {NEW_DATA_EXPR}
with open({NEW_FILE!r}, 'wb') as f:
    for at in range(0, len(data), 2048):
        f.write(data[at:at + 2048])
"""
PY_OVERWRITE = f"""with open({OVERWRITTEN!r}, 'w') as f:
    f.write({OVERWRITE_TEXT_EXPR})
"""


def tool(state, *args, stdin=None, check=True):
    r = subprocess.run([TOOL, str(state)] + [str(a) for a in args], input=stdin, capture_output=True,
                       timeout=TIMEOUT)
    if check and r.returncode != 0:
        raise AssertionError(f"power-cut-tool {' '.join(map(str, args))}: status {r.returncode}\n"
                             + r.stderr.decode(errors="replace"))
    return r


def report(r, key):
    for line in r.stdout.decode().splitlines():
        if line.startswith(key + " "):
            return line[len(key) + 1:]
    raise AssertionError(f"no '{key}' in the tool's output: {r.stdout!r}")


def copy_state(src, dst):
    dst.mkdir()
    for name in CHIPS:
        shutil.copyfile(src / name, dst / name)
    return dst


def read_volume(img, out):
    """Every file of the volume image, as mtools reads it: {path: bytes}."""
    out.mkdir()
    r = subprocess.run(["mcopy", "-s", "-n", "-i", str(img), "::/", str(out)], capture_output=True, env=ENV)
    assert r.returncode == 0, r.stderr.decode()
    files = {}
    for root, _, names in os.walk(out):
        for name in names:
            path = os.path.join(root, name)
            files["/" + os.path.relpath(path, out)] = open(path, "rb").read()
    shutil.rmtree(out)
    return files


def fsck(img):
    r = subprocess.run(["fsck.fat", "-n", str(img)], capture_output=True, text=True)
    return None if r.returncode == 0 else r.stdout + r.stderr


def boot_identity(img):
    """Volume serial number and label from the boot sector of a FAT12/16 volume."""
    with open(img, "rb") as f:
        boot = f.read(SECTOR)
    return struct.unpack_from("<I", boot, 39)[0], boot[43:54]


def layout(img):
    """The data area's first sector, the cluster at the first page boundary and the FAT12 table."""
    with open(img, "rb") as f:
        boot = f.read(SECTOR)
        spc, reserved, nfats, roots, fatsz = boot[13], *struct.unpack_from("<HBHxxxH", boot, 14)
        f.seek(reserved * SECTOR)
        fat = f.read(fatsz * SECTOR)
    assert spc == 1, "the board's drive has 512-byte clusters"
    database = reserved + nfats * fatsz + roots * 32 // SECTOR
    boundary = PAGE_SECTORS - database + 2

    def entry(c):
        v = fat[c * 3 // 2] | fat[c * 3 // 2 + 1] << 8
        return v >> 4 if c & 1 else v & 0xFFF

    return boundary, entry


def first_free(img):
    boundary, entry = layout(img)
    c = 2
    while entry(c) != 0:
        c += 1
    return c, boundary


def edits(state, lines, files):
    staging = state.parent / (state.name + "-files")
    staging.mkdir(exist_ok=True)
    script = []
    for i, line in enumerate(lines):
        if line[0] == "write":
            host = staging / f"f{i}"
            host.write_bytes(files[line[1]])
            script.append(f"write {line[1]} {host}")
        else:
            script.append(" ".join(line))
    tool(state, "prepare", stdin=("\n".join(script) + "\n").encode())


@pytest.fixture(scope="module")
def used_drive(tmp_path_factory):
    """The chips of a drive that has seen use, its files as mtools reads them, and its identity."""
    base = tmp_path_factory.mktemp("used")
    state = base / "state"
    state.mkdir()
    files = dict(USER_FILES)
    files[MARKER[0]] = MARKER[1]
    edits(state, [("mkdir", "/lib/sensors"), ("mkdir", "/data"), ("write", MARKER[0])]
          + [("write", p) for p in USER_FILES], files)
    tool(state, "image")
    free, boundary = first_free(state / "volume.img")
    assert free < boundary - 4, "the user files leave room before the first page boundary"
    # A filler up to four clusters before the boundary, then the hole of eight, a file that
    # keeps it a hole, and a larger file further on.
    files["/data/filler.bin"] = content(5, (boundary - 4 - free) * SECTOR)
    files["/data/hole.bin"] = content(6, 8 * SECTOR)
    files["/data/after the hole.bin"] = content(7, 2 * SECTOR - 100)
    files["/lib/a larger library.py"] = text(8, 20000)
    edits(state, [("write", "/data/filler.bin"), ("write", "/data/hole.bin"),
                  ("write", "/data/after the hole.bin"), ("write", "/lib/a larger library.py"),
                  ("rm", "/data/hole.bin")], files)
    del files["/data/hole.bin"]
    tool(state, "image")
    img = state / "volume.img"
    assert first_free(img) == (boundary - 4, boundary), "the hole straddles the page boundary"
    assert fsck(img) is None
    before = read_volume(img, base / "read")
    for path, data in files.items():
        assert before[path] == data, path
    return state, before, boot_identity(img)


@pytest.fixture(scope="module")
def host_log(used_drive, tmp_path_factory):
    """The host's writes and syncs while real mcopy copies HOST_FILE onto the served drive."""
    reason = fuse_unavailable()
    if reason:
        pytest.skip(reason)
    base = tmp_path_factory.mktemp("host")
    state = copy_state(used_drive[0], base / "state")
    log = base / "host.log"
    src = base / "src"
    src.write_bytes(HOST_DATA)
    server = subprocess.Popen([TOOL, str(state), "serve", str(log)], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        ready = server.stdout.readline().decode().split()
        assert ready[:1] == ["ready"], server.stderr.read().decode()
        mnt = base / "mnt"
        mnt.mkdir()
        pidfile = base / "nbdfuse.pid"
        fuse = subprocess.Popen(["nbdfuse", "-P", str(pidfile), str(mnt), "--unix", ready[1]],
                                stderr=subprocess.PIPE)
        try:
            deadline = time.monotonic() + TIMEOUT
            while not pidfile.exists() and fuse.poll() is None and time.monotonic() < deadline:
                time.sleep(0.05)  # nbdfuse writes its pid file once it serves
            if not pidfile.exists():
                pytest.skip("nbdfuse cannot mount here: " + fuse.stderr.read().decode())
            nbdfile = mnt / "nbd"
            with open(nbdfile, "rb") as f:
                mbr = f.read(SECTOR)
            vol = "%s@@%d" % (nbdfile, int.from_bytes(mbr[454:458], "little") * SECTOR)
            r = subprocess.run(["mcopy", "-i", vol, str(src), "::" + HOST_FILE], capture_output=True, env=ENV)
            assert r.returncode == 0, r.stderr.decode()
            fd = os.open(nbdfile, os.O_RDWR)
            os.fsync(fd)  # the host's sync: nbdfuse sends the NBD flush
            os.close(fd)
        finally:
            if fuse.poll() is None:
                subprocess.run(["fusermount3", "-u", str(mnt)], check=False)
                fuse.wait(timeout=TIMEOUT)
    finally:
        server.stdin.close()
        server.wait(timeout=TIMEOUT)
    assert server.returncode == 0, server.stderr.read().decode()
    return log


def fuse_unavailable():
    if not shutil.which("nbdfuse") or not shutil.which("fusermount3"):
        return "nbdfuse and fusermount3 are needed"
    try:
        os.close(os.open("/dev/fuse", os.O_RDWR))
    except OSError as e:
        return "/dev/fuse cannot be opened: %s" % e
    return None


def parse_log(log):
    """[(first sector, count)] of the writes, None for each sync."""
    raw = log.read_bytes()
    out, at = [], 0
    while at < len(raw):
        kind = raw[at:at + 1]
        at += 1
        if kind == b"S":
            out.append(None)
            continue
        first, count = struct.unpack_from("<II", raw, at)
        at += 8 + count * SECTOR
        out.append((first, count))
    return out


class Sweep:
    """One write sequence from the used drive, its whole run and its runs cut short."""

    def __init__(self, used_drive, workdir, command, changed, expected, old=None, pad_journal=None,
                 ram_cache=True):
        self.state, self.before, self.identity = used_drive
        self.workdir = workdir
        # the tool's arguments for the sequence
        self.command = tuple(command) if ram_cache else ("--no-ram-cache",) + tuple(command)
        self.changed = changed  # the path the sequence writes
        self.expected = expected  # its contents when the sequence completes
        self.old = old  # its contents before, when it existed
        if pad_journal is not None:
            self.state = copy_state(self.state, workdir / "padded")
            tool(self.state, "pad-journal", pad_journal)
        self.facts = {}  # fsck's verdict and mtools' files by the volume's contents

    def whole(self):
        """Runs the sequence uncut: the operations it causes, by chip."""
        state = copy_state(self.state, self.workdir / "whole")
        r = tool(state, *self.command)
        assert report(r, "violations") == "0"
        ops = {chip: [int(n) for n in report(r, "ops " + chip).split()] for chip in ("external", "internal")}
        outcome = self.judge(state, tool(state, "check", check=False))
        assert outcome == "complete", outcome
        return ops

    def cut(self, chip, n, kind):
        """Runs the sequence with power lost at one operation, and what the next start-up finds."""
        state = copy_state(self.state, self.workdir / f"{chip}-{n}-{kind}")
        r = tool(state, *self.command, "--cut", kind, chip, n, "--then-check", check=False)
        status = int(report(r, "sequence status"))
        if status not in (0, POWER_CUT_STATUS):
            shutil.rmtree(state)
            return f"the cut run ended with status {status}: {r.stderr.decode(errors='replace')}"
        return self.judge(state, r)

    def fact(self, kind, img, find):
        """find(img), once for each volume contents: most cuts leave one of a few volumes."""
        key = (kind, hashlib.sha256(img.read_bytes()).digest())
        if key not in self.facts:
            self.facts[key] = find(img)
        return self.facts[key]

    def judge(self, state, r):
        """The file's state after the check r that ran on state, or what went wrong."""
        try:
            return self._judge(state, r)
        finally:
            shutil.rmtree(state)

    def _judge(self, state, r):
        img = state / "volume.img"
        if r.returncode != 0:
            return "start-up or later use failed: " + r.stderr.decode(errors="replace")
        if report(r, "violations") != "0":
            return "a program over programmed cells"
        for name in ("volume.img", "after.img"):
            problem = self.fact("fsck", state / name, fsck)
            if problem:
                return f"fsck.fat on {name}: {problem}"
        if boot_identity(img) != self.identity:
            return "the volume's serial number or label changed: formatted again"
        files = self.fact("files", img, lambda i: read_volume(i, state / "read"))
        for path, data in self.before.items():
            if path != self.changed and files.get(path) != data:
                return f"{path} lost or changed"
        extra = set(files) - set(self.before) - {self.changed}
        if extra:
            return f"unexpected files {sorted(extra)}"
        got = files.get(self.changed)
        if got is None:
            return "absent" if self.old is None else f"{self.changed} lost"
        if got == self.expected:
            return "complete"
        if got == self.old:
            return "old"
        if got == b"":
            return "empty"
        if self.expected.startswith(got):
            return f"cut short to {len(got)} bytes"
        return f"{self.changed} holds {len(got)} bytes that are neither old nor new"

    def sweep(self, chips=("external", "internal")):
        """{(chip, operation, "after" or "during"): outcome} for every program and erase."""
        ops = self.whole()
        cases = [(chip, n, kind) for chip in chips for n in ops[chip] for kind in ("after", "during")]
        assert cases, "the sequence changes the flash"
        with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
            return dict(zip(cases, pool.map(lambda case: self.cut(*case), cases)))


def assert_no_loss(results, allowed):
    bad = {case: outcome for case, outcome in results.items() if outcome not in allowed}
    assert not bad, "\n".join(f"power cut {kind} {chip} operation {n}: {outcome}"
                              for (chip, n, kind), outcome in sorted(bad.items()))


def test_host_copy_log_is_a_real_copy(host_log, used_drive):
    """The recorded copy writes the data, the FAT and the root directory, then syncs."""
    writes = parse_log(host_log)
    assert writes[-1] is None, "the copy ends with the host's sync"
    # Drive sector n is volume sector n - 1: the boot record comes first.
    sectors = {s - 1 for w in writes if w for s in range(w[0], w[0] + w[1])}
    with open(used_drive[0] / "volume.img", "rb") as f:
        boot = f.read(SECTOR)
    reserved, nfats, roots, fatsz = struct.unpack_from("<HBHxxxH", boot, 14)
    root = reserved + nfats * fatsz
    data = root + roots * 32 // SECTOR
    assert sectors & set(range(reserved, root)), "a FAT sector"
    assert sectors & set(range(root, data)), "a root directory sector"
    assert len([s for s in sectors if s >= data]) * SECTOR >= len(HOST_DATA), "every data cluster"
    assert max(sectors) >= PAGE_SECTORS, "data past the first erase page"


def test_power_cut_during_host_copy(used_drive, host_log, tmp_path):
    sweep = Sweep(used_drive, tmp_path, ("host", host_log), HOST_FILE, HOST_DATA)
    results = sweep.sweep()
    # The copy's metadata reaches the flash in the commit of its sync, whole or not at all.
    assert_no_loss(results, {"absent", "complete"})


@pytest.mark.parametrize("pad_journal,ram_cache,chips", [
    (None, True, ("external", "internal")),
    # The sequence's first commit erases the full journal; only the journal's chip does
    # anything different from the case above.
    (0, True, ("internal",)),
    # The port heap cannot spare a page: edits are staged in the scratch page.
    (None, False, ("external", "internal")),
], ids=["journal-with-room", "journal-full", "scratch-page"])
def test_power_cut_during_python_new_file(used_drive, tmp_path, pad_journal, ram_cache, chips):
    program = tmp_path / "new.py"
    program.write_text(PY_NEW)
    sweep = Sweep(used_drive, tmp_path, ("python", program), NEW_FILE, eval(NEW_DATA_EXPR),
                  pad_journal=pad_journal, ram_cache=ram_cache)
    results = sweep.sweep(chips)
    assert_no_loss(results, {"absent", "empty", "complete"})


def test_power_cut_during_python_overwrite(used_drive, tmp_path):
    program = tmp_path / "overwrite.py"
    program.write_text(PY_OVERWRITE)
    new = eval(OVERWRITE_TEXT_EXPR).encode()
    assert len(new) > len(USER_FILES[OVERWRITTEN])
    sweep = Sweep(used_drive, tmp_path, ("python", program), OVERWRITTEN, new, old=USER_FILES[OVERWRITTEN])
    results = sweep.sweep()
    assert_no_loss(results, {"old", "empty", "complete"})
