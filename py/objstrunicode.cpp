// The str type: UTF-8 aware indexing and slicing, length in code points, iteration by code point.
#include "py/objstr.h"

// ---- Helpers ----

// An index as a machine integer, or false when it is an integer too large for any text
// (*negative then tells its sign). Non-integers raise the str index TypeError.
static bool index_value(zo_obj_t index, zo_int_t *value, bool *negative) {
    if (zo_obj_is_small_int(index)) {
        *value = ZO_OBJ_SMALL_INT_VALUE(index);
        return true;
    }
    if (zo_obj_is_bool(index)) {
        *value = index == zo_const_true;
        return true;
    }
    if (zo_obj_is_type(index, &zo_type_int)) {
        *negative = zo_obj_int_sign(index) < 0;
        return false;
    }
    zo_raise_TypeError_varg(ZO_ERROR_TEXT("string indices must be integers, not %s"), zo_obj_get_type_str(index));
}

[[noreturn]] static void str_index_error() { zo_raise_IndexError(ZO_ERROR_TEXT("string index out of range")); }

// ---- Positions in a text ----

const byte *zo_str_index_to_ptr(const zo_obj_type_t *type, const byte *self_data, size_t self_len, zo_obj_t index,
                                bool is_slice) {
    const byte *top = self_data + self_len;
    zo_int_t i;
    bool negative = false;
    if (!index_value(index, &i, &negative)) {
        if (!is_slice) {
            str_index_error();
        }
        return negative ? self_data : top;
    }
    if (type != &zo_type_str) {
        // bytes: byte positions
        const zo_int_t n = static_cast<zo_int_t>(self_len);
        if (i < 0) {
            i += n;
        }
        if (i < 0 || i > n || (!is_slice && i == n)) {
            if (!is_slice) {
                str_index_error();
            }
            return i < 0 ? self_data : top;
        }
        return self_data + i;
    }
    if (i < 0) {
        // walk back from the end, one code point at a time
        const byte *p = top;
        for (; i < 0; i++) {
            if (p == self_data) {
                if (!is_slice) {
                    str_index_error();
                }
                return self_data;
            }
            p = utf8_prev_char(p, self_data);
        }
        return p;
    }
    const byte *p = self_data;
    for (; i > 0 && p < top; i--) {
        p = utf8_next_char(p);
    }
    if (p == top && (!is_slice)) {
        str_index_error();
    }
    return p;
}

void zo_str_slice_range(const zo_obj_type_t *type, const byte *data, size_t len, zo_obj_t slice, const byte **start,
                        const byte **stop) {
    const zo_obj_slice_t *s = ZO_OBJ_TO_PTR<zo_obj_slice_t>(slice);
    if (s->step != zo_const_none && s->step != ZO_OBJ_NEW_SMALL_INT(1)) {
        zo_raise_NotImplementedError(ZO_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
    }
    *start = s->start == zo_const_none ? data : zo_str_index_to_ptr(type, data, len, s->start, true);
    *stop = s->stop == zo_const_none ? data + len : zo_str_index_to_ptr(type, data, len, s->stop, true);
    if (*stop < *start) {
        *stop = *start; // the bounds never cross: an empty slice
    }
}

// ---- The str slots ----

static zo_obj_t str_subscr(zo_obj_t self_in, zo_obj_t index, zo_obj_t value) {
    if (value != ZO_OBJ_SENTINEL) {
        return ZO_OBJ_NULL; // immutable
    }
    size_t len;
    const byte *data = zo_str_data_len(self_in, &len);
    if (zo_obj_is_type(index, &zo_type_slice)) {
        const byte *start, *stop;
        zo_str_slice_range(&zo_type_str, data, len, index, &start, &stop);
        if (start == data && stop == data + len) {
            return self_in;
        }
        return zo_obj_new_str_of_type(&zo_type_str, start, static_cast<size_t>(stop - start));
    }
    const byte *p = zo_str_index_to_ptr(&zo_type_str, data, len, index, false);
    // Single characters are interned: they recur, and a qstr costs no object.
    return zo_obj_new_str_via_qstr(reinterpret_cast<const char *>(p), static_cast<size_t>(utf8_next_char(p) - p));
}

// ---- Iteration by code point ----

struct str_it_t {
    zo_obj_base_t base;
    zo_obj_t str;
    size_t cur; // byte offset of the next character
};
static_assert(sizeof(str_it_t) <= sizeof(zo_obj_iter_buf_t), "the iterator fits the caller's buffer");

static zo_obj_t str_it_iternext(zo_obj_t self_in) {
    str_it_t *it = ZO_OBJ_TO_PTR<str_it_t>(self_in);
    size_t len;
    const byte *data = zo_str_data_len(it->str, &len);
    if (it->cur >= len) {
        return ZO_OBJ_STOP_ITERATION;
    }
    const byte *p = data + it->cur;
    const byte *next = utf8_next_char(p);
    it->cur = static_cast<size_t>(next - data);
    return zo_obj_new_str_via_qstr(reinterpret_cast<const char *>(p), static_cast<size_t>(next - p));
}

ZO_DEFINE_CONST_OBJ_TYPE(zo_type_str_iterator, ZO_QSTR_iterator, ZO_TYPE_FLAG_ITER_NEXT, iter, str_it_iternext);

static zo_obj_t str_getiter(zo_obj_t self_in, zo_obj_iter_buf_t *iter_buf) {
    str_it_t *it = iter_buf != nullptr ? reinterpret_cast<str_it_t *>(iter_buf)
                                       : zo_obj_malloc<str_it_t>(&zo_type_str_iterator);
    it->base.type = &zo_type_str_iterator;
    it->str = self_in;
    it->cur = 0;
    return ZO_OBJ_FROM_PTR(it);
}

// ---- The type ----

ZO_DEFINE_CONST_OBJ_TYPE(zo_type_str, ZO_QSTR_str, ZO_TYPE_FLAG_JSON_PRINTABLE, make_new, zo_obj_str_make_new, print,
                         zo_obj_str_print, unary_op, zo_obj_str_unary_op, binary_op, zo_obj_str_binary_op, subscr,
                         str_subscr, iter, str_getiter, buffer, zo_obj_str_get_buffer, locals_dict,
                         &zo_obj_str_locals_dict);
