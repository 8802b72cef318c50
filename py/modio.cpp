// The io module: open() over the attached file system, and the in-memory streams.
#include "py/modio.h"

#include "py/runtime.h"

zo_io_open_fun_t zo_io_open_hook = nullptr;

static zo_obj_t io_open(size_t n_args, const zo_obj_t *args, zo_map_t *kw_args) {
    if (zo_io_open_hook == nullptr) {
        zo_raise_OSError(ZO_ENODEV); // no file system to open anything on
    }
    return zo_io_open_hook(n_args, args, kw_args);
}
ZO_DEFINE_CONST_FUN_OBJ_KW(zo_builtin_open_obj, 1, io_open);

static const zo_rom_map_elem_t io_module_globals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR___name__), ZO_ROM_QSTR(ZO_QSTR_io)},
    {ZO_ROM_QSTR(ZO_QSTR_open), ZO_ROM_PTR(&zo_builtin_open_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_StringIO), ZO_ROM_PTR(&zo_type_stringio)},
    {ZO_ROM_QSTR(ZO_QSTR_BytesIO), ZO_ROM_PTR(&zo_type_bytesio)},
};
static ZO_DEFINE_CONST_DICT(io_module_globals, io_module_globals_table);

extern const zo_obj_module_t zo_module_io; // found by the module table through its weak reference
const zo_obj_module_t zo_module_io = {{&zo_type_module}, const_cast<zo_obj_dict_t *>(&io_module_globals)};
