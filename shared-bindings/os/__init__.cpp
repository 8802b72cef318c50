// The os module: path operations, the current directory, settings lookup, random bytes and the system identification.

#include <cstring>

#include "py/objnamedtuple.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "shared-bindings/os/__init__.h"
#include "shared-module/os/__init__.h"

namespace {

// The path functions below convert their arguments here, so a change in what counts as a path is
// made in one place. The key of os_getenv is not a path and is converted separately.
const char *path_arg(zo_obj_t path) { return zo_obj_str_get_str(path); }

// The order must match the values in os_uname_info_obj, since names and values are paired by
// position alone.
const qstr os_uname_fields[] = {ZO_QSTR_sysname, ZO_QSTR_nodename, ZO_QSTR_release, ZO_QSTR_version, ZO_QSTR_machine};
ZO_DEFINE_STR_OBJ(os_uname_sysname_obj, "nrf52840");
ZO_DEFINE_STR_OBJ(os_uname_release_obj, ZO_FIRMWARE_VERSION);
// Adjacent string literals are joined by the compiler, so this is the firmware version, " on " and
// the date on which this file was compiled.
ZO_DEFINE_STR_OBJ(os_uname_version_obj, ZO_FIRMWARE_VERSION " on " __DATE__);
ZO_DEFINE_STR_OBJ(os_uname_machine_obj, ZO_BOARD_NAME " with nrf52840");
// The tuple has five values plus one extra slot that holds the field names. The length is given as
// 5, so scripts see only the values. The sysname object appears twice because it also serves as
// nodename.
const zo_rom_obj_tuple_t<5 + 1> os_uname_info_obj = {
    {&zo_type_attrtuple},
    5,
    {ZO_ROM_PTR(&os_uname_sysname_obj), ZO_ROM_PTR(&os_uname_sysname_obj), ZO_ROM_PTR(&os_uname_release_obj),
     ZO_ROM_PTR(&os_uname_version_obj), ZO_ROM_PTR(&os_uname_machine_obj), ZO_ROM_ATTRTUPLE_FIELDS(os_uname_fields)}};

// Every call returns the same constant tuple, so nothing is allocated.
zo_obj_t os_uname() { return ZO_OBJ_FROM_PTR(&os_uname_info_obj); }
ZO_DEFINE_CONST_FUN_OBJ_0(os_uname_obj, os_uname);

// Like the other operations that return None, this depends on the common_hal call raising an
// exception on failure; there is no status to test here.
zo_obj_t os_chdir(zo_obj_t path) {
    common_hal_os_chdir(path_arg(path));
    return zo_const_none;
}
ZO_DEFINE_CONST_FUN_OBJ_1(os_chdir_obj, os_chdir);

zo_obj_t os_getcwd() { return common_hal_os_getcwd(); }
ZO_DEFINE_CONST_FUN_OBJ_0(os_getcwd_obj, os_getcwd);

// The default is handed down with the key and is None unless given, so a missing setting can
// produce None rather than an error.
zo_obj_t os_getenv(size_t n_args, const zo_obj_t *args, zo_map_t *kw_args) {
    enum { ARG_key, ARG_default };
    static const zo_arg_t allowed_args[] = {
        {ZO_QSTR_key, ZO_ARG_OBJ | ZO_ARG_REQUIRED, {.u_rom_obj = ZO_ROM_NONE}},
        {ZO_QSTR_default, ZO_ARG_OBJ, {.u_rom_obj = ZO_ROM_NONE}},
    };
    zo_arg_val_t vals[ZO_ARRAY_SIZE(allowed_args)];
    zo_arg_parse_all(n_args, args, kw_args, ZO_ARRAY_SIZE(allowed_args), allowed_args, vals);
    return common_hal_os_getenv(zo_obj_str_get_str(vals[ARG_key].u_obj), vals[ARG_default].u_obj);
}
ZO_DEFINE_CONST_FUN_OBJ_KW(os_getenv_obj, 1, os_getenv);

zo_obj_t os_listdir(size_t n_args, const zo_obj_t *args) {
    if (n_args == 0) {
        // With no argument the current directory is fetched as a string object and listed by its
        // full path, so listdir() and listdir(getcwd()) do the same.
        return common_hal_os_listdir(zo_obj_str_get_str(common_hal_os_getcwd()));
    }
    return common_hal_os_listdir(path_arg(args[0]));
}
// Between 0 and 1 arguments are allowed, which is why os_listdir may read args[0] once n_args is
// not 0.
ZO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(os_listdir_obj, 0, 1, os_listdir);

zo_obj_t os_mkdir(zo_obj_t path) {
    common_hal_os_mkdir(path_arg(path));
    return zo_const_none;
}
ZO_DEFINE_CONST_FUN_OBJ_1(os_mkdir_obj, os_mkdir);

zo_obj_t os_remove(zo_obj_t path) {
    common_hal_os_remove(path_arg(path));
    return zo_const_none;
}
// This object is listed in the module table twice, as remove and as unlink, so a change to
// os_remove affects both names.
ZO_DEFINE_CONST_FUN_OBJ_1(os_remove_obj, os_remove);

// The old path comes first and the new one second, and both are converted before the file system
// is touched.
zo_obj_t os_rename(zo_obj_t old_path, zo_obj_t new_path) {
    common_hal_os_rename(path_arg(old_path), path_arg(new_path));
    return zo_const_none;
}
ZO_DEFINE_CONST_FUN_OBJ_2(os_rename_obj, os_rename);

zo_obj_t os_rmdir(zo_obj_t path) {
    common_hal_os_rmdir(path_arg(path));
    return zo_const_none;
}
ZO_DEFINE_CONST_FUN_OBJ_1(os_rmdir_obj, os_rmdir);

// The result object comes straight from the common_hal layer, which decides its fields; os_statvfs
// works the same way.
zo_obj_t os_stat(zo_obj_t path) { return common_hal_os_stat(path_arg(path)); }
ZO_DEFINE_CONST_FUN_OBJ_1(os_stat_obj, os_stat);

zo_obj_t os_statvfs(zo_obj_t path) { return common_hal_os_statvfs(path_arg(path)); }
ZO_DEFINE_CONST_FUN_OBJ_1(os_statvfs_obj, os_statvfs);

// Only the path is converted. The times object is passed on as it is, so its form is interpreted
// further down.
zo_obj_t os_utime(zo_obj_t path, zo_obj_t times) {
    common_hal_os_utime(path_arg(path), times);
    return zo_const_none;
}
ZO_DEFINE_CONST_FUN_OBJ_2(os_utime_obj, os_utime);

zo_obj_t os_sync() {
    common_hal_os_sync();
    return zo_const_none;
}
ZO_DEFINE_CONST_FUN_OBJ_0(os_sync_obj, os_sync);

zo_obj_t os_urandom(zo_obj_t size_in) {
    // Negative sizes are refused before the conversion to size_t, where -1 would become a huge
    // allocation. A size of 0 is allowed and yields empty bytes.
    zo_int_t size = zo_arg_validate_int_min(zo_obj_get_int(size_in), 0, ZO_QSTR_size);
    vstr_t vstr;
    // The buffer gets its full length at once, so the random source can write straight into it.
    vstr_init_len(&vstr, size_t(size));
    // False means that no random source is available. The exception then keeps the unfilled buffer
    // from ever reaching the script.
    if (!common_hal_os_urandom(reinterpret_cast<uint8_t *>(vstr.buf), size_t(size))) {
        zo_raise_NotImplementedError(ZO_ERROR_TEXT("No hardware random available"));
    }
    // Builds the bytes object from the vstr, which must not be used afterwards.
    return zo_obj_new_bytes_from_vstr(&vstr);
}
ZO_DEFINE_CONST_FUN_OBJ_1(os_urandom_obj, os_urandom);

const zo_rom_map_elem_t os_module_globals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR___name__), ZO_ROM_QSTR(ZO_QSTR_os)},
    {ZO_ROM_QSTR(ZO_QSTR_uname), ZO_ROM_PTR(&os_uname_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_chdir), ZO_ROM_PTR(&os_chdir_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_getcwd), ZO_ROM_PTR(&os_getcwd_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_getenv), ZO_ROM_PTR(&os_getenv_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_listdir), ZO_ROM_PTR(&os_listdir_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_mkdir), ZO_ROM_PTR(&os_mkdir_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_remove), ZO_ROM_PTR(&os_remove_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_rename), ZO_ROM_PTR(&os_rename_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_rmdir), ZO_ROM_PTR(&os_rmdir_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_stat), ZO_ROM_PTR(&os_stat_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_statvfs), ZO_ROM_PTR(&os_statvfs_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_unlink), ZO_ROM_PTR(&os_remove_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_utime), ZO_ROM_PTR(&os_utime_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_sync), ZO_ROM_PTR(&os_sync_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_urandom), ZO_ROM_PTR(&os_urandom_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_sep), ZO_ROM_QSTR(ZO_QSTR__slash_)},
};
// The path separator sep in this table is an interned string, so reading it needs no function
// call.
ZO_DEFINE_CONST_DICT(os_module_globals, os_module_globals_table);

} // namespace

const zo_obj_module_t zo_module_os = {{&zo_type_module}, const_cast<zo_obj_dict_t *>(&os_module_globals)};
