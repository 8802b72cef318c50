"""The FAT layer against other FAT implementations.

Volumes the layer formats and writes must pass fsck.fat and read back through mtools;
volumes made by mkfs.fat and filled by mtools must read back through the layer. The layer
is driven through build/fat-tool (FAT_TOOL in the environment names it).
"""
import os
import random
import shutil
import struct
import subprocess

import pytest

TOOL = os.environ.get("FAT_TOOL", os.path.join(os.path.dirname(__file__), "../../build/fat-tool"))
ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", LC_ALL="C.UTF-8")

pytestmark = pytest.mark.skipif(
    not all(shutil.which(t) for t in ("fsck.fat", "mkfs.fat", "mcopy", "mdir")),
    reason="dosfstools and mtools are needed")


def tool(img, *args, data=None, part=None, check=True):
    cmd = [TOOL] + (["--part", str(part)] if part else []) + [str(img)] + [str(a) for a in args]
    r = subprocess.run(cmd, input=data, capture_output=True, env=ENV)
    if check and r.returncode != 0:
        raise AssertionError(f"{cmd}: {r.stderr.decode()}")
    return r


def fsck(img):
    r = subprocess.run(["fsck.fat", "-n", "-V", str(img)], capture_output=True, text=True)
    assert r.returncode == 0, r.stdout + r.stderr
    return r.stdout


def mtools(prog, img, *args):
    r = subprocess.run([prog, "-i", str(img)] + list(args), capture_output=True, env=ENV)
    assert r.returncode == 0, r.stderr.decode()
    return r.stdout


def our_tree(img):
    out = tool(img, "tree").stdout.decode().splitlines()
    files, dirs = {}, set()
    for line in out:
        kind, rest = line.split(" ", 1)
        if kind == "D":
            dirs.add(rest)
        else:
            path, size = rest.rsplit(" ", 1)
            files[path] = int(size)
    return files, dirs


def blank(path, sectors):
    with open(path, "wb") as f:
        f.truncate(sectors * 512)
    return path


def content(seed, size):
    return random.Random(seed).randbytes(size)


# A workload: nested directories, long and short names, a multi-cluster file, deletes and a
# rename, so that the directory and FAT code all show in the result.
WORKLOAD_FILES = {
    "/code.py": b'print("Hello World!")\n',
    "/README.TXT": b"plain short name\n",
    "/lib/A file with a rather long name.py": content(1, 3000),
    "/lib/deep/er/still/mixedCase.Json": content(2, 70000),
    "/lib/deep/empty.bin": b"",
    "/lib/deep/x.tar.gz": content(3, 513),
}


def run_workload(img, n_small=40):
    for d in ("/lib", "/lib/deep", "/lib/deep/er", "/lib/deep/er/still", "/many"):
        tool(img, "mkdir", d)
    expected = dict(WORKLOAD_FILES)
    for path, data in WORKLOAD_FILES.items():
        tool(img, "write", path, data=data)
    # enough names to grow a directory past one cluster
    for i in range(n_small):
        path = f"/many/file number {i:03d}.txt"
        expected[path] = content(100 + i, 100 + i * 37)
        tool(img, "write", path, data=expected[path])
    for i in range(0, n_small, 3):
        tool(img, "rm", f"/many/file number {i:03d}.txt")
        del expected[f"/many/file number {i:03d}.txt"]
    tool(img, "rename", "/lib/deep/x.tar.gz", "/many/moved here.tgz")
    expected["/many/moved here.tgz"] = expected.pop("/lib/deep/x.tar.gz")
    tool(img, "append", "/README.TXT", data=b"more\n")
    expected["/README.TXT"] += b"more\n"
    return expected


@pytest.mark.parametrize("sectors,opt,fat_type", [
    (3969, 0x0F, 1),          # the board's drive size: FAT12
    (64 * 2048, 0x09, 2),     # 64 MiB: FAT16
    (80 * 2048, 0x0A, 3),     # 80 MiB, FAT32 asked for
])
def test_our_volume_passes_fsck_and_reads_in_mtools(tmp_path, sectors, opt, fat_type):
    img = blank(tmp_path / "v.img", sectors)
    tool(img, "mkfs", hex(opt))
    fsck(img)
    assert int(tool(img, "free").stdout.split()[3]) == fat_type
    expected = run_workload(img)
    tool(img, "label", "VELLOX")
    fsck(img)
    assert b"VELLOX" in mtools("mlabel", img, "-s", "::")
    listing = mtools("mdir", img, "-/", "-a", "::/").decode()
    for path in expected:
        name = path.rsplit("/", 1)[1]
        if " " in name or len(name) > 12:  # short names are listed in 8.3 columns
            assert name in listing
    for path, data in expected.items():
        out = tmp_path / "out"
        mtools("mcopy", img, "-n", "::" + path, str(out))
        assert out.read_bytes() == data, path
    files, dirs = our_tree(img)
    assert files == {p: len(d) for p, d in expected.items()}
    assert "/lib/deep/er/still" in dirs


def test_board_partition_layout(tmp_path):
    """The internal drive: a boot record whose first partition starts at sector 1."""
    total = 3969
    img = blank(tmp_path / "board.img", total)
    mbr = bytearray(512)
    mbr[446:462] = struct.pack("<B3sB3sII", 0, b"\xff" * 3, 6, b"\xff" * 3, 1, total - 1)
    mbr[510:512] = b"\x55\xaa"
    with open(img, "r+b") as f:
        f.write(mbr)
    tool(img, "mkfs", "0x07", part=1)
    tool(img, "label", "VELLOX", part=1)
    nfree, nclst, csize, fat_type = map(int, tool(img, "free", part=1).stdout.split())
    assert (csize, fat_type) == (1, 1) and nfree == nclst
    raw = img.read_bytes()
    boot = raw[512:1024]
    assert boot[0:3] == b"\xeb\xfe\x90" and boot[3:11] == b"MSDOS5.0"
    assert boot[16] == 1 and struct.unpack_from("<H", boot, 17)[0] == 512
    assert raw[446 + 4] == 0x01  # the partition's type now says FAT12
    part = tmp_path / "part.img"
    part.write_bytes(raw[512:])
    out = fsck(part)
    assert "FAT12" in out or "12-bit" in out or "0/" in out


@pytest.mark.parametrize("fat_bits,sectors", [(12, 4096), (16, 65536), (32, 80 * 2048)])
def test_peer_volume_is_read_and_extended_by_us(tmp_path, fat_bits, sectors):
    img = tmp_path / "peer.img"
    subprocess.run(["mkfs.fat", "-C", "-F", str(fat_bits), "-S", "512", "-n", "PEERVOL", str(img),
                    str(sectors // 2)], check=True, capture_output=True)
    expected = {}
    for d in ("::/Alpha Dir", "::/Alpha Dir/Beta", "::/Alpha Dir/Beta/Gamma delta"):
        mtools("mmd", img, d)
    names = ["short.txt", "A Much Longer Name Than 8.3.data", "UPPER.BIN", "mixed.Case.ext",
             "x" * 120 + ".txt"]
    for i, name in enumerate(names):
        for d in ("/", "/Alpha Dir/Beta/Gamma delta/"):
            data = content(i * 7 + len(d), 200 + 4111 * i)
            src = tmp_path / "src"
            src.write_bytes(data)
            mtools("mcopy", img, str(src), "::" + d + name)
            expected[(d + name).replace("//", "/")] = data
    big = content(99, 300_000)  # many clusters
    (tmp_path / "big").write_bytes(big)
    mtools("mcopy", img, str(tmp_path / "big"), "::/Alpha Dir/big file.bin")
    expected["/Alpha Dir/big file.bin"] = big
    mtools("mdel", img, "::/UPPER.BIN")
    del expected["/UPPER.BIN"]

    files, dirs = our_tree(img)
    assert files == {p: len(d) for p, d in expected.items()}
    assert dirs == {"/Alpha Dir", "/Alpha Dir/Beta", "/Alpha Dir/Beta/Gamma delta"}
    for path, data in expected.items():
        assert tool(img, "read", path).stdout == data, path
    assert tool(img, "label").stdout.split()[0] == b"PEERVOL"

    # our changes to a peer's volume keep it consistent
    tool(img, "write", "/Alpha Dir/Beta/new from us.txt", data=b"hello\n")
    tool(img, "rm", "/Alpha Dir/big file.bin")
    tool(img, "rename", "/short.txt", "/Alpha Dir/Short Renamed.txt")
    fsck(img)
    out = tmp_path / "o"
    mtools("mcopy", img, "-n", "::/Alpha Dir/Beta/new from us.txt", str(out))
    assert out.read_bytes() == b"hello\n"
    mtools("mcopy", img, "-n", "::/Alpha Dir/Short Renamed.txt", str(out))
    assert out.read_bytes() == expected["/short.txt"]


def test_filling_the_volume_reports_it_and_stays_consistent(tmp_path):
    img = blank(tmp_path / "small.img", 400)
    tool(img, "mkfs", "0x09")
    r = tool(img, "write", "/too big.bin", data=content(5, 400 * 512), check=False)
    assert r.returncode == 1 and b"FR_DENIED" in r.stderr
    fsck(img)
    tool(img, "rm", "/too big.bin")
    nfree, nclst, _, _ = map(int, tool(img, "free").stdout.split())
    assert nfree == nclst
    fsck(img)
