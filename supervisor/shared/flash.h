// The flash block device: 512-byte blocks over the drive's NOR flash, behind a synthetic boot record.
//
// Two halves. The port half (`supervisor_flash_...`, port/supervisor/internal_flash.cpp) picks
// the flash device, keeps one erase page in a RAM write-back cache and commits it power-safely;
// its block numbers are flash blocks. The shared half (`flash_...`, supervisor/shared/flash.cpp)
// is what the file system sees: block 0 is a master boot record made up on the fly, with one
// partition starting at block 1 that covers every flash block, so block n is flash block n - 1.
//
// The main thread and the USB drive's thread both call in; a recursive mutex of the port half
// serialises them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

// Every block the device hands out.
inline constexpr uint32_t FILESYSTEM_BLOCK_SIZE = 512;

// ---- Port half: results are 0 for success and 1 for failure ----

// Chooses the device, sets up the geometry and finishes a commit that a power cut
// interrupted. Does nothing once the device is set up.
void supervisor_flash_init();
uint32_t supervisor_flash_get_block_size();
// Flash blocks available to the file system (0 before set-up).
uint32_t supervisor_flash_get_block_count();
zo_uint_t supervisor_flash_read_blocks(uint8_t *dest, uint32_t block, uint32_t num_blocks);
zo_uint_t supervisor_flash_write_blocks(const uint8_t *src, uint32_t block, uint32_t num_blocks);
// Commits the cached page; the cache stays for further writes. False when the commit failed
// (its edits stay cached for the next attempt).
bool port_internal_flash_flush();
// Commits the cached page and gives the cache's RAM back to the port heap.
void supervisor_flash_release_cache();

// The device's recursive mutex, for callers that must keep other work in step with it (the
// shared half marks the file system dirty under it, so a flush cannot slip in between).
void port_internal_flash_lock();
void port_internal_flash_unlock();

// Whether a page may be cached in RAM (default true). Without it every page is edited in the
// flash's reserved scratch page, which costs more erases but no RAM: the device's mode when
// the port heap is short, and what tests use to exercise that mode.
void port_internal_flash_use_ram_cache(bool use);
// Forgets everything without committing, as a power cut would; the next
// supervisor_flash_init starts afresh. For tests that power-cycle the board.
void port_internal_flash_forget();

// ---- Shared half ----

// Block-device ioctl commands.
enum : uint32_t {
    BLOCKDEV_IOCTL_INIT = 1,
    BLOCKDEV_IOCTL_DEINIT = 2,
    BLOCKDEV_IOCTL_SYNC = 3,
    BLOCKDEV_IOCTL_BLOCK_COUNT = 4,
    BLOCKDEV_IOCTL_BLOCK_SIZE = 5,
    BLOCKDEV_IOCTL_BLOCK_ERASE = 6,
};

// The native block-device functions of the internal drive; self is the mount record.
// Results: 0 for success, non-zero for failure.
zo_uint_t flash_read_blocks(zo_obj_t self, uint8_t *dest, uint32_t block_num, uint32_t num_blocks);
// A write starting at block 0 covering more blocks is refused whole; block 0 alone is dropped.
zo_uint_t flash_write_blocks(zo_obj_t self, const uint8_t *src, uint32_t block_num, uint32_t num_blocks);
// True for the five commands handled (1 to 5); *out_value (when given) gets the answer.
bool flash_ioctl(zo_obj_t self, uint32_t cmd, uint32_t arg, zo_int_t *out_value);
// Commits the cached page; the first write after it restarts the periodic flush.
void supervisor_flash_flush();
// Whether blocks were written since the last flush.
bool supervisor_flash_is_dirty();
