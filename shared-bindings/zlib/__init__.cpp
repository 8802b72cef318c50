// The zlib module: decompress(data[, wbits]) over any readable buffer.
#include "py/runtime.h"
#include "shared-bindings/zlib/__init__.h"
#include "shared-module/zlib/__init__.h"

// Turns Python's arguments into a byte pointer, a length and a wbits number, and hands them to the
// shared decompressor, whose result goes back to Python unchanged.
static zo_obj_t zlib_decompress(size_t n_args, const zo_obj_t *args) {
    zo_buffer_info_t bufinfo;
    zo_get_buffer_raise(args[0], &bufinfo, ZO_BUFFER_READ);
    // The function object admits one or two arguments, so args[0] exists and args[1] is read only
    // when given; otherwise wbits is 0.
    zo_int_t wbits = n_args > 1 ? zo_obj_get_int(args[1]) : 0;
    return shared_module_zlib_decompress(static_cast<const byte *>(bufinfo.buf), bufinfo.len, wbits);
}
static ZO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(zlib_decompress_obj, 1, 2, zlib_decompress);

static const zo_rom_map_elem_t zlib_module_globals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR___name__), ZO_ROM_QSTR(ZO_QSTR_zlib)},
    {ZO_ROM_QSTR(ZO_QSTR_decompress), ZO_ROM_PTR(&zlib_decompress_obj)},
};
static ZO_DEFINE_CONST_DICT(zlib_module_globals, zlib_module_globals_table);

const zo_obj_module_t zo_module_zlib = {{&zo_type_module}, const_cast<zo_obj_dict_t *>(&zlib_module_globals)};
