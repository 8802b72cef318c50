// The array module: a constant table holding the array type.
#include "py/objarray.h"
#include "py/runtime.h"

static const zo_rom_map_elem_t array_module_globals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR___name__), ZO_ROM_QSTR(ZO_QSTR_array)},
    {ZO_ROM_QSTR(ZO_QSTR_array), ZO_ROM_PTR(&zo_type_array)},
};
static ZO_DEFINE_CONST_DICT(array_module_globals, array_module_globals_table);

const zo_obj_module_t zo_module_array = {{&zo_type_module}, const_cast<zo_obj_dict_t *>(&array_module_globals)};
