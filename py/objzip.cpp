// zip(iterable, ...): tuples of the next item of every iterable, until one runs out.
#include "py/objtuple.h"
#include "py/runtime.h"

// Construction stores one iterator per argument, and each step advances them left to right into a
// fresh tuple; progress lives only in those iterators, as the end is not recorded here.
struct zo_obj_zip_t {
    zo_obj_base_t base;
    size_t n_iters;
    zo_obj_t iters[];
};

// ---- Slots ----

static zo_obj_t zip_make_new(const zo_obj_type_t *type, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    zo_arg_check_num(n_args, n_kw, 0, ZO_OBJ_FUN_ARGS_MAX, false);
    zo_obj_zip_t *o = zo_obj_malloc_var<zo_obj_zip_t, zo_obj_t>(n_args, type);
    o->n_iters = n_args;
    for (size_t i = 0; i < n_args; i++) {
        o->iters[i] = zo_getiter(args[i], nullptr);
    }
    return ZO_OBJ_FROM_PTR(o);
}

static zo_obj_t zip_iternext(zo_obj_t self_in) {
    zo_obj_zip_t *self = ZO_OBJ_TO_PTR<zo_obj_zip_t>(self_in);
    // With no iterators the loop below would never meet an end, so zip() would yield empty tuples
    // forever.
    if (self->n_iters == 0) {
        return ZO_OBJ_STOP_ITERATION;
    }
    zo_obj_tuple_t *tuple = ZO_OBJ_TO_PTR<zo_obj_tuple_t>(zo_obj_new_tuple(self->n_iters, nullptr));
    for (size_t i = 0; i < self->n_iters; i++) {
        zo_obj_t next = zo_iternext(self->iters[i]);
        // Items already taken in this round are lost: for zip([1, 2], [3]) the second step
        // consumes 2, then stops at the second iterator.
        if (next == ZO_OBJ_STOP_ITERATION) {
            zo_obj_tuple_del(ZO_OBJ_FROM_PTR(tuple)); // nobody has seen it
            return ZO_OBJ_STOP_ITERATION;
        }
        tuple->items[i] = next;
    }
    return ZO_OBJ_FROM_PTR(tuple);
}

ZO_DEFINE_CONST_OBJ_TYPE(zo_type_zip, ZO_QSTR_zip, ZO_TYPE_FLAG_ITER_NEXT, make_new, zip_make_new, iter, zip_iternext);
