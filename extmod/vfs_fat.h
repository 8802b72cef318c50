// The FAT volume type VfsFat: its mount record, the block-device adapter under it, and its file objects.
//
// A mount record is both the Python object a program sees (`storage.VfsFat`) and the FAT
// layer's drive: the FATFS record inside it points back at the whole record, so the media
// callbacks find the block-device adapter from the drive pointer alone. The internal drive's
// record is static; records made from Python live on the heap.
//
// The adapter calls either native functions (the flash device, a host disk image) or the
// methods of a Python object offering readblocks/writeblocks and ioctl (or the older
// sync/count pair). A call slot triple is [method or None, self, native function], followed
// by room for the call's own arguments, so a call builds nothing on the heap.
#pragma once

#include "lib/fat/fat.h"
#include "py/builtinimport.h"
#include "py/gc.h"
#include "py/obj.h"

enum : uint16_t {
    BLOCKDEV_NATIVE = 0x0001,             // slot 2 holds native functions
    BLOCKDEV_OWNS_OBJECT = 0x0002,        // made by VfsFat(...) from Python
    BLOCKDEV_HAS_IOCTL = 0x0004,          // the device uses the ioctl protocol
    BLOCKDEV_UNFORMATTED = 0x0008,        // no file system was found when the record was made
    BLOCKDEV_USB_WRITABLE = 0x0010,       // the USB host is the preferred writer
    BLOCKDEV_CONCURRENT_PROTECT = 0x0020, // only one side may write
    BLOCKDEV_LOCKED = 0x0040,             // the USB side has claimed the volume
    BLOCKDEV_IGNORE_PROTECT = 0x0080,     // both sides may write
};

// Native block functions: results 0 for success, non-zero for failure. The ioctl reports
// whether it handled the command and puts its answer in *out.
typedef zo_uint_t (*zo_vfs_blockdev_read_fn_t)(zo_obj_t self, uint8_t *buf, uint32_t block, uint32_t count);
typedef zo_uint_t (*zo_vfs_blockdev_write_fn_t)(zo_obj_t self, const uint8_t *buf, uint32_t block, uint32_t count);
typedef bool (*zo_vfs_blockdev_ioctl_fn_t)(zo_obj_t self, uint32_t cmd, uint32_t arg, zo_int_t *out);

// Slots of one call: the bound method (None when native), self, the native function, then
// two words for the call's arguments.
inline constexpr size_t BLOCKDEV_CALL_SLOTS = 5;

struct zo_vfs_blockdev_t {
    uint16_t flags;
    uint32_t block_size;
    zo_obj_t readblocks[BLOCKDEV_CALL_SLOTS];
    zo_obj_t writeblocks[BLOCKDEV_CALL_SLOTS]; // [0] null: read-only device
    union {
        zo_obj_t ioctl[BLOCKDEV_CALL_SLOTS];
        struct {
            zo_obj_t sync[2];  // [0] null when the device has no sync
            zo_obj_t count[2];
        } old;
    } u;
};

struct fs_user_mount_t {
    zo_obj_base_t base;
    zo_vfs_blockdev_t blockdev;
    FATFS fatfs;
    int8_t lock_count; // reserved
};

extern const zo_obj_type_t zo_fat_vfs_type;
extern const zo_obj_type_t zo_type_vfs_fat_fileio;
extern const zo_obj_type_t zo_type_vfs_fat_textio;

// ---- Block-device adapter (extmod/vfs_blockdev.cpp) ----

// Loads a Python block device's methods (or wires an SD card natively).
void zo_vfs_blockdev_init(zo_vfs_blockdev_t *self, zo_obj_t bdev);
// Wires native functions with self as their first argument; write may be null (read-only).
void zo_vfs_blockdev_init_native(zo_vfs_blockdev_t *self, zo_obj_t native_self, zo_vfs_blockdev_read_fn_t read,
                                 zo_vfs_blockdev_write_fn_t write, zo_vfs_blockdev_ioctl_fn_t ioctl);
// 0 or a negative errno.
int zo_vfs_blockdev_read(zo_vfs_blockdev_t *self, uint32_t block, uint32_t count, uint8_t *buf);
int zo_vfs_blockdev_write(zo_vfs_blockdev_t *self, uint32_t block, uint32_t count, const uint8_t *buf);
// The answer as an object: a small int, or None when not handled.
zo_obj_t zo_vfs_blockdev_ioctl(zo_vfs_blockdev_t *self, uint32_t cmd, uint32_t arg);

// The FAT layer's media callbacks over a mount record's adapter.
extern const fat_diskio_t zo_vfs_fat_diskio;

// ---- The volume (extmod/vfs_fat.cpp) ----

// Zeroes the FAT record and points it at the record's adapter; the adapter is set up apart.
void zo_vfs_fat_init_record(fs_user_mount_t *vfs);
// OSError with the errno of a FAT result (never FR_OK).
[[noreturn]] void zo_raise_OSError_fresult(FRESULT res);
int zo_vfs_fat_errno_of(FRESULT res);
// Sharing control refuses to open for writing, rename or delete a file that is open. A file
// nobody can reach any more still counts as open until the collector finalises it, so on a
// refusal the heap is collected once and the call retried: only a file in real use refuses.
template <typename F> FRESULT zo_vfs_fat_retry_locked(F call) {
    FRESULT res = call();
    if (res == FR_LOCKED && !gc_is_locked()) {
        gc_collect();
        res = call();
    }
    return res;
}
// What the path names on the volume, without building objects (never raises).
zo_import_stat_t zo_vfs_fat_import_stat(fs_user_mount_t *vfs, const char *path);

// ---- Files (extmod/vfs_fat_file.cpp) ----

// VfsFat.open(path, mode): a FileIO or TextIOWrapper, or OSError.
zo_obj_t zo_vfs_fat_file_open(fs_user_mount_t *vfs, zo_obj_t path, zo_obj_t mode);
