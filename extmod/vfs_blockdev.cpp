// The block-device adapter under a FAT volume, and the FAT layer's media callbacks over it.

#include <cstring>

#include "extmod/vfs_fat.h"
#include "py/objarray.h"
#include "py/runtime.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/flash.h"

// An SD card module, when built, wires its cards natively; without one every device is Python.
extern const zo_obj_type_t sdcardio_SDCard_type __attribute__((weak));
// Weak like the type: each address is null when the module is not linked in. Init tests the read
// function before going native, while a null write or ioctl function is dealt with by the adapter
// itself.
extern zo_uint_t common_hal_sdcardio_sdcard_readblocks_native(zo_obj_t self, uint8_t *buf, uint32_t block,
                                                              uint32_t count) __attribute__((weak));
extern zo_uint_t common_hal_sdcardio_sdcard_writeblocks_native(zo_obj_t self, const uint8_t *buf, uint32_t block,
                                                               uint32_t count) __attribute__((weak));
extern bool common_hal_sdcardio_sdcard_ioctl_native(zo_obj_t self, uint32_t cmd, uint32_t arg,
                                                    zo_int_t *out) __attribute__((weak));

namespace {

// The adapter reports failures as negative errno values and success as 0.
constexpr int BLOCKDEV_EIO = -ZO_EIO;
constexpr int BLOCKDEV_EINVAL = -ZO_EINVAL;
constexpr int BLOCKDEV_EROFS = -ZO_EROFS;
// The sector size a device that does not say otherwise has.
constexpr uint32_t DEFAULT_BLOCK_SIZE = 512;

// Lets a C function pointer sit in an object slot. The slot is no real object then, and only code
// that has seen BLOCKDEV_NATIVE may cast it back.
zo_obj_t fn_obj(const void *fn) { return reinterpret_cast<zo_obj_t>(const_cast<void *>(fn)); }

// readblocks/writeblocks results: None and True succeed, False is an I/O error, a positive
// number is no errno at all.
int python_result(zo_obj_t ret) {
    if (ret == zo_const_none || ret == zo_const_true) {
        return 0;
    }
    if (ret == zo_const_false) {
        return BLOCKDEV_EIO;
    }
    // Zero is success and a negative number passes through as the error, so -5 stays -5. A plain 5
    // becomes -EINVAL, as does any object of another type.
    if (zo_obj_is_small_int(ret)) {
        zo_int_t v = ZO_OBJ_SMALL_INT_VALUE(ret);
        return v <= 0 ? int(v) : BLOCKDEV_EINVAL;
    }
    return BLOCKDEV_EINVAL;
}

// Calls a Python block method with (block, view over buf) using the slots' argument room.
int python_rw(zo_vfs_blockdev_t *self, zo_obj_t *slots, uint32_t block, uint32_t count, void *buf) {
    // The view covers the caller's buffer itself, with no copy: 8 blocks of 512 bytes make a view
    // of 4096 bytes. This depends on block_size matching the device, which fat_ioctl takes care of
    // when it is asked for the sector size.
    size_t len = zo_size_mul(count, self->block_size);
    slots[2] = ZO_OBJ_NEW_SMALL_INT(block);
    slots[3] = zo_obj_new_bytearray_by_ref(len, buf);
    zo_obj_t ret = zo_call_method_n_kw(2, 0, slots);
    slots[2] = slots[3] = ZO_OBJ_NULL; // the view must not outlive the call
    return python_result(ret);
}

fs_user_mount_t *mount_of(void *drv) { return static_cast<fs_user_mount_t *>(drv); }

// None or 0 from the device counts as ready, and any other answer as not initialised. A ready
// device is still shown as write-protected while Python may not write to the volume, so this
// status can change between calls.
DSTATUS disk_status_of(fs_user_mount_t *vfs, uint32_t cmd) {
    zo_obj_t ret = zo_vfs_blockdev_ioctl(&vfs->blockdev, cmd, 0);
    if (ret == zo_const_none || ret == ZO_OBJ_NEW_SMALL_INT(0)) {
        return filesystem_is_writable_by_python(vfs) ? 0 : STA_PROTECT;
    }
    return STA_NOINIT;
}

DSTATUS fat_status(void *drv) {
    return drv == nullptr ? STA_NOINIT : disk_status_of(mount_of(drv), BLOCKDEV_IOCTL_INIT);
}

// The FAT layer's drv is the mount record set by zo_vfs_fat_init_record. Every error number of the
// device collapses into RES_ERROR here.
DRESULT fat_read(void *drv, BYTE *buff, LBA_t sector, UINT count) {
    if (drv == nullptr) {
        return RES_PARERR;
    }
    return zo_vfs_blockdev_read(&mount_of(drv)->blockdev, sector, count, buff) == 0 ? RES_OK : RES_ERROR;
}

DRESULT fat_write(void *drv, const BYTE *buff, LBA_t sector, UINT count) {
    if (drv == nullptr) {
        return RES_PARERR;
    }
    // Only EROFS keeps its meaning, as RES_WRPRT; a device without writeblocks ends up there.
    // Other errors become RES_ERROR.
    int ret = zo_vfs_blockdev_write(&mount_of(drv)->blockdev, sector, count, buff);
    return ret == 0 ? RES_OK : ret == BLOCKDEV_EROFS ? RES_WRPRT : RES_ERROR;
}

DRESULT fat_ioctl(void *drv, BYTE cmd, void *buff) {
    if (drv == nullptr) {
        return RES_PARERR;
    }
    fs_user_mount_t *vfs = mount_of(drv);
    switch (cmd) {
        // Devices that have no sync answer None, and the request succeeds for them as well.
        case CTRL_SYNC:
            (void)zo_vfs_blockdev_ioctl(&vfs->blockdev, BLOCKDEV_IOCTL_SYNC, 0);
            return RES_OK;
        // A device that answers None is reported with 0 sectors.
        case GET_SECTOR_COUNT: {
            zo_obj_t ret = zo_vfs_blockdev_ioctl(&vfs->blockdev, BLOCKDEV_IOCTL_BLOCK_COUNT, 0);
            *static_cast<LBA_t *>(buff) = ret == zo_const_none ? 0 : LBA_t(zo_obj_get_int(ret));
            return RES_OK;
        }
        // Besides answering the FAT layer, this records the size in the adapter, because python_rw
        // turns block counts into bytes with it. A device answering 4096 then gets 8192-byte views
        // for two blocks; None means 512.
        case GET_SECTOR_SIZE: {
            zo_obj_t ret = zo_vfs_blockdev_ioctl(&vfs->blockdev, BLOCKDEV_IOCTL_BLOCK_SIZE, 0);
            uint32_t size = ret == zo_const_none ? DEFAULT_BLOCK_SIZE : uint32_t(zo_obj_get_int(ret));
            *static_cast<WORD *>(buff) = WORD(size);
            vfs->blockdev.block_size = size;
            return RES_OK;
        }
        // This is the erase block size in units of sectors, not bytes; 1 asks for no alignment.
        case GET_BLOCK_SIZE:
            *static_cast<DWORD *>(buff) = 1;
            return RES_OK;
        default:
            return RES_PARERR;
    }
}

// The status query already sends the init command, so initialising is the same call.
DSTATUS fat_initialize(void *drv) { return fat_status(drv); }
// Time and volume id are the same for all volumes, so drv is ignored.
DWORD fat_time(void *) { return get_fattime(); }
DWORD fat_volid(void *) { return make_volid(); }

} // namespace

const fat_diskio_t zo_vfs_fat_diskio = {fat_status, fat_initialize, fat_read, fat_write, fat_ioctl, fat_time, fat_volid};

// Uses the slots that hold a Python method otherwise: slot 1 keeps the device object and slot 2
// the C function. Flags are added with OR, so those set by the caller before this call survive.
void zo_vfs_blockdev_init_native(zo_vfs_blockdev_t *self, zo_obj_t native_self, zo_vfs_blockdev_read_fn_t read,
                                 zo_vfs_blockdev_write_fn_t write, zo_vfs_blockdev_ioctl_fn_t ioctl) {
    self->flags |= BLOCKDEV_NATIVE | BLOCKDEV_HAS_IOCTL;
    self->block_size = DEFAULT_BLOCK_SIZE;
    self->readblocks[0] = zo_const_none;
    self->readblocks[1] = native_self;
    self->readblocks[2] = fn_obj(reinterpret_cast<const void *>(read));
    // An empty first slot is the mark of a read-only device, tested by zo_vfs_blockdev_write for
    // native and Python devices alike. For a native device with a write function, None only marks
    // the slot as filled.
    self->writeblocks[0] = write == nullptr ? ZO_OBJ_NULL : zo_const_none;
    self->writeblocks[1] = native_self;
    self->writeblocks[2] = fn_obj(reinterpret_cast<const void *>(write));
    self->u.ioctl[0] = zo_const_none;
    self->u.ioctl[1] = native_self;
    self->u.ioctl[2] = fn_obj(reinterpret_cast<const void *>(ioctl));
}

void zo_vfs_blockdev_init(zo_vfs_blockdev_t *self, zo_obj_t bdev) {
    // The address of the weak type is tested first, since comparing types makes sense only when
    // the module is present.
    if (&sdcardio_SDCard_type != nullptr && zo_obj_is_type(bdev, &sdcardio_SDCard_type) &&
        common_hal_sdcardio_sdcard_readblocks_native != nullptr) {
        zo_vfs_blockdev_init_native(self, bdev, common_hal_sdcardio_sdcard_readblocks_native,
                                    common_hal_sdcardio_sdcard_writeblocks_native,
                                    common_hal_sdcardio_sdcard_ioctl_native);
        return;
    }
    // Only readblocks is required at this point. A missing writeblocks leaves its first slot null,
    // which makes the device read-only.
    zo_load_method(bdev, ZO_QSTR_readblocks, self->readblocks);
    zo_load_method_maybe(bdev, ZO_QSTR_writeblocks, self->writeblocks);
    zo_load_method_maybe(bdev, ZO_QSTR_ioctl, self->u.ioctl);
    // The flag decides whether u.ioctl or u.old is used from now on. Without ioctl the device must
    // offer count, while sync stays optional.
    if (self->u.ioctl[0] != ZO_OBJ_NULL) {
        self->flags |= BLOCKDEV_HAS_IOCTL;
        return;
    }
    zo_load_method_maybe(bdev, ZO_QSTR_sync, self->u.old.sync);
    zo_load_method(bdev, ZO_QSTR_count, self->u.old.count);
}

int zo_vfs_blockdev_read(zo_vfs_blockdev_t *self, uint32_t block, uint32_t count, uint8_t *buf) {
    // Native functions take the buffer before the block number and return 0 for success; any other
    // value is reported as -EIO.
    if (self->flags & BLOCKDEV_NATIVE) {
        auto fn = reinterpret_cast<zo_vfs_blockdev_read_fn_t>(self->readblocks[2]);
        return fn(self->readblocks[1], buf, block, count) == 0 ? 0 : BLOCKDEV_EIO;
    }
    return python_rw(self, self->readblocks, block, count, buf);
}

int zo_vfs_blockdev_write(zo_vfs_blockdev_t *self, uint32_t block, uint32_t count, const uint8_t *buf) {
    // Tested before the native branch, so a null native write function is never called.
    if (self->writeblocks[0] == ZO_OBJ_NULL) {
        return BLOCKDEV_EROFS;
    }
    if (self->flags & BLOCKDEV_NATIVE) {
        auto fn = reinterpret_cast<zo_vfs_blockdev_write_fn_t>(self->writeblocks[2]);
        return fn(self->writeblocks[1], buf, block, count) == 0 ? 0 : BLOCKDEV_EIO;
    }
    return python_rw(self, self->writeblocks, block, count, const_cast<uint8_t *>(buf));
}

// Gives one answer format for three kinds of device: native function, Python ioctl and the older
// sync and count methods. None means the device has no value to give, and callers supply their own
// default.
zo_obj_t zo_vfs_blockdev_ioctl(zo_vfs_blockdev_t *self, uint32_t cmd, uint32_t arg) {
    if (self->flags & BLOCKDEV_HAS_IOCTL) {
        if (self->flags & BLOCKDEV_NATIVE) {
            auto fn = reinterpret_cast<zo_vfs_blockdev_ioctl_fn_t>(self->u.ioctl[2]);
            zo_int_t out = 0;
            // A null function and one that returns false both give None; out is read only after a
            // true result.
            return fn != nullptr && fn(self->u.ioctl[1], cmd, arg, &out) ? zo_obj_new_int(out) : zo_const_none;
        }
        // Command and argument go in the two slots after method and self, and are cleared after
        // the call so that the adapter holds no reference to them.
        self->u.ioctl[2] = ZO_OBJ_NEW_SMALL_INT(cmd);
        self->u.ioctl[3] = zo_obj_new_int_from_uint(arg);
        zo_obj_t ret = zo_call_method_n_kw(2, 0, self->u.ioctl);
        self->u.ioctl[2] = self->u.ioctl[3] = ZO_OBJ_NULL;
        return ret;
    }
    // Older devices know only sync and the block count. Other commands, such as init or block
    // size, fall through to None, which reads as ready and as 512 bytes.
    if (cmd == BLOCKDEV_IOCTL_SYNC && self->u.old.sync[0] != ZO_OBJ_NULL) {
        (void)zo_call_method_n_kw(0, 0, self->u.old.sync);
    } else if (cmd == BLOCKDEV_IOCTL_BLOCK_COUNT) {
        return zo_call_method_n_kw(0, 0, self->u.old.count);
    }
    return zo_const_none;
}
