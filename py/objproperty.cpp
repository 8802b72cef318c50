// The `property` type: a getter, setter and deleter applied by attribute access on instances.
#include "py/objtype.h"

#include "py/runtime.h"

// ---- Helpers ----

// A copy of self with accessor `which` (0 getter, 1 setter, 2 deleter) replaced.
static zo_obj_t property_with(zo_obj_t self_in, size_t which, zo_obj_t accessor) {
    // Working on a copy leaves the original property as it was, so a subclass can extend a base
    // class's property without changing the base. After p = property(g), p.setter(s) holds g, s
    // and None while p still holds g, None and None.
    zo_obj_property_t *copy = zo_obj_malloc<zo_obj_property_t>(&zo_type_property);
    *copy = *ZO_OBJ_TO_PTR<zo_obj_property_t>(self_in);
    // There is no range check: which must be 0, 1 or 2, as the three methods below pass it.
    copy->proxy[which] = accessor;
    return ZO_OBJ_FROM_PTR(copy);
}

static zo_obj_t property_make_new(const zo_obj_type_t *type, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    // The accessors are positional only (empty names); doc is accepted and ignored.
    enum { ARG_fget, ARG_fset, ARG_fdel, ARG_doc };
    // The order must match the enum above, which indexes vals. Accessors left out become None, so
    // each proxy entry is an object and not null.
    static const zo_arg_t allowed_args[] = {
        {ZO_QSTR_, ZO_ARG_OBJ, {.u_rom_obj = ZO_ROM_NONE}},
        {ZO_QSTR_, ZO_ARG_OBJ, {.u_rom_obj = ZO_ROM_NONE}},
        {ZO_QSTR_, ZO_ARG_OBJ, {.u_rom_obj = ZO_ROM_NONE}},
        {ZO_QSTR_doc, ZO_ARG_OBJ, {.u_rom_obj = ZO_ROM_NONE}},
    };
    zo_arg_val_t vals[ZO_ARRAY_SIZE(allowed_args)];
    // Parsing comes before the allocation, so a bad argument list raises without creating a
    // property.
    zo_arg_parse_all_kw_array(n_args, n_kw, args, ZO_ARRAY_SIZE(allowed_args), allowed_args, vals);
    zo_obj_property_t *o = zo_obj_malloc<zo_obj_property_t>(type);
    o->proxy[0] = vals[ARG_fget].u_obj;
    o->proxy[1] = vals[ARG_fset].u_obj;
    o->proxy[2] = vals[ARG_fdel].u_obj;
    return ZO_OBJ_FROM_PTR(o);
}

// ---- Methods ----

static zo_obj_t property_getter(zo_obj_t self, zo_obj_t getter) { return property_with(self, 0, getter); }
static ZO_DEFINE_CONST_FUN_OBJ_2(property_getter_obj, property_getter);

// Used as a decorator, the function being defined arrives as setter, and the returned copy is what
// the class body binds to the name.
static zo_obj_t property_setter(zo_obj_t self, zo_obj_t setter) { return property_with(self, 1, setter); }
static ZO_DEFINE_CONST_FUN_OBJ_2(property_setter_obj, property_setter);

static zo_obj_t property_deleter(zo_obj_t self, zo_obj_t deleter) { return property_with(self, 2, deleter); }
static ZO_DEFINE_CONST_FUN_OBJ_2(property_deleter_obj, property_deleter);

static const zo_rom_map_elem_t property_locals_dict_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR_getter), ZO_ROM_PTR(&property_getter_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_setter), ZO_ROM_PTR(&property_setter_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_deleter), ZO_ROM_PTR(&property_deleter_obj)},
};
static ZO_DEFINE_CONST_DICT(property_locals_dict, property_locals_dict_table);

// ---- The record ----

ZO_DEFINE_CONST_OBJ_TYPE(zo_type_property, ZO_QSTR_property, ZO_TYPE_FLAG_NONE, make_new, property_make_new,
                         locals_dict, &property_locals_dict);
