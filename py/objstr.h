// str and bytes: one representation, one set of methods, the % and format() engines.
//
// A str is either a qstr word (interned) or a zo_obj_str_t on the heap or in flash; a bytes
// value is always an object. Both hold their length in bytes and a NUL after the data, and
// a str's bytes are always valid UTF-8: every constructor that takes outside bytes checks
// them. Indexes, slices and lengths of a str count code points and are found by walking the
// bytes (py/objstrunicode.cpp); a bytes value is indexed by byte (py/objstr.cpp).
//
// The methods are written once over (data, length, type) and serve str, bytes and, through
// the method objects exported below, bytearray.
#pragma once

#include "py/obj.h"
#include "py/runtime.h"

// ---- Reading the bytes of a str or bytes value ----

// The data and byte length of a qstr word or a str/bytes object (no type check).
inline const byte *zo_str_data_len(zo_const_obj_t o, size_t *len) {
    if (zo_obj_is_qstr(o)) {
        return qstr_data(ZO_OBJ_QSTR_VALUE(o), len);
    }
    const zo_obj_str_t *s = ZO_OBJ_TO_PTR<const zo_obj_str_t>(o);
    *len = s->len;
    return s->data;
}
// str or bytes (exact types; a bytearray is not one of them).
inline bool zo_obj_is_str_or_bytes(zo_const_obj_t o) {
    return zo_obj_is_qstr(o) || (zo_obj_is_obj(o) && (ZO_OBJ_TO_PTR<zo_obj_base_t>(o)->type == &zo_type_str ||
                                                      ZO_OBJ_TO_PTR<zo_obj_base_t>(o)->type == &zo_type_bytes));
}

// ---- Constructors (see also runtime.h) ----

// A str or bytes of the given type over a copy of data; for str the bytes must already be
// valid UTF-8 and an interned text comes back as its qstr word.
zo_obj_t zo_obj_new_str_of_type(const zo_obj_type_t *type, const byte *data, size_t len);
zo_obj_t zo_obj_new_str_from_cstr(const char *str);
// Takes over the vstr's buffer without checking the UTF-8 (the caller built it from valid text).
zo_obj_t zo_obj_new_str_from_utf8_vstr(vstr_t *vstr);
zo_obj_t zo_obj_new_str_type_from_vstr(const zo_obj_type_t *type, vstr_t *vstr);
zo_obj_t zo_obj_new_bytes_of_zeros(size_t len);
// The qstr of a str, interning it; TypeError for anything else.
qstr zo_obj_str_intern_checked(zo_obj_t obj);

// ---- Printing ----

// The quoted form of repr(): str escapes by code point, bytes by byte (without the b prefix).
void zo_str_print_quoted(const zo_print_t *print, const byte *data, size_t len, bool is_bytes);
// The JSON form: double quotes, \" \\ \n \r \t, \u00XX for other control bytes.
void zo_str_print_json(const zo_print_t *print, const byte *data, size_t len);

// ---- Formatting ----

// str.format over a template (args[0] is the template, then the positional arguments).
zo_obj_t zo_obj_str_format(size_t n_args, const zo_obj_t *args, zo_map_t *kwargs);
// The field engine behind str.format, appending to vstr; *arg_i is the next automatic index
// (-1 once manual numbering was used).
void zo_obj_str_format_helper(vstr_t *vstr, const char *str, const char *top, int *arg_i, size_t n_args,
                              const zo_obj_t *args, zo_map_t *kwargs);
// format(value, spec): one value through the format-spec mini-language.
zo_obj_t zo_obj_format_value(zo_obj_t value, zo_obj_t spec);
// bytes.hex(sep=None) over any object with a readable buffer (args[0]).
zo_obj_t zo_obj_bytes_hex(size_t n_args, const zo_obj_t *args, const zo_obj_type_t *type);
// bytes.fromhex(s) giving an object of type (bytes, or bytearray when its constructor exists).
zo_obj_t zo_obj_bytes_fromhex(zo_obj_t type_in, zo_obj_t data);

// ---- Slots shared with py/objstrunicode.cpp ----

void zo_obj_str_print(const zo_print_t *print, zo_obj_t self_in, zo_print_kind_t kind);
zo_obj_t zo_obj_str_binary_op(zo_binary_op_t op, zo_obj_t lhs_in, zo_obj_t rhs_in);
zo_obj_t zo_obj_str_unary_op(zo_unary_op_t op, zo_obj_t self_in); // len in code points
zo_obj_t zo_obj_str_make_new(const zo_obj_type_t *type_in, size_t n_args, size_t n_kw, const zo_obj_t *args);
int zo_obj_str_get_buffer(zo_obj_t self_in, zo_buffer_info_t *bufinfo, zo_uint_t flags);
// The position of code point index in a str (bytes: byte index); a slice bound is clamped,
// an item index outside the text raises IndexError "string index out of range".
const byte *zo_str_index_to_ptr(const zo_obj_type_t *type, const byte *self_data, size_t self_len, zo_obj_t index,
                                bool is_slice);
// The byte range [*start, *stop) of a step-1 slice of a str (code points) or bytes (bytes);
// NotImplementedError for any other step.
void zo_str_slice_range(const zo_obj_type_t *type, const byte *data, size_t len, zo_obj_t slice, const byte **start,
                        const byte **stop);

extern const zo_obj_dict_t zo_obj_str_locals_dict;

// ---- Method objects, shared with bytearray ----

#define ZO_STR_METHODS_FOR_BYTES(X)                                                                          \
    X(find) X(rfind) X(index) X(rindex) X(join) X(split) X(splitlines) X(rsplit) X(startswith) X(endswith) \
        X(strip) X(lstrip) X(rstrip) X(format) X(replace) X(count) X(partition) X(rpartition) X(center)    \
            X(lower) X(upper) X(isspace) X(isalpha) X(isdigit) X(isupper) X(islower) X(decode) X(hex)    \
                X(ljust) X(rjust) X(zfill) X(swapcase) X(capitalize) X(title) X(isalnum)
#define ZO_STR_DECLARE_METHOD(name) extern const zo_obj_fun_builtin_var_t zo_str_##name##_obj;
ZO_STR_METHODS_FOR_BYTES(ZO_STR_DECLARE_METHOD)
extern const zo_obj_fun_builtin_var_t zo_str_encode_obj;
#undef ZO_STR_DECLARE_METHOD
// bytes.fromhex as a class method, for bytearray's table too.
extern const zo_rom_obj_static_class_method_t zo_bytes_fromhex_obj;
