// The zorvan module: const(), which lets source mark a value as a constant.
#include "py/runtime.h"

// The compiler folds const() of a literal assigned at module level; a call that survives to
// run time just hands its argument back.
static zo_obj_t zorvan_const(zo_obj_t value) { return value; }
static ZO_DEFINE_CONST_FUN_OBJ_1(zorvan_const_obj, zorvan_const);

static const zo_rom_map_elem_t zorvan_module_globals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR___name__), ZO_ROM_QSTR(ZO_QSTR_zorvan)},
    {ZO_ROM_QSTR(ZO_QSTR_const), ZO_ROM_PTR(&zorvan_const_obj)},
};
static ZO_DEFINE_CONST_DICT(zorvan_module_globals, zorvan_module_globals_table);

extern const zo_obj_module_t zo_module_zorvan; // found by the module table through its weak reference
const zo_obj_module_t zo_module_zorvan = {{&zo_type_module}, const_cast<zo_obj_dict_t *>(&zorvan_module_globals)};
