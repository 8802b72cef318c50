// The storage module over the mount table: where a volume may be mounted, who may write it, and erasing the drive.

#include "shared-module/storage/__init__.h"

#include <cstring>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "supervisor/shared/tick.h"
#include "platform/system.h"
#include "py/runtime.h"
#include "shared-module/os/__init__.h"
#include "supervisor/shared/filesystem.h"

// The microcontroller module's reset, when built; the platform's reboot otherwise.
extern void common_hal_mcu_reset() __attribute__((weak));

namespace {

constexpr zo_int_t STAT_MODE_DIR = 0x4000;
// Time for the USB host to notice the drive went away before it is erased.
constexpr uint32_t ERASE_DISCONNECT_WAIT_MS = 1000;

fs_user_mount_t *as_vfs(zo_obj_t o) { return ZO_OBJ_TO_PTR<fs_user_mount_t>(o); }

bool is_directory(const char *path) {
    bool dir = false;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        zo_obj_t st = common_hal_os_stat(path);
        size_t n;
        zo_obj_t *items;
        zo_obj_tuple_get(st, &n, &items);
        dir = n > 0 && (zo_obj_get_int(items[0]) & STAT_MODE_DIR) != 0;
        nlr_pop();
    }
    return dir;
}

} // namespace

void common_hal_storage_mount(zo_obj_t vfs_obj, const char *path_in, bool readonly) {
    const char *path = common_hal_os_path_abspath(path_in);
    zo_vfs_mount_t *entry = m_new<zo_vfs_mount_t>(1);
    entry->str = path;
    entry->len = strlen(path);
    entry->obj = vfs_obj;
    entry->next = nullptr;
    bool is_root = strcmp(path, "/") == 0;
    if (!is_root && !is_directory(path)) {
        zo_raise_RuntimeError(ZO_ERROR_TEXT("Mount point directory missing"));
    }
    const char *under;
    zo_vfs_mount_t *found = zo_vfs_lookup_path(path, &under);
    bool allowed = found == ZO_VFS_ROOT || found == ZO_VFS_NONE || (!is_root && found->len == 1);
    if (!allowed) {
        zo_raise_OSError(ZO_EPERM);
    }
    zo_obj_t dest[4];
    zo_load_method(vfs_obj, ZO_QSTR_mount, dest);
    dest[2] = zo_obj_new_bool(readonly);
    dest[3] = zo_const_false;
    (void)zo_call_method_n_kw(2, 0, dest);
    filesystem_set_writable_by_usb(as_vfs(vfs_obj), readonly);
    filesystem_set_concurrent_write_protection(as_vfs(vfs_obj), true);
    entry->next = zo_vfs_mount_table();
    zo_vfs_mount_table() = entry;
}

void common_hal_storage_umount_object(zo_obj_t vfs_obj) { zo_vfs_umount(vfs_obj); }

void common_hal_storage_umount_path(const char *path) {
    common_hal_storage_umount_object(common_hal_storage_getmount(path));
}

zo_obj_t common_hal_storage_getmount(const char *path_in) {
    const char *path = common_hal_os_path_abspath(path_in);
    size_t len = strlen(path);
    for (zo_vfs_mount_t *vfs = zo_vfs_mount_table(); vfs != nullptr; vfs = vfs->next) {
        if (vfs->len == len && memcmp(vfs->str, path, len) == 0) {
            return vfs->obj;
        }
    }
    zo_raise_OSError(ZO_EINVAL);
}

void common_hal_storage_remount(const char *path_in, bool readonly, bool disable_concurrent_write_protection) {
    const char *path = common_hal_os_path_abspath(path_in);
    const char *under;
    fs_user_mount_t *vfs = filesystem_for_path(path, &under);
    // Only a mount point names a volume: the path under it is then "/" (or the root itself).
    bool mount_point = strcmp(path, "/") == 0 || (vfs != nullptr && strcmp(under, "/") == 0 && under != path);
    if (vfs == nullptr || !mount_point) {
        zo_raise_OSError(ZO_EINVAL);
    }
    filesystem_set_writable_by_usb(vfs, readonly);
    filesystem_set_concurrent_write_protection(vfs, !disable_concurrent_write_protection);
    blockdev_unlock(vfs);
}

void common_hal_storage_erase_filesystem(bool extended) {
    if (extended) {
        zo_raise_NotImplementedError_varg(ZO_ERROR_TEXT("%q=%q"), ZO_QSTR_extended, ZO_QSTR_True);
    }
    // No USB disconnect is needed on this port: the interface set is fixed.
    zo_hal_delay_ms(ERASE_DISCONNECT_WAIT_MS);
    (void)filesystem_init(false, true);
    if (common_hal_mcu_reset != nullptr) {
        common_hal_mcu_reset();
    }
    platform_reboot();
}
