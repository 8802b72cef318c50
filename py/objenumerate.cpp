// enumerate(iterable, start=0): pairs (count, item).
#include "py/runtime.h"

// The count is kept in 64 bits: counting past the 32-bit start it was given never wraps.
struct zo_obj_enumerate_t {
    zo_obj_base_t base;
    zo_obj_t iter;
    // The number the next pair will carry, not that of the last pair returned.
    int64_t cur;
};

// ---- Slots ----

static zo_obj_t enumerate_make_new(const zo_obj_type_t *type, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    enum { ARG_iterable, ARG_start };
    static const zo_arg_t allowed_args[] = {
        {ZO_QSTR_iterable, ZO_ARG_REQUIRED | ZO_ARG_OBJ, {.u_obj = nullptr}},
        {ZO_QSTR_start, ZO_ARG_INT, {.u_int = 0}},
    };
    zo_arg_val_t vals[ZO_ARRAY_SIZE(allowed_args)];
    zo_arg_parse_all_kw_array(n_args, n_kw, args, ZO_ARRAY_SIZE(allowed_args), allowed_args, vals);
    zo_obj_enumerate_t *o = zo_obj_malloc<zo_obj_enumerate_t>(type);
    // Holds the iterator obtained from the iterable, so iternext only has to advance it; nothing
    // is consumed here.
    o->iter = zo_getiter(vals[ARG_iterable].u_obj, nullptr);
    o->cur = vals[ARG_start].u_int;
    return ZO_OBJ_FROM_PTR(o);
}

static zo_obj_t enumerate_iternext(zo_obj_t self_in) {
    zo_obj_enumerate_t *self = ZO_OBJ_TO_PTR<zo_obj_enumerate_t>(self_in);
    // The item is fetched before the count is touched, so an exhausted iterator leaves cur
    // unchanged.
    zo_obj_t next = zo_iternext(self->iter);
    if (next == ZO_OBJ_STOP_ITERATION) {
        return ZO_OBJ_STOP_ITERATION;
    }
    // Post-increment pairs the item with the old count: start=5 over "ab" yields (5, "a"), then
    // (6, "b").
    zo_obj_t items[2] = {zo_obj_new_int_from_ll(self->cur++), next};
    return zo_obj_new_tuple(2, items);
}

// The iter slot holds the next-item function itself, which the flag tells the runtime.
ZO_DEFINE_CONST_OBJ_TYPE(zo_type_enumerate, ZO_QSTR_enumerate, ZO_TYPE_FLAG_ITER_NEXT, make_new, enumerate_make_new,
                         iter, enumerate_iternext);
