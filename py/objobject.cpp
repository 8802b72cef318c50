// The `object` type: the root of every class, with the default methods super() and classes fall back to.
#include "py/objtype.h"

#include "py/runtime.h"
#include "py/zoprint.h"

// ---- Helpers ----

// object.__setattr__ and __delattr__ change the members of user-class instances only.
static zo_obj_instance_t *members_owner(zo_obj_t self_in, zo_obj_t attr) {
    // This test has to come before the cast at the end: only a user-class instance has the members
    // map that both callers go on to change.
    if (!zo_obj_is_instance(self_in)) {
        zo_raise_TypeError(ZO_ERROR_TEXT("arg must be user-type"));
    }
    if (!zo_obj_is_str(attr)) {
        zo_raise_TypeError(ZO_ERROR_TEXT_NULL);
    }
    return ZO_OBJ_TO_PTR<zo_obj_instance_t>(self_in);
}

static void object_print(const zo_print_t *print, zo_obj_t self_in, zo_print_kind_t kind) {
    (void)kind;
    // The name is looked up from the object itself, so an instance of a subclass shows its own
    // class name and not "object".
    zo_printf(print, "<%q object at %p>", zo_obj_get_type_qstr(self_in), self_in);
}

static zo_obj_t object_make_new(const zo_obj_type_t *type, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    (void)args;
    zo_arg_check_num(n_args, n_kw, 0, 0, false);
    // The result of object() is a bare header with no members map, so it has nowhere to keep
    // attributes.
    return ZO_OBJ_FROM_PTR(zo_obj_malloc<zo_obj_base_t>(type));
}

// ---- Methods ----

static zo_obj_t object___init__(zo_obj_t self) {
    (void)self;
    // Does nothing, but gives super().__init__() something to reach. The function object takes
    // self alone, so passing further arguments up to it is an error.
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_1(object___init___obj, object___init__);

static zo_obj_t object___new__(zo_obj_t cls) {
    // The order matters: the second test reads cls as a type record, which is valid only once the
    // first has shown that it is one. Built-in types fail the second test.
    if (!zo_obj_is_type(cls, &zo_type_type) || !zo_obj_is_user_class(ZO_OBJ_TO_PTR<zo_obj_type_t>(cls))) {
        zo_raise_TypeError(ZO_ERROR_TEXT("__new__ arg must be a user-type"));
    }
    // zo_obj_new_instance needs somewhere to report the native base; the value is not used here.
    const zo_obj_type_t *native_base;
    return ZO_OBJ_FROM_PTR(zo_obj_new_instance(ZO_OBJ_TO_PTR<zo_obj_type_t>(cls), &native_base));
}
static ZO_DEFINE_CONST_FUN_OBJ_1(object___new___fun_obj, object___new__);
// Wrapped as a static method so that no receiver is bound: the caller passes the class explicitly
// as cls.
static ZO_DEFINE_CONST_STATICMETHOD_OBJ(object___new___obj, &object___new___fun_obj);

static zo_obj_t object___setattr__(zo_obj_t self_in, zo_obj_t attr, zo_obj_t value) {
    zo_obj_instance_t *self = members_owner(self_in, attr);
    // Members are keyed by interned names, so the same name reaches the same entry whether attr
    // was interned or built at run time.
    zo_obj_t key = ZO_OBJ_NEW_QSTR(zo_obj_str_get_qstr(attr));
    // Writes straight into the map, adding or overwriting. A class's own __setattr__ can therefore
    // call this through super() without being entered again.
    zo_map_lookup(&self->members, key, ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_3(object___setattr___obj, object___setattr__);

static zo_obj_t object___delattr__(zo_obj_t self_in, zo_obj_t attr) {
    zo_obj_instance_t *self = members_owner(self_in, attr);
    zo_obj_t key = ZO_OBJ_NEW_QSTR(zo_obj_str_get_qstr(attr));
    // Only the instance's own members are searched, so an attribute that exists just on the class
    // gives the AttributeError too.
    if (zo_map_lookup(&self->members, key, ZO_MAP_LOOKUP_REMOVE_IF_FOUND) == nullptr) {
        zo_raise_AttributeError(ZO_ERROR_TEXT("no such attribute"));
    }
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_2(object___delattr___obj, object___delattr__);

// Identity equality: anything else is for the other operand to decide.
static zo_obj_t object___eq__(zo_obj_t self, zo_obj_t other) {
    return self == other ? zo_const_true : ZO_OBJ_FROM_PTR(&zo_const_notimplemented_obj);
}
static ZO_DEFINE_CONST_FUN_OBJ_2(object___eq___obj, object___eq__);

static zo_obj_t object___ne__(zo_obj_t self, zo_obj_t other) {
    // Not simply True for different objects: that would settle the comparison before the other
    // operand had been asked.
    return self == other ? zo_const_false : ZO_OBJ_FROM_PTR(&zo_const_notimplemented_obj);
}
static ZO_DEFINE_CONST_FUN_OBJ_2(object___ne___obj, object___ne__);

// Goes to the generic operation and not back through the object's type, so a class's __hash__ may
// call it through super() without recursion.
static zo_obj_t object___hash__(zo_obj_t self) { return zo_generic_unary_op(ZO_UNARY_OP_HASH, self); }
static ZO_DEFINE_CONST_FUN_OBJ_1(object___hash___obj, object___hash__);

static zo_obj_t object___repr__(zo_obj_t self) {
    vstr_t vstr;
    zo_print_t print;
    vstr_init_print(&vstr, 32, &print);
    // Calls object_print directly for the same reason: going through the object's type could lead
    // back to the __repr__ that called this one.
    object_print(&print, self, PRINT_REPR);
    return zo_obj_new_str_from_vstr(&vstr);
}
static ZO_DEFINE_CONST_FUN_OBJ_1(object___repr___obj, object___repr__);

// The __new__ entry here makes instances of user classes, while calling object() itself goes
// through the make_new slot to object_make_new.
static const zo_rom_map_elem_t object_locals_dict_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR___init__), ZO_ROM_PTR(&object___init___obj)},
    {ZO_ROM_QSTR(ZO_QSTR___new__), ZO_ROM_PTR(&object___new___obj)},
    {ZO_ROM_QSTR(ZO_QSTR___setattr__), ZO_ROM_PTR(&object___setattr___obj)},
    {ZO_ROM_QSTR(ZO_QSTR___delattr__), ZO_ROM_PTR(&object___delattr___obj)},
    {ZO_ROM_QSTR(ZO_QSTR___eq__), ZO_ROM_PTR(&object___eq___obj)},
    {ZO_ROM_QSTR(ZO_QSTR___ne__), ZO_ROM_PTR(&object___ne___obj)},
    {ZO_ROM_QSTR(ZO_QSTR___hash__), ZO_ROM_PTR(&object___hash___obj)},
    {ZO_ROM_QSTR(ZO_QSTR___repr__), ZO_ROM_PTR(&object___repr___obj)},
};
static ZO_DEFINE_CONST_DICT(object_locals_dict, object_locals_dict_table);

// ---- The record ----

ZO_DEFINE_CONST_OBJ_TYPE(zo_type_object, ZO_QSTR_object, ZO_TYPE_FLAG_NONE, make_new, object_make_new, print,
                         object_print, locals_dict, &object_locals_dict);
