// Argument checking: call signatures, keyword/positional parsing and the standard validators.
#include "py/obj.h"
#include "py/runtime.h"

// ---- Helpers ----

// The validators take types that are pointers only: a bool, int, str or None value may be an
// immediate word, so identity of the header's type pointer would not describe it.
static void check_validated_type(const zo_obj_type_t *type) {
    zo_assert(type != &zo_type_bool && type != &zo_type_int && type != &zo_type_str && type != &zo_type_NoneType);
}

// ---- Signatures and parsing ----

void zo_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig) {
    // Bit 0 says whether keywords are taken, bits 1-16 hold the maximum and bits 17-31 the minimum
    // positional count. For 131077 (1 << 17 | 2 << 1 | 1) this gives a minimum of 1, a maximum of
    // 2 and keywords allowed.
    const size_t n_args_min = sig >> 17;
    const size_t n_args_max = (sig >> 1) & 0xFFFF;
    const bool takes_kw = sig & 1;

    // Tested before the counts, so a call wrong in both ways reports the keywords.
    if (n_kw > 0 && !takes_kw) {
        zo_raise_TypeError(ZO_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    // A fixed count gets one message that states the exact number. Keywords are not added to
    // n_args, here or below.
    if (n_args_min == n_args_max) {
        if (n_args != n_args_min) {
            zo_raise_TypeError_varg(ZO_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                    static_cast<int>(n_args_min), static_cast<int>(n_args));
        }
        return;
    }
    if (n_args < n_args_min) {
        zo_raise_TypeError_varg(ZO_ERROR_TEXT("function missing %d required positional arguments"),
                                static_cast<int>(n_args_min - n_args));
    }
    if (n_args > n_args_max) {
        zo_raise_TypeError_varg(ZO_ERROR_TEXT("function expected at most %d arguments, got %d"),
                                static_cast<int>(n_args_max), static_cast<int>(n_args));
    }
}

// Fills out_vals in the order of allowed, so it needs room for n_allowed entries; kws may be null.
// Entries before a failing one are already written when an error is raised.
void zo_arg_parse_all(size_t n_pos, const zo_obj_t *pos, zo_map_t *kws, size_t n_allowed, const zo_arg_t *allowed,
                      zo_arg_val_t *out_vals) {
    size_t pos_found = 0;
    size_t kws_found = 0;
    for (size_t i = 0; i < n_allowed; i++) {
        zo_obj_t given;
        if (i < n_pos) {
            // A positional value has reached a keyword-only slot. With parameters a, b and
            // keyword-only c, a third positional value stops here at i = 2.
            if (allowed[i].flags & ZO_ARG_KW_ONLY) {
                zo_raise_TypeError(ZO_ERROR_TEXT("extra positional arguments given"));
            }
            pos_found++;
            given = pos[i];
        } else {
            // Looked up only for parameters past the positional ones, so a keyword that repeats a
            // positional parameter is never counted in kws_found.
            zo_map_elem_t *kw = kws == nullptr
                                    ? nullptr
                                    : zo_map_lookup(kws, ZO_OBJ_NEW_QSTR(allowed[i].qst), ZO_MAP_LOOKUP);
            if (kw == nullptr) {
                if (allowed[i].flags & ZO_ARG_REQUIRED) {
                    zo_raise_TypeError_varg(ZO_ERROR_TEXT("'%q' argument required"), static_cast<qstr>(allowed[i].qst));
                }
                // The default skips the conversion switch below, so the table must already hold it
                // in the form that the parameter's kind reads.
                out_vals[i] = allowed[i].defval;
                continue;
            }
            kws_found++;
            given = kw->value;
        }
        // The kind bits are masked out because flags also carry the required and keyword-only
        // marks.
        switch (allowed[i].flags & ZO_ARG_KIND_MASK) {
            case ZO_ARG_BOOL:
                out_vals[i].u_bool = zo_obj_is_true(given);
                break;
            case ZO_ARG_INT:
                out_vals[i].u_int = zo_obj_get_int(given);
                break;
            case ZO_ARG_OBJ:
                out_vals[i].u_obj = given;
                break;
            default:
                zo_internal_error("unknown argument kind");
        }
    }

    // The loop stops at n_allowed, so three values for two parameters leave pos_found at 2.
    if (pos_found < n_pos) {
        zo_raise_TypeError(ZO_ERROR_TEXT("extra positional arguments given"));
    }
    // Comparing counts finds leftovers without a search on the normal path. If the first parameter
    // a is given as 1 and again as a=2, kws_found stays 0 while used is 1.
    if (kws != nullptr && kws_found < kws->used) {
        // Name the first keyword that matches no parameter after the positional ones; a
        // keyword repeating a positional parameter is unexpected too.
        for (size_t s = 0; s < kws->alloc; s++) {
            if (!zo_map_slot_is_filled(kws, s)) {
                continue;
            }
            zo_obj_t key = kws->table[s].key;
            bool known = false;
            for (size_t i = n_pos; i < n_allowed; i++) {
                if (zo_obj_equal(key, ZO_OBJ_NEW_QSTR(allowed[i].qst))) {
                    known = true;
                    break;
                }
            }
            if (!known) {
                zo_raise_TypeError_varg(ZO_ERROR_TEXT("unexpected keyword argument '%q'"), zo_obj_str_get_qstr(key));
            }
        }
        // Reached when every key is known but the counts still differ, as when the table counts
        // the same keyword twice: both entries match, yet the lookup found one.
        zo_raise_TypeError(ZO_ERROR_TEXT("extra keyword arguments given"));
    }
}

void zo_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const zo_obj_t *args, size_t n_allowed,
                               const zo_arg_t *allowed, zo_arg_val_t *out_vals) {
    zo_map_t kw_args;
    // The keywords follow the positional values as key and value pairs: with n_pos 2 and n_kw 1,
    // args[2] is the key and args[3] its value.
    zo_map_init_fixed_table(&kw_args, n_kw, args + n_pos);
    zo_arg_parse_all(n_pos, args, &kw_args, n_allowed, allowed, out_vals);
}

// ---- Validators ----

zo_int_t zo_arg_validate_int_min(zo_int_t i, zo_int_t min, qstr arg_name) {
    // Compared at full width; the cast to int affects only the message.
    if (i < min) {
        zo_raise_ValueError_varg(ZO_ERROR_TEXT("%q must be >= %d"), arg_name, static_cast<int>(min));
    }
    return i;
}

zo_int_t zo_arg_validate_int_range(zo_int_t i, zo_int_t min, zo_int_t max, qstr arg_name) {
    // Both ends are allowed: for 0-255, 255 passes and 256 raises.
    if (i < min || i > max) {
        zo_raise_ValueError_varg(ZO_ERROR_TEXT("%q must be %d-%d"), arg_name, static_cast<int>(min), static_cast<int>(max));
    }
    return i;
}

zo_uint_t zo_arg_validate_length_min(zo_uint_t length, zo_uint_t min, qstr arg_name) {
    if (length < min) {
        zo_raise_ValueError_varg(ZO_ERROR_TEXT("%q length must be >= %d"), arg_name, static_cast<int>(min));
    }
    return length;
}

zo_uint_t zo_arg_validate_length(zo_uint_t length, zo_uint_t required_length, qstr arg_name) {
    if (length != required_length) {
        zo_raise_ValueError_varg(ZO_ERROR_TEXT("%q length must be %d"), arg_name, static_cast<int>(required_length));
    }
    return length;
}

zo_int_t zo_arg_validate_index_range(zo_int_t index, zo_int_t min, zo_int_t max, qstr arg_name) {
    // max is the last valid index, not the length: 4 for five items. Negative indexes are not
    // wrapped, so -1 with a min of 0 raises.
    if (index < min || index > max) {
        zo_raise_IndexError_varg(ZO_ERROR_TEXT("%q out of range"), arg_name);
    }
    return index;
}

zo_obj_t zo_arg_validate_type(zo_obj_t obj, const zo_obj_type_t *type, qstr arg_name) {
    check_validated_type(type);
    if (!zo_obj_is_type(obj, type)) {
        zo_raise_TypeError_varg(ZO_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, static_cast<qstr>(type->name),
                                zo_obj_get_type_qstr(obj));
    }
    return obj;
}

zo_obj_t zo_arg_validate_type_or_none(zo_obj_t obj, const zo_obj_type_t *type, qstr arg_name) {
    check_validated_type(type);
    // None is let through first, so the caller must still test the result for it.
    if (obj != zo_const_none && !zo_obj_is_type(obj, type)) {
        zo_raise_TypeError_varg(ZO_ERROR_TEXT("%q must be of type %q or %q, not %q"), arg_name,
                                static_cast<qstr>(type->name), static_cast<qstr>(ZO_QSTR_None),
                                zo_obj_get_type_qstr(obj));
    }
    return obj;
}

zo_int_t zo_arg_validate_type_int(zo_obj_t obj, qstr arg_name) {
    zo_int_t value;
    // value is read only after the conversion succeeds. Unlike the integer conversion in
    // zo_arg_parse_all, a failure here names the argument.
    if (!zo_obj_get_int_maybe(obj, &value)) {
        zo_raise_TypeError_varg(ZO_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, static_cast<qstr>(ZO_QSTR_int),
                                zo_obj_get_type_qstr(obj));
    }
    return value;
}

zo_float_t zo_arg_validate_type_float(zo_obj_t obj, qstr arg_name) {
    zo_float_t value;
    if (!zo_obj_get_float_maybe(obj, &value)) {
        zo_raise_TypeError_varg(ZO_ERROR_TEXT("%q must be of type %q, not %q"), arg_name,
                                static_cast<qstr>(ZO_QSTR_float), zo_obj_get_type_qstr(obj));
    }
    return value;
}

zo_float_t zo_arg_validate_obj_float_non_negative(zo_obj_t float_in, zo_float_t default_for_null, qstr arg_name) {
    // ZO_OBJ_NULL means the argument was not given; None is not treated that way and goes through
    // the float check.
    const zo_float_t f = float_in == ZO_OBJ_NULL ? default_for_null : zo_arg_validate_type_float(float_in, arg_name);
    // The default is tested too. NaN and -0.0 both pass, since neither compares below zero.
    if (f < 0) {
        zo_raise_ValueError_varg(ZO_ERROR_TEXT("%q must be >= %d"), arg_name, 0);
    }
    return f;
}

void zo_arg_error_invalid(qstr arg_name) { zo_raise_ValueError_varg(ZO_ERROR_TEXT("Invalid %q"), arg_name); }

void zo_arg_error_unimpl_kw() {
    zo_raise_NotImplementedError(ZO_ERROR_TEXT("keyword argument(s) not implemented - use normal args instead"));
}
