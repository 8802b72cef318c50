// range: start, stop and step as 32-bit integers, with lengths and indexes worked out in 64
// bits so that no range (range(-2**30, 2**30) is 2**31 long) overflows them.
#include "py/runtime.h"
#include "py/zoprint.h"

// Holds an arithmetic progression as three numbers and computes its values when asked, so even a
// huge range takes one small object. The constructor and slicing both build through range_new,
// which checks nothing, so they must hand it a non-zero step. Truth, length, indexing and slicing
// all start from range_len, while membership is worked out from the bounds directly. A range is
// not changed after it is built, and iteration copies its numbers into a separate record.
struct zo_obj_range_t {
    zo_obj_base_t base;
    zo_int_t start;
    zo_int_t stop;
    zo_int_t step;
};

// cur is the next value to hand out. There is no pointer back to the range, so the iterator does
// not need it kept alive, and several iterators over one range do not disturb each other.
struct zo_obj_range_it_t {
    zo_obj_base_t base;
    zo_int_t cur;
    zo_int_t stop;
    zo_int_t step;
};
// range_getiter may build the iterator inside a buffer supplied by its caller, so the record must
// fit there.
static_assert(sizeof(zo_obj_range_it_t) <= sizeof(zo_obj_iter_buf_t));

// ---- Helpers ----

static int64_t range_len(const zo_obj_range_t *self) {
    // Widened before any arithmetic, since stop - start alone can exceed 32 bits.
    const int64_t start = self->start, stop = self->stop, step = self->step;
    // Adding the step less one towards stop makes the division round up. range(0, 10, 3) gives 12
    // / 3 = 4, and range(10, 0, -3) gives -12 / -3 = 4.
    int64_t b = step > 0 ? stop - start + step - 1 : stop - start + step + 1;
    int64_t len = b / step; // step is never 0
    // A range whose stop lies on the wrong side of start can come out negative: range(5, 0) gives
    // -5, which means empty.
    return len < 0 ? 0 : len;
}

static int64_t clamp_to_word(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v; }

static zo_obj_t range_new(zo_int_t start, zo_int_t stop, zo_int_t step) {
    zo_obj_range_t *o = zo_obj_malloc<zo_obj_range_t>(&zo_type_range);
    o->start = start;
    o->stop = stop;
    o->step = step;
    return ZO_OBJ_FROM_PTR(o);
}

// r[slice]: the range of the selected values. A bound beyond 32 bits lies beyond every
// value of the range, so clamping it to a word keeps exactly the same values.
static zo_obj_t range_slice(const zo_obj_range_t *self, zo_obj_t index) {
    zo_bound_slice_wide_t s;
    zo_obj_slice_indices_wide(index, range_len(self), &s);
    const int64_t step = self->step;
    int64_t start, stop, new_step;
    // Slice bounds are positions and are turned into values by start + position * step. For
    // range(10, 30, 5)[1:3] that is 15 and 25 with step 5, leaving 15 and 20.
    if (__builtin_mul_overflow(step, s.start, &start) || __builtin_add_overflow(start, self->start, &start) ||
        __builtin_mul_overflow(step, s.stop, &stop) || __builtin_add_overflow(stop, self->start, &stop) ||
        __builtin_mul_overflow(step, s.step, &new_step)) {
        zo_raise_OverflowError_varg(ZO_ERROR_TEXT("small int overflow"));
    }
    if (new_step > INT32_MAX || new_step < -INT32_MAX) {
        // The second value would already lie outside the range: at most one value is left.
        int64_t n = s.step > 0 ? (s.start < s.stop ? 1 : 0) : (s.start > s.stop ? 1 : 0);
        // Any step of the right sign serves for one value or none, so a small one that fits is
        // used. range(0, 10, 4)[::2**30] would need step 2**32; it becomes range(0, 1), holding
        // just 0.
        new_step = new_step > 0 ? 1 : -1;
        stop = start + n * new_step;
    }
    return range_new(static_cast<zo_int_t>(clamp_to_word(start)), static_cast<zo_int_t>(clamp_to_word(stop)),
                     static_cast<zo_int_t>(new_step));
}

// The value at index of a range of length len.
static zo_obj_t range_item(const zo_obj_range_t *self, int64_t len, zo_obj_t index) {
    int64_t i;
    // zo_get_index is used only while the length fits a small int; longer ranges have the same
    // index rules applied below in 64 bits.
    if (len <= ZO_SMALL_INT_MAX) {
        i = static_cast<int64_t>(zo_get_index(&zo_type_range, static_cast<size_t>(len), index, false));
    } else {
        if (!zo_obj_is_int(index) && !zo_obj_is_bool(index)) {
            zo_raise_TypeError_varg(ZO_ERROR_TEXT("%q indices must be integers, not %s"),
                                    static_cast<qstr>(ZO_QSTR_range), zo_obj_get_type_str(index));
        }
        i = zo_obj_get_int(index);
        // A negative index counts from the end, so -1 becomes len - 1; one still negative after
        // this is out of range.
        if (i < 0) {
            i += len;
        }
        if (i < 0 || i >= len) {
            zo_raise_IndexError_varg(ZO_ERROR_TEXT("%q out of range"), static_cast<qstr>(ZO_QSTR_index));
        }
    }
    // i is 64 bits wide, so the product is too. The result can still be too big for a small int,
    // hence the wide constructor.
    return zo_obj_new_int_from_ll(self->start + i * self->step);
}

static zo_obj_t range_it_iternext(zo_obj_t self_in) {
    zo_obj_range_it_t *self = ZO_OBJ_TO_PTR<zo_obj_range_it_t>(self_in);
    // The direction of the test follows the sign of step, because a falling range ends below stop
    // and not above it.
    if ((self->step > 0 && self->cur < self->stop) || (self->step < 0 && self->cur > self->stop)) {
        zo_int_t value = self->cur;
        // A next value past the word is past stop too: the iteration is over.
        if (__builtin_add_overflow(self->cur, self->step, &self->cur)) {
            // On overflow the builtin has stored the wrapped value in cur, which could lie before
            // stop again and restart the iteration. Setting cur to stop makes the next call end
            // it.
            self->cur = self->stop;
        }
        return zo_obj_new_int(value);
    }
    return ZO_OBJ_STOP_ITERATION;
}

ZO_DEFINE_CONST_OBJ_TYPE(zo_type_range_it, ZO_QSTR_iterator, ZO_TYPE_FLAG_ITER_NEXT, iter, range_it_iternext);

// ---- Slots ----

static zo_obj_t range_make_new(const zo_obj_type_t *type, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    (void)type;
    zo_arg_check_num(n_args, n_kw, 1, 3, false);
    zo_int_t start = 0, stop, step = 1;
    if (n_args == 1) {
        stop = zo_obj_get_int(args[0]);
    } else {
        start = zo_obj_get_int(args[0]);
        stop = zo_obj_get_int(args[1]);
        if (n_args == 3) {
            step = zo_obj_get_int(args[2]);
            // Refused here because range_len divides by step and the iterator would not advance.
            if (step == 0) {
                zo_raise_ValueError_varg(ZO_ERROR_TEXT("%q step cannot be zero"), static_cast<qstr>(ZO_QSTR_range));
            }
        }
    }
    return range_new(start, stop, step);
}

static void range_print(const zo_print_t *print, zo_obj_t self_in, zo_print_kind_t kind) {
    (void)kind;
    zo_obj_range_t *self = ZO_OBJ_TO_PTR<zo_obj_range_t>(self_in);
    zo_printf(print, "range(%d, %d", static_cast<int>(self->start), static_cast<int>(self->stop));
    // A step of 1 is left out but start is always shown: range(5) prints as range(0, 5), and
    // range(0, 5, 2) prints in full.
    if (self->step == 1) {
        zo_print_str(print, ")");
    } else {
        zo_printf(print, ", %d)", static_cast<int>(self->step));
    }
}

static zo_obj_t range_unary_op(zo_unary_op_t op, zo_obj_t self_in) {
    zo_obj_range_t *self = ZO_OBJ_TO_PTR<zo_obj_range_t>(self_in);
    switch (op) {
        case ZO_UNARY_OP_BOOL:
            return zo_obj_new_bool(range_len(self) > 0);
        case ZO_UNARY_OP_LEN:
            return zo_obj_new_int_from_ll(range_len(self));
        default:
            return ZO_OBJ_NULL; // unhashable
    }
}

// Only `in` with an int: answered by arithmetic instead of a walk over the values. Anything
// else (equality included, which stays identity) is left to the runtime.
static zo_obj_t range_binary_op(zo_binary_op_t op, zo_obj_t lhs_in, zo_obj_t rhs_in) {
    // An int too large to be a small int is also left to the runtime, as is a float.
    if (op != ZO_BINARY_OP_CONTAINS || !(zo_obj_is_small_int(rhs_in) || zo_obj_is_bool(rhs_in))) {
        return ZO_OBJ_NULL;
    }
    zo_obj_range_t *self = ZO_OBJ_TO_PTR<zo_obj_range_t>(lhs_in);
    const int64_t v = zo_obj_get_int(rhs_in), start = self->start, step = self->step;
    bool inside = step > 0 ? (v >= start && v < self->stop) : (v <= start && v > self->stop);
    // Being within the bounds is not enough; the value must also fall on a step. In range(10, 0,
    // -3), 4 gives -6 % -3 = 0 and is a member, while 5 gives -2 and is not. Only zero matters, so
    // the sign of the remainder does no harm.
    return zo_obj_new_bool(inside && (v - start) % step == 0);
}

static void range_attr(zo_obj_t self_in, qstr attr, zo_obj_t *dest) {
    if (dest[0] != ZO_OBJ_NULL) {
        return; // read-only
    }
    zo_obj_range_t *self = ZO_OBJ_TO_PTR<zo_obj_range_t>(self_in);
    if (attr == ZO_QSTR_start) {
        dest[0] = zo_obj_new_int(self->start);
    } else if (attr == ZO_QSTR_stop) {
        dest[0] = zo_obj_new_int(self->stop);
    } else if (attr == ZO_QSTR_step) {
        dest[0] = zo_obj_new_int(self->step);
    }
}

static zo_obj_t range_subscr(zo_obj_t self_in, zo_obj_t index, zo_obj_t value) {
    // The sentinel marks a load; any other value means a store or a delete.
    if (value != ZO_OBJ_SENTINEL) {
        return ZO_OBJ_NULL; // immutable
    }
    zo_obj_range_t *self = ZO_OBJ_TO_PTR<zo_obj_range_t>(self_in);
    if (zo_obj_is_type(index, &zo_type_slice)) {
        return range_slice(self, index);
    }
    return range_item(self, range_len(self), index);
}

static zo_obj_t range_getiter(zo_obj_t self_in, zo_obj_iter_buf_t *iter_buf) {
    zo_obj_range_t *self = ZO_OBJ_TO_PTR<zo_obj_range_t>(self_in);
    zo_obj_range_it_t *it = reinterpret_cast<zo_obj_range_it_t *>(iter_buf);
    // Without a buffer the iterator goes on the heap. With one it lives in the caller's memory and
    // is valid only as long as that is.
    if (it == nullptr) {
        it = zo_obj_malloc<zo_obj_range_it_t>(&zo_type_range_it);
    }
    // A supplied buffer has no type yet, so it is set here for both cases.
    it->base.type = &zo_type_range_it;
    it->cur = self->start;
    it->stop = self->stop;
    it->step = self->step;
    return ZO_OBJ_FROM_PTR(it);
}

ZO_DEFINE_CONST_OBJ_TYPE(zo_type_range, ZO_QSTR_range, ZO_TYPE_FLAG_NONE, make_new, range_make_new, print, range_print,
                         unary_op, range_unary_op, binary_op, range_binary_op, attr, range_attr, subscr, range_subscr,
                         iter, range_getiter);
