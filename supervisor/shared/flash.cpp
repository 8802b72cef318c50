// The flash block device's shared half: the synthetic boot record, block numbering, the dirty mark and the ioctls.

#include "supervisor/shared/flash.h"

#include <cstring>

// The supervisor tick lives with the background work. Weak: a program without it (a unit
// test of the storage alone) simply has no periodic flush.
extern void supervisor_enable_tick() __attribute__((weak));
extern void supervisor_disable_tick() __attribute__((weak));

namespace {

// Master boot record layout.
constexpr size_t MBR_PARTITION_TABLE = 446;
constexpr size_t MBR_SIGNATURE = 510;
constexpr uint8_t PARTITION_TYPE_FAT16 = 0x06;
// The volume starts right after the boot record.
constexpr uint32_t FIRST_FLASH_LBA = 1;

// Blocks written since the last flush; changed only under the device's mutex.
bool filesystem_dirty;

void put_le32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

void build_partition_table(uint8_t *buf) {
    memset(buf, 0, FILESYSTEM_BLOCK_SIZE);
    uint32_t count = supervisor_flash_get_block_count();
    uint8_t *entry = buf + MBR_PARTITION_TABLE;
    uint8_t chs = count != 0 ? 0xFF : 0x00; // CHS cannot express this disk: all ones
    entry[0] = 0x00;                         // not bootable
    entry[1] = entry[2] = entry[3] = chs;
    entry[4] = PARTITION_TYPE_FAT16;
    entry[5] = entry[6] = entry[7] = chs;
    put_le32(entry + 8, FIRST_FLASH_LBA);
    put_le32(entry + 12, count);
    buf[MBR_SIGNATURE] = 0x55;
    buf[MBR_SIGNATURE + 1] = 0xAA;
}

} // namespace

zo_uint_t flash_read_blocks(zo_obj_t, uint8_t *dest, uint32_t block_num, uint32_t num_blocks) {
    if (num_blocks == 0) {
        return 0;
    }
    if (block_num == 0) {
        build_partition_table(dest);
        return num_blocks == 1 ? 0 : supervisor_flash_read_blocks(dest + FILESYSTEM_BLOCK_SIZE, 0, num_blocks - 1);
    }
    return supervisor_flash_read_blocks(dest, block_num - 1, num_blocks);
}

zo_uint_t flash_write_blocks(zo_obj_t, const uint8_t *src, uint32_t block_num, uint32_t num_blocks) {
    if (block_num == 0) {
        // The boot record is made up: writing it alone changes nothing, and a longer write
        // over it is refused whole rather than landing one block off.
        return num_blocks > 1 ? 1 : 0;
    }
    port_internal_flash_lock();
    if (!filesystem_dirty) {
        if (supervisor_enable_tick != nullptr) {
            supervisor_enable_tick();
        }
        filesystem_dirty = true;
    }
    zo_uint_t result = supervisor_flash_write_blocks(src, block_num - 1, num_blocks);
    port_internal_flash_unlock();
    return result;
}

bool flash_ioctl(zo_obj_t, uint32_t cmd, uint32_t, zo_int_t *out_value) {
    if (out_value != nullptr) {
        *out_value = 0;
    }
    switch (cmd) {
        case BLOCKDEV_IOCTL_INIT:
            supervisor_flash_init();
            return true;
        case BLOCKDEV_IOCTL_DEINIT:
        case BLOCKDEV_IOCTL_SYNC:
            supervisor_flash_flush();
            return true;
        case BLOCKDEV_IOCTL_BLOCK_COUNT:
            if (out_value != nullptr) {
                *out_value = zo_int_t(supervisor_flash_get_block_count()) + 1; // with the boot record
            }
            return true;
        case BLOCKDEV_IOCTL_BLOCK_SIZE:
            if (out_value != nullptr) {
                *out_value = FILESYSTEM_BLOCK_SIZE;
            }
            return true;
        default:
            return false;
    }
}

void supervisor_flash_flush() {
    port_internal_flash_lock();
    // After a failed commit the edits are still cached: the periodic flush keeps trying.
    if (port_internal_flash_flush()) {
        if (filesystem_dirty && supervisor_disable_tick != nullptr) {
            supervisor_disable_tick();
        }
        filesystem_dirty = false;
    }
    port_internal_flash_unlock();
}

bool supervisor_flash_is_dirty() { return filesystem_dirty; }
