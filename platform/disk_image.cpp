// The drive as a host disk image file, for `tessra run --drive`.

#include "platform/disk_image.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Serves a host file as a block device. Opening records a descriptor and a block count, and the
// read, write and ioctl functions then work on that one image through those two variables. Nothing
// is cached in between: a block lies in the file at its number times 512. The image must be open
// before blocks can move, and closing it asks the host to flush.
constexpr uint32_t IMAGE_BLOCK_SIZE = 512;
// Block-device ioctl commands (the flash device's numbering).
enum : uint32_t { IOCTL_INIT = 1, IOCTL_DEINIT = 2, IOCTL_SYNC = 3, IOCTL_BLOCK_COUNT = 4, IOCTL_BLOCK_SIZE = 5 };

int image_fd = -1;
uint32_t image_blocks;

// The subtraction keeps block + count from wrapping: with 100 blocks, block 98 takes a count of 2
// but not 3, and block 100 takes only 0.
bool in_range(uint32_t block, uint32_t count) { return block <= image_blocks && count <= image_blocks - block; }

} // namespace

bool disk_image_open(const char *path, uint32_t blank_blocks) {
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        // O_EXCL makes this fail if the file has appeared since the first open, so an existing
        // image is never resized here.
        fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0 && ftruncate(fd, off_t(blank_blocks) * IMAGE_BLOCK_SIZE) != 0) {
            close(fd);
            return false;
        }
    }
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size % IMAGE_BLOCK_SIZE != 0 ||
        st.st_size / IMAGE_BLOCK_SIZE > UINT32_MAX) {
        if (fd >= 0) {
            close(fd);
        }
        return false;
    }
    image_fd = fd;
    image_blocks = uint32_t(st.st_size / IMAGE_BLOCK_SIZE);
    return true;
}

void disk_image_close() {
    if (image_fd >= 0) {
        (void)fsync(image_fd);
        close(image_fd);
        image_fd = -1;
    }
}

uintptr_t disk_image_read_blocks(void *, uint8_t *dest, uint32_t block, uint32_t count) {
    if (!in_range(block, count)) {
        return 1;
    }
    size_t len = size_t(count) * IMAGE_BLOCK_SIZE;
    // A short transfer counts as failure, even though some blocks may have been read.
    return pread(image_fd, dest, len, off_t(block) * IMAGE_BLOCK_SIZE) == ssize_t(len) ? 0 : 1;
}

uintptr_t disk_image_write_blocks(void *, const uint8_t *src, uint32_t block, uint32_t count) {
    if (!in_range(block, count)) {
        return 1;
    }
    size_t len = size_t(count) * IMAGE_BLOCK_SIZE;
    return pwrite(image_fd, src, len, off_t(block) * IMAGE_BLOCK_SIZE) == ssize_t(len) ? 0 : 1;
}

bool disk_image_ioctl(void *, uint32_t cmd, uint32_t, intptr_t *out) {
    *out = 0;
    switch (cmd) {
        case IOCTL_INIT:
        case IOCTL_DEINIT:
            return true;
        case IOCTL_SYNC:
            (void)fdatasync(image_fd);
            return true;
        case IOCTL_BLOCK_COUNT:
            *out = intptr_t(image_blocks);
            return true;
        case IOCTL_BLOCK_SIZE:
            *out = IMAGE_BLOCK_SIZE;
            return true;
        default:
            return false;
    }
}
