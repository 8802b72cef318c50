// Ellipsis and NotImplemented: constant objects of one nameless type that print their names.
#include "py/obj.h"
#include "py/zoprint.h"

static void singleton_print(const zo_print_t *print, zo_obj_t self_in, zo_print_kind_t kind) {
    (void)kind;
    zo_printf(print, "%q", ZO_OBJ_TO_PTR<zo_obj_singleton_t>(self_in)->name);
}

ZO_DEFINE_CONST_OBJ_TYPE(zo_type_singleton, ZO_QSTR_, ZO_TYPE_FLAG_NONE, print, singleton_print);

const zo_obj_singleton_t zo_const_ellipsis_obj = {{&zo_type_singleton}, ZO_QSTR_Ellipsis};
const zo_obj_singleton_t zo_const_notimplemented_obj = {{&zo_type_singleton}, ZO_QSTR_NotImplemented};
