// Lists: growth and shrinking of the item array, the methods, slices and the sort.
#include "py/objlist.h"

#include "py/gc.h"
#include "py/nlr.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/zoprint.h"

// Slots a list keeps at the least: small lists then never reallocate on their first appends.
static constexpr size_t LIST_MIN_ALLOC = 4;
// Extra slots added when extend must grow the array, so a following append does not.
static constexpr size_t LIST_EXTEND_SLACK = 4;

// ---- Helpers ----

static zo_obj_list_t *as_list(zo_obj_t self_in) {
    zo_assert(zo_obj_is_type(self_in, &zo_type_list));
    return ZO_OBJ_TO_PTR<zo_obj_list_t>(self_in);
}

// memcpy/memmove of n items; n may be 0 with null pointers (a detached or empty list).
static void items_copy(zo_obj_t *dest, const zo_obj_t *src, size_t n) {
    if (n != 0) {
        memmove(dest, src, n * sizeof(zo_obj_t));
    }
}
static void items_zero(zo_obj_t *dest, size_t n) {
    if (n != 0) {
        memset(dest, 0, n * sizeof(zo_obj_t));
    }
}

// Gives the array exactly new_alloc slots (new_alloc >= len), zeroing any new tail. A failed
// allocation raises MemoryError before anything changed.
static void list_realloc(zo_obj_list_t *self, size_t new_alloc) {
    zo_obj_t *items = m_renew<zo_obj_t>(self->items, new_alloc);
    if (new_alloc > self->alloc) {
        items_zero(items + self->alloc, new_alloc - self->alloc);
    }
    self->items = items;
    self->alloc = new_alloc;
}

static zo_obj_list_t *list_new(size_t n) {
    zo_obj_list_t *o = zo_obj_malloc<zo_obj_list_t>(&zo_type_list);
    size_t alloc = n < LIST_MIN_ALLOC ? LIST_MIN_ALLOC : n;
    o->items = m_new<zo_obj_t>(alloc); // zeroed
    o->alloc = alloc;
    o->len = n;
    return o;
}

// After a removal: halve an array that is less than half used.
static void list_maybe_shrink(zo_obj_list_t *self) {
    if (self->alloc > LIST_MIN_ALLOC && 2 * self->len < self->alloc) {
        zo_obj_t *items = m_renew_maybe<zo_obj_t>(self->items, self->alloc / 2, true);
        if (items != nullptr) { // if it fails, keep the larger array: it still works
            self->items = items;
            self->alloc /= 2;
        }
    }
}

// An integer argument that is only a position (insert): huge values clamp by their sign.
static int64_t position_arg(zo_obj_t arg) {
    if (zo_obj_is_type(arg, &zo_type_int)) {
        return zo_obj_int_sign(arg) < 0 ? INT64_MIN / 2 : INT64_MAX / 2;
    }
    return zo_obj_get_int(arg);
}

// Removes and returns the item at index i (already normalised).
static zo_obj_t list_pop_at(zo_obj_list_t *self, size_t i) {
    zo_obj_t ret = self->items[i];
    self->len--;
    items_copy(self->items + i, self->items + i + 1, self->len - i);
    self->items[self->len] = ZO_OBJ_NULL;
    list_maybe_shrink(self);
    return ret;
}

// The number of items a normalised slice (zo_seq_get_fast_slice_indexes) selects.
static size_t slice_count(const zo_bound_slice_t *s) {
    const int64_t start = s->start, stop = s->stop, step = s->step;
    if (step > 0) {
        return stop > start ? static_cast<size_t>((stop - start + step - 1) / step) : 0;
    }
    return start >= stop ? static_cast<size_t>((start - stop) / -step + 1) : 0;
}

// The items of a value assigned to a slice: a tuple or list as it is (a copy when it is the
// list itself, which the assignment moves), any other iterable collected into a list.
static void slice_value_items(zo_obj_list_t *self, zo_obj_t value, size_t *len, zo_obj_t **items) {
    if (value == ZO_OBJ_FROM_PTR(self) ||
        (!zo_obj_is_type(value, &zo_type_list) && !zo_obj_is_type(value, &zo_type_tuple))) {
        zo_obj_t copy = zo_obj_new_list(0, nullptr);
        zo_obj_list_extend(copy, value);
        value = copy;
    }
    zo_obj_get_array(value, len, items);
}

static void list_assign_slice(zo_obj_list_t *self, zo_obj_t index, zo_obj_t value) {
    zo_bound_slice_t slice;
    bool step1 = zo_seq_get_fast_slice_indexes(self->len, index, &slice);
    size_t value_len;
    zo_obj_t *value_items;
    slice_value_items(self, value, &value_len, &value_items);
    if (!step1) {
        size_t n = slice_count(&slice);
        if (value_len != n) {
            zo_raise_ValueError_varg(ZO_ERROR_TEXT("attempt to assign sequence of size %d to extended slice of size %d"),
                                     static_cast<int>(value_len), static_cast<int>(n));
        }
        int64_t i = slice.start;
        for (size_t k = 0; k < n; k++, i += slice.step) {
            self->items[i] = value_items[k];
        }
        return;
    }
    const size_t start = static_cast<size_t>(slice.start), old_n = static_cast<size_t>(slice.stop - slice.start);
    const size_t tail = self->len - start - old_n;
    if (value_len > old_n) {
        size_t new_len = zo_size_add(self->len, value_len - old_n);
        if (new_len > self->alloc) {
            list_realloc(self, new_len);
        }
        items_copy(self->items + start + value_len, self->items + start + old_n, tail);
        items_copy(self->items + start, value_items, value_len);
        self->len = new_len;
    } else {
        size_t new_len = self->len - (old_n - value_len);
        items_copy(self->items + start, value_items, value_len);
        items_copy(self->items + start + value_len, self->items + start + old_n, tail);
        items_zero(self->items + new_len, self->len - new_len);
        self->len = new_len;
    }
}

static void list_delete_slice(zo_obj_list_t *self, zo_obj_t index) {
    zo_bound_slice_t slice;
    if (zo_seq_get_fast_slice_indexes(self->len, index, &slice)) {
        list_assign_slice(self, index, zo_const_empty_tuple);
        return;
    }
    size_t n = slice_count(&slice);
    if (n == 0) {
        return;
    }
    // Walk the selected positions upwards, whatever the direction of the slice.
    size_t step = static_cast<size_t>(slice.step < 0 ? -slice.step : slice.step);
    size_t first = static_cast<size_t>(slice.step < 0 ? slice.start - static_cast<int64_t>(n - 1) * step : slice.start);
    size_t dest = first, next_deleted = first, deleted = 0;
    for (size_t src = first; src < self->len; src++) {
        if (deleted < n && src == next_deleted) {
            deleted++;
            next_deleted += step;
            continue;
        }
        self->items[dest++] = self->items[src];
    }
    items_zero(self->items + dest, self->len - dest);
    self->len = dest;
}

// The polymorphic iterator over a list; it reads the list's current length at every step.
struct zo_obj_list_it_t {
    zo_obj_base_t base;
    zo_fun_1_t iternext;
    zo_obj_list_t *list;
    size_t cur;
};
static_assert(sizeof(zo_obj_list_it_t) <= sizeof(zo_obj_iter_buf_t));

static zo_obj_t list_it_iternext(zo_obj_t self_in) {
    zo_obj_list_it_t *self = ZO_OBJ_TO_PTR<zo_obj_list_it_t>(self_in);
    if (self->cur < self->list->len) {
        return self->list->items[self->cur++];
    }
    return ZO_OBJ_STOP_ITERATION;
}

// ---- Sorting ----

// The key of an item: key_fn(item), or the item itself without a key function.
static zo_obj_t sort_key(zo_obj_t key_fn, zo_obj_t item) {
    return key_fn == ZO_OBJ_NULL ? item : zo_call_function_1(key_fn, item);
}

// Whether a < b is exactly True, as zo_binary_op answers it. Small ints, floats and strs
// (the commonest keys) are compared here directly, without the operator dispatch.
static inline bool sort_less_than(zo_obj_t a, zo_obj_t b) {
    if (zo_obj_is_small_int(a) && zo_obj_is_small_int(b)) {
        return ZO_OBJ_SMALL_INT_VALUE(a) < ZO_OBJ_SMALL_INT_VALUE(b);
    }
    if (zo_obj_is_float(a) && zo_obj_is_float(b)) {
        return zo_obj_float_get(a) < zo_obj_float_get(b);
    }
    if (zo_obj_is_str(a) && zo_obj_is_str(b)) {
        if (a == b) {
            return false;
        }
        size_t a_len, b_len;
        const byte *a_data = zo_str_data_len(a, &a_len);
        const byte *b_data = zo_str_data_len(b, &b_len);
        int c = memcmp(a_data, b_data, a_len < b_len ? a_len : b_len);
        return c < 0 || (c == 0 && a_len < b_len);
    }
    return zo_binary_op(ZO_BINARY_OP_LESS, a, b) == zo_const_true;
}

// Whether the key a belongs strictly before the key b: a < b ascending, b < a descending.
// Asking the same strict question both ways lets runs of equal keys stop the scans in a
// descending sort too, instead of each partition taking one item off the end.
static inline bool sort_before(zo_obj_t a, zo_obj_t b, bool reverse) {
    return reverse ? sort_less_than(b, a) : sort_less_than(a, b);
}

// The slot, of a, b and c, whose key lies between the other two in the sort's order.
static ptrdiff_t median_of_three(zo_obj_t *items, ptrdiff_t a, ptrdiff_t b, ptrdiff_t c, zo_obj_t key_fn,
                                 bool reverse) {
    zo_obj_t ka = sort_key(key_fn, items[a]);
    zo_obj_t kb = sort_key(key_fn, items[b]);
    zo_obj_t kc = sort_key(key_fn, items[c]);
    if (sort_before(ka, kb, reverse)) {
        return sort_before(kb, kc, reverse) ? b : (sort_before(ka, kc, reverse) ? c : a);
    }
    return sort_before(ka, kc, reverse) ? a : (sort_before(kb, kc, reverse) ? c : b);
}

// Quicksort of the slots [head, tail] of items. A comparison answering anything but True
// counts as "not before", so inconsistent answers end the scan they belong to. Keys are
// computed again at every comparison (no key cache), and only the smaller part is recursed
// into, which bounds the depth by log2 of the length.
static void zo_quicksort(zo_obj_t *items, ptrdiff_t head, ptrdiff_t tail, zo_obj_t key_fn, bool reverse) {
    zo_cstack_check();
    while (head < tail) {
        if (tail - head >= 2) {
            // The pivot is taken from the tail. The median of the items a quarter either side
            // of the middle and the middle itself, moved there first, keeps sorted, reversed,
            // rotated and nearly sorted input from going quadratic (the ends are where
            // appended or prepended items sit).
            ptrdiff_t mid = head + (tail - head) / 2;
            ptrdiff_t quarter = (tail - head) / 4;
            if (quarter == 0) {
                quarter = 1;
            }
            ptrdiff_t median = median_of_three(items, mid - quarter, mid, mid + quarter, key_fn, reverse);
            zo_obj_t x = items[median];
            items[median] = items[tail];
            items[tail] = x;
        }
        zo_obj_t v = sort_key(key_fn, items[tail]);
        ptrdiff_t h = head - 1, t = tail;
        for (;;) {
            do {
                h++;
            } while (h < t && sort_before(sort_key(key_fn, items[h]), v, reverse));
            do {
                t--;
            } while (h < t && sort_before(v, sort_key(key_fn, items[t]), reverse));
            if (h >= t) {
                break;
            }
            zo_obj_t x = items[h];
            items[h] = items[t];
            items[t] = x;
        }
        zo_obj_t x = items[h];
        items[h] = items[tail];
        items[tail] = x;
        if (t - head < tail - h - 1) {
            zo_quicksort(items, head, t, key_fn, reverse);
            head = h + 1;
        } else {
            zo_quicksort(items, h + 1, tail, key_fn, reverse);
            tail = t;
        }
    }
}

// Whether the item at i + 1 belongs strictly before the one at i. Like every comparison of
// the sort it computes both keys afresh.
static bool sort_pair_reversed(zo_obj_t *items, ptrdiff_t i, zo_obj_t key_fn, bool reverse) {
    zo_obj_t first = sort_key(key_fn, items[i]);
    return sort_before(sort_key(key_fn, items[i + 1]), first, reverse);
}

// Sorts items[0, len), len >= 2. Input already in order is left as it is, and input in
// strictly the opposite order is reversed, each after one pass of len - 1 comparisons; any
// other input costs the pass only up to its first break (usually the first pair or two).
static void list_sort_items(zo_obj_t *items, size_t len, zo_obj_t key_fn, bool reverse) {
    const ptrdiff_t last = static_cast<ptrdiff_t>(len) - 1;
    const bool descending = sort_pair_reversed(items, 0, key_fn, reverse);
    for (ptrdiff_t i = 1; i < last; ++i) {
        if (sort_pair_reversed(items, i, key_fn, reverse) != descending) {
            zo_quicksort(items, 0, last, key_fn, reverse);
            return;
        }
    }
    if (descending) {
        for (ptrdiff_t lo = 0, hi = last; lo < hi; lo++, hi--) {
            zo_obj_t x = items[lo];
            items[lo] = items[hi];
            items[hi] = x;
        }
    }
}

// Gives a detached array back to its list. Whatever the key function stored in the list
// meanwhile is dropped (the collector reclaims it).
static void list_reattach(zo_obj_list_t *self, zo_obj_t *items, size_t len, size_t alloc) {
    self->items = items;
    self->len = len;
    self->alloc = alloc;
}

// ---- Slots ----

static zo_obj_t list_make_new(const zo_obj_type_t *type, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    (void)type;
    zo_arg_check_num(n_args, n_kw, 0, 1, false);
    zo_obj_t list = zo_obj_new_list(0, nullptr);
    if (n_args == 1) {
        zo_obj_list_extend(list, args[0]);
    }
    return list;
}

static void list_print(const zo_print_t *print, zo_obj_t o_in, zo_print_kind_t kind) {
    zo_obj_list_t *o = ZO_OBJ_TO_PTR<zo_obj_list_t>(o_in);
    const char *item_separator = ", ";
    if (kind == PRINT_JSON) {
        item_separator = reinterpret_cast<const zo_print_ext_t *>(print)->item_separator;
    } else {
        kind = PRINT_REPR;
    }
    zo_print_str(print, "[");
    for (size_t i = 0; i < o->len; i++) { // re-read: printing an item may run code
        if (i > 0) {
            zo_print_str(print, item_separator);
        }
        zo_obj_print_helper(print, o->items[i], kind);
    }
    zo_print_str(print, "]");
}

static zo_obj_t list_unary_op(zo_unary_op_t op, zo_obj_t self_in) {
    zo_obj_list_t *self = ZO_OBJ_TO_PTR<zo_obj_list_t>(self_in);
    switch (op) {
        case ZO_UNARY_OP_BOOL:
            return zo_obj_new_bool(self->len != 0);
        case ZO_UNARY_OP_LEN:
            return ZO_OBJ_NEW_SMALL_INT(static_cast<zo_int_t>(self->len));
        default:
            return ZO_OBJ_NULL; // unhashable
    }
}

// A new list of self's items repeated n times (n <= 0 gives an empty list).
static zo_obj_list_t *list_repeat(zo_obj_list_t *self, zo_int_t n) {
    if (n <= 0 || self->len == 0) {
        return list_new(0);
    }
    size_t len = zo_seq_multiply_len(self->len, static_cast<size_t>(n));
    zo_obj_list_t *s = list_new(len); // its byte size is checked by the allocation
    zo_seq_multiply(self->items, sizeof(zo_obj_t), self->len, static_cast<size_t>(n), s->items);
    return s;
}

static zo_obj_t list_binary_op(zo_binary_op_t op, zo_obj_t lhs_in, zo_obj_t rhs_in) {
    zo_obj_list_t *lhs = ZO_OBJ_TO_PTR<zo_obj_list_t>(lhs_in);
    switch (op) {
        case ZO_BINARY_OP_ADD: {
            if (!zo_obj_is_type(rhs_in, &zo_type_list)) {
                return ZO_OBJ_NULL;
            }
            zo_obj_list_t *rhs = ZO_OBJ_TO_PTR<zo_obj_list_t>(rhs_in);
            zo_obj_list_t *s = list_new(zo_size_add(lhs->len, rhs->len));
            items_copy(s->items, lhs->items, lhs->len);
            items_copy(s->items + lhs->len, rhs->items, rhs->len);
            return ZO_OBJ_FROM_PTR(s);
        }
        case ZO_BINARY_OP_INPLACE_ADD:
            zo_obj_list_extend(lhs_in, rhs_in);
            return lhs_in;
        case ZO_BINARY_OP_MULTIPLY:
        case ZO_BINARY_OP_REVERSE_MULTIPLY: {
            zo_int_t n;
            if (!zo_obj_get_int_maybe(rhs_in, &n)) {
                return ZO_OBJ_NULL;
            }
            return ZO_OBJ_FROM_PTR(list_repeat(lhs, n));
        }
        case ZO_BINARY_OP_INPLACE_MULTIPLY: {
            // In place, as Python requires: other names for the list see the change.
            zo_int_t n;
            if (!zo_obj_get_int_maybe(rhs_in, &n)) {
                return ZO_OBJ_NULL;
            }
            zo_obj_list_t *s = list_repeat(lhs, n);
            items_zero(lhs->items, lhs->len);
            lhs->len = 0;
            if (s->len > lhs->alloc) {
                list_realloc(lhs, s->len);
            }
            items_copy(lhs->items, s->items, s->len);
            lhs->len = s->len;
            return lhs_in;
        }
        case ZO_BINARY_OP_EQUAL:
        case ZO_BINARY_OP_LESS:
        case ZO_BINARY_OP_LESS_EQUAL:
        case ZO_BINARY_OP_MORE:
        case ZO_BINARY_OP_MORE_EQUAL: {
            if (!zo_obj_is_type(rhs_in, &zo_type_list)) {
                return op == ZO_BINARY_OP_EQUAL ? zo_const_false : ZO_OBJ_NULL;
            }
            zo_obj_list_t *rhs = ZO_OBJ_TO_PTR<zo_obj_list_t>(rhs_in);
            return zo_obj_new_bool(zo_seq_cmp_objs(op, lhs->items, lhs->len, rhs->items, rhs->len));
        }
        default:
            return ZO_OBJ_NULL;
    }
}

static zo_obj_t list_subscr(zo_obj_t self_in, zo_obj_t index, zo_obj_t value) {
    zo_obj_list_t *self = ZO_OBJ_TO_PTR<zo_obj_list_t>(self_in);
    const bool is_slice = zo_obj_is_type(index, &zo_type_slice);
    if (value == ZO_OBJ_SENTINEL) {
        if (is_slice) {
            zo_bound_slice_t slice;
            if (!zo_seq_get_fast_slice_indexes(self->len, index, &slice)) {
                return zo_seq_extract_slice(self->items, &slice);
            }
            return zo_obj_new_list(static_cast<size_t>(slice.stop - slice.start), self->items + slice.start);
        }
        return self->items[zo_get_index(self->base.type, self->len, index, false)];
    }
    if (value == ZO_OBJ_NULL) {
        if (is_slice) {
            list_delete_slice(self, index);
        } else {
            list_pop_at(self, zo_get_index(self->base.type, self->len, index, false));
        }
        return zo_const_none;
    }
    if (is_slice) {
        list_assign_slice(self, index, value);
    } else {
        self->items[zo_get_index(self->base.type, self->len, index, false)] = value;
    }
    return zo_const_none;
}

static zo_obj_t list_getiter(zo_obj_t o_in, zo_obj_iter_buf_t *iter_buf) {
    zo_obj_list_it_t *it = reinterpret_cast<zo_obj_list_it_t *>(iter_buf);
    if (it == nullptr) {
        it = static_cast<zo_obj_list_it_t *>(m_malloc(sizeof(zo_obj_list_it_t)));
    }
    it->base.type = &zo_type_polymorph_iter;
    it->iternext = list_it_iternext;
    it->list = ZO_OBJ_TO_PTR<zo_obj_list_t>(o_in);
    it->cur = 0;
    return ZO_OBJ_FROM_PTR(it);
}

// ---- Methods ----

static zo_obj_t list_append(zo_obj_t self_in, zo_obj_t arg) { return zo_obj_list_append(self_in, arg); }
static ZO_DEFINE_CONST_FUN_OBJ_2(list_append_obj, list_append);

static zo_obj_t list_extend(zo_obj_t self_in, zo_obj_t arg) {
    zo_obj_list_extend(self_in, arg);
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_2(list_extend_obj, list_extend);

static zo_obj_t list_clear(zo_obj_t self_in) {
    zo_obj_list_t *self = as_list(self_in);
    zo_obj_t *items = m_renew<zo_obj_t>(self->items, LIST_MIN_ALLOC);
    items_zero(items, LIST_MIN_ALLOC);
    self->items = items;
    self->alloc = LIST_MIN_ALLOC;
    self->len = 0;
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_1(list_clear_obj, list_clear);

static zo_obj_t list_copy(zo_obj_t self_in) {
    zo_obj_list_t *self = as_list(self_in);
    return zo_obj_new_list(self->len, self->items);
}
static ZO_DEFINE_CONST_FUN_OBJ_1(list_copy_obj, list_copy);

static zo_obj_t list_count(zo_obj_t self_in, zo_obj_t value) {
    zo_obj_list_t *self = as_list(self_in);
    return zo_seq_count_obj(self->items, self->len, value);
}
static ZO_DEFINE_CONST_FUN_OBJ_2(list_count_obj, list_count);

static zo_obj_t list_index(size_t n_args, const zo_obj_t *args) {
    zo_obj_list_t *self = as_list(args[0]);
    return zo_seq_index_obj(self->items, self->len, n_args, args);
}
static ZO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_index_obj, 2, 4, list_index);

static zo_obj_t list_insert(zo_obj_t self_in, zo_obj_t idx, zo_obj_t obj) {
    zo_obj_list_t *self = as_list(self_in);
    const int64_t len = static_cast<int64_t>(self->len);
    int64_t i = position_arg(idx);
    if (i < 0) {
        i += len;
    }
    i = i < 0 ? 0 : i > len ? len : i;
    zo_obj_list_append(self_in, zo_const_none);
    items_copy(self->items + i + 1, self->items + i, self->len - 1 - static_cast<size_t>(i));
    self->items[i] = obj;
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_3(list_insert_obj, list_insert);

static zo_obj_t list_pop(size_t n_args, const zo_obj_t *args) {
    zo_obj_list_t *self = as_list(args[0]);
    if (self->len == 0) {
        zo_raise_IndexError_varg(ZO_ERROR_TEXT("pop from empty %q"), static_cast<qstr>(ZO_QSTR_list));
    }
    zo_obj_t index = n_args == 2 ? args[1] : ZO_OBJ_NEW_SMALL_INT(-1);
    return list_pop_at(self, zo_get_index(self->base.type, self->len, index, false));
}
static ZO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_pop_obj, 1, 2, list_pop);

static zo_obj_t list_remove(zo_obj_t self_in, zo_obj_t value) {
    zo_obj_list_t *self = as_list(self_in);
    zo_obj_t args[2] = {self_in, value};
    zo_obj_t index = zo_seq_index_obj(self->items, self->len, 2, args);
    list_pop_at(self, static_cast<size_t>(ZO_OBJ_SMALL_INT_VALUE(index)));
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_2(list_remove_obj, list_remove);

static zo_obj_t list_reverse(zo_obj_t self_in) {
    zo_obj_list_t *self = as_list(self_in);
    for (size_t i = 0, j = self->len; i + 1 < j; i++) {
        j--;
        zo_obj_t x = self->items[i];
        self->items[i] = self->items[j];
        self->items[j] = x;
    }
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_1(list_reverse_obj, list_reverse);

static ZO_DEFINE_CONST_FUN_OBJ_KW(list_sort_obj, 1, zo_obj_list_sort);

static const zo_rom_map_elem_t list_locals_dict_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR_append), ZO_ROM_PTR(&list_append_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_clear), ZO_ROM_PTR(&list_clear_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_copy), ZO_ROM_PTR(&list_copy_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_count), ZO_ROM_PTR(&list_count_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_extend), ZO_ROM_PTR(&list_extend_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_index), ZO_ROM_PTR(&list_index_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_insert), ZO_ROM_PTR(&list_insert_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_pop), ZO_ROM_PTR(&list_pop_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_remove), ZO_ROM_PTR(&list_remove_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_reverse), ZO_ROM_PTR(&list_reverse_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_sort), ZO_ROM_PTR(&list_sort_obj)},
};
ZO_DEFINE_CONST_DICT(zo_obj_list_locals_dict, list_locals_dict_table);

ZO_DEFINE_CONST_OBJ_TYPE(zo_type_list, ZO_QSTR_list, ZO_TYPE_FLAG_JSON_PRINTABLE, make_new, list_make_new, print,
                         list_print, unary_op, list_unary_op, binary_op, list_binary_op, subscr, list_subscr, iter,
                         list_getiter, locals_dict, &zo_obj_list_locals_dict);

// ---- Functions other files call ----

zo_obj_t zo_obj_new_list(size_t n, zo_obj_t *items) {
    zo_obj_list_t *o = list_new(n);
    if (items != nullptr) {
        items_copy(o->items, items, n);
    }
    return ZO_OBJ_FROM_PTR(o);
}

void zo_obj_list_get(zo_obj_t self_in, size_t *len, zo_obj_t **items) {
    zo_obj_list_t *self = ZO_OBJ_TO_PTR<zo_obj_list_t>(self_in);
    *len = self->len;
    *items = self->items;
}

void zo_obj_list_set_len(zo_obj_t self_in, size_t len) {
    zo_obj_list_t *self = as_list(self_in);
    zo_assert(len <= self->alloc);
    self->len = len;
}

zo_obj_t zo_obj_list_append(zo_obj_t self_in, zo_obj_t arg) {
    zo_obj_list_t *self = as_list(self_in);
    if (self->len >= self->alloc) {
        // Doubling keeps appends amortised constant; a detached list (during sort) has none.
        list_realloc(self, self->alloc == 0 ? LIST_MIN_ALLOC : zo_size_mul(self->alloc, 2));
    }
    self->items[self->len++] = arg;
    return zo_const_none;
}

void zo_obj_list_extend(zo_obj_t self_in, zo_obj_t iterable) {
    zo_obj_list_t *self = as_list(self_in);
    if (zo_obj_is_type(iterable, &zo_type_list)) {
        zo_obj_list_t *other = ZO_OBJ_TO_PTR<zo_obj_list_t>(iterable);
        const size_t n = other->len; // read first: other may be self
        size_t need = zo_size_add(self->len, n);
        if (need > self->alloc) {
            list_realloc(self, zo_size_add(need, LIST_EXTEND_SLACK));
        }
        items_copy(self->items + self->len, other->items, n);
        self->len = need;
        return;
    }
    zo_obj_iter_buf_t iter_buf;
    zo_obj_t iter = zo_getiter(iterable, &iter_buf);
    zo_obj_t item;
    while ((item = zo_iternext(iter)) != ZO_OBJ_STOP_ITERATION) {
        zo_obj_list_append(self_in, item);
    }
}

zo_obj_t zo_obj_list_sort(size_t n_args, const zo_obj_t *args, zo_map_t *kw_args) {
    enum { ARG_key, ARG_reverse };
    static const zo_arg_t allowed_args[] = {
        {ZO_QSTR_key, ZO_ARG_KW_ONLY | ZO_ARG_OBJ, {.u_obj = nullptr}},
        {ZO_QSTR_reverse, ZO_ARG_KW_ONLY | ZO_ARG_BOOL, {.u_bool = false}},
    };
    zo_arg_val_t vals[ZO_ARRAY_SIZE(allowed_args)];
    zo_arg_parse_all(n_args - 1, args + 1, kw_args, ZO_ARRAY_SIZE(allowed_args), allowed_args, vals);
    zo_obj_list_t *self = as_list(args[0]);
    if (self->len < 2) {
        return zo_const_none;
    }
    zo_obj_t key_fn = vals[ARG_key].u_obj == zo_const_none ? ZO_OBJ_NULL : vals[ARG_key].u_obj; // null: no key
    const bool reverse = vals[ARG_reverse].u_bool;

    // Detach the array: the list reads as empty while keys and comparisons run, and the
    // array cannot be freed or moved under the sort by whatever they do to the list.
    zo_obj_t *const items = self->items;
    const size_t len = self->len, alloc = self->alloc;
    self->items = nullptr;
    self->len = 0;
    self->alloc = 0;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        list_sort_items(items, len, key_fn, reverse);
        nlr_pop();
    } else {
        list_reattach(self, items, len, alloc);
        nlr_jump(nlr.ret_val);
    }
    const bool modified = self->items != nullptr || self->len != 0;
    list_reattach(self, items, len, alloc);
    if (modified) {
        zo_raise_ValueError(ZO_ERROR_TEXT("list modified during sort"));
    }
    return zo_const_none;
}
