// Tests of the USB drive's disk driver over the real flash device and FAT volume, and of the NBD session's handling of bad client bytes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/flash.h"
#include "platform/system.h"
#include "platform/usb_msc.h"
#include "py/runtime.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/flash.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/usb/usb_disk.h"

namespace {

constexpr uint32_t SECTOR = 512;
constexpr uint32_t BOARD_SECTORS = 3969; // 3968 flash blocks behind the synthetic boot record
constexpr int EPERM_ = -1, EIO_ = -5, ENOTSUP_ = -134;
constexpr uint32_t ALL_SUSPEND_REASONS = 0xF;

std::vector<uint8_t> pattern(uint8_t seed, uint32_t sectors) {
    std::vector<uint8_t> v(sectors * SECTOR);
    for (size_t i = 0; i < v.size(); i++) {
        v[i] = uint8_t(seed + i * 7 + i / SECTOR);
    }
    return v;
}

// A board with a freshly made internal drive, claimed by the host unless a test says
// otherwise, and auto-reload armed.
class UsbDisk : public ::testing::Test {
protected:
    std::string dir;
    disk_info *disk = usb_disk();
    fs_user_mount_t *vfs = nullptr;

    void SetUp() override {
        char tmpl[] = "/tmp/tessra-usbdisk-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        port_internal_flash_forget();
        platform_flash_close_all();
        platform_set_state_dir(dir.c_str());
        supervisor_flash_init();
        ASSERT_TRUE(filesystem_init(false, true));
        vfs = filesystem_vellox();
        ASSERT_NE(vfs, nullptr);
        // As at start-up: only one side writes, and it is the host.
        filesystem_set_internal_concurrent_write_protection(true);
        filesystem_set_internal_writable_by_usb(true);
        usb_disk_use_drive(nullptr);
        autoreload_resume(ALL_SUSPEND_REASONS);
        autoreload_enable();
    }

    void TearDown() override {
        autoreload_disable();
        autoreload_reset();
        ZO_STATE_THREAD(zo_pending_exception) = ZO_OBJ_NULL; // the reload request, if any
        port_internal_flash_forget();
        platform_flash_close_all();
        unlink((dir + "/external-flash.bin").c_str());
        unlink((dir + "/internal-flash.bin").c_str());
        rmdir(dir.c_str());
        platform_set_state_dir("");
    }

    int status() { return disk->ops->status(disk); }
    int read(uint32_t start, uint32_t count, std::vector<uint8_t> *out) {
        out->assign(size_t(count) * SECTOR, 0xEE);
        return disk->ops->read(disk, out->data(), start, count);
    }
    std::vector<uint8_t> read(uint32_t start, uint32_t count) {
        std::vector<uint8_t> v;
        EXPECT_EQ(read(start, count, &v), 0);
        return v;
    }
    int write(uint32_t start, const std::vector<uint8_t> &data) {
        return disk->ops->write(disk, data.data(), start, uint32_t(data.size() / SECTOR));
    }
    int sync() { return disk->ops->ioctl(disk, DISK_IOCTL_CTRL_SYNC, nullptr); }
};

TEST_F(UsbDisk, StatusClaimsTheDriveOnceAndReportsWhoOwnsIt) {
    EXPECT_EQ(status(), DISK_STATUS_OK);
    EXPECT_TRUE(vfs->blockdev.flags & BLOCKDEV_LOCKED) << "the first query claims the drive";
    EXPECT_EQ(status(), DISK_STATUS_OK) << "and later ones keep it";

    // storage.remount("/", readonly=False): Python owns the drive and releases the claim.
    filesystem_set_internal_writable_by_usb(false);
    vfs->blockdev.flags &= uint16_t(~BLOCKDEV_LOCKED);
    EXPECT_EQ(status(), DISK_STATUS_WR_PROTECT);
    EXPECT_EQ(write(5, pattern(1, 1)), EPERM_) << "a host write while Python owns the drive";
    filesystem_set_internal_writable_by_usb(true);
    EXPECT_EQ(status(), DISK_STATUS_OK);
}

TEST_F(UsbDisk, ClaimHeldElsewhereAndMissingDriveAreRefused) {
    vfs->blockdev.flags |= BLOCKDEV_LOCKED;
    EXPECT_EQ(status(), DISK_STATUS_WR_PROTECT);
    EXPECT_EQ(write(5, pattern(1, 1)), EPERM_) << "never claimed: no writes";

    // A drive holding no volume, where creating one is not allowed: the board has no drive.
    port_internal_flash_forget();
    platform_flash_close_all();
    unlink((dir + "/external-flash.bin").c_str());
    supervisor_flash_init();
    ASSERT_FALSE(filesystem_init(false, false));
    usb_disk_use_drive(nullptr);
    EXPECT_EQ(status(), DISK_STATUS_NOMEDIA);
    std::vector<uint8_t> buf;
    EXPECT_EQ(read(0, 1, &buf), EIO_);
    EXPECT_EQ(sync(), EIO_);
}

TEST_F(UsbDisk, ReadsStopAtTheLastSector) {
    uint32_t n = 0;
    ASSERT_EQ(disk->ops->ioctl(disk, DISK_IOCTL_GET_SECTOR_COUNT, &n), 0);
    EXPECT_EQ(n, BOARD_SECTORS);
    uint32_t size = 0xFFFFFFFF; // the answer must fill the whole word
    ASSERT_EQ(disk->ops->ioctl(disk, DISK_IOCTL_GET_SECTOR_SIZE, &size), 0);
    EXPECT_EQ(size, SECTOR);

    std::vector<uint8_t> buf;
    EXPECT_EQ(read(n - 4, 4, &buf), 0) << "ending exactly at the last sector";
    EXPECT_EQ(read(n - 4, 5, &buf), EIO_) << "one further";
    EXPECT_EQ(read(n, 1, &buf), EIO_);
    EXPECT_EQ(read(0xFFFFFFFF, 2, &buf), EIO_) << "start + count wraps";

    std::vector<uint8_t> mbr = read(0, 1);
    EXPECT_EQ(mbr[450], 0x06);
    EXPECT_EQ(mbr[510], 0x55);
    EXPECT_EQ(mbr[511], 0xAA);
}

TEST_F(UsbDisk, WriteStartingAtTheBootRecordKeepsTheRest) {
    ASSERT_EQ(status(), DISK_STATUS_OK);
    std::vector<uint8_t> before = read(0, 1);
    std::vector<uint8_t> data = pattern(3, 4);
    ASSERT_EQ(write(0, data), 0) << "sector 0 is dropped, not the whole write";
    EXPECT_EQ(read(0, 1), before) << "the boot record is made up, never written";
    std::vector<uint8_t> rest = read(1, 3);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), data.begin() + SECTOR));
    EXPECT_EQ(write(0, pattern(4, 1)), 0) << "the boot record alone";
}

TEST_F(UsbDisk, WritesPastTheEndAndUnsupportedIoctlsFail) {
    ASSERT_EQ(status(), DISK_STATUS_OK);
    EXPECT_EQ(write(BOARD_SECTORS - 1, pattern(5, 2)), EIO_);
    EXPECT_EQ(write(BOARD_SECTORS - 1, pattern(5, 1)), 0);
    uint32_t out = 0;
    EXPECT_EQ(disk->ops->ioctl(disk, DISK_IOCTL_GET_ERASE_BLOCK_SZ, &out), ENOTSUP_);
}

TEST_F(UsbDisk, MediaFailuresReachTheHost) {
    ASSERT_EQ(status(), DISK_STATUS_OK);
    // Far from the sectors the new volume's page holds in the cache: erased flash, so the
    // write programs it at once. Two reads check that it is erased (its first word, then
    // all of it); the third operation programs it, and fails.
    uint32_t data_sector = BOARD_SECTORS - 10;
    platform_flash_set_fault(&platform_flash_external, platform_flash_fault_t::FAIL, 3);
    EXPECT_EQ(write(data_sector, pattern(6, 1)), EIO_);

    supervisor_flash_release_cache();
    platform_flash_set_fault(&platform_flash_external, platform_flash_fault_t::FAIL, 1);
    std::vector<uint8_t> buf;
    EXPECT_EQ(read(data_sector + 1, 1, &buf), EIO_);

    // A rewrite of a programmed block is cached; its commit at the sync fails.
    ASSERT_EQ(write(data_sector + 2, pattern(7, 1)), 0);
    ASSERT_EQ(sync(), 0);
    ASSERT_EQ(write(data_sector + 2, pattern(8, 1)), 0);
    platform_flash_set_fault(&platform_flash_external, platform_flash_fault_t::FAIL, 1);
    EXPECT_EQ(sync(), EIO_);
    EXPECT_EQ(sync(), 0) << "the edit stayed cached; the next sync commits it";
    supervisor_flash_release_cache();
    EXPECT_EQ(read(data_sector + 2, 1), pattern(8, 1));
}

TEST_F(UsbDisk, HostWritesKeepPythonsSectorWindowCurrent) {
    ASSERT_EQ(status(), DISK_STATUS_OK);
    char label[12];
    ASSERT_EQ(f_getlabel(&vfs->fatfs, label, nullptr), FR_OK);
    LBA_t win = vfs->fatfs.winsect;
    ASSERT_GT(win, 1u);
    std::vector<uint8_t> data = pattern(9, 3);
    // The window's sector in the middle of a longer write.
    ASSERT_EQ(write(win - 1, data), 0);
    EXPECT_EQ(memcmp(vfs->fatfs.win, data.data() + SECTOR, SECTOR), 0);
}

TEST_F(UsbDisk, OnlyWritesIntoTheFatAreaOrBeyondTriggerAReloadAtTheSync) {
    FATFS *fs = &vfs->fatfs;
    ASSERT_EQ(status(), DISK_STATUS_OK);
    ASSERT_GT(fs->fatbase, 1u);
    std::vector<uint8_t> boot = read(1, 1);
    struct {
        const char *what;
        uint32_t start;
        std::vector<uint8_t> data;
        bool reloads;
    } cases[] = {
        {"the volume's boot sector", 1, boot, false},
        {"sectors ending just below the FAT", 1, read(1, fs->fatbase - 1), false},
        {"a burst from the boot sector into the FAT", 1, read(1, fs->fatbase), true},
        {"the first FAT sector", fs->fatbase, read(fs->fatbase, 1), true},
        {"the root directory", fs->dirbase, read(fs->dirbase, 1), true},
        {"a data sector", fs->database + 3, pattern(10, 1), true},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        autoreload_reset();
        ASSERT_EQ(write(c.start, c.data), 0);
        autoreload_trigger(); // held off until the host's sync
        EXPECT_FALSE(autoreload_pending());
        ASSERT_EQ(sync(), 0);
        EXPECT_EQ(autoreload_pending(), c.reloads);
        autoreload_reset();
        ASSERT_EQ(sync(), 0);
        EXPECT_FALSE(autoreload_pending()) << "a sync with no writes since the last";
    }
}

// ---- The NBD session over bytes in memory ----

struct byte_stream {
    std::vector<uint8_t> in;
    size_t pos = 0;
    std::vector<uint8_t> out;
};

bool stream_read(void *ctx, void *buf, size_t len) {
    auto *s = static_cast<byte_stream *>(ctx);
    if (s->in.size() - s->pos < len) {
        return false;
    }
    memcpy(buf, s->in.data() + s->pos, len);
    s->pos += len;
    return true;
}

bool stream_write(void *ctx, const void *buf, size_t len) {
    auto *s = static_cast<byte_stream *>(ctx);
    s->out.insert(s->out.end(), static_cast<const uint8_t *>(buf), static_cast<const uint8_t *>(buf) + len);
    return true;
}

void be(std::vector<uint8_t> &v, uint64_t x, int bytes) {
    for (int i = bytes - 1; i >= 0; i--) {
        v.push_back(uint8_t(x >> (8 * i)));
    }
}
uint64_t get_be(const std::vector<uint8_t> &v, size_t at, int bytes) {
    uint64_t x = 0;
    for (int i = 0; i < bytes; i++) {
        x = x << 8 | v.at(at + i);
    }
    return x;
}

// A client that gets straight to transmission with NBD_OPT_EXPORT_NAME and no zeroes.
std::vector<uint8_t> client_hello() {
    std::vector<uint8_t> v;
    be(v, 3, 4); // fixed newstyle, no zeroes
    be(v, 0x49484156454f5054ull, 8);
    be(v, 1, 4); // NBD_OPT_EXPORT_NAME
    be(v, 0, 4); // the default export
    return v;
}
void request(std::vector<uint8_t> &v, uint16_t flags, uint16_t type, uint64_t cookie, uint64_t offset, uint32_t len) {
    be(v, 0x25609513, 4);
    be(v, flags, 2);
    be(v, type, 2);
    be(v, cookie, 8);
    be(v, offset, 8);
    be(v, len, 4);
}

constexpr size_t GREETING = 18;
constexpr size_t EXPORT_ANSWER = 10;
constexpr size_t REPLY = 16;

// The simple replies after the handshake, as (cookie, error), skipping read payloads of
// the given lengths (by cookie order: only successful reads carry data).
std::vector<std::pair<uint64_t, uint32_t>> replies(const byte_stream &s, const std::vector<uint32_t> &read_lengths) {
    std::vector<std::pair<uint64_t, uint32_t>> r;
    size_t at = GREETING + EXPORT_ANSWER;
    size_t next_read = 0;
    while (at + REPLY <= s.out.size()) {
        EXPECT_EQ(get_be(s.out, at, 4), 0x67446698u);
        uint32_t err = uint32_t(get_be(s.out, at + 4, 4));
        uint64_t cookie = get_be(s.out, at + 8, 8);
        at += REPLY;
        r.emplace_back(cookie, err);
        if (err == 0 && next_read < read_lengths.size() && cookie >= 100) {
            at += read_lengths[next_read++];
        }
    }
    return r;
}

TEST_F(UsbDisk, NbdSessionAnswersBadRequestsWithProtocolErrors) {
    byte_stream s;
    s.in = client_hello();
    uint64_t size = uint64_t(BOARD_SECTORS) * SECTOR;
    request(s.in, 0, 0, 1, 1, 512);             // unaligned offset
    request(s.in, 0, 0, 2, 0, 100);             // unaligned length
    request(s.in, 0, 0, 3, size - 512, 1024);   // past the end
    request(s.in, 0, 0, 4, UINT64_MAX - 511, 512); // offset + length wraps
    request(s.in, 0x40, 0, 5, 0, 512);          // unknown flag
    request(s.in, 0, 9, 6, 0, 0);               // unknown command
    request(s.in, 0, 1, 7, size, 512);          // write past the end, payload still consumed
    s.in.insert(s.in.end(), 512, 0xAB);
    request(s.in, 0, 4, 8, 0, 0);               // trim of nothing
    request(s.in, 0, 0, 100, size - 512, 512);  // a good read ending at the last sector
    request(s.in, 0, 3, 9, 0, 0);               // flush
    request(s.in, 0, 2, 10, 0, 0);              // disconnect
    platform_nbd_io_t io = {&s, stream_read, stream_write};
    platform_nbd_serve(&io, disk);
    EXPECT_EQ(get_be(s.out, 0, 8), 0x4e42444d41474943ull);
    EXPECT_EQ(get_be(s.out, GREETING, 8), size);
    std::vector<std::pair<uint64_t, uint32_t>> expected = {{1, 22}, {2, 22}, {3, 22}, {4, 22}, {5, 22},  {6, 22},
                                                           {7, 28}, {8, 22}, {100, 0}, {9, 0}};
    EXPECT_EQ(replies(s, {512}), expected);
    EXPECT_EQ(s.pos, s.in.size()) << "every byte was read, none past the disconnect";
}

TEST_F(UsbDisk, NbdSessionRefusesWritesWhilePythonOwnsTheDriveAndSyncsWhenTheClientLeaves) {
    byte_stream s;
    s.in = client_hello();
    uint32_t sector = vfs->fatfs.database + 5;
    request(s.in, 0, 1, 1, uint64_t(sector) * SECTOR, 512);
    std::vector<uint8_t> data = pattern(11, 1);
    s.in.insert(s.in.end(), data.begin(), data.end());
    platform_nbd_io_t io = {&s, stream_read, stream_write};
    platform_nbd_serve(&io, disk); // the stream ends: the client vanished without a flush
    EXPECT_EQ(replies(s, {}), (std::vector<std::pair<uint64_t, uint32_t>>{{1, 0}}));
    EXPECT_TRUE(autoreload_pending()) << "the leaving client's writes were synced";
    EXPECT_FALSE(supervisor_flash_is_dirty());

    filesystem_set_internal_writable_by_usb(false);
    s.pos = 0;
    s.out.clear();
    request(s.in, 0, 0, 100, uint64_t(sector) * SECTOR, 512); // reads go on
    platform_nbd_serve(&io, disk);
    EXPECT_EQ(replies(s, {512}), (std::vector<std::pair<uint64_t, uint32_t>>{{1, 1}, {100, 0}}));
    EXPECT_EQ(read(sector, 1), data);
}

TEST_F(UsbDisk, NbdHandshakeRejectsBadOptionsAndKeepsHaggling) {
    byte_stream s;
    be(s.in, 1, 4); // fixed newstyle
    auto option = [&](uint32_t opt, const std::vector<uint8_t> &data) {
        be(s.in, 0x49484156454f5054ull, 8);
        be(s.in, opt, 4);
        be(s.in, data.size(), 4);
        s.in.insert(s.in.end(), data.begin(), data.end());
    };
    option(99, {});                                     // unknown: ERR_UNSUP
    option(7, {0, 0, 0, 9, 'x', 0, 0});                 // name overruns: ERR_INVALID
    option(7, {0, 0, 0, 2, 'n', 'o', 0, 0});            // unknown export: ERR_UNKNOWN
    option(3, {1});                                     // list with data: ERR_INVALID
    option(6, std::vector<uint8_t>(5000, 0));           // too big: ERR_TOO_BIG
    option(7, {0, 0, 0, 6, 'V', 'E', 'L', 'L', 'O', 'X', 0, 1, 0, 3}); // GO with block sizes
    platform_nbd_io_t io = {&s, stream_read, stream_write};
    platform_nbd_serve(&io, disk);
    std::vector<uint32_t> types;
    for (size_t at = GREETING; at + 20 <= s.out.size();) {
        EXPECT_EQ(get_be(s.out, at, 8), 0x0003e889045565a9ull);
        types.push_back(uint32_t(get_be(s.out, at + 12, 4)));
        at += 20 + get_be(s.out, at + 16, 4);
    }
    const uint32_t ERR = 1u << 31;
    EXPECT_EQ(types, (std::vector<uint32_t>{ERR | 1, ERR | 3, ERR | 6, ERR | 3, ERR | 9, 3, 3, 1}));
}

TEST(UsbDiskNbd, HandshakeEndsOnGarbageWithoutTouchingTheDisk) {
    struct counting_disk {
        static int status(disk_info *) { return DISK_STATUS_OK; }
        static int io(disk_info *, uint8_t *, uint32_t, uint32_t) { return -5; }
        static int wr(disk_info *, const uint8_t *, uint32_t, uint32_t) { return -5; }
        static int ioctl(disk_info *, uint8_t, void *) { return -5; }
    };
    static const disk_operations ops = {nullptr, counting_disk::status, counting_disk::io, counting_disk::wr,
                                        counting_disk::ioctl};
    disk_info d = {"x", &ops, nullptr};
    const std::vector<uint8_t> inputs[] = {
        {},                                  // nothing at all
        {0, 0, 0, 0},                        // not fixed newstyle
        {0, 0, 0, 0x41},                     // unknown client flags
        {0, 0, 0, 1, 'N', 'O', 'T', 'M', 'A', 'G', 'I', 'C'},
    };
    for (const auto &in : inputs) {
        byte_stream s;
        s.in = in;
        platform_nbd_io_t io = {&s, stream_read, stream_write};
        platform_nbd_serve(&io, &d);
        EXPECT_EQ(s.out.size(), GREETING);
    }
}

} // namespace
