// The __future__ module: the feature names old and new code imports from it.
//
// Every feature listed is already how this system behaves, so importing one only has to
// succeed; each name is bound to True. A name not listed fails to import, as an unknown
// future feature should.
#include "py/runtime.h"

static const zo_rom_map_elem_t future_module_globals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR___name__), ZO_ROM_QSTR(ZO_QSTR___future__)},
    {ZO_ROM_QSTR(ZO_QSTR_absolute_import), ZO_ROM_TRUE},
    {ZO_ROM_QSTR(ZO_QSTR_annotations), ZO_ROM_TRUE},
    {ZO_ROM_QSTR(ZO_QSTR_division), ZO_ROM_TRUE},
    {ZO_ROM_QSTR(ZO_QSTR_generator_stop), ZO_ROM_TRUE},
    {ZO_ROM_QSTR(ZO_QSTR_generators), ZO_ROM_TRUE},
    {ZO_ROM_QSTR(ZO_QSTR_nested_scopes), ZO_ROM_TRUE},
    {ZO_ROM_QSTR(ZO_QSTR_print_function), ZO_ROM_TRUE},
    {ZO_ROM_QSTR(ZO_QSTR_unicode_literals), ZO_ROM_TRUE},
    {ZO_ROM_QSTR(ZO_QSTR_with_statement), ZO_ROM_TRUE},
};
static ZO_DEFINE_CONST_DICT(future_module_globals, future_module_globals_table);

extern const zo_obj_module_t zo_module___future__; // found by the module table through its weak reference
const zo_obj_module_t zo_module___future__ = {{&zo_type_module}, const_cast<zo_obj_dict_t *>(&future_module_globals)};
