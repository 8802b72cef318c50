// filter(function, iterable): the items function finds true (the true items for None).
#include "py/runtime.h"

// Pulls items from the source iterator one request at a time, testing each until one passes, so
// the constructor fetches nothing and no item is buffered.
struct zo_obj_filter_t {
    zo_obj_base_t base;
    zo_obj_t fun;
    zo_obj_t iter;
};

// ---- Slots ----

static zo_obj_t filter_make_new(const zo_obj_type_t *type, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    zo_arg_check_num(n_args, n_kw, 2, 2, false);
    zo_obj_filter_t *o = zo_obj_malloc<zo_obj_filter_t>(type);
    o->fun = args[0];
    o->iter = zo_getiter(args[1], nullptr);
    return ZO_OBJ_FROM_PTR(o);
}

static zo_obj_t filter_iternext(zo_obj_t self_in) {
    zo_obj_filter_t *self = ZO_OBJ_TO_PTR<zo_obj_filter_t>(self_in);
    zo_obj_t next;
    // The end marker is compared by identity and never reaches the function. A source that is
    // endless and has no true item keeps this loop running.
    while ((next = zo_iternext(self->iter)) != ZO_OBJ_STOP_ITERATION) {
        zo_obj_t verdict = self->fun == zo_const_none ? next : zo_call_function_1(self->fun, next);
        if (zo_obj_is_true(verdict)) {
            return next;
        }
    }
    return ZO_OBJ_STOP_ITERATION;
}

ZO_DEFINE_CONST_OBJ_TYPE(zo_type_filter, ZO_QSTR_filter, ZO_TYPE_FLAG_ITER_NEXT, make_new, filter_make_new, iter,
                         filter_iternext);
