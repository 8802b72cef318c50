// The collections module: deque, namedtuple and OrderedDict in a constant table.
#include "py/objnamedtuple.h"
#include "py/runtime.h"

// Binds the three names to objects defined elsewhere, so the module has no code of its own, only a
// constant dictionary.
static const zo_rom_map_elem_t collections_module_globals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR___name__), ZO_ROM_QSTR(ZO_QSTR_collections)},
    {ZO_ROM_QSTR(ZO_QSTR_deque), ZO_ROM_PTR(&zo_type_deque)},
    {ZO_ROM_QSTR(ZO_QSTR_namedtuple), ZO_ROM_PTR(&zo_namedtuple_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_OrderedDict), ZO_ROM_PTR(&zo_type_ordereddict)},
};
static ZO_DEFINE_CONST_DICT(collections_module_globals, collections_module_globals_table);

// The cast only fits the field's non-const pointer type; the dictionary stays constant, so nothing
// may write through it.
const zo_obj_module_t zo_module_collections = {{&zo_type_module},
                                               const_cast<zo_obj_dict_t *>(&collections_module_globals)};
