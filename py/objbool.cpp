// bool: the immediates False (0x1E) and True (0x3E), which act as the ints 0 and 1 in arithmetic.
#include "py/obj.h"
#include "py/runtime.h"
#include "py/zoprint.h"

// ---- Helpers ----

static zo_obj_t bool_as_int(zo_obj_t b) { return ZO_OBJ_NEW_SMALL_INT(b == zo_const_true ? 1 : 0); }

static bool is_bitwise_op(zo_binary_op_t op) {
    switch (op) {
        case ZO_BINARY_OP_AND:
        case ZO_BINARY_OP_OR:
        case ZO_BINARY_OP_XOR:
        case ZO_BINARY_OP_INPLACE_AND:
        case ZO_BINARY_OP_INPLACE_OR:
        case ZO_BINARY_OP_INPLACE_XOR:
            return true;
        default:
            return false;
    }
}

// ---- Slots ----

static zo_obj_t bool_make_new(const zo_obj_type_t *type, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    (void)type;
    zo_arg_check_num(n_args, n_kw, 0, 1, false);
    return n_args == 0 ? zo_const_false : zo_obj_new_bool(zo_obj_is_true(args[0]));
}

static void bool_print(const zo_print_t *print, zo_obj_t self_in, zo_print_kind_t kind) {
    const bool value = self_in == zo_const_true;
    if (kind == PRINT_JSON) {
        zo_print_str(print, value ? "true" : "false");
    } else {
        zo_print_str(print, value ? "True" : "False");
    }
}

static zo_obj_t bool_unary_op(zo_unary_op_t op, zo_obj_t self_in) {
    switch (op) {
        case ZO_UNARY_OP_BOOL:
            return self_in;
        case ZO_UNARY_OP_POSITIVE:
        case ZO_UNARY_OP_NEGATIVE:
        case ZO_UNARY_OP_INVERT:
        case ZO_UNARY_OP_ABS:
        case ZO_UNARY_OP_HASH:
        case ZO_UNARY_OP_INT_MAYBE:
            return zo_unary_op(op, bool_as_int(self_in));
        case ZO_UNARY_OP_FLOAT_MAYBE:
            return zo_obj_new_float(self_in == zo_const_true ? 1.0f : 0.0f);
        default:
            return ZO_OBJ_NULL; // no length, no size query; complex comes from the float value
    }
}

static zo_obj_t bool_binary_op(zo_binary_op_t op, zo_obj_t lhs_in, zo_obj_t rhs_in) {
    // &, | and ^ of two bools stay bools.
    if (zo_obj_is_bool(rhs_in) && is_bitwise_op(op)) {
        const bool a = lhs_in == zo_const_true, b = rhs_in == zo_const_true;
        if (op == ZO_BINARY_OP_AND || op == ZO_BINARY_OP_INPLACE_AND) {
            return zo_obj_new_bool(a && b);
        }
        if (op == ZO_BINARY_OP_OR || op == ZO_BINARY_OP_INPLACE_OR) {
            return zo_obj_new_bool(a || b);
        }
        return zo_obj_new_bool(a != b);
    }
    // Everything else is the int operation on 0 or 1.
    zo_obj_t lhs = bool_as_int(lhs_in);
    zo_obj_t rhs = zo_obj_is_bool(rhs_in) ? bool_as_int(rhs_in) : rhs_in;
    if (op <= ZO_BINARY_OP_NOT_EQUAL || (op >= ZO_BINARY_OP_INPLACE_OR && op <= ZO_BINARY_OP_DIVMOD)) {
        return zo_binary_op(op, lhs, rhs);
    }
    if (op >= ZO_BINARY_OP_REVERSE_OR && op <= ZO_BINARY_OP_REVERSE_POWER) {
        // Asked because the left operand's type declined: rhs op bool.
        return zo_binary_op(static_cast<zo_binary_op_t>(op - (ZO_BINARY_OP_REVERSE_OR - ZO_BINARY_OP_OR)), rhs, lhs);
    }
    return ZO_OBJ_NULL; // containment, identity and exception matching are not arithmetic
}

// ---- The type ----

ZO_DEFINE_CONST_OBJ_TYPE(zo_type_bool, ZO_QSTR_bool, ZO_TYPE_FLAG_EQ_ANY_OTHER_TYPE | ZO_TYPE_FLAG_JSON_PRINTABLE,
                         make_new, bool_make_new, print, bool_print, unary_op, bool_unary_op, binary_op, bool_binary_op,
                         parent, &zo_type_int);
