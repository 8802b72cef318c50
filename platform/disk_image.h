// A disk image file standing for the drive: 512-byte blocks read and written in place, for the run tool's --drive.
#pragma once

#include <cstddef>
#include <cstdint>

// Opens the image, creating it all zero (a blank drive) with blank_blocks blocks when missing.
// False when it cannot be opened or made, or its size is not a whole number of blocks.
bool disk_image_open(const char *path, uint32_t blank_blocks);
void disk_image_close();

// The block functions of the image; self is unused. Results 0 for success.
uintptr_t disk_image_read_blocks(void *self, uint8_t *dest, uint32_t block, uint32_t count);
uintptr_t disk_image_write_blocks(void *self, const uint8_t *src, uint32_t block, uint32_t count);
// Handles init, deinit, sync, block count and block size.
bool disk_image_ioctl(void *self, uint32_t cmd, uint32_t arg, intptr_t *out);
