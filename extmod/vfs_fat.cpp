// The FAT volume type VfsFat: construction over a block device, formatting, and the path operations over the FAT layer.

#include <cstring>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "supervisor/shared/filesystem.h"

namespace {

// errno numbers of FAT results that the shared errno list does not carry.
constexpr int ERRNO_EBUSY = 16;
// Raised by remove_entry when rmdir is given a file.
constexpr int ERRNO_ENOTDIR = 20;
constexpr int ERRNO_EMFILE = 24;

// OSError numbers of the FAT results, by result code. Sharing control's refusal (FR_LOCKED)
// reports the file as busy: an I/O error would say the medium failed.
constexpr uint8_t fresult_to_errno_table[20] = {
    0,            ZO_EIO,    ZO_EIO,    ERRNO_EBUSY, ZO_ENOENT, ZO_ENOENT,   ZO_EINVAL,    ZO_EACCES,    ZO_EEXIST, ZO_EINVAL,
    ZO_EROFS,     ZO_ENODEV, ZO_ENODEV, ZO_ENODEV,   ZO_EIO,    ZO_EIO,      ERRNO_EBUSY,  ZO_ENOMEM,    ERRNO_EMFILE, ZO_EINVAL,
};
// The table is indexed by the result code itself, so a result code added or removed at the end
// stops the build here.
static_assert(sizeof(fresult_to_errno_table) == FR_INVALID_PARAMETER + 1, "one errno per FAT result");

// Work buffer of f_mkfs: one sector.
constexpr UINT MKFS_WORK_SIZE = FF_SS;
// getcwd's buffer: the longest current directory it reports, plus the terminator.
constexpr UINT CWD_BUFFER_SIZE = 97;
// File-type bits of stat modes.
constexpr zo_int_t MODE_DIR = 0x4000;
constexpr zo_int_t MODE_FILE = 0x8000;
// Longest name statvfs reports.
constexpr zo_int_t NAME_MAX_LEN = 255;
// Seconds between 1970-01-01 and 1980-01-01, where FAT dates begin.
constexpr int64_t FAT_EPOCH_YEAR = 1980;
// FAT date of the synthetic root entry: 2000-01-01.
constexpr WORD ROOT_FDATE = ((2000 - 1980) << 9) | (1 << 5) | 1;

fs_user_mount_t *as_vfs(zo_obj_t o) { return ZO_OBJ_TO_PTR<fs_user_mount_t>(o); }

// ---- Calendar: days since 1970-01-01 of a civil date and back (proleptic Gregorian) ----

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first to round down, which
    // keeps yoe within 0 to 399.
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    unsigned yoe = unsigned(y - era * 400);
    unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

// The inverse of days_from_civil, with the same March-based year. Day 0 gives era 4, doe 135080,
// yoe 369, doy 306 and mp 10, which is January 1; January and February then add the year back,
// giving 1970.
void civil_from_days(int64_t z, int64_t *y, unsigned *m, unsigned *d) {
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = unsigned(z - era * 146097);
    // Takes out the leap days before dividing by 365: one for each 4 years, except for centuries,
    // and the one that ends the era.
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = int64_t(yoe) + era * 400 + (*m <= 2);
}

// A FAT date packs year since 1980, month and day into 7, 4 and 5 bits; the time packs hours,
// minutes and two-second units into 5, 6 and 5. No time zone is applied. ROOT_FDATE with time 0
// gives 10957 days, or 946684800.
int64_t seconds_of_fat(WORD fdate, WORD ftime) {
    int64_t days = days_from_civil(FAT_EPOCH_YEAR + (fdate >> 9), (fdate >> 5) & 0xF, fdate & 0x1F);
    return days * 86400 + (ftime >> 11) * 3600 + ((ftime >> 5) & 0x3F) * 60 + (ftime & 0x1F) * 2;
}

// Run before the operations that change the volume, so a refusal comes as EROFS before the FAT
// layer is called.
void check_writable(fs_user_mount_t *vfs) {
    if (!filesystem_is_writable_by_python(vfs)) {
        zo_raise_OSError(ZO_EROFS);
    }
}

void check(FRESULT res) {
    if (res != FR_OK) {
        zo_raise_OSError_fresult(res);
    }
}

// The work buffer lies on the stack, so formatting needs room there for one sector but no heap.
FRESULT do_mkfs(fs_user_mount_t *vfs, BYTE opt) {
    byte work[MKFS_WORK_SIZE];
    return f_mkfs(&vfs->fatfs, opt, 0, work, sizeof(work));
}

// Makes a record that is ready for f_mount or f_mkfs but not mounted. The order matters: flags and
// block size are set before zo_vfs_blockdev_init, which adds to the flags and may replace the
// size.
fs_user_mount_t *new_record(zo_obj_t bdev) {
    fs_user_mount_t *vfs = zo_obj_malloc<fs_user_mount_t>(&zo_fat_vfs_type);
    memset(&vfs->blockdev, 0, sizeof(vfs->blockdev));
    vfs->blockdev.flags = BLOCKDEV_OWNS_OBJECT;
    vfs->blockdev.block_size = FF_SS;
    vfs->lock_count = 0;
    zo_vfs_fat_init_record(vfs);
    zo_vfs_blockdev_init(&vfs->blockdev, bdev);
    return vfs;
}

zo_obj_t fat_vfs_make_new(const zo_obj_type_t *, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    zo_arg_check_num(n_args, n_kw, 1, 1, false);
    fs_user_mount_t *vfs = new_record(args[0]);
    FRESULT res = f_mount(&vfs->fatfs);
    // A blank device still gives an object, so that mount can format it later. Only this result is
    // put off; others raise at once.
    if (res == FR_NO_FILESYSTEM) {
        vfs->blockdev.flags |= BLOCKDEV_UNFORMATTED;
    } else {
        check(res);
    }
    return ZO_OBJ_FROM_PTR(vfs);
}

// FAT12/16 without a partition table, or FAT32 when the device is too large for those.
zo_obj_t fat_vfs_mkfs(zo_obj_t bdev) {
    // Works on a temporary record and never mounts it; a volume object for the device has to be
    // made separately.
    fs_user_mount_t *vfs = new_record(bdev);
    FRESULT res = do_mkfs(vfs, FM_FAT | FM_SFD);
    if (res == FR_MKFS_ABORTED) {
        res = do_mkfs(vfs, FM_FAT32);
    }
    check(res);
    return zo_const_none;
}
ZO_DEFINE_CONST_FUN_OBJ_1(fat_vfs_mkfs_fun_obj, fat_vfs_mkfs);
ZO_DEFINE_CONST_STATICMETHOD_OBJ(fat_vfs_mkfs_obj, &fat_vfs_mkfs_fun_obj);

zo_obj_t fat_vfs_mount(zo_obj_t self_in, zo_obj_t readonly, zo_obj_t mkfs) {
    fs_user_mount_t *vfs = as_vfs(self_in);
    // Giving the volume to USB is what makes it read-only for Python, so readonly=True is passed
    // on as writable by USB.
    filesystem_set_writable_by_usb(vfs, zo_obj_is_true(readonly));
    // Formatting happens only for a volume whose constructor found no filesystem, and only with
    // mkfs true. A second f_mount is needed afterwards, since the first one failed and left
    // nothing usable in fatfs.
    if (vfs->blockdev.flags & BLOCKDEV_UNFORMATTED) {
        if (!zo_obj_is_true(mkfs)) {
            zo_raise_OSError_fresult(FR_NO_FILESYSTEM);
        }
        check(do_mkfs(vfs, FM_FAT | FM_SFD));
        check(f_mount(&vfs->fatfs));
    }
    // Cleared only after the steps above succeeded. If formatting raises, the flag stays and a
    // later mount can try again.
    vfs->blockdev.flags &= uint16_t(~BLOCKDEV_UNFORMATTED);
    return zo_const_none;
}
ZO_DEFINE_CONST_FUN_OBJ_3(fat_vfs_mount_obj, fat_vfs_mount);

// Exists because zo_vfs_umount calls this method on the volume it unlinks.
zo_obj_t fat_vfs_umount(zo_obj_t) { return zo_const_none; }
ZO_DEFINE_CONST_FUN_OBJ_1(fat_vfs_umount_obj, fat_vfs_umount);

zo_obj_t fat_vfs_open(zo_obj_t self_in, zo_obj_t path, zo_obj_t mode) {
    return zo_vfs_fat_file_open(as_vfs(self_in), path, mode);
}
ZO_DEFINE_CONST_FUN_OBJ_3(fat_vfs_open_obj, fat_vfs_open);

// ---- Directory listing ----

struct ilistdir_iter_t {
    zo_obj_base_t base;
    zo_fun_1_t iternext;
    zo_fun_1_t finaliser;
    zo_obj_t vfs; // keeps the volume alive while the directory is open
    bool is_str;
    bool open;
    FF_DIR dir;
};

zo_obj_t ilistdir_close(zo_obj_t self_in) {
    ilistdir_iter_t *self = ZO_OBJ_TO_PTR<ilistdir_iter_t>(self_in);
    // Reached at the end of the listing and again as the finaliser, so the flag makes the second
    // call do nothing.
    if (self->open) {
        self->open = false;
        (void)f_closedir(&self->dir);
    }
    return zo_const_none;
}

zo_obj_t ilistdir_next(zo_obj_t self_in) {
    ilistdir_iter_t *self = ZO_OBJ_TO_PTR<ilistdir_iter_t>(self_in);
    if (!self->open) {
        return ZO_OBJ_STOP_ITERATION;
    }
    FILINFO fno;
    FRESULT res = f_readdir(&self->dir, &fno);
    // An empty name is the FAT layer's end mark. A read error ends the listing in the same way,
    // and both close the directory at once without waiting for the collector.
    if (res != FR_OK || fno.fname[0] == 0) {
        ilistdir_close(self_in);
        return ZO_OBJ_STOP_ITERATION;
    }
    size_t len = strlen(fno.fname);
    zo_obj_t items[4];
    items[0] = self->is_str ? zo_obj_new_str(fno.fname, len) : zo_obj_new_bytes(reinterpret_cast<const byte *>(fno.fname), len);
    items[1] = ZO_OBJ_NEW_SMALL_INT((fno.fattrib & AM_DIR) ? MODE_DIR : MODE_FILE);
    // The tuple is name, type, inode and size. FAT has no inode numbers, so that item is 0, and
    // only the low 32 bits of the size are given.
    items[2] = ZO_OBJ_NEW_SMALL_INT(0);
    items[3] = zo_obj_new_int_from_uint(zo_uint_t(fno.fsize & 0xFFFFFFFFu));
    return zo_obj_new_tuple(4, items);
}

zo_obj_t fat_vfs_ilistdir(size_t n_args, const zo_obj_t *args) {
    fs_user_mount_t *vfs = as_vfs(args[0]);
    bool is_str = true;
    const char *path = "";
    if (n_args == 2) {
        // Names come back in the type of the path: a bytes path lists bytes. Without an argument
        // the empty path is listed, with str names.
        is_str = !zo_obj_is_type(args[1], &zo_type_bytes);
        path = is_str ? zo_obj_str_get_str(args[1]) : reinterpret_cast<const char *>(zo_obj_str_get_data(args[1], nullptr));
    }
    ilistdir_iter_t *iter = static_cast<ilistdir_iter_t *>(
        zo_obj_malloc_with_finaliser_helper(sizeof(ilistdir_iter_t), &zo_type_polymorph_iter_with_finaliser));
    iter->iternext = ilistdir_next;
    iter->finaliser = ilistdir_close;
    iter->vfs = args[0];
    iter->is_str = is_str;
    // Must be false before f_opendir: if that fails and check raises, the finaliser will still run
    // on this object and must not close a directory that never opened.
    iter->open = false;
    check(f_opendir(&vfs->fatfs, &iter->dir, path));
    iter->open = true;
    return ZO_OBJ_FROM_PTR(iter);
}
ZO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(fat_vfs_ilistdir_obj, 1, 2, fat_vfs_ilistdir);

// ---- Changes ----

zo_obj_t fat_vfs_mkdir(zo_obj_t self_in, zo_obj_t path) {
    // A missing parent or an existing name is reported by f_mkdir and turned into an OSError by
    // check.
    fs_user_mount_t *vfs = as_vfs(self_in);
    check_writable(vfs);
    check(f_mkdir(&vfs->fatfs, zo_obj_str_get_str(path)));
    return zo_const_none;
}
ZO_DEFINE_CONST_FUN_OBJ_2(fat_vfs_mkdir_obj, fat_vfs_mkdir);

// Removes a file (want_dir false) or an empty directory (true), refusing the other kind.
zo_obj_t remove_entry(zo_obj_t self_in, zo_obj_t path_in, bool want_dir) {
    fs_user_mount_t *vfs = as_vfs(self_in);
    check_writable(vfs);
    const char *path = zo_obj_str_get_str(path_in);
    FILINFO fno;
    // The entry's kind is looked up first because f_unlink takes files and directories alike.
    // rmdir on a file then raises ENOTDIR, and remove on a directory EISDIR.
    check(f_stat(&vfs->fatfs, path, &fno));
    bool is_dir = (fno.fattrib & AM_DIR) != 0;
    if (is_dir != want_dir) {
        zo_raise_OSError(want_dir ? ERRNO_ENOTDIR : ZO_EISDIR);
    }
    check(zo_vfs_fat_retry_locked([&] { return f_unlink(&vfs->fatfs, path); }));
    return zo_const_none;
}

zo_obj_t fat_vfs_remove(zo_obj_t self_in, zo_obj_t path) { return remove_entry(self_in, path, false); }
ZO_DEFINE_CONST_FUN_OBJ_2(fat_vfs_remove_obj, fat_vfs_remove);

zo_obj_t fat_vfs_rmdir(zo_obj_t self_in, zo_obj_t path) { return remove_entry(self_in, path, true); }
ZO_DEFINE_CONST_FUN_OBJ_2(fat_vfs_rmdir_obj, fat_vfs_rmdir);

// Renames directly if the new name is free. When it is taken, the old file there is removed and
// the rename is tried once more.
zo_obj_t fat_vfs_rename(zo_obj_t self_in, zo_obj_t old_in, zo_obj_t new_in) {
    fs_user_mount_t *vfs = as_vfs(self_in);
    check_writable(vfs);
    const char *old_path = zo_obj_str_get_str(old_in);
    const char *new_path = zo_obj_str_get_str(new_in);
    FRESULT res = zo_vfs_fat_retry_locked([&] { return f_rename(&vfs->fatfs, old_path, new_path); });
    // A directory under the new name makes remove_entry raise EISDIR, so nothing is removed and
    // the source keeps its name.
    if (res == FR_EXIST) {
        // Replacing an existing file, as POSIX rename does; a directory is never replaced.
        remove_entry(self_in, new_in, false);
        res = f_rename(&vfs->fatfs, old_path, new_path);
    }
    check(res);
    return zo_const_none;
}
ZO_DEFINE_CONST_FUN_OBJ_3(fat_vfs_rename_obj, fat_vfs_rename);

// Sets the current directory inside this volume only; which volume is current is kept by the mount
// layer.
zo_obj_t fat_vfs_chdir(zo_obj_t self_in, zo_obj_t path) {
    check(f_chdir(&as_vfs(self_in)->fatfs, zo_obj_str_get_str(path)));
    return zo_const_none;
}
ZO_DEFINE_CONST_FUN_OBJ_2(fat_vfs_chdir_obj, fat_vfs_chdir);

zo_obj_t fat_vfs_getcwd(zo_obj_t self_in) {
    char buf[CWD_BUFFER_SIZE];
    FRESULT res = f_getcwd(&as_vfs(self_in)->fatfs, buf, sizeof(buf));
    // A path too long for the buffer is raised as ENOMEM, not as a shortened string.
    if (res == FR_NOT_ENOUGH_CORE) {
        zo_raise_OSError(ZO_ENOMEM);
    }
    check(res);
    return zo_obj_new_str(buf, strlen(buf));
}
ZO_DEFINE_CONST_FUN_OBJ_1(fat_vfs_getcwd_obj, fat_vfs_getcwd);

// ---- Queries ----

zo_obj_t fat_vfs_stat(zo_obj_t self_in, zo_obj_t path_in) {
    fs_user_mount_t *vfs = as_vfs(self_in);
    const char *path = zo_obj_str_get_str(path_in);
    FILINFO fno;
    // The root has no directory entry of its own for f_stat to find, so a fixed one is made up: a
    // directory of size 0 dated 2000-01-01.
    if (path[0] == 0 || (path[0] == '/' && path[1] == 0)) {
        fno.fsize = 0;
        fno.fdate = ROOT_FDATE;
        fno.ftime = 0;
        fno.fattrib = AM_DIR;
    } else {
        FRESULT res = f_stat(&vfs->fatfs, path, &fno);
        if (res != FR_OK) {
            if (gc_is_locked()) {
                return zo_const_none; // no heap to raise with
            }
            zo_raise_OSError_fresult(res);
        }
    }
    // FAT times are read as one value and used for access, modification and change time alike.
    zo_obj_t t = zo_obj_new_int_from_ll(seconds_of_fat(fno.fdate, fno.ftime));
    zo_obj_t items[10] = {
        ZO_OBJ_NEW_SMALL_INT((fno.fattrib & AM_DIR) ? MODE_DIR : MODE_FILE),
        ZO_OBJ_NEW_SMALL_INT(0), ZO_OBJ_NEW_SMALL_INT(0), ZO_OBJ_NEW_SMALL_INT(0),
        ZO_OBJ_NEW_SMALL_INT(0), ZO_OBJ_NEW_SMALL_INT(0),
        zo_obj_new_int_from_uint(zo_uint_t(fno.fsize & 0xFFFFFFFFu)),
        t, t, t,
    };
    return zo_obj_new_tuple(10, items);
}
ZO_DEFINE_CONST_FUN_OBJ_2(fat_vfs_stat_obj, fat_vfs_stat);

// The path argument is ignored, as the figures hold for the whole volume.
zo_obj_t fat_vfs_statvfs(zo_obj_t self_in, zo_obj_t) {
    FATFS *fs = &as_vfs(self_in)->fatfs;
    DWORD nclst;
    check(f_getfree(fs, &nclst));
    // Blocks are clusters here, so block size is sectors per cluster times sector size: 8 sectors
    // of 512 bytes give 4096. The first two FAT entries are reserved and stand for no cluster,
    // hence n_fatent - 2 in the total.
    zo_obj_t bsize = zo_obj_new_int_from_uint(zo_uint_t(fs->csize) * FF_SS);
    zo_obj_t free_blocks = zo_obj_new_int_from_uint(nclst);
    zo_obj_t zero = ZO_OBJ_NEW_SMALL_INT(0);
    zo_obj_t items[10] = {bsize, bsize, zo_obj_new_int_from_uint(fs->n_fatent - 2), free_blocks, free_blocks,
                          zero, zero, zero, zero, ZO_OBJ_NEW_SMALL_INT(NAME_MAX_LEN)};
    return zo_obj_new_tuple(10, items);
}
ZO_DEFINE_CONST_FUN_OBJ_2(fat_vfs_statvfs_obj, fat_vfs_statvfs);

zo_obj_t fat_vfs_utime(zo_obj_t self_in, zo_obj_t path_in, zo_obj_t times) {
    fs_user_mount_t *vfs = as_vfs(self_in);
    // Both times must be given and must be integers. The arguments' types are checked before the
    // write permission, so a bad tuple raises its own error on a read-only volume too.
    if (!zo_obj_is_type(times, &zo_type_tuple)) {
        zo_raise_type_arg(&zo_type_TypeError, times);
    }
    size_t n;
    zo_obj_t *items;
    zo_obj_tuple_get(times, &n, &items);
    if (n != 2) {
        zo_arg_error_invalid(ZO_QSTR_times);
    }
    zo_int_t atime = zo_obj_get_int(items[0]);
    (void)zo_obj_get_int(items[1]); // checked, otherwise unused: FAT keeps one time
    check_writable(vfs);
    // Rounds down for times before 1970 as well, so secs stays within 0 to 86399: -1 gives day -1
    // and second 86399.
    int64_t days = atime >= 0 ? atime / 86400 : (atime - 86399) / 86400;
    int64_t secs = int64_t(atime) - days * 86400;
    int64_t y;
    unsigned m, d;
    civil_from_days(days, &y, &m, &d);
    // The year field has 7 bits, which allows 1980 to 2107. Without this test a year outside would
    // spill over or go negative in the shift below.
    if (y < FAT_EPOCH_YEAR || y > FAT_EPOCH_YEAR + 127) {
        zo_arg_error_invalid(ZO_QSTR_times); // outside what a FAT date can hold
    }
    FILINFO fno;
    fno.fdate = WORD(((y - FAT_EPOCH_YEAR) << 9) | (m << 5) | d);
    // Seconds are stored halved, so an odd second is lost: 946684801 reads back as 946684800.
    fno.ftime = WORD(((secs / 3600) << 11) | (((secs / 60) % 60) << 5) | ((secs % 60) / 2));
    check(f_utime(&vfs->fatfs, zo_obj_str_get_str(path_in), &fno));
    return zo_const_none;
}
ZO_DEFINE_CONST_FUN_OBJ_3(fat_vfs_utime_obj, fat_vfs_utime);

// Asked anew on each access, since the right to write can pass between USB and Python.
zo_obj_t fat_vfs_get_readonly(zo_obj_t self_in) { return zo_obj_new_bool(!filesystem_is_writable_by_python(as_vfs(self_in))); }
ZO_DEFINE_CONST_FUN_OBJ_1(fat_vfs_get_readonly_obj, fat_vfs_get_readonly);
ZO_DEFINE_CONST_PROPERTY_GETTER(fat_vfs_readonly_obj, &fat_vfs_get_readonly_obj);

zo_obj_t fat_vfs_get_label(zo_obj_t self_in) {
    // Room for the 11 characters of a FAT label and the terminator.
    char label[12];
    check(f_getlabel(&as_vfs(self_in)->fatfs, label, nullptr));
    return zo_obj_new_str(label, strlen(label));
}
ZO_DEFINE_CONST_FUN_OBJ_1(fat_vfs_get_label_obj, fat_vfs_get_label);

zo_obj_t fat_vfs_set_label(zo_obj_t self_in, zo_obj_t label) {
    fs_user_mount_t *vfs = as_vfs(self_in);
    check_writable(vfs);
    FRESULT res = f_setlabel(&vfs->fatfs, zo_obj_str_get_str(label));
    // Write protection reported by the FAT layer gets a message of its own, while other results go
    // through the errno table.
    if (res == FR_WRITE_PROTECTED) {
        zo_raise_OSError_msg(ZO_ERROR_TEXT("Read-only filesystem"));
    }
    check(res);
    return zo_const_none;
}
ZO_DEFINE_CONST_FUN_OBJ_2(fat_vfs_set_label_obj, fat_vfs_set_label);
ZO_DEFINE_CONST_PROPERTY_GETSET(fat_vfs_label_obj, &fat_vfs_get_label_obj, &fat_vfs_set_label_obj);

const zo_rom_map_elem_t fat_vfs_locals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR_mkfs), ZO_ROM_PTR(&fat_vfs_mkfs_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_mount), ZO_ROM_PTR(&fat_vfs_mount_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_umount), ZO_ROM_PTR(&fat_vfs_umount_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_open), ZO_ROM_PTR(&fat_vfs_open_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_ilistdir), ZO_ROM_PTR(&fat_vfs_ilistdir_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_mkdir), ZO_ROM_PTR(&fat_vfs_mkdir_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_rmdir), ZO_ROM_PTR(&fat_vfs_rmdir_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_remove), ZO_ROM_PTR(&fat_vfs_remove_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_rename), ZO_ROM_PTR(&fat_vfs_rename_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_chdir), ZO_ROM_PTR(&fat_vfs_chdir_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_getcwd), ZO_ROM_PTR(&fat_vfs_getcwd_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_stat), ZO_ROM_PTR(&fat_vfs_stat_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_statvfs), ZO_ROM_PTR(&fat_vfs_statvfs_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_utime), ZO_ROM_PTR(&fat_vfs_utime_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_readonly), ZO_ROM_PTR(&fat_vfs_readonly_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_label), ZO_ROM_PTR(&fat_vfs_label_obj)},
};
ZO_DEFINE_CONST_DICT(fat_vfs_locals_dict, fat_vfs_locals_table);

} // namespace

// The special accessors flag is needed for the readonly and label properties in the table to be
// called as getters and setters.
ZO_DEFINE_CONST_OBJ_TYPE(zo_fat_vfs_type, ZO_QSTR_VfsFat, ZO_TYPE_FLAG_SPECIAL_ACCESSORS, make_new, fat_vfs_make_new, locals_dict,
                         &fat_vfs_locals_dict);

// Links the record and the FAT layer both ways: fatfs calls zo_vfs_fat_diskio, and drv leads those
// callbacks back to this record. Clearing fatfs comes first, or it would wipe the two links. The
// block device is left untouched.
void zo_vfs_fat_init_record(fs_user_mount_t *vfs) {
    vfs->base.type = &zo_fat_vfs_type;
    memset(&vfs->fatfs, 0, sizeof(vfs->fatfs));
    vfs->fatfs.diskio = &zo_vfs_fat_diskio;
    vfs->fatfs.drv = vfs;
}

// Codes outside the table become EIO, so the index never runs past its end.
int zo_vfs_fat_errno_of(FRESULT res) {
    size_t i = size_t(res);
    return i < sizeof(fresult_to_errno_table) ? fresult_to_errno_table[i] : ZO_EIO;
}

void zo_raise_OSError_fresult(FRESULT res) { zo_raise_OSError(zo_vfs_fat_errno_of(res)); }

// Raises nothing of its own: every FAT error, not just a missing file, is answered as no such
// path.
zo_import_stat_t zo_vfs_fat_import_stat(fs_user_mount_t *vfs, const char *path) {
    FILINFO fno;
    if (f_stat(&vfs->fatfs, path, &fno) != FR_OK) {
        return ZO_IMPORT_STAT_NO_EXIST;
    }
    return (fno.fattrib & AM_DIR) ? ZO_IMPORT_STAT_DIR : ZO_IMPORT_STAT_FILE;
}
