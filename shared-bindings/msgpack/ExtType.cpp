// msgpack.ExtType: an extension code and its data, with readable and writable attributes.
#include "shared-bindings/msgpack/__init__.h"

#include "py/runtime.h"
#include "py/zoprint.h"

static zo_obj_t exttype_make_new(const zo_obj_type_t *type, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    // These indices pick entries out of vals, so they must stay in the same order as the rows of
    // allowed.
    enum { ARG_code, ARG_data };
    static const zo_arg_t allowed[] = {
        {ZO_QSTR_code, ZO_ARG_REQUIRED | ZO_ARG_INT, {.u_int = 0}},
        {ZO_QSTR_data, ZO_ARG_REQUIRED | ZO_ARG_OBJ, {.u_obj = ZO_OBJ_NULL}},
    };
    zo_arg_val_t vals[ZO_ARRAY_SIZE(allowed)];
    zo_arg_parse_all_kw_array(n_args, n_kw, args, ZO_ARRAY_SIZE(allowed), allowed, vals);
    mod_msgpack_extype_obj_t *self = zo_obj_malloc<mod_msgpack_extype_obj_t>(type);
    // Codes from 0 to 127 are accepted; 128 or -1 raises an error that names the code argument.
    // The object is not returned until this has passed, so a script never sees one with a bad
    // code.
    self->code = static_cast<int32_t>(zo_arg_validate_int_range(vals[ARG_code].u_int, 0, 127, ZO_QSTR_code));
    // Any object is accepted as data here; its type is not checked at this point.
    self->data = vals[ARG_data].u_obj;
    return ZO_OBJ_FROM_PTR(self);
}

static void exttype_print(const zo_print_t *print, zo_obj_t self_in, zo_print_kind_t kind) {
    (void)kind;
    mod_msgpack_extype_obj_t *self = ZO_OBJ_TO_PTR<mod_msgpack_extype_obj_t>(self_in);
    zo_printf(print, "ExtType(code=%d, data=", static_cast<int>(self->code));
    // The data is printed in its repr form, so a bytes value shows its quotes and prefix and the
    // output reads like a constructor call.
    zo_obj_print_helper(print, self->data, PRINT_REPR);
    zo_print_str(print, ")");
}

// Equal when both code and data are, as for the value pair it stands for.
static zo_obj_t exttype_binary_op(zo_binary_op_t op, zo_obj_t lhs_in, zo_obj_t rhs_in) {
    // Null reports the operation as unsupported, which leaves ordering and arithmetic to the
    // runtime's usual handling.
    if (op != ZO_BINARY_OP_EQUAL) {
        return ZO_OBJ_NULL;
    }
    // The right operand can be of a different type, so it must be checked before the cast below. A
    // tuple (5, data) is therefore unequal to an ExtType with code 5.
    if (!zo_obj_is_type(rhs_in, &mod_msgpack_exttype_type)) {
        return zo_const_false;
    }
    mod_msgpack_extype_obj_t *lhs = ZO_OBJ_TO_PTR<mod_msgpack_extype_obj_t>(lhs_in);
    mod_msgpack_extype_obj_t *rhs = ZO_OBJ_TO_PTR<mod_msgpack_extype_obj_t>(rhs_in);
    // Codes are compared first, and the possibly costly or script-defined comparison of data is
    // skipped when they differ.
    return zo_obj_new_bool(lhs->code == rhs->code && zo_obj_equal(lhs->data, rhs->data));
}

static void exttype_attr(zo_obj_t self_in, qstr attr, zo_obj_t *dest) {
    mod_msgpack_extype_obj_t *self = ZO_OBJ_TO_PTR<mod_msgpack_extype_obj_t>(self_in);
    // Leaving dest untouched tells the runtime that the attribute is not handled here, for loads
    // and stores alike.
    if (attr != ZO_QSTR_code && attr != ZO_QSTR_data) {
        return;
    }
    if (dest[0] == ZO_OBJ_NULL) { // load
        dest[0] = attr == ZO_QSTR_code ? ZO_OBJ_NEW_SMALL_INT(self->code) : self->data;
        return;
    }
    if (dest[1] == ZO_OBJ_NULL) {
        return; // delete: not supported
    }
    if (attr == ZO_QSTR_code) {
        zo_int_t code = zo_obj_get_int(dest[1]);
        // The same limits as in the constructor, but a bad value raises AttributeError here. The
        // check precedes the assignment, so a refused store keeps the old code.
        if (code < 0 || code > 127) {
            zo_raise_AttributeError(ZO_ERROR_TEXT("code outside range 0~127"));
        }
        self->code = static_cast<int32_t>(code);
    } else {
        self->data = dest[1];
    }
    // Clearing dest[0] signals that the store succeeded; without it the runtime would report an
    // error although the field had changed.
    dest[0] = ZO_OBJ_NULL;
}

ZO_DEFINE_CONST_OBJ_TYPE(mod_msgpack_exttype_type, ZO_QSTR_ExtType, ZO_TYPE_FLAG_EQ_ANY_OTHER_TYPE, make_new,
                         exttype_make_new, print, exttype_print, binary_op, exttype_binary_op, attr, exttype_attr);
