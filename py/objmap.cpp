// map(function, iterable, ...): function applied to the next item of every iterable.
#include "py/runtime.h"

// Arguments of one step go in a stack array up to this many iterables, on the heap beyond.
static constexpr size_t MAP_STACK_ARGS = 4;

struct zo_obj_map_t {
    zo_obj_base_t base;
    size_t n_iters;
    zo_obj_t fun;
    zo_obj_t iters[];
};

// ---- Slots ----

static zo_obj_t map_make_new(const zo_obj_type_t *type, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    zo_arg_check_num(n_args, n_kw, 2, ZO_OBJ_FUN_ARGS_MAX, false);
    zo_obj_map_t *o = zo_obj_malloc_var<zo_obj_map_t, zo_obj_t>(n_args - 1, type);
    o->n_iters = n_args - 1;
    o->fun = args[0];
    for (size_t i = 0; i < n_args - 1; i++) {
        o->iters[i] = zo_getiter(args[i + 1], nullptr);
    }
    return ZO_OBJ_FROM_PTR(o);
}

static zo_obj_t map_iternext(zo_obj_t self_in) {
    zo_obj_map_t *self = ZO_OBJ_TO_PTR<zo_obj_map_t>(self_in);
    zo_obj_t stack_args[MAP_STACK_ARGS];
    zo_obj_t *step_args = self->n_iters <= MAP_STACK_ARGS ? stack_args : m_new<zo_obj_t>(self->n_iters);
    for (size_t i = 0; i < self->n_iters; i++) {
        zo_obj_t next = zo_iternext(self->iters[i]);
        if (next == ZO_OBJ_STOP_ITERATION) {
            if (step_args != stack_args) {
                m_del(step_args);
            }
            return ZO_OBJ_STOP_ITERATION;
        }
        step_args[i] = next;
    }
    // The array is not freed after the call: the function may still refer to it (a *args
    // tuple is a copy, but a native function may keep what it was given); the collector
    // reclaims it.
    return zo_call_function_n_kw(self->fun, self->n_iters, 0, step_args);
}

ZO_DEFINE_CONST_OBJ_TYPE(zo_type_map, ZO_QSTR_map, ZO_TYPE_FLAG_ITER_NEXT, make_new, map_make_new, iter, map_iternext);
