// None: the immediate word 0x0E and its type, NoneType.
#include "py/obj.h"
#include "py/zoprint.h"

static void none_print(const zo_print_t *print, zo_obj_t self_in, zo_print_kind_t kind) {
    (void)self_in;
    zo_print_str(print, kind == PRINT_JSON ? "null" : "None");
}

// None is false and hashes by identity; it answers nothing else.
static zo_obj_t none_unary_op(zo_unary_op_t op, zo_obj_t self_in) {
    if (op == ZO_UNARY_OP_BOOL) {
        return zo_const_false;
    }
    return zo_generic_unary_op(op, self_in);
}

ZO_DEFINE_CONST_OBJ_TYPE(zo_type_NoneType, ZO_QSTR_NoneType, ZO_TYPE_FLAG_JSON_PRINTABLE, print, none_print, unary_op,
                         none_unary_op);
