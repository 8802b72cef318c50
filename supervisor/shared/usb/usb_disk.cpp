// The USB drive's disk driver: claiming the drive, host reads and writes, the host's sync and auto-reload.

#include "supervisor/shared/usb/usb_disk.h"

#include <atomic>

#include "platform/log.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/flash.h"
#include "supervisor/shared/reload.h"

namespace {

// Results in the board's errno numbering, which the mass-storage class expects.
constexpr int DISK_EPERM = -1;
constexpr int DISK_EIO = -5;
constexpr int DISK_ENOTSUP = -134;

constexpr uint32_t SECTOR_SIZE = FF_SS;
static_assert(SECTOR_SIZE == USB_MSC_SECTOR_SIZE);

// Touched by the front end's thread only, apart from usb_disk_use_drive before serving.
fs_user_mount_t *served_drive; // null: the internal drive
bool locked;                   // the host has claimed the drive
// A host write reached the FAT or beyond since the last sync: file contents may have changed.
std::atomic<bool> content_write;

fs_user_mount_t *drive() { return served_drive != nullptr ? served_drive : filesystem_vellox(); }

bool sector_count(fs_user_mount_t *vfs, uint32_t *count) {
    LBA_t n = 0;
    if (zo_vfs_fat_diskio.ioctl(vfs, GET_SECTOR_COUNT, &n) != RES_OK) {
        return false;
    }
    *count = n;
    return true;
}

// Whole sectors inside the drive, without overflow.
bool range_ok(fs_user_mount_t *vfs, uint32_t start, uint32_t count) {
    uint32_t n = 0;
    return sector_count(vfs, &n) && count <= n && start <= n - count;
}

// The media sync, reporting whether it committed. The flash device keeps its dirty mark
// when a commit fails; holding its mutex keeps a Python write from setting it meanwhile.
bool sync_drive(fs_user_mount_t *vfs) {
    bool flash_backed = (vfs->blockdev.flags & BLOCKDEV_NATIVE) != 0 &&
                        reinterpret_cast<zo_vfs_blockdev_ioctl_fn_t>(vfs->blockdev.u.ioctl[2]) == flash_ioctl;
    port_internal_flash_lock();
    (void)zo_vfs_fat_diskio.ioctl(vfs, CTRL_SYNC, nullptr);
    bool committed = !flash_backed || !supervisor_flash_is_dirty();
    port_internal_flash_unlock();
    return committed;
}

int disk_init(disk_info *) {
    printk("Initializing disk\n");
    return 0;
}

int disk_status(disk_info *) {
    fs_user_mount_t *vfs = drive();
    if (vfs == nullptr) {
        printk("Status: No media\n");
        return DISK_STATUS_NOMEDIA;
    }
    if (!filesystem_is_writable_by_usb(vfs)) {
        printk("Status: Read-only\n");
        return DISK_STATUS_WR_PROTECT;
    }
    if (locked) {
        return DISK_STATUS_OK;
    }
    if (!blockdev_lock(vfs)) {
        printk("Status: Locked\n");
        return DISK_STATUS_WR_PROTECT;
    }
    locked = true;
    return DISK_STATUS_OK;
}

int disk_read(disk_info *, uint8_t *buf, uint32_t start_sector, uint32_t count) {
    fs_user_mount_t *vfs = drive();
    if (vfs == nullptr || !range_ok(vfs, start_sector, count)) {
        return DISK_EIO;
    }
    if (count == 0) {
        return 0;
    }
    // Through the media layer, so sector 0 is the synthetic boot record. A failing read is
    // the host's to know about: it must not take stale buffer contents for the drive's.
    return zo_vfs_fat_diskio.read(vfs, buf, start_sector, count) == RES_OK ? 0 : DISK_EIO;
}

int disk_write(disk_info *, const uint8_t *buf, uint32_t start_sector, uint32_t count) {
    fs_user_mount_t *vfs = drive();
    if (vfs == nullptr) {
        return DISK_EIO;
    }
    // The status query claims the drive; a write without that claim, or after Python took
    // the drive over, would race Python's own writes.
    if (!locked || !filesystem_is_writable_by_usb(vfs)) {
        return DISK_EPERM;
    }
    if (!range_ok(vfs, start_sector, count)) {
        return DISK_EIO;
    }
    autoreload_suspend(AUTORELOAD_SUSPEND_USB); // until the host's sync
    if (start_sector == 0 && count > 0) {
        // The boot record is made up on the fly, so the host's copy of it is dropped. The
        // block device refuses a longer write over it whole; the rest of the host's write is
        // real data and goes on from sector 1.
        buf += SECTOR_SIZE;
        start_sector = 1;
        count--;
    }
    if (count == 0) {
        return 0;
    }
    bool written = zo_vfs_fat_diskio.write(vfs, buf, start_sector, count) == RES_OK;
    // Python's view of these sectors follows the host's data, even after a failed write:
    // the host was told of the failure and writes them again.
    FATFS *fs = &vfs->fatfs;
    fat_window_patch(fs, start_sector, count, buf);
    // Writes ending below the first FAT touch only boot and reserved sectors. With no
    // volume mounted every write may be the host making one.
    if (fs->fs_type == 0 || start_sector + (count - 1) >= fs->fatbase) {
        content_write.store(true);
    }
    return written ? 0 : DISK_EIO;
}

int disk_ioctl(disk_info *, uint8_t cmd, void *buff) {
    fs_user_mount_t *vfs = drive();
    switch (cmd) {
        case DISK_IOCTL_GET_SECTOR_COUNT: {
            uint32_t n = 0;
            if (vfs == nullptr || !sector_count(vfs, &n)) {
                return DISK_EIO;
            }
            *static_cast<uint32_t *>(buff) = n;
            return 0;
        }
        case DISK_IOCTL_GET_SECTOR_SIZE: {
            // The media layer answers in a 16-bit word; the front end reads a 32-bit one.
            WORD size = 0;
            if (vfs == nullptr || zo_vfs_fat_diskio.ioctl(vfs, GET_SECTOR_SIZE, &size) != RES_OK) {
                return DISK_EIO;
            }
            *static_cast<uint32_t *>(buff) = size;
            return 0;
        }
        case DISK_IOCTL_CTRL_SYNC: {
            bool committed = vfs != nullptr && sync_drive(vfs);
            autoreload_resume(AUTORELOAD_SUSPEND_USB);
            if (content_write.exchange(false)) {
                autoreload_trigger();
            }
            return committed ? 0 : DISK_EIO;
        }
        default:
            printk("Unsupported disk ioctl %02x\n", unsigned(cmd));
            return DISK_ENOTSUP;
    }
}

constexpr disk_operations usb_disk_ops = {disk_init, disk_status, disk_read, disk_write, disk_ioctl};

disk_info usb_disk_info = {USB_DISK_NAME, &usb_disk_ops, nullptr};

} // namespace

disk_info *usb_disk() { return &usb_disk_info; }

bool usb_disk_register() {
    if (disk_access_find(USB_DISK_NAME) == &usb_disk_info) {
        return true;
    }
    int err = disk_access_register(&usb_disk_info);
    if (err != 0) {
        printk("Failed to register disk access %d\n", err);
        return false;
    }
    return true;
}

void usb_msc_start() {
    if (usb_disk_register()) {
        (void)platform_usb_msc_start(USB_DISK_NAME);
    }
}

void usb_disk_use_drive(fs_user_mount_t *vfs) {
    served_drive = vfs;
    locked = false;
    content_write.store(false);
}
