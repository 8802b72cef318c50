// The errno module: the error numbers the firmware reports and errorcode (number to name).
#include "py/runtime.h"

// Each number once, so the constants and errorcode cannot disagree.
#define ZO_ERRNO_LIST(X) \
    X(ZO_EPERM, ZO_QSTR_EPERM) \
    X(ZO_ENOENT, ZO_QSTR_ENOENT) \
    X(ZO_EIO, ZO_QSTR_EIO) \
    X(ZO_EBADF, ZO_QSTR_EBADF) \
    X(ZO_EAGAIN, ZO_QSTR_EAGAIN) \
    X(ZO_ENOMEM, ZO_QSTR_ENOMEM) \
    X(ZO_EACCES, ZO_QSTR_EACCES) \
    X(ZO_EEXIST, ZO_QSTR_EEXIST) \
    X(ZO_ENODEV, ZO_QSTR_ENODEV) \
    X(ZO_EISDIR, ZO_QSTR_EISDIR) \
    X(ZO_EINVAL, ZO_QSTR_EINVAL) \
    X(ZO_ENOSPC, ZO_QSTR_ENOSPC) \
    X(ZO_EROFS, ZO_QSTR_EROFS) \
    X(ZO_EOPNOTSUPP, ZO_QSTR_EOPNOTSUPP) \
    X(ZO_ECONNRESET, ZO_QSTR_ECONNRESET) \
    X(ZO_ENOBUFS, ZO_QSTR_ENOBUFS) \
    X(ZO_ECONNREFUSED, ZO_QSTR_ECONNREFUSED) \
    X(ZO_EADDRINUSE, ZO_QSTR_EADDRINUSE) \
    X(ZO_ECONNABORTED, ZO_QSTR_ECONNABORTED) \
    X(ZO_ETIMEDOUT, ZO_QSTR_ETIMEDOUT) \
    X(ZO_EHOSTUNREACH, ZO_QSTR_EHOSTUNREACH) \
    X(ZO_EINPROGRESS, ZO_QSTR_EINPROGRESS) \
    X(ZO_EALREADY, ZO_QSTR_EALREADY) \
    X(ZO_ENOTCONN, ZO_QSTR_ENOTCONN)

// Turns one list entry into a number-to-name pair: X(ZO_ENOENT, ZO_QSTR_ENOENT) gives ZO_ENOENT as
// key and the name ENOENT as value. The trailing comma belongs to the macro because the list puts
// no separator between its entries.
#define ZO_ERRNO_CODE_ENTRY(num, name) {ZO_ROM_INT(num), ZO_ROM_QSTR(name)},
static const zo_rom_map_elem_t errno_errorcode_table[] = {ZO_ERRNO_LIST(ZO_ERRNO_CODE_ENTRY)};
// A dictionary object in its own right, because the globals table below stores its address as the
// value of errorcode.
ZO_DEFINE_CONST_DICT(zo_errno_errorcode_dict, errno_errorcode_table);

// The same pair with key and value swapped, so errno.ENOENT yields the number that errorcode maps
// back to the name. An entry added to the list reaches both tables.
#define ZO_ERRNO_GLOBAL_ENTRY(num, name) {ZO_ROM_QSTR(name), ZO_ROM_INT(num)},
static const zo_rom_map_elem_t errno_module_globals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR___name__), ZO_ROM_QSTR(ZO_QSTR_errno)},
    {ZO_ROM_QSTR(ZO_QSTR_errorcode), ZO_ROM_PTR(&zo_errno_errorcode_dict)},
    ZO_ERRNO_LIST(ZO_ERRNO_GLOBAL_ENTRY)};
static ZO_DEFINE_CONST_DICT(errno_module_globals, errno_module_globals_table);

const zo_obj_module_t zo_module_errno = {{&zo_type_module}, const_cast<zo_obj_dict_t *>(&errno_module_globals)};
