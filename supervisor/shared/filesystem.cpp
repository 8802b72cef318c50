// The internal drive's file system: mount or create at start-up, the periodic flush, who may write, timestamps and serial numbers.

#include "supervisor/shared/filesystem.h"

#include <cstring>

#include "py/gc.h"
#include "py/runtime.h"
#include "supervisor/shared/flash.h"
#include "supervisor/shared/settings.h"

// The random source and the chip's unique id, from the os and microcontroller modules.
extern bool common_hal_os_urandom(uint8_t *buffer, size_t length) __attribute__((weak));
extern void common_hal_mcu_processor_get_uid(uint8_t *raw_id) __attribute__((weak));
// The SD card module's start-up hook; absent without one.
extern void sdcardio_init() __attribute__((weak));

namespace {

// The timestamp of every new entry: 2016-09-01 16:43:34.
constexpr uint32_t FIXED_FATTIME = 0x49218571;
// Bytes of the processor's unique id.
constexpr size_t UID_BYTES = 16;
// f_mkfs's work buffer: one sector.
constexpr UINT MKFS_WORK_SIZE = FF_SS;
// The partition of the flash device's synthetic boot record that holds the drive.
constexpr BYTE FLASH_PARTITION = 1;

// Static storage rather than the GC heap, so filesystem_unmount_heap_volumes leaves the drive
// mounted.
fs_user_mount_t _vellox_usermount;
// The drive's entry in the mount table. A len above 0 doubles as the mark that the drive is
// present.
zo_vfs_mount_t _vellox_vfs;

uint32_t _time_override;
uint32_t filesystem_flush_interval_ms = FILESYSTEM_FLUSH_INTERVAL;
// Set by filesystem_tick and cleared by filesystem_background, which keeps the flash commit itself
// out of the tick.
volatile bool filesystem_flush_requested;

// Arrays rather than pointers, so that sizeof minus one gives the text length without the closing
// null byte.
const char SD_PLACEHOLDER[] = "SD cards mounted at /sd will hide this file from Python.\n";
const char CODE_PY[] = "print(\"Hello World!\")\n";

// Creates or overwrites one file. With len 0 the write is skipped and n stays 0, so an empty file
// counts as success.
bool write_file(FATFS *fs, const char *path, const char *data, size_t len) {
    FIL fp;
    if (f_open(fs, &fp, path, FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) {
        return false;
    }
    UINT n = 0;
    FRESULT res = len > 0 ? f_write(&fp, data, UINT(len), &n) : FR_OK;
    // Closed even after a failed write. The result counts too, because closing writes out what is
    // still buffered.
    FRESULT close_res = f_close(&fp);
    // A full volume makes f_write return FR_OK with a short count, which the n == len test
    // catches.
    return res == FR_OK && close_res == FR_OK && n == len;
}

void sync_media(fs_user_mount_t *vfs) { (void)zo_vfs_fat_diskio.ioctl(vfs, CTRL_SYNC, nullptr); }

// A drive is blank when every block of it reads all erased (0xFF) or all zero. The first
// block of a partitioned device is its partition table, not data, and is skipped.
bool drive_is_blank(fs_user_mount_t *vfs) {
    LBA_t count = 0;
    if (zo_vfs_fat_diskio.ioctl(vfs, GET_SECTOR_COUNT, &count) != RES_OK) {
        return false;
    }
    alignas(4) BYTE block[FF_SS];
    // With a partition the scan starts at block 1: the made-up boot record in block 0 is never
    // uniform and would make every flash drive look used.
    for (LBA_t b = vfs->fatfs.part != 0 ? 1 : 0; b < count; b++) {
        if (zo_vfs_fat_diskio.read(vfs, block, b, 1) != RES_OK) {
            return false; // unreadable is not known to be blank
        }
        for (BYTE v : block) {
            // Each block is compared with its own first byte, so an all-0xFF block followed by an
            // all-zero one still counts as blank, while a block filled with 0x41 does not.
            if (v != block[0] || (v != 0x00 && v != 0xFF)) {
                return false;
            }
        }
    }
    return true;
}

// Formats the volume and lays out the starting files. The format, mount, label, /.fseventsd and
// /lib must succeed; the other entries are extras whose failure is ignored.
bool make_fresh_drive(fs_user_mount_t *vfs) {
    FATFS *fs = &vfs->fatfs;
    {
        // The inner scope ends the sector buffer's life before the file calls below, which need
        // stack of their own.
        BYTE work[MKFS_WORK_SIZE];
        if (f_mkfs(fs, FM_ANY, 0, work, sizeof(work)) != FR_OK || f_mount(fs) != FR_OK) {
            return false;
        }
    }
    sync_media(vfs);
    if (f_setlabel(fs, "VELLOX") != FR_OK || f_mkdir(fs, "/.fseventsd") != FR_OK) {
        return false;
    }
    // Keep the host computers from indexing the drive and filling it with their own files.
    (void)write_file(fs, "/.fseventsd/no_log", "", 0);
    (void)write_file(fs, "/.metadata_never_index", "", 0);
    (void)write_file(fs, "/.Trashes", "", 0);
    (void)write_file(fs, "/.Trash-1000", "", 0);
    (void)f_mkdir(fs, "/sd");
    (void)write_file(fs, "/sd/placeholder.txt", SD_PLACEHOLDER, sizeof(SD_PLACEHOLDER) - 1);
    (void)write_file(fs, "/settings.toml", "", 0);
    (void)write_file(fs, "/code.py", CODE_PY, sizeof(CODE_PY) - 1);
    if (f_mkdir(fs, "/lib") != FR_OK) {
        return false;
    }
    sync_media(vfs);
    return true;
}

// ---- /settings.toml for the settings reader, one lookup at a time ----

FIL settings_fil;
bool settings_failed; // a read error ends the file like its end does

// Hands the settings reader one byte. A read error and the end of the file both set
// settings_failed, so later calls fail at once and settings_at_end reports true.
bool settings_read_byte(void *, uint8_t *byte) {
    UINT got = 0;
    if (settings_failed || f_read(&settings_fil, byte, 1, &got) != FR_OK || got != 1) {
        settings_failed = true;
        return false;
    }
    return true;
}

bool settings_at_end(void *) { return settings_failed || f_tell(&settings_fil) >= f_size(&settings_fil); }

void settings_close(void *) { (void)f_close(&settings_fil); }

// The context pointer is null because the state sits in settings_fil and settings_failed. One
// lookup must therefore close before the next opens.
bool settings_open(settings_file_t *file) {
    if (!filesystem_present() || f_open(&_vellox_usermount.fatfs, &settings_fil, "/settings.toml", FA_READ) != FR_OK) {
        return false;
    }
    // Cleared on each open, or the end reached by an earlier lookup would make this one look
    // empty.
    settings_failed = false;
    *file = settings_file_t{nullptr, settings_read_byte, settings_at_end, settings_close};
    return true;
}

} // namespace

void supervisor_flash_init_vfs(fs_user_mount_t *vfs) {
    // Points the volume at entry 1 of the boot record that flash_read_blocks makes up;
    // drive_is_blank also reads this field to skip block 0.
    vfs->fatfs.part = FLASH_PARTITION;
    zo_vfs_blockdev_init_native(&vfs->blockdev, ZO_OBJ_FROM_PTR(vfs), flash_read_blocks, flash_write_blocks,
                                flash_ioctl);
}

bool filesystem_init_with(filesystem_blockdev_init_fn_t blockdev_init, bool create_allowed, bool force_create) {
    fs_user_mount_t *vfs = &_vellox_usermount;
    vfs->blockdev.flags = 0;
    vfs->lock_count = 0;
    zo_vfs_fat_init_record(vfs);
    blockdev_init(vfs);
    // Marks the drive absent until the mount has succeeded, so each early return below leaves
    // filesystem_present false.
    _vellox_vfs.len = 0;

    FRESULT res = f_mount(&vfs->fatfs);
    // force_create formats whatever the mount returned, even FR_OK; without it, a volume that
    // mounts is left as it is.
    bool create = force_create;
    if (res == FR_NO_FILESYSTEM) {
        // A drive holding anything is never formatted behind the user's back: a damaged
        // volume keeps its data for repair from the host, and the board reports the drive
        // missing instead.
        create = force_create || (create_allowed && drive_is_blank(vfs));
        if (!create) {
            return false;
        }
    } else if (res != FR_OK && !force_create) {
        return false;
    }
    if (create && !make_fresh_drive(vfs)) {
        return false;
    }
    // The entry must be complete before filesystem_setup_vm, which decides by len whether to put
    // it in the mount table.
    _vellox_vfs.str = "/";
    _vellox_vfs.len = 1;
    _vellox_vfs.obj = ZO_OBJ_FROM_PTR(vfs);
    _vellox_vfs.next = nullptr;
    filesystem_setup_vm();
    settings_set_opener(settings_open);
    if (sdcardio_init != nullptr) {
        sdcardio_init();
    }
    return true;
}

bool filesystem_init(bool create_allowed, bool force_create) {
    return filesystem_init_with(supervisor_flash_init_vfs, create_allowed, force_create);
}

void filesystem_setup_vm() {
    zo_vfs_mount_table() = filesystem_present() ? &_vellox_vfs : nullptr;
    zo_vfs_cur() = filesystem_present() ? &_vellox_vfs : ZO_VFS_ROOT;
    zo_vfs_attach_hooks();
}

void filesystem_unmount_heap_volumes() {
    // The scan restarts from the head after each unmount, because unmounting changes the list
    // being walked.
    for (;;) {
        zo_vfs_mount_t *found = nullptr;
        for (zo_vfs_mount_t *vfs = zo_vfs_mount_table(); vfs != nullptr; vfs = vfs->next) {
            if (gc_ptr_on_heap(ZO_OBJ_TO_PTR<void>(vfs->obj))) {
                found = vfs;
                break;
            }
        }
        if (found == nullptr) {
            break;
        }
        zo_vfs_umount(found->obj);
    }
    // The last remaining entry becomes current, or the root when the table is empty.
    zo_vfs_mount_t *last = zo_vfs_mount_table();
    while (last != nullptr && last->next != nullptr) {
        last = last->next;
    }
    zo_vfs_cur() = last != nullptr ? last : ZO_VFS_ROOT;
}

void filesystem_flush() {
    filesystem_flush_interval_ms = FILESYSTEM_FLUSH_INTERVAL;
    // Flushing first also clears the dirty mark and turns off the tick; releasing the cache alone
    // would commit the page but do neither.
    supervisor_flash_flush();
    supervisor_flash_release_cache();
}

void filesystem_tick() {
    if (filesystem_flush_interval_ms == 0) {
        return;
    }
    // The request comes at 1, not 0: from 1000, 999 ticks count down to 1 and the 1000th raises
    // the flag and restarts the count.
    if (filesystem_flush_interval_ms == 1) {
        filesystem_flush_requested = true;
        filesystem_flush_interval_ms = FILESYSTEM_FLUSH_INTERVAL;
    } else {
        filesystem_flush_interval_ms--;
    }
}

// Does the commit that the tick asked for. Unlike filesystem_flush it keeps the cache's RAM for
// further writes.
void filesystem_background() {
    if (!filesystem_flush_requested) {
        return;
    }
    filesystem_flush_interval_ms = FILESYSTEM_FLUSH_INTERVAL;
    supervisor_flash_flush();
    filesystem_flush_requested = false;
}

bool filesystem_present() { return _vellox_vfs.len > 0; }

fs_user_mount_t *filesystem_vellox() { return filesystem_present() ? &_vellox_usermount : nullptr; }

fs_user_mount_t *filesystem_for_path(const char *path, const char **path_under_mount) {
    zo_vfs_mount_t *vfs = zo_vfs_lookup_path(path, path_under_mount);
    if (vfs == ZO_VFS_NONE) {
        return nullptr;
    }
    // The root itself has no record, so the whole path is looked up on the drive; the result is
    // null when the drive is absent.
    if (vfs == ZO_VFS_ROOT) {
        *path_under_mount = path;
        return filesystem_vellox();
    }
    // A length of 1 is a mount at "/", where the path under the mount is the whole path, leading
    // slash included.
    if (vfs->len == 1) {
        *path_under_mount = path;
    }
    return ZO_OBJ_TO_PTR<fs_user_mount_t>(vfs->obj);
}

static void set_flag(fs_user_mount_t *vfs, uint16_t flag, bool on) {
    vfs->blockdev.flags = on ? uint16_t(vfs->blockdev.flags | flag) : uint16_t(vfs->blockdev.flags & ~flag);
}

void filesystem_set_writable_by_usb(fs_user_mount_t *vfs, bool on) { set_flag(vfs, BLOCKDEV_USB_WRITABLE, on); }
void filesystem_set_concurrent_write_protection(fs_user_mount_t *vfs, bool on) {
    set_flag(vfs, BLOCKDEV_CONCURRENT_PROTECT, on);
}
void filesystem_set_ignore_write_protection(fs_user_mount_t *vfs, bool on) { set_flag(vfs, BLOCKDEV_IGNORE_PROTECT, on); }
void filesystem_set_internal_writable_by_usb(bool on) { filesystem_set_writable_by_usb(&_vellox_usermount, on); }
void filesystem_set_internal_concurrent_write_protection(bool on) {
    filesystem_set_concurrent_write_protection(&_vellox_usermount, on);
}

// Python is refused in one case: protection on, USB writable, and no ignore flag. With protection
// off, both sides may write.
bool filesystem_is_writable_by_python(const fs_user_mount_t *vfs) {
    uint16_t f = vfs->blockdev.flags;
    return (f & BLOCKDEV_IGNORE_PROTECT) ||
           (f & (BLOCKDEV_USB_WRITABLE | BLOCKDEV_CONCURRENT_PROTECT)) != (BLOCKDEV_USB_WRITABLE | BLOCKDEV_CONCURRENT_PROTECT);
}

// The mirror of the Python test: with protection on and no ignore flag, the USB_WRITABLE bit gives
// the drive to exactly one side.
bool filesystem_is_writable_by_usb(const fs_user_mount_t *vfs) {
    uint16_t f = vfs->blockdev.flags;
    return !(f & BLOCKDEV_CONCURRENT_PROTECT) || (f & BLOCKDEV_USB_WRITABLE) || (f & BLOCKDEV_IGNORE_PROTECT);
}

// The lock is one bit, not a count: a second lock returns false, and a caller that got false must
// not unlock, since that would drop the holder's lock.
bool blockdev_lock(fs_user_mount_t *vfs) {
    if (vfs->blockdev.flags & BLOCKDEV_LOCKED) {
        return false;
    }
    vfs->blockdev.flags |= BLOCKDEV_LOCKED;
    return true;
}

void blockdev_unlock(fs_user_mount_t *vfs) { set_flag(vfs, BLOCKDEV_LOCKED, false); }

uint32_t get_fattime() { return _time_override != 0 ? _time_override : FIXED_FATTIME; }

uint32_t make_volid() {
    // Sized for the full unique id, although 4 bytes are used. Zeroed, so with neither source
    // linked the serial number is 0.
    uint8_t bytes[UID_BYTES] = {};
    // Weak functions have a null address when not linked, hence the tests before the calls. The
    // chip id stands in when random bytes are unavailable.
    if (common_hal_os_urandom == nullptr || !common_hal_os_urandom(bytes, 4)) {
        if (common_hal_mcu_processor_get_uid != nullptr) {
            common_hal_mcu_processor_get_uid(bytes);
        }
    }
    // Lowest byte first: 01 02 03 04 gives 0x04030201. The casts come before the shifts because a
    // byte of 0x80 or more shifted by 24 would not fit an int.
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}
