// Classes and instances: class records built at run time, instance objects, super,
// properties, static and class methods, and the subclass tests.
//
// A class statement ends in zo_obj_new_type, which builds a type record on the heap with
// the same layout as the constant records of the built-in types. Its slots are the generic
// instance handlers of py/objtype.cpp: each looks up one special method (__add__,
// __getitem__, ...) along the class chain, depth-first and left to right, and calls it. A
// class may derive from at most one native type; its instances then carry that native
// object as a sub-object, and a special method the chain does not define in Python is
// answered by the native type's own slot on the sub-object.
#pragma once

#include "py/map.h"
#include "py/obj.h"

// ---- Objects ----

// An instance of a user class. subobj has one word when the class derives from a native
// type: the native sub-object, or the native-base initialiser while it is still to be made.
struct zo_obj_instance_t {
    zo_obj_base_t base;
    zo_map_t members;
    zo_obj_t subobj[];
};

// property(getter, setter, deleter): each a callable or None. Native types put constant
// objects of this layout in their locals tables (see ZO_DEFINE_CONST_PROPERTY_*).
struct zo_obj_property_t {
    zo_obj_base_t base;
    zo_obj_t proxy[3];
};
#define ZO_DEFINE_CONST_PROPERTY_GETTER(sym, getter) \
    const zo_obj_property_t sym = {{&zo_type_property}, {ZO_ROM_PTR(getter), ZO_ROM_NONE, ZO_ROM_NONE}}
#define ZO_DEFINE_CONST_PROPERTY_GETSET(sym, getter, setter) \
    const zo_obj_property_t sym = {{&zo_type_property}, {ZO_ROM_PTR(getter), ZO_ROM_PTR(setter), ZO_ROM_NONE}}
// The three accessors of a property object.
inline const zo_obj_t *zo_obj_property_get(zo_obj_t self_in) {
    return ZO_OBJ_TO_PTR<zo_obj_property_t>(self_in)->proxy;
}

// staticmethod(f) and classmethod(f) share the layout of the constant form in py/obj.h.
typedef zo_rom_obj_static_class_method_t zo_obj_static_class_method_t;

// super(type, obj). zo_load_super_method builds one on the C stack from the class and the
// instance the interpreter holds and loads the method through zo_type_super's attr slot.
struct zo_obj_super_t {
    zo_obj_base_t base;
    zo_obj_t type;
    zo_obj_t obj;
};

// ---- Class lookup ----

// One lookup along a class chain. slot_offset is the offset of a slot-index byte in the
// type record (offsetof(zo_obj_type_t, slot_index_...)) or 0: when the chain reaches a
// native type that has that slot, dest[0] becomes ZO_OBJ_SENTINEL (the native sub-object
// answers). obj is the instance, the class itself when is_type, or null.
struct zo_class_lookup_data {
    zo_obj_t obj;
    qstr attr;
    size_t slot_offset;
    zo_obj_t *dest;
    bool is_type;
};
// dest must be empty on entry; it is filled as the attribute protocol fills it.
void zo_obj_class_lookup(zo_class_lookup_data *lookup, const zo_obj_type_t *type);

// ---- Classes ----

// type(name, bases, dict): bases a tuple of types, dict a dict or OrderedDict that becomes
// the class dictionary. This is what __build_class__ calls once the class body has run.
zo_obj_t zo_obj_new_type(qstr name, zo_obj_t bases_tuple, zo_obj_t locals_dict);

inline bool zo_obj_is_user_class(const zo_obj_type_t *type) { return (type->flags & ZO_TYPE_FLAG_USER_CLASS) != 0; }
inline bool zo_obj_is_instance(zo_const_obj_t o) {
    return zo_obj_is_obj(o) && zo_obj_is_user_class(ZO_OBJ_TO_PTR<zo_obj_base_t>(o)->type);
}

// ---- Instances ----

// A new instance of cls with empty members; *native_base is set to the native type the class
// derives from (or null), and its sub-object slot holds the initialiser placeholder.
zo_obj_instance_t *zo_obj_new_instance(const zo_obj_type_t *cls, const zo_obj_type_t **native_base);
zo_obj_t zo_obj_instance_make_new(const zo_obj_type_t *cls, size_t n_args, size_t n_kw, const zo_obj_t *args);
zo_obj_t zo_obj_instance_call(zo_obj_t self_in, size_t n_args, size_t n_kw, const zo_obj_t *args);
void zo_obj_instance_attr(zo_obj_t self_in, qstr attr, zo_obj_t *dest);
zo_obj_t zo_obj_instance_getiter(zo_obj_t self_in, zo_obj_iter_buf_t *iter_buf);
// zo_obj_instance_is_callable and zo_obj_cast_to_native_base are declared in py/obj.h.

// Raises NotImplementedError when native_obj is the placeholder of a sub-object that
// super().__init__() has not made yet.
void zo_obj_assert_native_inited(zo_obj_t native_obj);

// ---- Subclass tests ----

// zo_obj_is_subclass_fast (py/obj.h) walks the parent links only: both arguments are types.
// zo_obj_is_subclass also accepts a tuple of types as classinfo, treats `object` as the base
// of everything, and raises TypeError for a classinfo that is neither.
bool zo_obj_is_subclass(zo_const_obj_t object, zo_const_obj_t classinfo);

// ---- From the runtime (py/runtime.cpp) ----

// How a member found in a type's dictionary is presented (method pair, unbound function,
// checked function, staticmethod's function, classmethod's pair, ...). self is the
// instance, or null for a lookup on the class.
void zo_convert_member_lookup(zo_obj_t self, const zo_obj_type_t *type, zo_obj_t member, zo_obj_t *dest);
