// The storage module: mount, umount, remount, getmount, erase_filesystem, the fixed USB drive switches and the VfsFat type.

#include "extmod/vfs_fat.h"
#include "py/runtime.h"
#include "shared-bindings/storage/__init__.h"
#include "shared-module/storage/__init__.h"

namespace {

// Parsed values land in vals by position, so the enum and allowed_args must keep the same order.
// The None defaults of the two required arguments are placeholders, since the parser refuses a
// call that omits one. readonly is keyword-only: mount(fs, "/sd", readonly=True) is accepted, a
// third positional value is not.
zo_obj_t storage_mount(size_t n_args, const zo_obj_t *args, zo_map_t *kw_args) {
    enum { ARG_filesystem, ARG_mount_path, ARG_readonly };
    static const zo_arg_t allowed_args[] = {
        {ZO_QSTR_filesystem, ZO_ARG_OBJ | ZO_ARG_REQUIRED, {.u_rom_obj = ZO_ROM_NONE}},
        {ZO_QSTR_mount_path, ZO_ARG_OBJ | ZO_ARG_REQUIRED, {.u_rom_obj = ZO_ROM_NONE}},
        {ZO_QSTR_readonly, ZO_ARG_BOOL | ZO_ARG_KW_ONLY, {.u_bool = false}},
    };
    zo_arg_val_t vals[ZO_ARRAY_SIZE(allowed_args)];
    zo_arg_parse_all(n_args, args, kw_args, ZO_ARRAY_SIZE(allowed_args), allowed_args, vals);
    // The path is converted before the filesystem's type is checked, so a call with both wrong
    // reports the path. Both checks precede the mount call, which therefore receives a VfsFat
    // object and a string.
    const char *path = zo_obj_str_get_str(vals[ARG_mount_path].u_obj);
    zo_obj_t vfs = zo_arg_validate_type(vals[ARG_filesystem].u_obj, &zo_fat_vfs_type, ZO_QSTR_filesystem);
    common_hal_storage_mount(vfs, path, vals[ARG_readonly].u_bool);
    return zo_const_none;
}
// The 0 is the least number of positional arguments, so both required arguments may also be given
// by keyword.
ZO_DEFINE_CONST_FUN_OBJ_KW(storage_mount_obj, 0, storage_mount);

zo_obj_t storage_umount(zo_obj_t mount) {
    // The argument's type picks the lookup: a string such as "/sd" is unmounted by path, anything
    // else is handed on as the mounted object itself.
    if (zo_obj_is_str(mount)) {
        common_hal_storage_umount_path(zo_obj_str_get_str(mount));
    } else {
        common_hal_storage_umount_object(mount);
    }
    return zo_const_none;
}
ZO_DEFINE_CONST_FUN_OBJ_1(storage_umount_obj, storage_umount);

zo_obj_t storage_remount(size_t n_args, const zo_obj_t *args, zo_map_t *kw_args) {
    enum { ARG_mount_path, ARG_readonly, ARG_disable_concurrent_write_protection };
    // Here readonly has no keyword-only flag, unlike in mount, so remount("/", True) is accepted.
    // The write protection switch must still be named.
    static const zo_arg_t allowed_args[] = {
        {ZO_QSTR_mount_path, ZO_ARG_OBJ | ZO_ARG_REQUIRED, {.u_rom_obj = ZO_ROM_NONE}},
        {ZO_QSTR_readonly, ZO_ARG_BOOL, {.u_bool = false}},
        {ZO_QSTR_disable_concurrent_write_protection, ZO_ARG_BOOL | ZO_ARG_KW_ONLY, {.u_bool = false}},
    };
    zo_arg_val_t vals[ZO_ARRAY_SIZE(allowed_args)];
    zo_arg_parse_all(n_args, args, kw_args, ZO_ARRAY_SIZE(allowed_args), allowed_args, vals);
    common_hal_storage_remount(zo_obj_str_get_str(vals[ARG_mount_path].u_obj), vals[ARG_readonly].u_bool,
                               vals[ARG_disable_concurrent_write_protection].u_bool);
    return zo_const_none;
}
ZO_DEFINE_CONST_FUN_OBJ_KW(storage_remount_obj, 1, storage_remount);

zo_obj_t storage_getmount(zo_obj_t path) { return common_hal_storage_getmount(zo_obj_str_get_str(path)); }
ZO_DEFINE_CONST_FUN_OBJ_1(storage_getmount_obj, storage_getmount);

zo_obj_t storage_erase_filesystem(size_t n_args, const zo_obj_t *args, zo_map_t *kw_args) {
    static const zo_arg_t allowed_args[] = {
        {ZO_QSTR_extended, ZO_ARG_OBJ | ZO_ARG_KW_ONLY, {.u_rom_obj = ZO_ROM_NONE}},
    };
    zo_arg_val_t vals[ZO_ARRAY_SIZE(allowed_args)];
    zo_arg_parse_all(n_args, args, kw_args, ZO_ARRAY_SIZE(allowed_args), allowed_args, vals);
    // extended is parsed as an object, so its truth value counts. Left out, it is None, which
    // reads as false.
    common_hal_storage_erase_filesystem(zo_obj_is_true(vals[0].u_obj));
}
ZO_DEFINE_CONST_FUN_OBJ_KW(storage_erase_filesystem_obj, 0, storage_erase_filesystem);

// The set of USB interfaces is fixed for the life of the system.
zo_obj_t storage_usb_drive_fixed() { zo_raise_RuntimeError(ZO_ERROR_TEXT("Cannot change USB devices now")); }
// Three names in the module table share this object. It takes no arguments, so a call that passes
// one fails on the argument count and not with the RuntimeError.
ZO_DEFINE_CONST_FUN_OBJ_0(storage_usb_drive_fixed_obj, storage_usb_drive_fixed);

const zo_rom_map_elem_t storage_module_globals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR___name__), ZO_ROM_QSTR(ZO_QSTR_storage)},
    {ZO_ROM_QSTR(ZO_QSTR_mount), ZO_ROM_PTR(&storage_mount_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_umount), ZO_ROM_PTR(&storage_umount_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_remount), ZO_ROM_PTR(&storage_remount_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_getmount), ZO_ROM_PTR(&storage_getmount_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_erase_filesystem), ZO_ROM_PTR(&storage_erase_filesystem_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_disable_usb_drive), ZO_ROM_PTR(&storage_usb_drive_fixed_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_enable_usb_drive), ZO_ROM_PTR(&storage_usb_drive_fixed_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_unsafe_disable_usb_drive), ZO_ROM_PTR(&storage_usb_drive_fixed_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_VfsFat), ZO_ROM_PTR(&zo_fat_vfs_type)},
};
ZO_DEFINE_CONST_DICT(storage_module_globals, storage_module_globals_table);

} // namespace

// The cast only fits the const dictionary to the module's non-const pointer. The table stays
// constant data and must not be written through it.
const zo_obj_module_t zo_module_storage = {{&zo_type_module}, const_cast<zo_obj_dict_t *>(&storage_module_globals)};
