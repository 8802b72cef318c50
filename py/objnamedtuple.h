// Named tuples (collections.namedtuple) and attribute tuples (sys.implementation, os.uname()).
//
// Both are tuples whose items can also be read by field name. A named-tuple type is a type
// record made at run time on the heap, with the tuple's slots for everything but
// construction, printing and attribute access, followed by its field names. An attribute
// tuple is a constant tuple of the type zo_type_attrtuple whose item array is followed by
// one more word: a pointer to a constant array of its field names, one per item.
#pragma once

#include "py/obj.h"

// The run-time type record: the header of zo_obj_type_t with room for its eight slots, then
// the fields. It is used through a zo_obj_type_t pointer.
struct zo_obj_namedtuple_type_t {
    zo_obj_base_t base;
    uint16_t flags;
    uint16_t name;
    uint8_t slot_indices[ZO_SLOT_COUNT];
    zo_type_slot_t slots[8];
    size_t n_fields;
    qstr fields[];
};
static_assert(offsetof(zo_obj_namedtuple_type_t, slot_indices) == offsetof(zo_obj_type_t, slot_index_make_new));
static_assert(offsetof(zo_obj_namedtuple_type_t, slots) == offsetof(zo_obj_type_t, slots));

// A named-tuple type without its name (the caller sets `name`): fields are str objects,
// interned here. TypeError if one is not a str.
zo_obj_namedtuple_type_t *zo_obj_new_namedtuple_base(size_t n_fields, const zo_obj_t *fields);
// The complete type record of namedtuple(name, fields).
zo_obj_t zo_obj_new_namedtuple_type(qstr name, size_t n_fields, const zo_obj_t *fields);

extern const zo_obj_fun_builtin_fixed_t zo_namedtuple_obj;
// The collections module (py/modcollections.cpp).
extern const zo_obj_module_t zo_module_collections;

// Attribute tuples. A constant one is written as
//   static const qstr fields[] = {ZO_QSTR_sysname, ZO_QSTR_release};
//   static const zo_rom_obj_tuple_t<2 + 1> info = {{&zo_type_attrtuple}, 2,
//       {ZO_ROM_QSTR(ZO_QSTR_tessra), ZO_ROM_QSTR(ZO_QSTR_1_0), ZO_ROM_ATTRTUPLE_FIELDS(fields)}};
// (the extra word is not an item: len counts the fields only).
extern const zo_obj_type_t zo_type_attrtuple;
#define ZO_ROM_ATTRTUPLE_FIELDS(fields) (reinterpret_cast<zo_rom_obj_t>(const_cast<qstr *>(fields)))
// A heap attribute tuple of n items over the constant field names.
zo_obj_t zo_obj_new_attrtuple(const qstr *fields, size_t n, const zo_obj_t *items);
// "(" name=repr, ... ")" shared by both kinds of tuple; the caller prints any type name first.
void zo_obj_attrtuple_print_helper(const zo_print_t *print, const qstr *fields, const zo_obj_tuple_t *o);
