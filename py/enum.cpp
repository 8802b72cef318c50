// Enumeration constants of the hardware and display modules: lookup by value, validation, printing.
//
// An enumeration is a constant type whose locals table holds ts_enum_obj_t constants of that
// same type. The table also names the module the enumeration belongs to under `__module__`
// (a qstr), as a class statement records it, so a member prints as module.Class.NAME
// (for example digitalio.Direction.INPUT); without that entry it prints as Class.NAME.
#include "py/map.h"
#include "py/obj.h"
#include "py/runtime.h"
#include "py/zoprint.h"

// ---- Helpers ----

static zo_map_t *enum_locals_map(const zo_obj_type_t *type) {
    if (!ZO_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
        return nullptr;
    }
    // A fixed map is never changed by a plain lookup.
    return const_cast<zo_map_t *>(&ZO_OBJ_TYPE_GET_SLOT(type, locals_dict)->map);
}

// ---- Enumerations ----

zo_obj_t ts_enum_find(const zo_obj_type_t *type, int value) {
    zo_map_t *map = enum_locals_map(type);
    if (map == nullptr) {
        return zo_const_none;
    }
    for (size_t i = 0; i < map->alloc; i++) {
        if (!zo_map_slot_is_filled(map, i)) {
            continue;
        }
        zo_obj_t member = map->table[i].value;
        if (zo_obj_is_type(member, type) && ZO_OBJ_TO_PTR<ts_enum_obj_t>(member)->value == value) {
            return member;
        }
    }
    return zo_const_none;
}

int ts_enum_value(const zo_obj_type_t *type, zo_obj_t obj, qstr arg_name) {
    zo_arg_validate_type(obj, type, arg_name);
    return ZO_OBJ_TO_PTR<ts_enum_obj_t>(obj)->value;
}

void ts_enum_print(const zo_print_t *print, zo_obj_t self_in, zo_print_kind_t kind) {
    (void)kind;
    const ts_enum_obj_t *self = ZO_OBJ_TO_PTR<ts_enum_obj_t>(self_in);
    const qstr type_name = self->base.type->name;
    const qstr member_name = static_cast<uint16_t>(self->name);
    zo_map_t *map = enum_locals_map(self->base.type);
    zo_map_elem_t *module = map == nullptr ? nullptr
                                           : zo_map_lookup(map, ZO_OBJ_NEW_QSTR(ZO_QSTR___module__), ZO_MAP_LOOKUP);
    if (module != nullptr && zo_obj_is_qstr(module->value)) {
        zo_printf(print, "%q.%q.%q", ZO_OBJ_QSTR_VALUE(module->value), type_name, member_name);
    } else {
        zo_printf(print, "%q.%q", type_name, member_name);
    }
}
