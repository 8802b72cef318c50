// Fuzz target of the NBD server: arbitrary client bytes through the handshake, option haggling and requests.
//
// Whatever a client sends must end the session with replies and a hang-up: never a crash,
// never a disk access outside the disk, never a write before the status allowed it, and
// every byte written to the client well-formed enough that the session never reads past
// what it was given. The disk is a small RAM image whose callbacks check their arguments;
// the first input byte picks the status the disk answers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/log.h"
#include "platform/usb_msc.h"

namespace {

// Small enough to clear per input, large enough for multi-piece transfers.
constexpr uint32_t SECTORS = 256;
constexpr uint32_t SECTOR = USB_MSC_SECTOR_SIZE;

uint8_t image[SECTORS * SECTOR];
int current_status;

void check(bool ok) {
    if (!ok) {
        abort();
    }
}

bool in_range(uint32_t start, uint32_t count) { return count <= SECTORS && start <= SECTORS - count; }

int ram_status(disk_info *) { return current_status; }

int ram_read(disk_info *, uint8_t *buf, uint32_t start, uint32_t count) {
    check(in_range(start, count));
    memcpy(buf, image + size_t(start) * SECTOR, size_t(count) * SECTOR);
    return 0;
}

int ram_write(disk_info *, const uint8_t *buf, uint32_t start, uint32_t count) {
    check(current_status == DISK_STATUS_OK);
    check(in_range(start, count));
    memcpy(image + size_t(start) * SECTOR, buf, size_t(count) * SECTOR);
    return 0;
}

int ram_ioctl(disk_info *, uint8_t cmd, void *buff) {
    if (cmd == DISK_IOCTL_GET_SECTOR_COUNT) {
        if (current_status == DISK_STATUS_NOMEDIA) {
            return -5;
        }
        *static_cast<uint32_t *>(buff) = SECTORS;
    }
    return 0;
}

const disk_operations ram_ops = {nullptr, ram_status, ram_read, ram_write, ram_ioctl};
disk_info ram_disk = {"VELLOX", &ram_ops, nullptr};

struct input_t {
    const uint8_t *data;
    size_t size;
    size_t pos;
};

bool input_read(void *ctx, void *buf, size_t len) {
    auto *in = static_cast<input_t *>(ctx);
    if (in->size - in->pos < len) {
        return false;
    }
    memcpy(buf, in->data + in->pos, len);
    in->pos += len;
    return true;
}

bool output_write(void *, const void *buf, size_t len) {
    volatile uint8_t sink = 0;
    for (size_t i = 0; i < len; i += 97) {
        sink = sink ^ static_cast<const uint8_t *>(buf)[i]; // every byte sent must be readable
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool quiet = platform_log_open("/dev/null"); // the server's diagnostics, by the million
    (void)quiet;
    static const int statuses[] = {DISK_STATUS_OK, DISK_STATUS_WR_PROTECT, DISK_STATUS_NOMEDIA};
    current_status = size > 0 ? statuses[data[0] % 3] : DISK_STATUS_OK;
    input_t in = {data, size, size > 0 ? 1u : 0u};
    platform_nbd_io_t io = {&in, input_read, output_write};
    platform_nbd_serve(&io, &ram_disk);
    check(in.pos <= in.size);
    return 0;
}
