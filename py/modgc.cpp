// The gc module: the collector's controls and figures as Python functions.
#include "py/gc.h"
#include "py/runtime.h"

// Lets Python code drive the collector and read its memory figures. Each wrapper takes no
// arguments, passes the work to its gc_module_ counterpart and returns None or the result
// converted to a Python object. The wrappers keep no state; the function objects built from them
// are what the globals table binds to names.
static zo_obj_t gc_collect_fun() {
    gc_module_collect();
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_0(gc_collect_obj, gc_collect_fun);

static zo_obj_t gc_disable_fun() {
    gc_module_disable();
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_0(gc_disable_obj, gc_disable_fun);

static zo_obj_t gc_enable_fun() {
    gc_module_enable();
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_0(gc_enable_obj, gc_enable_fun);

static zo_obj_t gc_isenabled_fun() { return zo_obj_new_bool(gc_module_isenabled()); }
static ZO_DEFINE_CONST_FUN_OBJ_0(gc_isenabled_obj, gc_isenabled_fun);

static zo_obj_t gc_mem_alloc_fun() { return zo_obj_new_int_from_uint(gc_module_mem_alloc()); }
static ZO_DEFINE_CONST_FUN_OBJ_0(gc_mem_alloc_obj, gc_mem_alloc_fun);

static zo_obj_t gc_mem_free_fun() { return zo_obj_new_int_from_uint(gc_module_mem_free()); }
static ZO_DEFINE_CONST_FUN_OBJ_0(gc_mem_free_obj, gc_mem_free_fun);

static const zo_rom_map_elem_t gc_module_globals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR___name__), ZO_ROM_QSTR(ZO_QSTR_gc)},
    {ZO_ROM_QSTR(ZO_QSTR_collect), ZO_ROM_PTR(&gc_collect_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_disable), ZO_ROM_PTR(&gc_disable_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_enable), ZO_ROM_PTR(&gc_enable_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_isenabled), ZO_ROM_PTR(&gc_isenabled_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_mem_alloc), ZO_ROM_PTR(&gc_mem_alloc_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_mem_free), ZO_ROM_PTR(&gc_mem_free_obj)},
};
static ZO_DEFINE_CONST_DICT(gc_module_globals, gc_module_globals_table);

// A const object at namespace scope has internal linkage in C++ by default. Declaring it extern
// first gives the definition below external linkage, without which a reference from another source
// file could not resolve to it.
extern const zo_obj_module_t zo_module_gc; // found by the module table through its weak reference
const zo_obj_module_t zo_module_gc = {{&zo_type_module}, const_cast<zo_obj_dict_t *>(&gc_module_globals)};
