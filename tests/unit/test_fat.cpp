// FAT layer over a RAM disk: sharing control, the window kept right around long transfers,
// corrupt volumes, formatting rules, names and labels. Interoperability with other FAT
// implementations is checked by tests/fat against fsck.fat and mtools.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lib/fat/fat.h"

namespace {

// Medium that the disk callbacks work on: a zero-filled array of FF_SS-byte sectors. Tests read
// and patch it directly to see or change what is on the medium without going through the FAT
// layer. Setting protect makes writes fail and the status report write protection.
struct RamDisk {
    std::vector<BYTE> data;
    bool protect = false;
    // Counts successful write calls, not sectors: a transfer of eight sectors adds one, a refused
    // write adds none.
    int writes = 0;
    explicit RamDisk(LBA_t sectors) : data(static_cast<size_t>(sectors) * FF_SS, 0) {}
    LBA_t sectors() const { return static_cast<LBA_t>(data.size() / FF_SS); }
    // Does no range check, so the caller must stay below sectors(). The pointer remains valid for
    // the life of the disk because the vector is never resized.
    BYTE *sector(LBA_t s) { return data.data() + static_cast<size_t>(s) * FF_SS; }
};

DSTATUS rd_status(void *drv) { return static_cast<RamDisk *>(drv)->protect ? STA_PROTECT : 0; }
DRESULT rd_read(void *drv, BYTE *buff, LBA_t sector, UINT count) {
    auto *d = static_cast<RamDisk *>(drv);
    // The start is checked first, so the subtraction cannot wrap, and sector + count is never
    // formed because it could overflow. With 3968 sectors, a two-sector read at 3967 fails since 2
    // > 1.
    if (sector >= d->sectors() || count > d->sectors() - sector) {
        return RES_PARERR;
    }
    memcpy(buff, d->sector(sector), static_cast<size_t>(count) * FF_SS);
    return RES_OK;
}
DRESULT rd_write(void *drv, const BYTE *buff, LBA_t sector, UINT count) {
    auto *d = static_cast<RamDisk *>(drv);
    // Protection is tested before the range, so a protected disk gives RES_WRPRT even for a sector
    // that does not exist.
    if (d->protect) {
        return RES_WRPRT;
    }
    if (sector >= d->sectors() || count > d->sectors() - sector) {
        return RES_PARERR;
    }
    memcpy(d->sector(sector), buff, static_cast<size_t>(count) * FF_SS);
    d->writes++;
    return RES_OK;
}
DRESULT rd_ioctl(void *drv, BYTE cmd, void *buff) {
    auto *d = static_cast<RamDisk *>(drv);
    // Nothing to flush: rd_write has already put the bytes in place when it returns.
    if (cmd == CTRL_SYNC) {
        return RES_OK;
    }
    if (cmd == GET_SECTOR_COUNT) {
        *static_cast<LBA_t *>(buff) = d->sectors();
        return RES_OK;
    }
    // Every other command is an error, so formatting and mounting in these tests must manage with
    // the sync and the sector count alone.
    return RES_PARERR;
}
// The upper half, 0x4921, is the packed date and the lower half, 0x8571, the packed time. The
// directory test expects exactly these halves in f_stat, so a change here must be made there too.
DWORD rd_time(void *) { return 0x49218571; } // 2016-09-01 16:43:34

// The slots are filled by position. One status function serves the first two, as a RAM disk needs
// no start-up of its own.
const fat_diskio_t ram_io = {rd_status, rd_status, rd_read, rd_write, rd_ioctl, rd_time, nullptr};

// googletest builds a new fixture for each test, so each starts with its own blank disk and a
// zeroed FATFS. SetUp only connects the two. A test that needs a volume calls format() itself,
// which lets others examine the unformatted state.
class Fat : public ::testing::Test {
protected:
    RamDisk disk{3968};
    FATFS fs{};
    // One sector of scratch space for f_mkfs, the least it accepts: the refusal test passes 511
    // and gets FR_NOT_ENOUGH_CORE.
    BYTE work[FF_SS];

    void SetUp() override {
        fs.diskio = &ram_io;
        fs.drv = &disk;
    }
    // Formats, then mounts. With the default FM_SFD there is no partition table and the volume
    // starts at sector 0, which boot() in the corruption tests depends on. A failing ASSERT leaves
    // only this helper, and the calling test runs on.
    void format(BYTE opt = FM_ANY | FM_SFD) {
        ASSERT_EQ(f_mkfs(&fs, opt, 0, work, sizeof(work)), FR_OK);
        ASSERT_EQ(f_mount(&fs), FR_OK);
    }
    // Writes a whole file, replacing one of the same name. An empty vector gives an empty file.
    void put(const char *path, const std::vector<BYTE> &bytes) {
        FIL fp;
        ASSERT_EQ(f_open(&fs, &fp, path, FA_WRITE | FA_CREATE_ALWAYS), FR_OK) << path;
        UINT bw;
        ASSERT_EQ(f_write(&fp, bytes.data(), static_cast<UINT>(bytes.size()), &bw), FR_OK);
        // The count needs its own check, because a write that fills the volume returns FR_OK with
        // fewer bytes than asked for.
        ASSERT_EQ(bw, bytes.size());
        ASSERT_EQ(f_close(&fp), FR_OK);
    }
    // Reads a file to its end, or to the first error. res_out receives the last result, from the
    // open or from a read. Bytes from reads before the error are still returned, so a test for
    // damage must look at the result and not only at the data.
    std::vector<BYTE> get(const char *path, FRESULT *res_out = nullptr) {
        FIL fp;
        std::vector<BYTE> out;
        FRESULT res = f_open(&fs, &fp, path, FA_READ);
        BYTE buf[700]; // not a sector multiple: mixes window and direct reads
        UINT br = 0;
        // A failed open skips the loop because res is tested first. The assignment in the
        // condition keeps a read error for the caller, and a successful read of 0 bytes marks the
        // end of the file.
        while (res == FR_OK && (res = f_read(&fp, buf, sizeof(buf), &br)) == FR_OK && br) {
            out.insert(out.end(), buf, buf + br);
        }
        f_close(&fp);
        if (res_out) {
            *res_out = res;
        }
        return out;
    }
    // The first cluster of a file, from its directory entry as stat cannot give it.
    DWORD first_cluster(const char *path) {
        FIL fp;
        // EXPECT and not ASSERT: the ASSERT macros return without a value, so they do not compile
        // in a function that returns one.
        EXPECT_EQ(f_open(&fs, &fp, path, FA_READ), FR_OK);
        DWORD c = fp.obj.sclust;
        f_close(&fp);
        return c;
    }
};

// Makes test data whose sectors can be told apart. With i * 7 alone each 512-byte sector would
// repeat the one before, as 512 * 7 is a multiple of 256. The i / 251 term shifts them: byte 0 is
// seed, byte 512 is seed + 2. A swapped or repeated neighbour therefore shows up in a comparison.
std::vector<BYTE> pattern(size_t n, BYTE seed) {
    std::vector<BYTE> v(n);
    for (size_t i = 0; i < n; i++) {
        v[i] = static_cast<BYTE>(seed + i * 7 + i / 251);
    }
    return v;
}

// Builds a disk with a partition table by hand: the table in sector 0 and one partition of 3968
// sectors behind it, hence 3969 in all. f_mkfs without FM_SFD must format inside that partition
// and leave its position alone.
TEST_F(Fat, FormatsTheBoardPartitionAsFat12WithSmallClusters) {
    RamDisk board(3969);
    BYTE *mbr = board.sector(0);
    // The first partition entry starts at byte 446, with the type at +4, the first sector at +8
    // and the length at +12, both little-endian. 3968 is 0x0F80, so the bytes are 0x80 and 0x0F.
    // The upper bytes stay zero from the blank disk.
    mbr[446 + 4] = 0x06;
    mbr[446 + 8] = 1;                          // first LBA 1
    mbr[446 + 12] = 3968 & 0xFF;               // 3,968 sectors
    mbr[446 + 13] = 3968 >> 8;
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    fs.drv = &board;
    // Selects the first entry of the table.
    fs.part = 1;
    ASSERT_EQ(f_mkfs(&fs, FM_ANY, 0, work, sizeof(work)), FR_OK);
    ASSERT_EQ(f_mount(&fs), FR_OK);
    EXPECT_EQ(fs.fs_type, FS_FAT12);
    // One sector per cluster. The free-space and chain tests rely on the same cluster size on the
    // unpartitioned disk when they turn bytes into clusters.
    EXPECT_EQ(fs.csize, 1);
    EXPECT_EQ(fs.n_fats, 1);
    EXPECT_EQ(fs.n_rootdir, 512);
    EXPECT_EQ(fs.volbase, 1u);
    EXPECT_EQ(board.sector(0)[446 + 4], 0x01); // system id updated in the existing table
    ASSERT_EQ(f_setlabel(&fs, "vellox"), FR_OK);
    // Room for the 11 characters of a label and the terminating zero.
    char label[12];
    DWORD vsn;
    ASSERT_EQ(f_getlabel(&fs, label, &vsn), FR_OK);
    EXPECT_STREQ(label, "VELLOX");
}

TEST_F(Fat, FormatRefusalsAndFallbacks) {
    // A cluster size of 1536 bytes is not a power of two.
    EXPECT_EQ(f_mkfs(&fs, FM_ANY, 3 * 512, work, sizeof(work)), FR_INVALID_PARAMETER);
    EXPECT_EQ(f_mkfs(&fs, FM_ANY, 0, work, 511), FR_NOT_ENOUGH_CORE);
    EXPECT_EQ(f_mkfs(&fs, FM_EXFAT, 0, work, sizeof(work)), FR_INVALID_PARAMETER);
    EXPECT_EQ(f_mkfs(&fs, FM_FAT32 | FM_SFD, 0, work, sizeof(work)), FR_MKFS_ABORTED); // too small
    // The flag belongs to this disk only. The tiny disk below has its own, still clear, so its
    // refusal is due to size and not to protection.
    disk.protect = true;
    EXPECT_EQ(f_mkfs(&fs, FM_ANY, 0, work, sizeof(work)), FR_WRITE_PROTECTED);
    RamDisk tiny(21);
    fs.drv = &tiny;
    EXPECT_EQ(f_mkfs(&fs, FM_ANY | FM_SFD, 0, work, sizeof(work)), FR_MKFS_ABORTED);
    // too large for FAT12/16 (over 2 GiB needs clusters beyond 32 KiB): refused, then FAT32
    // as the volume type's mkfs retries. Only the layout is checked: a sparse medium.
    static RamDisk *big = nullptr;
    // A medium that keeps nothing: reads give zeros and writes are dropped. It can claim 9,437,184
    // sectors without using memory, but a volume formatted on it cannot be mounted, so only the
    // result of f_mkfs is meaningful. The callbacks ignore drv, which still points to the tiny
    // disk.
    struct Sparse {
        static DRESULT read(void *, BYTE *b, LBA_t, UINT n) { memset(b, 0, n * FF_SS); return RES_OK; }
        static DRESULT write(void *, const BYTE *, LBA_t, UINT) { return RES_OK; }
        static DRESULT ioctl(void *, BYTE cmd, void *buff) {
            if (cmd == GET_SECTOR_COUNT) {
                *static_cast<LBA_t *>(buff) = 9u * 1024 * 1024; // 4.5 GiB
            }
            return RES_OK;
        }
        static DSTATUS status(void *) { return 0; }
    };
    (void)big;
    static const fat_diskio_t sparse_io = {Sparse::status, Sparse::status, Sparse::read, Sparse::write,
                                           Sparse::ioctl, nullptr, nullptr};
    fs.diskio = &sparse_io;
    EXPECT_EQ(f_mkfs(&fs, FM_FAT | FM_SFD, 0, work, sizeof(work)), FR_MKFS_ABORTED);
    EXPECT_EQ(f_mkfs(&fs, FM_FAT32, 0, work, sizeof(work)), FR_OK);
}

TEST_F(Fat, NeverFormatsWhenMountingABlankMedium) {
    EXPECT_EQ(f_mount(&fs), FR_NO_FILESYSTEM);
    // The write counter shows what the result code cannot: the failed mount left the medium
    // untouched. It is checked again after the open, which must not format either.
    EXPECT_EQ(disk.writes, 0);
    FIL fp;
    EXPECT_EQ(f_open(&fs, &fp, "/x", FA_WRITE | FA_CREATE_ALWAYS), FR_NOT_ENABLED);
    EXPECT_EQ(disk.writes, 0);
}

// Walks through the sharing rules: several readers or a single writer may hold a file, and
// anything open can be neither removed nor renamed. Each refusal is followed by a close and a
// success, which shows that closing releases the hold.
TEST_F(Fat, TwoWritersOrRemovingAnOpenFileAreRefused) {
    format();
    put("/a.txt", pattern(3000, 1));
    FIL r1, r2, w;
    ASSERT_EQ(f_open(&fs, &r1, "/a.txt", FA_READ), FR_OK);
    ASSERT_EQ(f_open(&fs, &r2, "/A.TXT", FA_READ), FR_OK); // readers share, whatever the case
    EXPECT_EQ(f_open(&fs, &w, "/a.txt", FA_WRITE), FR_LOCKED);
    EXPECT_EQ(f_open(&fs, &w, "/a.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_LOCKED);
    EXPECT_EQ(f_unlink(&fs, "/a.txt"), FR_LOCKED);
    EXPECT_EQ(f_rename(&fs, "/a.txt", "/b.txt"), FR_LOCKED);
    f_close(&r1);
    f_close(&r2);
    ASSERT_EQ(f_open(&fs, &w, "/a.txt", FA_WRITE), FR_OK);
    // A writer shuts out readers as well, so nobody reads a file while it is changing.
    EXPECT_EQ(f_open(&fs, &r1, "/a.txt", FA_READ), FR_LOCKED);
    FIL w2;
    EXPECT_EQ(f_open(&fs, &w2, "/a.txt", FA_WRITE | FA_OPEN_APPEND), FR_LOCKED);
    f_close(&w);
    EXPECT_EQ(f_unlink(&fs, "/a.txt"), FR_OK);

    ASSERT_EQ(f_mkdir(&fs, "/d"), FR_OK);
    FF_DIR dir;
    // An open directory counts as an open object, just like a file.
    ASSERT_EQ(f_opendir(&fs, &dir, "/d"), FR_OK);
    EXPECT_EQ(f_unlink(&fs, "/d"), FR_LOCKED);
    f_closedir(&dir);
    EXPECT_EQ(f_unlink(&fs, "/d"), FR_OK);

    // a remount forgets the objects of the old one
    ASSERT_EQ(f_open(&fs, &w, "/c.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    // w is still open for writing here. If its lock outlived the mount, the next open would give
    // FR_LOCKED.
    ASSERT_EQ(f_mount(&fs), FR_OK);
    EXPECT_EQ(f_open(&fs, &w2, "/c.txt", FA_WRITE), FR_OK);
    UINT bw;
    // The old handle must fail even though the same file is open again through w2, or a stale
    // object could write into the new mount.
    EXPECT_EQ(f_write(&w, "x", 1, &bw), FR_INVALID_OBJECT);
    f_close(&w2);
}

TEST_F(Fat, OpenObjectTableFullIsReported) {
    format();
    // One object more than the table has slots.
    static FIL files[FF_FS_LOCK + 1];
    char name[16];
    for (int i = 0; i < FF_FS_LOCK; i++) {
        // The names must differ, as opening one file twice for writing would give FR_LOCKED before
        // the table is full.
        snprintf(name, sizeof(name), "/f%d", i);
        ASSERT_EQ(f_open(&fs, &files[i], name, FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    }
    EXPECT_EQ(f_open(&fs, &files[FF_FS_LOCK], "/more", FA_WRITE | FA_CREATE_ALWAYS), FR_TOO_MANY_OPEN_FILES);
    for (int i = 0; i < FF_FS_LOCK; i++) {
        f_close(&files[i]);
    }
    // The name that was refused can be opened once the slots have been given back.
    EXPECT_EQ(f_open(&fs, &files[0], "/more", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    f_close(&files[0]);
}

// Checks that a direct multi-sector write supersedes a changed sector still held in the window. If
// the old window were written out at the close, the first 100 bytes would turn back into 'A'.
TEST_F(Fat, LongWriteOverTheWindowSectorIsNotUndoneLater) {
    format();
    FIL fp;
    ASSERT_EQ(f_open(&fs, &fp, "/w.bin", FA_WRITE | FA_READ | FA_CREATE_ALWAYS), FR_OK);
    UINT bw;
    std::vector<BYTE> a(100, 'A'), b = pattern(4 * FF_SS, 9);
    ASSERT_EQ(f_write(&fp, a.data(), 100, &bw), FR_OK); // the window holds sector 0, changed
    ASSERT_EQ(f_lseek(&fp, 0), FR_OK);
    ASSERT_EQ(f_write(&fp, b.data(), static_cast<UINT>(b.size()), &bw), FR_OK); // direct write over it
    ASSERT_EQ(f_close(&fp), FR_OK);
    ASSERT_EQ(f_mount(&fs), FR_OK); // nothing cached survives
    EXPECT_EQ(get("/w.bin"), b);
}

// Covers a medium changed from outside while the FAT layer has one of its sectors cached.
// fat_window_patch must bring the cached copy up to date, otherwise lookups use the old directory
// and a later flush writes it back.
TEST_F(Fat, SectorsWrittenBehindTheLayerReplaceTheWindow) {
    format();
    put("/one.txt", pattern(10, 1));
    FILINFO fno;
    ASSERT_EQ(f_stat(&fs, "/one.txt", &fno), FR_OK); // the window holds the root directory
    LBA_t root = fs.dirbase;
    ASSERT_EQ(fs.winsect, root);
    // the host rewrites a run of sectors holding the root: the entry is renamed
    std::vector<BYTE> run(3 * FF_SS);
    memcpy(run.data(), disk.sector(root - 1), run.size());
    BYTE *entry = run.data() + FF_SS;
    // Directory entries are 32 bytes long and begin with the name padded to 8 + 3 characters,
    // without the dot. The loop has no other bound and ends only because put() has just created
    // this entry.
    while (memcmp(entry, "ONE     TXT", 11) != 0) {
        entry += 32;
    }
    memcpy(entry, "TWO     TXT", 11);
    memcpy(disk.sector(root - 1), run.data(), run.size());
    fat_window_patch(&fs, root - 1, 3, run.data());
    EXPECT_EQ(f_stat(&fs, "/one.txt", &fno), FR_NO_FILE);
    EXPECT_EQ(f_stat(&fs, "/two.txt", &fno), FR_OK);
    // Creating a file changes the root directory through the window. Had the window kept the old
    // sector, this write would bring ONE.TXT back to the medium.
    put("/three.txt", pattern(10, 2)); // and a later write keeps the host's change
    ASSERT_EQ(f_mount(&fs), FR_OK);
    EXPECT_EQ(f_stat(&fs, "/two.txt", &fno), FR_OK);
}

TEST_F(Fat, DataRoundTripsAcrossSizesSeeksAndTruncation) {
    format();
    // The sizes sit on and either side of a sector boundary, plus nothing at all and a long chain.
    // The same name is used each time, so longer contents replace shorter ones.
    for (size_t n : {size_t(0), size_t(1), size_t(511), size_t(512), size_t(513), size_t(70000)}) {
        put("/data.bin", pattern(n, static_cast<BYTE>(n)));
        EXPECT_EQ(get("/data.bin"), pattern(n, static_cast<BYTE>(n))) << n;
    }
    FIL fp;
    UINT bw;
    // a write after a seek past the end leaves zeros in the gap
    ASSERT_EQ(f_open(&fs, &fp, "/gap.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(f_write(&fp, "ab", 2, &bw), FR_OK);
    ASSERT_EQ(f_lseek(&fp, 1500), FR_OK);
    ASSERT_EQ(f_write(&fp, "cd", 2, &bw), FR_OK);
    ASSERT_EQ(f_close(&fp), FR_OK);
    // The write at 1500 adds two bytes, so the size is 1502, and bytes 2 to 1499 must read as
    // zero.
    std::vector<BYTE> want(1502, 0);
    want[0] = 'a', want[1] = 'b', want[1500] = 'c', want[1501] = 'd';
    EXPECT_EQ(get("/gap.bin"), want);
    // truncation gives back the clusters
    DWORD before, after;
    ASSERT_EQ(f_getfree(&fs, &before), FR_OK);
    ASSERT_EQ(f_open(&fs, &fp, "/data.bin", FA_WRITE), FR_OK);
    ASSERT_EQ(f_lseek(&fp, 1000), FR_OK);
    ASSERT_EQ(f_truncate(&fp), FR_OK);
    ASSERT_EQ(f_close(&fp), FR_OK);
    ASSERT_EQ(f_getfree(&fs, &after), FR_OK);
    // At 512 bytes per cluster, 70000 bytes take 136 + 1 = 137 clusters and the remaining 1000
    // bytes take 2, so 135 come back.
    EXPECT_EQ(after - before, 70000 / 512 + 1 - 2);
    // The same seed as in the loop above: 70000 cut to a byte is 112.
    auto full = pattern(70000, 70000 & 0xFF);
    EXPECT_EQ(get("/data.bin"), std::vector<BYTE>(full.begin(), full.begin() + 1000));
    // a read-only file seeks within its size only
    ASSERT_EQ(f_open(&fs, &fp, "/data.bin", FA_READ), FR_OK);
    // The seek succeeds but stops at the end of the file, so the position is 1000 and not 5000.
    ASSERT_EQ(f_lseek(&fp, 5000), FR_OK);
    EXPECT_EQ(f_tell(&fp), 1000u);
    f_close(&fp);
}

// A cluster map lets f_lseek find a position without following the FAT chain. The test needs a
// fragmented file, first asks how large the map must be, then builds it and reads at scattered
// positions.
TEST_F(Fat, FastSeekMapServesReads) {
    format();
    // two fragments: interleave two growing files
    FIL a, b;
    UINT bw;
    auto pa = pattern(8000, 3);
    ASSERT_EQ(f_open(&fs, &a, "/a", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(f_open(&fs, &b, "/b", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    // In each of the four rounds /a grows by about four clusters and /b takes two right behind
    // them, so /a cannot stay in one piece.
    for (size_t off = 0; off < pa.size(); off += 2000) {
        ASSERT_EQ(f_write(&a, pa.data() + off, 2000, &bw), FR_OK);
        ASSERT_EQ(f_write(&b, pa.data(), 1024, &bw), FR_OK);
    }
    f_close(&a);
    f_close(&b);
    FIL fp;
    ASSERT_EQ(f_open(&fs, &fp, "/a", FA_READ), FR_OK);
    // The first element holds the table's size in elements. Two are too few, so the call fails but
    // stores the size it needs in the same element, which then sizes the real map.
    DWORD small[2] = {2, 0};
    fp.cltbl = small;
    EXPECT_EQ(f_lseek(&fp, CREATE_LINKMAP), FR_NOT_ENOUGH_CORE);
    std::vector<DWORD> map(small[0]);
    map[0] = small[0];
    fp.cltbl = map.data();
    ASSERT_EQ(f_lseek(&fp, CREATE_LINKMAP), FR_OK);
    // A map takes two elements for each fragment and two more, so a file in one piece would need
    // exactly 4.
    EXPECT_GT(map[0], 4u); // more than one fragment
    // The positions jump back and forth so that a read cannot profit from the previous one. 4096
    // is the start of a cluster, and 2047 is the last byte of the fourth cluster, so that read
    // crosses a boundary straight away.
    for (FSIZE_t pos : {FSIZE_t(7000), FSIZE_t(10), FSIZE_t(4096), FSIZE_t(2047)}) {
        BYTE buf[600];
        UINT br;
        ASSERT_EQ(f_lseek(&fp, pos), FR_OK);
        ASSERT_EQ(f_read(&fp, buf, sizeof(buf), &br), FR_OK);
        size_t want = std::min<size_t>(sizeof(buf), pa.size() - pos);
        ASSERT_EQ(br, want);
        EXPECT_EQ(memcmp(buf, pa.data() + pos, want), 0) << pos;
    }
    f_close(&fp);
}

TEST_F(Fat, NamesLongShortAndRefused) {
    format();
    put("/A Long Name With Spaces.text", {1});
    put("/readme.txt", {2});
    put("/Mixed.Txt", {3});
    put("/.hidden", {4});
    // All twelve names shorten to the same first six letters, SAMEPR, so only the tail separates
    // their short names. Each file holds its own number, which reveals a mix-up when they are read
    // back.
    for (int i = 0; i < 12; i++) { // numeric tails must stay distinct
        char n[40];
        snprintf(n, sizeof(n), "/same prefix number %d.txt", i);
        put(n, {static_cast<BYTE>(i)});
    }
    FILINFO fno;
    ASSERT_EQ(f_stat(&fs, "/a long name with SPACES.TEXT", &fno), FR_OK);
    EXPECT_STREQ(fno.fname, "A Long Name With Spaces.text");
    // The spaces are dropped, the letters raised, the base cut to six characters plus ~1, and the
    // extension cut to three.
    EXPECT_STREQ(fno.altname, "ALONGN~1.TEX");
    ASSERT_EQ(f_stat(&fs, "/README.TXT", &fno), FR_OK);
    EXPECT_STREQ(fno.fname, "readme.txt"); // short entry with lower-case flags, no long name
    ASSERT_EQ(f_stat(&fs, "/mixed.txt", &fno), FR_OK);
    EXPECT_STREQ(fno.fname, "Mixed.Txt");
    for (int i = 0; i < 12; i++) {
        char n[40];
        snprintf(n, sizeof(n), "/same prefix number %d.txt", i);
        EXPECT_EQ(get(n), std::vector<BYTE>{static_cast<BYTE>(i)}) << n;
    }
    EXPECT_EQ(get("/.hidden"), std::vector<BYTE>{4});
    // the name limit: 255 units is fine, 256 is not
    std::string longest = "/" + std::string(255, 'n');
    put(longest.c_str(), {5});
    ASSERT_EQ(f_stat(&fs, longest.c_str(), &fno), FR_OK);
    EXPECT_EQ(strlen(fno.fname), 255u);
    FIL fp;
    std::string too_long = "/" + std::string(256, 'n');
    EXPECT_EQ(f_open(&fs, &fp, too_long.c_str(), FA_WRITE | FA_CREATE_ALWAYS), FR_INVALID_NAME);
    // Wildcards, reserved characters, DEL, a control character, an empty name and a name made only
    // of dots.
    for (const char *bad : {"/a*b", "/a?", "/x:y", "/p|q", "/<a>", "/q\"", "/del\x7f", "/ctl\x01", "/", "/..."}) {
        EXPECT_EQ(f_open(&fs, &fp, bad, FA_WRITE | FA_CREATE_ALWAYS), FR_INVALID_NAME) << bad;
    }
    put("/plus+comma,semi;eq=br[].txt", {6}); // fine in a long name, replaced in the short one
    ASSERT_EQ(f_stat(&fs, "/plus+comma,semi;eq=br[].txt", &fno), FR_OK);
    EXPECT_EQ(strpbrk(fno.altname, "+,;=[]"), nullptr);
    // code page 437: e-acute is 0x82, its capital 0x90
    put("/caf\x82.txt", {7});
    ASSERT_EQ(f_stat(&fs, "/CAF\x90.TXT", &fno), FR_OK);
    EXPECT_STREQ(fno.fname, "caf\x82.txt");
}

TEST_F(Fat, DirectoriesPathsAndCurrentDirectory) {
    format();
    ASSERT_EQ(f_mkdir(&fs, "/lib"), FR_OK);
    ASSERT_EQ(f_mkdir(&fs, "/lib/sub dir"), FR_OK);
    EXPECT_EQ(f_mkdir(&fs, "/lib"), FR_EXIST);
    EXPECT_EQ(f_mkdir(&fs, "/nope/x"), FR_NO_PATH);
    put("/lib/sub dir/f.py", {1, 2});
    ASSERT_EQ(f_chdir(&fs, "lib/sub dir"), FR_OK);
    char cwd[97];
    ASSERT_EQ(f_getcwd(&fs, cwd, sizeof(cwd)), FR_OK);
    EXPECT_STREQ(cwd, "/lib/sub dir");
    // The path has 12 characters and needs 13 bytes with its terminator.
    EXPECT_EQ(f_getcwd(&fs, cwd, 8), FR_NOT_ENOUGH_CORE);
    EXPECT_EQ(get("f.py"), (std::vector<BYTE>{1, 2}));
    EXPECT_EQ(get("../sub dir/./f.py"), (std::vector<BYTE>{1, 2}));
    EXPECT_EQ(f_unlink(&fs, "/lib/sub dir"), FR_DENIED); // not empty (and current)
    ASSERT_EQ(f_chdir(&fs, ".."), FR_OK);
    ASSERT_EQ(f_getcwd(&fs, cwd, sizeof(cwd)), FR_OK);
    EXPECT_STREQ(cwd, "/lib");
    ASSERT_EQ(f_chdir(&fs, "/"), FR_OK);
    ASSERT_EQ(f_getcwd(&fs, cwd, sizeof(cwd)), FR_OK);
    EXPECT_STREQ(cwd, "/");
    EXPECT_EQ(f_chdir(&fs, "/lib/sub dir/f.py"), FR_NO_PATH);
    // a directory cannot move below itself; elsewhere it keeps its contents
    EXPECT_EQ(f_rename(&fs, "/lib", "/lib/sub dir/lib2"), FR_INVALID_NAME);
    ASSERT_EQ(f_mkdir(&fs, "/other"), FR_OK);
    ASSERT_EQ(f_rename(&fs, "/lib/sub dir", "/other/moved"), FR_OK);
    EXPECT_EQ(get("/other/moved/f.py"), (std::vector<BYTE>{1, 2}));
    // Goes up through the moved directory's own ".." entry, which must now lead to /other and no
    // longer to /lib.
    EXPECT_EQ(get("/other/moved/../../other/moved/f.py"), (std::vector<BYTE>{1, 2})); // ".." rewritten
    EXPECT_EQ(f_rename(&fs, "/other/moved/f.py", "/other"), FR_EXIST);
    // The lookup of the new name finds the file itself, which must not count as FR_EXIST.
    ASSERT_EQ(f_rename(&fs, "/other/moved/f.py", "/other/moved/F.PY"), FR_OK); // case change only
    FF_DIR dir;
    FILINFO fno;
    ASSERT_EQ(f_opendir(&fs, &dir, "/other/moved"), FR_OK);
    ASSERT_EQ(f_readdir(&dir, &fno), FR_OK);
    EXPECT_STREQ(fno.fname, "F.PY");
    ASSERT_EQ(f_readdir(&dir, &fno), FR_OK);
    EXPECT_EQ(fno.fname[0], 0); // "." and ".." are not listed
    f_closedir(&dir);
    // a directory that grows past its first cluster
    for (int i = 0; i < 40; i++) {
        char n[48];
        snprintf(n, sizeof(n), "/other/a fairly long file name %02d", i);
        put(n, {});
    }
    ASSERT_EQ(f_opendir(&fs, &dir, "/other"), FR_OK);
    int count = 0;
    while (f_readdir(&dir, &fno) == FR_OK && fno.fname[0]) {
        count++;
    }
    f_closedir(&dir);
    // The 40 files and the directory "moved".
    EXPECT_EQ(count, 41);
    ASSERT_EQ(f_stat(&fs, "/other/moved/F.PY", &fno), FR_OK);
    EXPECT_EQ(fno.fdate, 0x4921); // the timestamp source's date
    EXPECT_EQ(fno.ftime, 0x8571);
}

TEST_F(Fat, LabelRules) {
    format();
    // A null stored value marks a label that must be refused, and the read-back is skipped for it.
    // The accepted cases cover upper-casing, trailing spaces, the full 11 characters, a cut at a
    // control character and an empty label.
    struct Case {
        const char *in;
        FRESULT res;
        const char *stored;
    } cases[] = {
        {"vellox", FR_OK, "VELLOX"},
        {"MY DRIVE  ", FR_OK, "MY DRIVE"},
        {"ELEVENCHARS", FR_OK, "ELEVENCHARS"},
        {"TWELVE CHARS", FR_INVALID_NAME, nullptr},
        {"A+B", FR_INVALID_NAME, nullptr},
        {"A.B", FR_INVALID_NAME, nullptr},
        {"\xE5LOW", FR_OK, "\xE4LOW"}, // lower-case sigma: stored as its capital
        {"CUT\nHERE", FR_OK, "CUT"},
        {"", FR_OK, ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(f_setlabel(&fs, c.in), c.res) << c.in;
        if (c.stored) {
            char label[12];
            ASSERT_EQ(f_getlabel(&fs, label, nullptr), FR_OK);
            EXPECT_STREQ(label, c.stored) << c.in;
        }
    }
}

TEST_F(Fat, WriteProtectedMediumRefusesChanges) {
    format();
    put("/f", {1});
    // Set after the mount, so the layer has to notice protection that appears later and cannot
    // rely on what it saw when mounting. Reading must go on working.
    disk.protect = true;
    FIL fp;
    EXPECT_EQ(f_open(&fs, &fp, "/f", FA_WRITE), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_mkdir(&fs, "/d"), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_unlink(&fs, "/f"), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_setlabel(&fs, "X"), FR_WRITE_PROTECTED);
    EXPECT_EQ(get("/f"), std::vector<BYTE>{1});
}

TEST_F(Fat, FullVolumeGivesShortWriteAndStaysUsable) {
    format();
    DWORD nfree;
    ASSERT_EQ(f_getfree(&fs, &nfree), FR_OK);
    FIL fp;
    UINT bw;
    // Asks for five clusters more than are free. The root directory has a fixed area of its own,
    // so the new entry uses no cluster and the file can take all that are free.
    auto big = pattern((nfree + 5) * FF_SS, 1);
    ASSERT_EQ(f_open(&fs, &fp, "/fill", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(f_write(&fp, big.data(), static_cast<UINT>(big.size()), &bw), FR_OK);
    EXPECT_EQ(bw, nfree * FF_SS);
    ASSERT_EQ(f_close(&fp), FR_OK);
    // A new directory needs a cluster for its entries, and none is left.
    EXPECT_EQ(f_mkdir(&fs, "/d"), FR_DENIED);
    ASSERT_EQ(f_unlink(&fs, "/fill"), FR_OK);
    DWORD again;
    ASSERT_EQ(f_getfree(&fs, &again), FR_OK);
    EXPECT_EQ(again, nfree);
}

// ---- Corrupt volumes ------------------------------------------------------------------------

class FatCorrupt : public Fat {
protected:
    void SetUp() override {
        Fat::SetUp();
        format();
        ASSERT_EQ(f_mkdir(&fs, "/d"), FR_OK);
        put("/d/file.bin", pattern(5 * FF_SS, 4));
    }
    BYTE *boot() { return disk.sector(0); }
    // Sets a FAT12 entry directly on the medium and remounts.
    void set_fat12(DWORD clst, DWORD val) {
        BYTE *fat = disk.sector(fs.fatbase);
        UINT bc = clst + clst / 2;
        if (clst & 1) {
            fat[bc] = static_cast<BYTE>((fat[bc] & 0x0F) | (val << 4));
            fat[bc + 1] = static_cast<BYTE>(val >> 4);
        } else {
            fat[bc] = static_cast<BYTE>(val);
            fat[bc + 1] = static_cast<BYTE>((fat[bc + 1] & 0xF0) | ((val >> 8) & 0x0F));
        }
        ASSERT_EQ(f_mount(&fs), FR_OK);
    }
    // Takes the padded 11-character form without a dot and returns a pointer into the medium, so
    // changes through it take effect there. It scans from the root directory to the end of the
    // disk, 16 entries a sector, and returns null if nothing matches.
    BYTE *entry_of(const char *sfn) { // in any directory sector of the volume
        for (LBA_t s = fs.dirbase; s < disk.sectors(); s++) {
            BYTE *p = disk.sector(s);
            for (int i = 0; i < 16; i++) {
                if (memcmp(p + i * 32, sfn, 11) == 0) {
                    return p + i * 32;
                }
            }
        }
        return nullptr;
    }
};

TEST_F(FatCorrupt, BadBootSectorsAreNoFilesystem) {
    struct Patch {
        UINT ofs;
        WORD val; // little-endian word at ofs
        const char *what;
    } patches[] = {
        {11, 1024, "1,024-byte sectors"},
        {13, 0x0103, "3 sectors per cluster"},
        {13, 0x0100, "0 sectors per cluster"},
        {16, 0x0200, "no FAT"},
        {16, 0x0203, "3 FATs"},
        {14, 0, "no reserved sectors"},
        {22, 0, "FAT size 0 without FAT32 fields"},
        {22, 1, "FAT too small for the clusters"},
        {17, 0x01F1, "root entries not whole sectors"},
        {19, 5, "fewer sectors than the system area"},
        {510, 0, "no signature"},
    };
    // The good sector is put back before each patch, so every case has exactly one fault and a
    // refusal can be put down to it.
    std::vector<BYTE> good(boot(), boot() + FF_SS);
    for (const Patch &p : patches) {
        memcpy(boot(), good.data(), FF_SS);
        boot()[p.ofs] = static_cast<BYTE>(p.val);
        boot()[p.ofs + 1] = static_cast<BYTE>(p.val >> 8);
        // The number of sectors per cluster and the number of FATs are single bytes. The upper
        // byte of the patch is undone here so that the field behind them stays valid.
        if (p.ofs == 13 || p.ofs == 16) {
            boot()[p.ofs + 1] = good[p.ofs + 1]; // a one-byte field
        }
        EXPECT_EQ(f_mount(&fs), FR_NO_FILESYSTEM) << p.what;
    }
}

TEST_F(FatCorrupt, ChainsThatEndEarlyLoopOrLeaveTheVolumeGiveErrors) {
    // The file occupies clusters c to c + 4 in a row. All cases change the entry of c + 1 only, so
    // each new value replaces the previous damage.
    DWORD c = first_cluster("/d/file.bin");
    FRESULT res;
    set_fat12(c + 1, 0xFFF); // chain ends after 2 of 5 clusters
    get("/d/file.bin", &res);
    EXPECT_EQ(res, FR_INT_ERR);
    set_fat12(c + 1, 0xF00); // points beyond the last cluster: read as the end
    get("/d/file.bin", &res);
    EXPECT_EQ(res, FR_INT_ERR);
    set_fat12(c + 1, 0); // runs into a free cluster
    get("/d/file.bin", &res);
    EXPECT_EQ(res, FR_INT_ERR);
    // The read visits c and c + 1 in turn and stops after the 2560 bytes of the recorded size. The
    // contents are wrong, but the result is FR_OK, so only the result is checked.
    set_fat12(c + 1, c); // loops: the read still ends, bounded by the size
    get("/d/file.bin", &res);
    EXPECT_EQ(res, FR_OK);
    EXPECT_EQ(f_unlink(&fs, "/d/file.bin"), FR_OK); // freeing a looping chain ends too
}

TEST_F(FatCorrupt, DirectoryLoopsAndBadEntriesEnd) {
    DWORD dcl = first_cluster("/d/file.bin") - 1; // /d's cluster was allocated just before
    set_fat12(dcl, dcl); // the directory's chain loops on itself
    FF_DIR dir;
    FILINFO fno;
    ASSERT_EQ(f_opendir(&fs, &dir, "/d"), FR_OK);
    int n = 0;
    FRESULT res;
    // The limit on n keeps the test itself from hanging if the listing never ends.
    while ((res = f_readdir(&dir, &fno)) == FR_OK && fno.fname[0] && n < 100000) {
        n++;
    }
    EXPECT_LT(n, 100000); // stops at the largest directory size at the latest
    f_closedir(&dir);
    // filling it ends with a refusal, not an endless search for a free entry
    FIL fp;
    int made = 0;
    // The looping directory has just one real cluster with 16 entries, three of them taken by ".",
    // ".." and file.bin. Once it is full, the search for a free entry keeps coming round to the
    // same sector and must give up at some point.
    for (; made < 100; made++) {
        char name[16];
        snprintf(name, sizeof(name), "/d/n%d", made);
        if (f_open(&fs, &fp, name, FA_WRITE | FA_CREATE_NEW) != FR_OK) {
            break;
        }
        f_close(&fp);
    }
    EXPECT_LT(made, 100);

    // an entry whose start cluster is outside the volume, or whose size is impossible
    format();
    put("/x.bin", pattern(1000, 1));
    BYTE *e = entry_of("X       BIN");
    ASSERT_NE(e, nullptr);
    // Bytes 26 and 27 hold the start cluster, low byte first. 0x7FFF is 32767, far more than a
    // disk of 3968 sectors can have.
    e[26] = 0xFF, e[27] = 0x7F;
    ASSERT_EQ(f_mount(&fs), FR_OK);
    EXPECT_EQ(f_open(&fs, &fp, "/x.bin", FA_READ), FR_INT_ERR);
    // Puts back cluster 2, the first one for data, which this file got as the first on a new
    // volume. Only the size in bytes 28 to 31 is wrong after this.
    e[26] = 2, e[27] = 0;
    e[28] = e[29] = e[30] = e[31] = 0xFF; // 4 GiB on a 2 MiB volume
    ASSERT_EQ(f_mount(&fs), FR_OK);
    get("/x.bin", &res);
    EXPECT_EQ(res, FR_INT_ERR);
    // Removal must still work, so that a damaged file can be cleared away.
    EXPECT_EQ(f_unlink(&fs, "/x.bin"), FR_OK);
}

TEST_F(FatCorrupt, LongNameEntriesThatDoNotAddUpAreIgnored) {
    format();
    put("/A Long File Name.txt", {9});
    BYTE *sfn = entry_of("ALONGF~1TXT");
    ASSERT_NE(sfn, nullptr);
    // A long name is stored in the 32-byte entries before the short one, and byte 13 of each holds
    // a checksum of the short name. Flipping all its bits is sure to cause a mismatch, and doing
    // it again restores it.
    sfn[-32 + 13] ^= 0xFF; // checksum of the nearest long-name part
    ASSERT_EQ(f_mount(&fs), FR_OK);
    FILINFO fno;
    EXPECT_EQ(f_stat(&fs, "/A Long File Name.txt", &fno), FR_NO_FILE);
    ASSERT_EQ(f_stat(&fs, "/ALONGF~1.TXT", &fno), FR_OK);
    // With the long name rejected, the file is still reachable and listed under its short name.
    EXPECT_STREQ(fno.fname, "ALONGF~1.TXT");
    sfn[-32 + 13] ^= 0xFF;
    // 0x40 marks the last part of a name and the rest is the part's number. At 13 characters a
    // part, 30 would mean up to 390, beyond the limit of 255. The checksum was restored first, so
    // only the number is at fault.
    sfn[-32] = 0x40 | 30; // an order number beyond any name
    ASSERT_EQ(f_mount(&fs), FR_OK);
    EXPECT_EQ(f_stat(&fs, "/A Long File Name.txt", &fno), FR_NO_FILE);
}

} // namespace
