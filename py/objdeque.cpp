// collections.deque: a fixed ring of maxlen + 1 slots with append and pop at both ends.
//
// The ring is empty when i_get == i_put and full when advancing i_put would reach i_get, so
// one slot always stays unused and maxlen elements fit. A full deque drops the element at
// the other end on append, unless flag bit 0 asks for IndexError "full" instead.
#include "py/runtime.h"

struct zo_obj_deque_t {
    zo_obj_base_t base;
    size_t alloc; // maxlen + 1
    size_t i_get; // the oldest element
    size_t i_put; // where the next element goes
    zo_obj_t *items;
    uint32_t flags;
};

// Flag bit 0 of the constructor: overflow raises instead of discarding.
static constexpr uint32_t DEQUE_FLAG_FULL_CHECK = 1;

// ---- Helpers ----

static zo_obj_deque_t *as_deque(zo_obj_t o) { return ZO_OBJ_TO_PTR<zo_obj_deque_t>(o); }

static size_t deque_len(const zo_obj_deque_t *d) {
    return d->i_put >= d->i_get ? d->i_put - d->i_get : d->i_put + d->alloc - d->i_get;
}

// ---- Methods ----

static zo_obj_t deque_append(zo_obj_t self_in, zo_obj_t arg) {
    zo_obj_deque_t *d = as_deque(self_in);
    size_t n = d->i_put + 1;
    if (n == d->alloc) {
        n = 0;
    }
    if (n == d->i_get && (d->flags & DEQUE_FLAG_FULL_CHECK)) {
        zo_raise_IndexError(ZO_ERROR_TEXT("full"));
    }
    d->items[d->i_put] = arg;
    d->i_put = n;
    if (n == d->i_get) {
        // The oldest element falls off and its slot becomes the unused one (with maxlen 0
        // that is the slot just written: nothing is kept).
        d->items[n] = ZO_OBJ_NULL;
        d->i_get = d->i_get + 1 == d->alloc ? 0 : d->i_get + 1;
    }
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_2(deque_append_obj, deque_append);

static zo_obj_t deque_appendleft(zo_obj_t self_in, zo_obj_t arg) {
    zo_obj_deque_t *d = as_deque(self_in);
    size_t g = d->i_get == 0 ? d->alloc - 1 : d->i_get - 1;
    if (g == d->i_put && (d->flags & DEQUE_FLAG_FULL_CHECK)) {
        zo_raise_IndexError(ZO_ERROR_TEXT("full"));
    }
    d->i_get = g;
    d->items[g] = arg;
    if (g == d->i_put) {
        // The newest element falls off the other end.
        d->i_put = d->i_put == 0 ? d->alloc - 1 : d->i_put - 1;
        d->items[d->i_put] = ZO_OBJ_NULL;
    }
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_2(deque_appendleft_obj, deque_appendleft);

static zo_obj_t deque_extend(zo_obj_t self_in, zo_obj_t arg) {
    zo_obj_iter_buf_t iter_buf;
    zo_obj_t iter = zo_getiter(arg, &iter_buf);
    zo_obj_t item;
    while ((item = zo_iternext(iter)) != ZO_OBJ_STOP_ITERATION) {
        deque_append(self_in, item);
    }
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_2(deque_extend_obj, deque_extend);

static zo_obj_t deque_popleft(zo_obj_t self_in) {
    zo_obj_deque_t *d = as_deque(self_in);
    if (d->i_get == d->i_put) {
        zo_raise_IndexError(ZO_ERROR_TEXT("empty"));
    }
    zo_obj_t r = d->items[d->i_get];
    d->items[d->i_get] = ZO_OBJ_NULL; // let the collector have it
    d->i_get = d->i_get + 1 == d->alloc ? 0 : d->i_get + 1;
    return r;
}
static ZO_DEFINE_CONST_FUN_OBJ_1(deque_popleft_obj, deque_popleft);

static zo_obj_t deque_pop(zo_obj_t self_in) {
    zo_obj_deque_t *d = as_deque(self_in);
    if (d->i_get == d->i_put) {
        zo_raise_IndexError(ZO_ERROR_TEXT("empty"));
    }
    d->i_put = d->i_put == 0 ? d->alloc - 1 : d->i_put - 1;
    zo_obj_t r = d->items[d->i_put];
    d->items[d->i_put] = ZO_OBJ_NULL;
    return r;
}
static ZO_DEFINE_CONST_FUN_OBJ_1(deque_pop_obj, deque_pop);

// ---- Slots ----

static zo_obj_t deque_make_new(const zo_obj_type_t *type, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    (void)type;
    zo_arg_check_num(n_args, n_kw, 2, 3, false);
    zo_int_t maxlen = zo_obj_get_int(args[1]);
    if (maxlen < 0) {
        zo_raise_ValueError(ZO_ERROR_TEXT_NULL);
    }
    uint32_t flags = n_args > 2 ? static_cast<uint32_t>(zo_obj_get_int(args[2])) : 0;
    // maxlen + 1 words: a count near the top of the word range cannot wrap, it fails to
    // allocate (MemoryError) instead.
    size_t alloc = zo_size_add(static_cast<size_t>(maxlen), 1);
    zo_obj_t *items = m_new<zo_obj_t>(alloc);
    zo_obj_deque_t *d = zo_obj_malloc<zo_obj_deque_t>(&zo_type_deque);
    d->alloc = alloc;
    d->i_get = 0;
    d->i_put = 0;
    d->items = items;
    d->flags = flags;
    deque_extend(ZO_OBJ_FROM_PTR(d), args[0]);
    return ZO_OBJ_FROM_PTR(d);
}

static zo_obj_t deque_unary_op(zo_unary_op_t op, zo_obj_t self_in) {
    zo_obj_deque_t *d = as_deque(self_in);
    switch (op) {
        case ZO_UNARY_OP_BOOL:
            return zo_obj_new_bool(d->i_get != d->i_put);
        case ZO_UNARY_OP_LEN:
            return ZO_OBJ_NEW_SMALL_INT(static_cast<zo_int_t>(deque_len(d)));
        default:
            return ZO_OBJ_NULL;
    }
}

static zo_obj_t deque_subscr(zo_obj_t self_in, zo_obj_t index, zo_obj_t value) {
    if (value == ZO_OBJ_NULL) {
        return ZO_OBJ_NULL; // deletion is not supported
    }
    zo_obj_deque_t *d = as_deque(self_in);
    size_t i = zo_get_index(d->base.type, deque_len(d), index, false) + d->i_get;
    if (i >= d->alloc) {
        i -= d->alloc;
    }
    if (value == ZO_OBJ_SENTINEL) {
        return d->items[i];
    }
    d->items[i] = value;
    return zo_const_none;
}

// The polymorphic iterator walks the ring from the oldest slot; a mutation during the walk
// can only end it early (a vacated slot reads as the end) or show the new elements.
struct zo_obj_deque_it_t {
    zo_obj_base_t base;
    zo_fun_1_t iternext;
    zo_obj_deque_t *deque;
    size_t cur;
};
static_assert(sizeof(zo_obj_deque_it_t) <= sizeof(zo_obj_iter_buf_t));

static zo_obj_t deque_it_iternext(zo_obj_t self_in) {
    zo_obj_deque_it_t *it = ZO_OBJ_TO_PTR<zo_obj_deque_it_t>(self_in);
    zo_obj_deque_t *d = it->deque;
    if (it->cur == d->i_put || it->cur >= d->alloc) {
        return ZO_OBJ_STOP_ITERATION;
    }
    zo_obj_t r = d->items[it->cur];
    it->cur = it->cur + 1 == d->alloc ? 0 : it->cur + 1;
    return r;
}

static zo_obj_t deque_getiter(zo_obj_t self_in, zo_obj_iter_buf_t *iter_buf) {
    zo_obj_deque_it_t *it = iter_buf != nullptr ? reinterpret_cast<zo_obj_deque_it_t *>(iter_buf)
                                                : zo_obj_malloc<zo_obj_deque_it_t>(&zo_type_polymorph_iter);
    it->base.type = &zo_type_polymorph_iter;
    it->iternext = deque_it_iternext;
    it->deque = as_deque(self_in);
    it->cur = it->deque->i_get;
    return ZO_OBJ_FROM_PTR(it);
}

static const zo_rom_map_elem_t deque_locals_dict_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR_append), ZO_ROM_PTR(&deque_append_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_appendleft), ZO_ROM_PTR(&deque_appendleft_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_extend), ZO_ROM_PTR(&deque_extend_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_pop), ZO_ROM_PTR(&deque_pop_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_popleft), ZO_ROM_PTR(&deque_popleft_obj)},
};
static ZO_DEFINE_CONST_DICT(deque_locals_dict, deque_locals_dict_table);

ZO_DEFINE_CONST_OBJ_TYPE(zo_type_deque, ZO_QSTR_deque, ZO_TYPE_FLAG_NONE, make_new, deque_make_new, unary_op,
                         deque_unary_op, subscr, deque_subscr, iter, deque_getiter, locals_dict, &deque_locals_dict);
