// Bound methods (a function paired with its self) and checked functions (a built-in method read through its type).
#include "py/runtime.h"
#include "py/zoprint.h"

// ---- Bound methods ----

struct zo_obj_bound_meth_t {
    zo_obj_base_t base;
    zo_obj_t meth;
    zo_obj_t self;
};

static zo_obj_t bound_meth_call(zo_obj_t self_in, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    zo_obj_bound_meth_t *self = ZO_OBJ_TO_PTR<zo_obj_bound_meth_t>(self_in);
    return zo_call_method_self_n_kw(self->meth, self->self, n_args, n_kw, args);
}

static zo_obj_t bound_meth_unary_op(zo_unary_op_t op, zo_obj_t self_in) {
    zo_obj_bound_meth_t *self = ZO_OBJ_TO_PTR<zo_obj_bound_meth_t>(self_in);
    if (op == ZO_UNARY_OP_HASH) {
        // equal bound methods have equal words, so their hashes agree
        return ZO_OBJ_NEW_SMALL_INT(static_cast<zo_int_t>((zo_obj_word(self->meth) ^ zo_obj_word(self->self)) >> 1));
    }
    return ZO_OBJ_NULL;
}

static zo_obj_t bound_meth_binary_op(zo_binary_op_t op, zo_obj_t lhs_in, zo_obj_t rhs_in) {
    if (op != ZO_BINARY_OP_EQUAL || !zo_obj_is_type(rhs_in, &zo_type_bound_meth)) {
        return ZO_OBJ_NULL;
    }
    zo_obj_bound_meth_t *lhs = ZO_OBJ_TO_PTR<zo_obj_bound_meth_t>(lhs_in);
    zo_obj_bound_meth_t *rhs = ZO_OBJ_TO_PTR<zo_obj_bound_meth_t>(rhs_in);
    return zo_obj_new_bool(lhs->meth == rhs->meth && lhs->self == rhs->self);
}

static void bound_meth_attr(zo_obj_t self_in, qstr attr, zo_obj_t *dest) {
    if (dest[0] != ZO_OBJ_NULL) {
        return; // read-only
    }
    // Everything else (__name__, __globals__ ...) is the function's.
    zo_load_method_maybe(ZO_OBJ_TO_PTR<zo_obj_bound_meth_t>(self_in)->meth, attr, dest);
}

// No print slot: a bound method prints as "<bound_method>".
ZO_DEFINE_CONST_OBJ_TYPE(zo_type_bound_meth, ZO_QSTR_bound_method, ZO_TYPE_FLAG_NONE, call, bound_meth_call, unary_op,
                         bound_meth_unary_op, binary_op, bound_meth_binary_op, attr, bound_meth_attr);

zo_obj_t zo_obj_new_bound_meth(zo_obj_t meth, zo_obj_t self) {
    zo_obj_bound_meth_t *o = zo_obj_malloc<zo_obj_bound_meth_t>(&zo_type_bound_meth);
    o->meth = meth;
    o->self = self;
    return ZO_OBJ_FROM_PTR(o);
}

// ---- Checked functions ----

// str.upper(5) must not hand an int to code that expects a str: the first argument is
// checked against the type the function was read from.
struct zo_obj_checked_fun_t {
    zo_obj_base_t base;
    const zo_obj_type_t *type;
    zo_obj_t fun;
};

static zo_obj_t checked_fun_call(zo_obj_t self_in, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    zo_obj_checked_fun_t *self = ZO_OBJ_TO_PTR<zo_obj_checked_fun_t>(self_in);
    if (n_args > 0) {
        const zo_obj_type_t *arg_type = zo_obj_get_type(args[0]);
        if (arg_type != self->type) {
            zo_raise_TypeError_varg(ZO_ERROR_TEXT("%q must be of type %q, not %q"), static_cast<qstr>(ZO_QSTR_self),
                                    static_cast<qstr>(self->type->name), static_cast<qstr>(arg_type->name));
        }
    }
    return zo_call_function_n_kw(self->fun, n_args, n_kw, args);
}

static void checked_fun_attr(zo_obj_t self_in, qstr attr, zo_obj_t *dest) {
    if (dest[0] == ZO_OBJ_NULL) {
        zo_load_method_maybe(ZO_OBJ_TO_PTR<zo_obj_checked_fun_t>(self_in)->fun, attr, dest);
    }
}

ZO_DEFINE_CONST_OBJ_TYPE(zo_type_checked_fun, ZO_QSTR_function, ZO_TYPE_FLAG_BINDS_SELF, call, checked_fun_call, attr,
                         checked_fun_attr);

zo_obj_t zo_obj_new_checked_fun(const zo_obj_type_t *type, zo_obj_t fun) {
    zo_obj_checked_fun_t *o = zo_obj_malloc<zo_obj_checked_fun_t>(&zo_type_checked_fun);
    o->type = type;
    o->fun = fun;
    return ZO_OBJ_FROM_PTR(o);
}
