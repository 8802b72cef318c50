// Slice objects and the slice normalisation every sequence type uses.
#include "py/objint.h"
#include "py/runtime.h"
#include "py/zoprint.h"

// Bounds are worked out in 64 bits: no container is near that long, so a bound from a huge
// int can be clamped to this without changing which items a slice selects.
static constexpr int64_t SLICE_BOUND_MAX = INT64_C(1) << 40;
// A step beyond any 32-bit length selects at most one item, as any larger step would; the
// clamp keeps products of steps (range slicing) inside 64 bits.
static constexpr int64_t SLICE_STEP_MAX = INT64_C(1) << 32;

// ---- Helpers ----

// The integer value of a slice part, clamped to +-limit (a big int clamps by its sign).
static int64_t slice_part_value(zo_obj_t part, int64_t limit) {
    zo_obj_t value = part;
    if (!zo_obj_is_int(value) && !zo_obj_is_bool(value)) {
        value = zo_unary_op(ZO_UNARY_OP_INT_MAYBE, part); // __index__-like conversion
        if (value == ZO_OBJ_NULL || !zo_obj_is_int(value)) {
            zo_raise_TypeError(ZO_ERROR_TEXT("slice indices must be integers or None or have an __index__ method"));
        }
    }
    long long v;
    if (zo_obj_is_type(value, &zo_type_int)) {
        if (!mpz_as_ll_checked(&ZO_OBJ_TO_PTR<zo_obj_int_t>(value)->mpz, &v)) {
            return zo_obj_int_sign(value) < 0 ? -limit : limit; // beyond every length
        }
    } else {
        v = zo_obj_get_int(value);
    }
    return v < -limit ? -limit : v > limit ? limit : v;
}

// A normalised start or stop for step < 0: negative becomes -1, >= length becomes length - 1.
static int64_t clamp_down(int64_t v, int64_t length) {
    if (v < 0) {
        v += length;
    }
    return v < 0 ? -1 : v >= length ? length - 1 : v;
}

// A normalised start or stop for step > 0: clamped to 0..length.
static int64_t clamp_up(int64_t v, int64_t length) {
    if (v < 0) {
        v += length;
    }
    return v < 0 ? 0 : v > length ? length : v;
}

// ---- Slots ----

static zo_obj_t slice_make_new(const zo_obj_type_t *type, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    if (type != &zo_type_slice) {
        zo_raise_NotImplementedError(ZO_ERROR_TEXT("Cannot subclass slice"));
    }
    zo_arg_check_num(n_args, n_kw, 1, 3, false);
    if (n_args == 1) {
        return zo_obj_new_slice(zo_const_none, args[0], zo_const_none);
    }
    return zo_obj_new_slice(args[0], args[1], n_args == 3 ? args[2] : zo_const_none);
}

static void slice_print(const zo_print_t *print, zo_obj_t o_in, zo_print_kind_t kind) {
    (void)kind;
    zo_obj_slice_t *o = ZO_OBJ_TO_PTR<zo_obj_slice_t>(o_in);
    zo_print_str(print, "slice(");
    zo_obj_print_helper(print, o->start, PRINT_REPR);
    zo_print_str(print, ", ");
    zo_obj_print_helper(print, o->stop, PRINT_REPR);
    zo_print_str(print, ", ");
    zo_obj_print_helper(print, o->step, PRINT_REPR);
    zo_print_str(print, ")");
}

// No answers: hash() is unsupported and a slice is always true.
static zo_obj_t slice_unary_op(zo_unary_op_t op, zo_obj_t o_in) {
    (void)op;
    (void)o_in;
    return ZO_OBJ_NULL;
}

static void slice_attr(zo_obj_t self_in, qstr attr, zo_obj_t *dest) {
    if (dest[0] != ZO_OBJ_NULL) {
        return; // read-only: leaving dest[0] set reports the store or delete as failed
    }
    zo_obj_slice_t *self = ZO_OBJ_TO_PTR<zo_obj_slice_t>(self_in);
    if (attr == ZO_QSTR_start) {
        dest[0] = self->start;
    } else if (attr == ZO_QSTR_stop) {
        dest[0] = self->stop;
    } else if (attr == ZO_QSTR_step) {
        dest[0] = self->step;
    } else {
        dest[1] = ZO_OBJ_SENTINEL; // go on to the methods
    }
}

static zo_obj_t slice_indices(zo_obj_t self_in, zo_obj_t length_obj) {
    zo_int_t length = zo_obj_get_int(length_obj);
    if (length < 0) {
        zo_raise_ValueError(ZO_ERROR_TEXT("length should not be negative"));
    }
    zo_bound_slice_t bound;
    zo_obj_slice_indices(self_in, length, &bound);
    zo_obj_t items[3] = {zo_obj_new_int(bound.start), zo_obj_new_int(bound.stop), zo_obj_new_int(bound.step)};
    return zo_obj_new_tuple(3, items);
}
static ZO_DEFINE_CONST_FUN_OBJ_2(slice_indices_obj, slice_indices);

static const zo_rom_map_elem_t slice_locals_dict_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR_indices), ZO_ROM_PTR(&slice_indices_obj)},
};
static ZO_DEFINE_CONST_DICT(slice_locals_dict, slice_locals_dict_table);

ZO_DEFINE_CONST_OBJ_TYPE(zo_type_slice, ZO_QSTR_slice, ZO_TYPE_FLAG_NONE, make_new, slice_make_new, print, slice_print,
                         unary_op, slice_unary_op, attr, slice_attr, locals_dict, &slice_locals_dict);

// ---- Construction and normalisation ----

zo_obj_t zo_obj_new_slice(zo_obj_t start, zo_obj_t stop, zo_obj_t step) {
    zo_obj_slice_t *o = zo_obj_malloc<zo_obj_slice_t>(&zo_type_slice);
    o->start = start;
    o->stop = stop;
    o->step = step;
    return ZO_OBJ_FROM_PTR(o);
}

void zo_obj_slice_get(zo_obj_t self_in, zo_obj_t *start, zo_obj_t *stop, zo_obj_t *step) {
    zo_obj_slice_t *self = ZO_OBJ_TO_PTR<zo_obj_slice_t>(self_in);
    *start = self->start;
    *stop = self->stop;
    *step = self->step;
}

void zo_obj_slice_indices_wide(zo_obj_t self_in, int64_t length, zo_bound_slice_wide_t *result) {
    zo_obj_slice_t *self = ZO_OBJ_TO_PTR<zo_obj_slice_t>(self_in);
    int64_t step = 1;
    if (self->step != zo_const_none) {
        step = slice_part_value(self->step, SLICE_STEP_MAX);
        if (step == 0) {
            zo_raise_ValueError_varg(ZO_ERROR_TEXT("%q step cannot be zero"), static_cast<qstr>(ZO_QSTR_slice));
        }
    }
    if (step > 0) {
        result->start = self->start == zo_const_none ? 0 : clamp_up(slice_part_value(self->start, SLICE_BOUND_MAX), length);
        result->stop = self->stop == zo_const_none ? length : clamp_up(slice_part_value(self->stop, SLICE_BOUND_MAX), length);
    } else {
        result->start = self->start == zo_const_none ? length - 1
                                                     : clamp_down(slice_part_value(self->start, SLICE_BOUND_MAX), length);
        result->stop = self->stop == zo_const_none ? -1 : clamp_down(slice_part_value(self->stop, SLICE_BOUND_MAX), length);
    }
    result->step = step;
}

void zo_obj_slice_indices(zo_obj_t self_in, zo_int_t length, zo_bound_slice_t *result) {
    zo_bound_slice_wide_t wide;
    zo_obj_slice_indices_wide(self_in, length, &wide);
    // start and stop lie in -1..length; the step is kept within a word and away from the
    // most negative value, so that step arithmetic on indexes never overflows.
    result->start = static_cast<zo_int_t>(wide.start);
    result->stop = static_cast<zo_int_t>(wide.stop);
    result->step = static_cast<zo_int_t>(wide.step > INT32_MAX ? INT32_MAX : wide.step < -INT32_MAX ? -INT32_MAX : wide.step);
}

bool zo_seq_get_fast_slice_indexes(size_t len, zo_obj_t slice, zo_bound_slice_t *indexes) {
    zo_obj_slice_indices(slice, static_cast<zo_int_t>(len), indexes);
    if (indexes->step < 0) {
        // For a downward walk stop becomes the lowest index taken, inclusive.
        indexes->stop = (indexes->stop < indexes->start ? indexes->stop : indexes->start) + 1;
    } else if (indexes->stop < indexes->start) {
        indexes->stop = indexes->start;
    }
    return indexes->step == 1;
}

zo_obj_t zo_seq_extract_slice(const zo_obj_t *items, const zo_bound_slice_t *indexes) {
    const int64_t start = indexes->start, stop = indexes->stop, step = indexes->step;
    size_t n = 0;
    if (step > 0 && stop > start) {
        n = static_cast<size_t>((stop - start + step - 1) / step);
    } else if (step < 0 && start >= stop) {
        n = static_cast<size_t>((start - stop) / -step + 1);
    }
    zo_obj_t list = zo_obj_new_list(n, nullptr);
    size_t len;
    zo_obj_t *dest;
    zo_obj_list_get(list, &len, &dest);
    int64_t i = start;
    for (size_t k = 0; k < n; k++, i += step) {
        dest[k] = items[i];
    }
    return list;
}
