// Types as objects: the records of `type` and `object`, and how a type prints.
#include "py/obj.h"
#include "py/zoprint.h"

// ---- Printing ----

static void type_print(const zo_print_t *print, zo_obj_t self_in, zo_print_kind_t kind) {
    (void)kind;
    zo_printf(print, "<class '%q'>", static_cast<qstr>(ZO_OBJ_TO_PTR<zo_obj_type_t>(self_in)->name));
}

static void object_print(const zo_print_t *print, zo_obj_t self_in, zo_print_kind_t kind) {
    (void)kind;
    zo_printf(print, "<%q object at %p>", zo_obj_get_type_qstr(self_in), self_in);
}

// ---- The records ----

ZO_DEFINE_CONST_OBJ_TYPE(zo_type_type, ZO_QSTR_type, ZO_TYPE_FLAG_NONE, print, type_print);

ZO_DEFINE_CONST_OBJ_TYPE(zo_type_object, ZO_QSTR_object, ZO_TYPE_FLAG_NONE, print, object_print);
