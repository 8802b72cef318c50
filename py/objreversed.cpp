// reversed(seq): seq's own __reversed__ when it has one, else seq[len - 1], ..., seq[0].
#include "py/runtime.h"

// State of the index-based fallback. reversed_make_new stores the length once, and
// reversed_iternext counts it down to 0.
struct zo_obj_reversed_t {
    zo_obj_base_t base;
    zo_obj_t seq;
    zo_uint_t cur_index; // items left: the next one is seq[cur_index - 1]
};

// ---- Slots ----

static zo_obj_t reversed_make_new(const zo_obj_type_t *type, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    zo_arg_check_num(n_args, n_kw, 1, 1, false);
    zo_obj_t dest[2];
    zo_load_method_maybe(args[0], ZO_QSTR___reversed__, dest);
    // A sequence with its own __reversed__ decides what is returned, and no zo_obj_reversed_t is
    // made.
    if (dest[0] != ZO_OBJ_NULL) {
        return zo_call_method_n_kw(0, 0, dest);
    }
    zo_int_t len = zo_obj_get_int(zo_obj_len(args[0]));
    zo_obj_reversed_t *o = zo_obj_malloc<zo_obj_reversed_t>(type);
    o->seq = args[0];
    o->cur_index = len < 0 ? 0 : static_cast<zo_uint_t>(len);
    return ZO_OBJ_FROM_PTR(o);
}

static zo_obj_t reversed_iternext(zo_obj_t self_in) {
    zo_obj_reversed_t *self = ZO_OBJ_TO_PTR<zo_obj_reversed_t>(self_in);
    if (self->cur_index == 0) {
        return ZO_OBJ_STOP_ITERATION;
    }
    // Counting down before the load turns items left into an index: a length of 3 gives 2, 1, 0.
    // At 0 the count stays put, so later calls stop again.
    self->cur_index--;
    return zo_obj_subscr(self->seq, zo_obj_new_int_from_uint(self->cur_index), ZO_OBJ_SENTINEL);
}

ZO_DEFINE_CONST_OBJ_TYPE(zo_type_reversed, ZO_QSTR_reversed, ZO_TYPE_FLAG_ITER_NEXT, make_new, reversed_make_new, iter,
                         reversed_iternext);
