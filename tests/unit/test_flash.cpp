// Tests of the simulated flash chips and of the flash block device with its page cache and power-safe commits.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/flash.h"
#include "platform/system.h"
#include "supervisor/shared/flash.h"

namespace {

// Each test runs twice, once in RAM cache mode and once in scratch page mode, against simulated
// chips whose contents are files in a temporary directory. The tests reach the same storage at
// three levels: raw chip and area calls, the block calls that number drive blocks from 0, and the
// block device calls that put a boot record in front of them. Edits sit in a cache until a flush
// or a page switch commits them. To prove that a commit happened, a test calls reopen(), which
// drops the cache and starts up again from the files, and then reads back.
constexpr uint32_t BLOCK = FILESYSTEM_BLOCK_SIZE;
// The 2 MiB chip has 32 such pages, but one is kept out of the drive in both modes, so 31 * 128 =
// 3968 blocks are usable.
constexpr uint32_t BOARD_BLOCKS = 3968;      // 31 pages of 64 KiB
// One erase page of 65536 bytes holds 65536 / 512 = 128 blocks, so block b lies in page b / 128.
constexpr uint32_t BLOCKS_PER_PAGE = 128;

// The bytes depend on the seed alone, so a test can rebuild or compare data without storing it,
// and different seeds give different blocks. Bits 16 to 23 of the generator are used because the
// low bits of such a sequence repeat after very few steps.
std::vector<uint8_t> pattern(uint32_t seed, size_t blocks) {
    std::vector<uint8_t> v(blocks * BLOCK);
    uint32_t x = seed * 2654435761u + 1;
    for (auto &b : v) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    return v;
}

// A board whose state directory is fresh for each test; the parameter chooses cache mode
// (true) or scratch mode (false).
class FlashDevice : public ::testing::TestWithParam<bool> {
protected:
    // Set by SetUp for each test. TearDown needs it to remove the chip files.
    std::string dir;

    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/tessra-flash-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // Cached pages and open chips from an earlier test are dropped before the directory
        // changes, so that the start-up below opens fresh files in the new one.
        port_internal_flash_forget();
        platform_flash_close_all();
        platform_set_state_dir(dir.c_str());
        port_internal_flash_use_ram_cache(GetParam());
        supervisor_flash_init();
        ASSERT_EQ(supervisor_flash_get_block_count(), BOARD_BLOCKS);
    }

    // The settings touched here are global to the process, so each is put back for the next test:
    // the chip layout that the geometry test changes and the cache mode that the parameter chose.
    // The files go before the directory because rmdir removes only an empty one.
    void TearDown() override {
        port_internal_flash_forget();
        platform_flash_close_all();
        platform_flash_set_layout(&platform_flash_external, 65536, 32, 65536);
        port_internal_flash_use_ram_cache(true);
        unlink((dir + "/external-flash.bin").c_str());
        unlink((dir + "/internal-flash.bin").c_str());
        rmdir(dir.c_str());
        platform_set_state_dir("");
    }

    // Power cycle: whatever was not committed is gone.
    void reopen() {
        // The cache is forgotten rather than flushed, which is what makes this a power loss. The
        // chip files stay, so start-up finds exactly what had been committed.
        port_internal_flash_forget();
        platform_flash_close_all();
        supervisor_flash_init();
    }

    // Reads through the cache, so uncommitted edits are visible here. A test that wants the chip
    // contents calls reopen() first. The block calls return 0 for success.
    std::vector<uint8_t> read(uint32_t block, uint32_t n) {
        std::vector<uint8_t> v(n * BLOCK);
        EXPECT_EQ(supervisor_flash_read_blocks(v.data(), block, n), 0u);
        return v;
    }
};

// ---- The chip ----

TEST_P(FlashDevice, FreshChipIsAFullyErasedFileAndEnforcesNorRules) {
    const platform_flash_device_t *dev = &platform_flash_external;
    ASSERT_TRUE(platform_flash_device_is_ready(dev));
    FILE *f = fopen((dir + "/external-flash.bin").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // The buffer is larger than the chip, so a file longer than 2 MiB shows up in n instead of
    // being cut off unnoticed.
    std::vector<uint8_t> all(3 * 1024 * 1024);
    size_t n = fread(all.data(), 1, all.size(), f);
    fclose(f);
    ASSERT_EQ(n, 2u * 1024 * 1024);
    for (size_t i = 0; i < n; i++) {
        ASSERT_EQ(all[i], 0xFF) << "at " << i;
    }

    // Byte 1 is still erased after a, so b may program it to 0x3C, while the 0xFF bytes of b
    // change nothing. c then aims 0x01 at byte 0, which already holds 0x0F. Strict mode refuses
    // that although it would only clear bits, and counts one violation.
    uint8_t a[4] = {0x0F, 0xFF, 0x00, 0xF0};
    uint8_t b[4] = {0xFF, 0x3C, 0xFF, 0xFF};
    uint8_t c[4] = {0x01, 0xFF, 0xFF, 0xFF};
    uint8_t out[4];
    EXPECT_EQ(platform_flash_write(dev, 100, a, 4), 0);
    EXPECT_EQ(platform_flash_write(dev, 100, b, 4), 0) << "0xFF bytes leave programmed cells alone";
    EXPECT_EQ(platform_flash_read(dev, 100, out, 4), 0);
    const uint8_t merged[4] = {0x0F, 0x3C, 0x00, 0xF0};
    EXPECT_EQ(memcmp(out, merged, 4), 0);
    EXPECT_NE(platform_flash_write(dev, 100, c, 4), 0) << "a programmed cell programmed again";
    EXPECT_EQ(platform_flash_strict_violations(dev), 1u);

    // With strict mode off the chip combines old and new bits by AND: 0x0F & 0x01 = 0x01.
    platform_flash_set_strict(&platform_flash_external, false);
    EXPECT_EQ(platform_flash_write(dev, 100, c, 4), 0);
    EXPECT_EQ(platform_flash_read(dev, 100, out, 4), 0);
    EXPECT_EQ(out[0], 0x01) << "programming only clears bits";
    platform_flash_set_strict(&platform_flash_external, true);

    // Offset and length of an erase must both be multiples of the 4096-byte sector. The read below
    // starts 2 bytes before the end and asks for 4, so it is refused too.
    EXPECT_NE(platform_flash_erase(dev, 512, 4096), 0) << "erase off a sector boundary";
    EXPECT_NE(platform_flash_erase(dev, 0, 512), 0) << "erase of part of a sector";
    EXPECT_NE(platform_flash_read(dev, 2 * 1024 * 1024 - 2, out, 4), 0) << "past the end";
    EXPECT_EQ(platform_flash_erase(dev, 0, 4096), 0);
    EXPECT_EQ(platform_flash_read(dev, 100, out, 4), 0);
    const uint8_t erased[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(memcmp(out, erased, 4), 0);
    // Only the successful erase is counted for sector 0. The refused one that also started at
    // offset 0 is not.
    EXPECT_EQ(platform_flash_sector_count(dev, platform_flash_op_t::ERASE, 0), 1u);

    // A fault set with 2 hits the second operation from now, so the first read passes and the
    // second gets -EIO. The failed operation still counts, hence three more in total.
    uint32_t before = platform_flash_op_count(dev);
    platform_flash_set_fault(&platform_flash_external, platform_flash_fault_t::FAIL, 2);
    EXPECT_EQ(platform_flash_read(dev, 0, out, 4), 0);
    EXPECT_EQ(platform_flash_read(dev, 0, out, 4), -EIO);
    EXPECT_EQ(platform_flash_read(dev, 0, out, 4), 0) << "a fault hits once";
    EXPECT_EQ(platform_flash_op_count(dev), before + 3);
}

TEST_P(FlashDevice, NvmAreaIsTheFixedPartition) {
    const platform_flash_area_t *area;
    ASSERT_EQ(platform_flash_area_open(PLATFORM_FLASH_AREA_NVM, &area), 0);
    EXPECT_STREQ(platform_flash_area_label(area), "nvm");
    EXPECT_EQ(area->offset, 0xF2000u);
    EXPECT_EQ(area->size, 8192u);
    EXPECT_EQ(platform_flash_area_get_device(area), &platform_flash_internal);
    platform_flash_page_info_t info;
    ASSERT_EQ(platform_flash_get_page_info_by_offs(area->device, area->offset, &info), 0);
    // The area of 8192 bytes covers two of these 4096-byte pages.
    EXPECT_EQ(info.size, 4096u);
    uint8_t byte = 0x5A, out = 0;
    // Offsets are relative to the area: 8191 is its last byte and 8192 the first one outside.
    EXPECT_NE(platform_flash_area_write(area, 8192, &byte, 1), 0) << "outside the area";
    ASSERT_EQ(platform_flash_area_write(area, 8191, &byte, 1), 0);
    // Area writes go to the chip without the page cache, so the byte survives with no flush.
    reopen();
    ASSERT_EQ(platform_flash_area_read(area, 8191, &out, 1), 0);
    EXPECT_EQ(out, 0x5A);
}

// ---- The block device ----

TEST_P(FlashDevice, BootRecordAndIoctls) {
    // Device block 0 is the boot record, so these two blocks go to device blocks 1 and 2, which
    // are flash blocks 0 and 1.
    std::vector<uint8_t> data = pattern(1, 2);
    ASSERT_EQ(flash_write_blocks(nullptr, data.data(), 1, 2), 0u);
    std::vector<uint8_t> mbr(3 * BLOCK);
    ASSERT_EQ(flash_read_blocks(nullptr, mbr.data(), 0, 3), 0u);
    // The first partition entry of a master boot record starts at byte 446: its type is at 450,
    // its first sector at 454 and its length at 458, the last two little-endian. The partition
    // starts at sector 1, right after the boot record, and spans the whole drive.
    EXPECT_EQ(mbr[450], 0x06);
    EXPECT_EQ(mbr[447], 0xFF);
    EXPECT_EQ(mbr[454] | mbr[455] << 8, 1);
    EXPECT_EQ(uint32_t(mbr[458] | mbr[459] << 8 | mbr[460] << 16 | mbr[461] << 24), BOARD_BLOCKS);
    EXPECT_EQ(mbr[510], 0x55);
    EXPECT_EQ(mbr[511], 0xAA);
    for (size_t i = 0; i < 446; i++) {
        ASSERT_EQ(mbr[i], 0) << i;
    }
    EXPECT_EQ(memcmp(mbr.data() + BLOCK, data.data(), 2 * BLOCK), 0) << "block n is flash block n-1";

    std::vector<uint8_t> other = pattern(2, 2);
    // Writing the boot record alone reports success but changes nothing. With a second block the
    // call fails before it touches flash block 0, as the read below confirms.
    EXPECT_EQ(flash_write_blocks(nullptr, other.data(), 0, 1), 0u) << "block 0 alone is dropped";
    EXPECT_EQ(flash_write_blocks(nullptr, other.data(), 0, 2), 1u) << "a write over block 0 is refused whole";
    EXPECT_EQ(read(0, 1), std::vector<uint8_t>(data.begin(), data.begin() + BLOCK));

    // Starting from -1 shows whether the call really stored a result.
    zo_int_t value = -1;
    EXPECT_TRUE(flash_ioctl(nullptr, BLOCKDEV_IOCTL_BLOCK_COUNT, 0, &value));
    // The boot record adds one block to those of the flash.
    EXPECT_EQ(value, zo_int_t(BOARD_BLOCKS) + 1);
    EXPECT_TRUE(flash_ioctl(nullptr, BLOCKDEV_IOCTL_BLOCK_SIZE, 0, &value));
    EXPECT_EQ(value, 512);
    // Erase is reported as unsupported, yet the result is still set, to 0. Sync below needs no
    // place for a result.
    EXPECT_FALSE(flash_ioctl(nullptr, BLOCKDEV_IOCTL_BLOCK_ERASE, 0, &value));
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(flash_ioctl(nullptr, BLOCKDEV_IOCTL_SYNC, 0, nullptr));
}

TEST_P(FlashDevice, WritePastTheEndFailsThereAndKeepsEarlierBlocks) {
    std::vector<uint8_t> data = pattern(3, 3);
    // Blocks 3966 and 3967 exist and 3968 does not, so two of the three blocks are kept although
    // the call reports failure.
    EXPECT_EQ(supervisor_flash_write_blocks(data.data(), BOARD_BLOCKS - 2, 3), 1u);
    EXPECT_EQ(read(BOARD_BLOCKS - 2, 2), std::vector<uint8_t>(data.begin(), data.begin() + 2 * BLOCK));
    std::vector<uint8_t> buf(BLOCK);
    EXPECT_EQ(supervisor_flash_read_blocks(buf.data(), BOARD_BLOCKS, 1), 1u);
    // UINT32_MAX + 2 wraps to 1, which would pass a check that only compares the end of the range
    // with the block count.
    EXPECT_EQ(supervisor_flash_read_blocks(buf.data(), UINT32_MAX, 2), 1u) << "a block number that wraps";
}

TEST_P(FlashDevice, WritesIntoErasedBlocksNeedNoErase) {
    std::vector<uint8_t> data = pattern(4, 256);
    // 256 blocks fill pages 0 and 1 of a chip that is still erased, so programming alone is enough
    // in either mode.
    ASSERT_EQ(supervisor_flash_write_blocks(data.data(), 0, 256), 0u);
    supervisor_flash_flush();
    EXPECT_EQ(platform_flash_get_stats(&platform_flash_external).sector_erases, 0u);
    EXPECT_EQ(read(0, 256), data);

    // Filling the free blocks beside data already on flash needs no erase either, while an
    // edit of a programmed block erases what it must, and both survive a power cycle.
    std::vector<uint8_t> more = pattern(5, 4);
    // Blocks 300 to 303 lie in page 2, written in two separate commits. The second finds the page
    // partly programmed and must program only the free blocks, without rewriting the first two.
    ASSERT_EQ(supervisor_flash_write_blocks(more.data(), 300, 2), 0u);
    supervisor_flash_flush();
    ASSERT_EQ(supervisor_flash_write_blocks(more.data() + 2 * 512, 302, 2), 0u);
    supervisor_flash_flush();
    EXPECT_EQ(platform_flash_get_stats(&platform_flash_external).sector_erases, 0u);
    std::vector<uint8_t> edit = pattern(6, 1);
    // Block 1 was programmed above, and new data generally needs bits set back to 1, which only an
    // erase can do.
    ASSERT_EQ(supervisor_flash_write_blocks(edit.data(), 1, 1), 0u);
    supervisor_flash_flush();
    EXPECT_GT(platform_flash_get_stats(&platform_flash_external).sector_erases, 0u);
    reopen();
    EXPECT_EQ(read(300, 4), more);
    EXPECT_EQ(read(1, 1), edit);
    // The neighbours of the edited block share its erase page, so the commit must have carried
    // them over unchanged.
    EXPECT_EQ(read(2, 254), std::vector<uint8_t>(data.begin() + 2 * 512, data.end()));
}

TEST_P(FlashDevice, GeometryFromTheReportedPages) {
    // A uniform run of 32 KiB is too small for a drive: no device, every operation fails.
    port_internal_flash_forget();
    // The chip is closed before its layout changes, and the start-up that follows works out the
    // geometry anew.
    platform_flash_close_all();
    platform_flash_set_layout(&platform_flash_external, 32768, 1, 65536);
    supervisor_flash_init();
    EXPECT_EQ(supervisor_flash_get_block_count(), 0u);
    std::vector<uint8_t> buf(BLOCK, 0x11);
    EXPECT_EQ(supervisor_flash_read_blocks(buf.data(), 0, 1), 1u);
    EXPECT_EQ(supervisor_flash_write_blocks(buf.data(), 0, 1), 1u);

    // 256-byte pages count as 512: one block per page, the last one the scratch page.
    port_internal_flash_forget();
    platform_flash_close_all();
    platform_flash_set_layout(&platform_flash_external, 256, 8192, 256);
    supervisor_flash_init();
    // 8192 pages of 256 bytes pair up into 4096 pages of 512, and less the scratch page that
    // leaves 4095 blocks.
    ASSERT_EQ(supervisor_flash_get_block_count(), 4095u);
    std::vector<uint8_t> a = pattern(20, 3), b = pattern(21, 3);
    // Blocks 4092 to 4094 are the last three of the drive, next to the scratch page. Writing them
    // twice makes the second round replace data, not just fill erased space.
    ASSERT_EQ(supervisor_flash_write_blocks(a.data(), 4092, 3), 0u);
    ASSERT_EQ(supervisor_flash_write_blocks(b.data(), 4092, 3), 0u);
    supervisor_flash_flush();
    reopen();
    EXPECT_EQ(read(4092, 3), b);
    EXPECT_EQ(platform_flash_strict_violations(&platform_flash_external), 0u);
}

// Random writes, reads, flushes and power cycles against an array.
TEST_P(FlashDevice, BehavesLikeAnArrayAcrossFlushesAndPowerCycles) {
    // Fixed seeds make a failing step repeatable, and each mode gets its own sequence.
    std::mt19937 rng(GetParam() ? 11 : 12);
    // The model starts at 0xFF because a fresh chip reads as erased.
    std::vector<uint8_t> model(BOARD_BLOCKS * BLOCK, 0xFF);
    // A few hot pages, as a file system keeps its tables in the first pages.
    const uint32_t hot[] = {0, 1, 2, 17, 30};
    for (int step = 0; step < 1500; step++) {
        uint32_t page = hot[rng() % 5];
        uint32_t n = 1 + rng() % 6;
        // A run may cross into the next page: offset 125 in page 2 with n = 6 covers blocks 381 to
        // 386, of which the last three are in page 3. In page 30, the last one, the run is cut at
        // the end of the drive.
        uint32_t block = page * BLOCKS_PER_PAGE + rng() % BLOCKS_PER_PAGE;
        if (block + n > BOARD_BLOCKS) {
            n = BOARD_BLOCKS - block;
        }
        // Of ten draws, two read, one flushes, one may power cycle and six write, so edits usually
        // pile up in the cache between commits.
        switch (rng() % 10) {
            case 0:
            case 1: {
                std::vector<uint8_t> got = read(block, n);
                ASSERT_EQ(memcmp(got.data(), &model[block * BLOCK], n * BLOCK), 0) << "step " << step;
                break;
            }
            case 2:
                supervisor_flash_flush();
                break;
            case 3:
                if (rng() % 4 == 0) {
                    // Flushing first keeps the model valid, since it has no record of which edits
                    // a power loss would drop.
                    supervisor_flash_flush();
                    reopen();
                }
                break;
            default: {
                std::vector<uint8_t> data = pattern(uint32_t(step), n);
                if (rng() % 5 == 0) {
                    // Programming 0xFF leaves cells as they are, so a commit that simply skipped
                    // blank data would leave the old contents of a used block in place.
                    memset(data.data(), 0xFF, BLOCK); // erased-looking data too
                }
                ASSERT_EQ(supervisor_flash_write_blocks(data.data(), block, n), 0u) << "step " << step;
                memcpy(&model[block * BLOCK], data.data(), n * BLOCK);
            }
        }
    }
    // No flush comes before this, so the comparison below holds only if releasing the cache also
    // commits the pending edits.
    supervisor_flash_release_cache();
    reopen();
    // All 31 pages are compared, including those never written, which must still read as 0xFF.
    for (uint32_t p = 0; p < BOARD_BLOCKS; p += BLOCKS_PER_PAGE) {
        std::vector<uint8_t> got = read(p, BLOCKS_PER_PAGE);
        ASSERT_EQ(memcmp(got.data(), &model[p * BLOCK], got.size()), 0) << "page at block " << p;
    }
    EXPECT_EQ(platform_flash_strict_violations(&platform_flash_external), 0u);
    EXPECT_EQ(platform_flash_strict_violations(&platform_flash_internal), 0u);
}

TEST_P(FlashDevice, PageSwitchLeavesTheNewPageDirtyForThePeriodicFlush) {
    std::vector<uint8_t> data = pattern(5, 1);
    // Two non-erased blocks in different pages, so both go through the cache.
    ASSERT_EQ(flash_write_blocks(nullptr, data.data(), 1, 1), 0u);
    // Device block 129 is flash block 128, the first block of page 1. The flush leaves both blocks
    // programmed, so the next two writes are edits that need an erase.
    ASSERT_EQ(flash_write_blocks(nullptr, data.data(), 1 + BLOCKS_PER_PAGE, 1), 0u);
    supervisor_flash_flush();
    std::vector<uint8_t> next = pattern(6, 1);
    ASSERT_EQ(flash_write_blocks(nullptr, next.data(), 1, 1), 0u);
    ASSERT_EQ(flash_write_blocks(nullptr, next.data(), 1 + BLOCKS_PER_PAGE, 1), 0u); // commits page 0
    // Committing page 0 during the switch must not clear the dirty state that now belongs to page
    // 1, or its edit would never be flushed.
    EXPECT_TRUE(supervisor_flash_is_dirty()) << "page 1 still holds edits the periodic flush must commit";
    supervisor_flash_flush();
    EXPECT_FALSE(supervisor_flash_is_dirty());
    reopen();
    EXPECT_EQ(read(BLOCKS_PER_PAGE, 1), next);
}

TEST_P(FlashDevice, FailedReadDuringCommitKeepsOldPageAndEdits) {
    std::vector<uint8_t> old = pattern(7, BLOCKS_PER_PAGE);
    ASSERT_EQ(supervisor_flash_write_blocks(old.data(), 0, BLOCKS_PER_PAGE), 0u);
    supervisor_flash_flush();
    std::vector<uint8_t> edit = pattern(8, 1);
    ASSERT_EQ(supervisor_flash_write_blocks(edit.data(), 5, 1), 0u);
    // The fault is set once the edit is cached, so it hits the first chip operation of the commit.
    // It is then used up, and the second flush can succeed.
    platform_flash_set_fault(&platform_flash_external, platform_flash_fault_t::FAIL, 1);
    EXPECT_FALSE(port_internal_flash_flush());
    EXPECT_EQ(read(5, 1), edit) << "the edit is still there after the failed commit";
    EXPECT_TRUE(port_internal_flash_flush());
    reopen();
    std::vector<uint8_t> expect = old;
    // Only block 5 may differ from the old page, so neither the failed attempt nor the retry may
    // disturb its neighbours.
    memcpy(&expect[5 * BLOCK], edit.data(), BLOCK);
    EXPECT_EQ(read(0, BLOCKS_PER_PAGE), expect);
    EXPECT_EQ(platform_flash_strict_violations(&platform_flash_external), 0u);
}

// Power lost after (or in the middle of) every single flash operation of a commit of page 0:
// after the next start-up the page holds the old or the new contents, never a blank or a mix.
TEST_P(FlashDevice, CommitSurvivesPowerCutAtEveryOperation) {
    std::vector<uint8_t> old = pattern(9, BLOCKS_PER_PAGE);
    std::vector<uint8_t> next = old;
    // Changes in several sectors, one of them entirely, and erased blocks in the new page.
    for (uint32_t b : {0u, 1u, 9u, 20u, 21u, 22u, 23u, 24u, 25u, 26u, 27u, 127u}) {
        // Sectors hold 8 blocks, so these changes fall in sectors 0, 1, 2, 3 and 15 and leave
        // others untouched.
        std::vector<uint8_t> p = pattern(100 + b, 1);
        memcpy(&next[b * BLOCK], p.data(), BLOCK);
    }
    // Block 40 holds data in the old page and is blank in the new one, so the commit has to erase
    // it.
    memset(&next[40 * BLOCK], 0xFF, BLOCK);
    memset(&next[0], 0xFF, 16); // partly erased-looking

    for (platform_flash_fault_t fault : {platform_flash_fault_t::CUT_AFTER, platform_flash_fault_t::CUT_DURING}) {
        // A fresh chip with the old page committed.
        reopen();
        // The second fault kind starts with the page left by the first sweep, so it is erased
        // directly on the chip before the old contents are written.
        ASSERT_EQ(platform_flash_erase(&platform_flash_external, 0, 65536), 0);
        ASSERT_EQ(supervisor_flash_write_blocks(old.data(), 0, BLOCKS_PER_PAGE), 0u);
        supervisor_flash_flush();
        // The snapshot takes in the whole chip with its scratch page, and the journal as well,
        // because start-up acts on all of them after a cut.
        std::vector<uint8_t> saved(2 * 1024 * 1024);
        ASSERT_EQ(platform_flash_read(&platform_flash_external, 0, saved.data(), saved.size()), 0);
        const platform_flash_area_t *journal;
        ASSERT_EQ(platform_flash_area_open(PLATFORM_FLASH_AREA_JOURNAL, &journal), 0);
        std::vector<uint8_t> saved_journal(journal->size);
        ASSERT_EQ(platform_flash_area_read(journal, 0, saved_journal.data(), saved_journal.size()), 0);

        int cuts = 0;
        // The sweep has no fixed bound: n grows until it exceeds the number of operations in the
        // commit and the child finishes normally.
        for (uint32_t n = 1;; n++) {
            // Every attempt starts from the same chip contents.
            port_internal_flash_forget();
            platform_flash_close_all();
            platform_flash_set_strict(&platform_flash_external, false);
            ASSERT_EQ(platform_flash_erase(&platform_flash_external, 0, saved.size()), 0);
            ASSERT_EQ(platform_flash_write(&platform_flash_external, 0, saved.data(), saved.size()), 0);
            ASSERT_EQ(platform_flash_area_erase(journal, 0, journal->size), 0);
            ASSERT_EQ(platform_flash_area_write(journal, 0, saved_journal.data(), saved_journal.size()), 0);
            platform_flash_set_strict(&platform_flash_external, true);
            supervisor_flash_init();
            // The new page is written before the fork and the fault is set after it, so n counts
            // only operations of the flush.
            ASSERT_EQ(supervisor_flash_write_blocks(next.data(), 0, BLOCKS_PER_PAGE), 0u);

            // A simulated power cut ends the process with its own exit status, so the commit runs
            // in a child that inherits the cached edits.
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                platform_flash_set_fault(&platform_flash_external, fault, n);
                bool ok = port_internal_flash_flush();
                // _exit skips exit handlers and buffered output inherited from the test program.
                // Status 1, a flush that fails without a cut, is rejected by the parent.
                _exit(ok ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status));
            int code = WEXITSTATUS(status);
            ASSERT_TRUE(code == 0 || code == PLATFORM_FLASH_POWER_CUT_STATUS) << "n=" << n << " code " << code;

            // The parent still caches the new page. Forgetting it makes the read show what the
            // child left on the chip.
            reopen(); // start-up completes or discards the interrupted commit
            std::vector<uint8_t> got = read(0, BLOCKS_PER_PAGE);
            bool is_old = got == old, is_new = got == next;
            ASSERT_TRUE(is_old || is_new) << "power cut at operation " << n << " left a damaged page";
            EXPECT_EQ(platform_flash_strict_violations(&platform_flash_external), 0u) << "n=" << n;
            // No cut happened, so the commit is complete and the old page is no longer acceptable.
            if (code == 0) {
                EXPECT_TRUE(is_new);
                break;
            }
            cuts++;
        }
        // Guards against a sweep that ends early and proves little. It applies to each fault kind
        // separately.
        EXPECT_GT(cuts, 100) << "the sweep covered the whole commit";
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, FlashDevice, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             // The text becomes the last part of the test name, so a failure shows
                             // its mode.
                             return std::string(info.param ? "RamCache" : "ScratchPage");
                         });

} // namespace
