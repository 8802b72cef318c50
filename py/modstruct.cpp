// The struct module: packing values into binary records described by a format string.
//
// A format is an optional byte-order prefix and then items, each an optional repeat count and
// a type code. The element conversions live in py/binary.cpp; this file walks formats, sizes
// records and moves values in and out. Repeat counts come from the caller and may be absurd,
// so sizes are computed per item (never per repetition) through the checked helpers, and a
// record whose size cannot be represented is refused before anything is allocated.
#include "py/binary.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// ---- Walking a format ----

struct struct_item_t {
    size_t count;
    char code;
};

struct struct_format_t {
    char type; // '@', '<' or '>'
    const char *p;
    const char *end;
};

static struct_format_t format_begin(zo_obj_t fmt_in) {
    size_t len;
    const char *p = zo_obj_str_get_data(fmt_in, &len);
    struct_format_t f = {'@', p, p + len};
    if (len > 0) {
        switch (*p) {
            case '@':
            case '<':
            case '>':
                f.type = *p++;
                break;
            case '!':
                f.type = '>';
                ++p;
                break;
            case '=': // native order without alignment: the board and the host are little-endian
                f.type = '<';
                ++p;
                break;
            default:
                break;
        }
    }
    f.p = p;
    return f;
}

// The next item, false at the end of the format. A count that does not fit saturates at
// SIZE_MAX, which the size checks below then refuse.
static bool format_next(struct_format_t *f, struct_item_t *item) {
    while (f->p < f->end && (*f->p == ' ' || *f->p == '\t' || *f->p == '\n' || *f->p == '\r')) {
        ++f->p;
    }
    if (f->p == f->end) {
        return false;
    }
    size_t count = 1;
    if (unichar_isdigit(static_cast<byte>(*f->p))) {
        count = 0;
        while (f->p < f->end && unichar_isdigit(static_cast<byte>(*f->p))) {
            count = zo_size_add(zo_size_mul(count, 10), static_cast<size_t>(*f->p++ - '0'));
        }
    }
    if (f->p == f->end) {
        zo_raise_ValueError(ZO_ERROR_TEXT("bad typecode")); // a count with no code after it
    }
    item->count = count;
    item->code = *f->p++;
    return true;
}

// Record size and number of values the format consumes.
struct struct_shape_t {
    size_t size;
    size_t n_values;
};

static struct_shape_t format_shape(zo_obj_t fmt_in) {
    struct_format_t f = format_begin(fmt_in);
    struct_item_t item;
    struct_shape_t shape = {0, 0};
    while (format_next(&f, &item)) {
        size_t align;
        size_t size = zo_binary_get_size(f.type, item.code, &align);
        if (item.code == 's') {
            shape.size = zo_size_add(shape.size, item.count);
            shape.n_values = zo_size_add(shape.n_values, 1);
            continue;
        }
        if (item.count == 0) {
            continue;
        }
        // Alignment equals the element size, so only the first repetition can need padding.
        size_t padded = zo_size_add(shape.size, align - 1);
        shape.size = padded == SIZE_MAX ? SIZE_MAX : padded & ~(align - 1);
        shape.size = zo_size_add(shape.size, zo_size_mul(item.count, size));
        if (item.code != 'x') {
            shape.n_values = zo_size_add(shape.n_values, item.count);
        }
    }
    // SIZE_MAX is where every overflow lands; no record can be that large anyway.
    if (shape.size == SIZE_MAX || shape.n_values == SIZE_MAX) {
        zo_raise_OverflowError_varg(ZO_ERROR_TEXT("struct format too large"));
    }
    return shape;
}

// Writes the values into the record at p_base, which holds the format's size in zeros.
static void pack_items(zo_obj_t fmt_in, byte *p_base, const zo_obj_t *values) {
    struct_format_t f = format_begin(fmt_in);
    struct_item_t item;
    byte *p = p_base;
    while (format_next(&f, &item)) {
        if (item.code == 's') {
            zo_buffer_info_t bufinfo;
            zo_get_buffer_raise(*values++, &bufinfo, ZO_BUFFER_READ);
            size_t n = bufinfo.len < item.count ? bufinfo.len : item.count;
            memcpy(p, bufinfo.buf, n); // the rest of the field stays zero
            p += item.count;
        } else if (item.code == 'x') {
            p += item.count;
        } else {
            for (size_t i = 0; i < item.count; ++i) {
                zo_binary_set_val(f.type, item.code, *values++, p_base, &p);
            }
        }
    }
}

static zo_obj_t unpack_items(zo_obj_t fmt_in, size_t n_values, byte *p_base) {
    zo_obj_tuple_t *res = ZO_OBJ_TO_PTR<zo_obj_tuple_t>(zo_obj_new_tuple(n_values, nullptr));
    struct_format_t f = format_begin(fmt_in);
    struct_item_t item;
    byte *p = p_base;
    size_t k = 0;
    while (format_next(&f, &item)) {
        if (item.code == 's') {
            res->items[k++] = zo_obj_new_bytes(p, item.count);
            p += item.count;
        } else if (item.code == 'x') {
            p += item.count;
        } else {
            for (size_t i = 0; i < item.count; ++i) {
                res->items[k++] = zo_binary_get_val(f.type, item.code, p_base, &p);
            }
        }
    }
    return ZO_OBJ_FROM_PTR(res);
}

// An offset into a buffer of len bytes; negative counts from the end. "Buffer too small" when
// it still lies before the start.
static size_t buffer_offset(zo_obj_t offset_in, size_t len) {
    zo_int_t offset = zo_obj_get_int(offset_in);
    if (offset < 0) {
        offset += static_cast<zo_int_t>(len);
        if (offset < 0) {
            zo_raise_RuntimeError(ZO_ERROR_TEXT("Buffer too small"));
        }
    }
    return static_cast<size_t>(offset);
}

// ---- Module functions ----

static zo_obj_t struct_calcsize(zo_obj_t fmt_in) {
    return zo_obj_new_int_from_uint(format_shape(fmt_in).size);
}
static ZO_DEFINE_CONST_FUN_OBJ_1(struct_calcsize_obj, struct_calcsize);

static zo_obj_t struct_pack(size_t n_args, const zo_obj_t *args) {
    struct_shape_t shape = format_shape(args[0]);
    // Checked before the record is allocated, so a huge count with few values costs nothing.
    zo_arg_validate_length(n_args - 1, shape.n_values, ZO_QSTR_values);
    vstr_t vstr;
    vstr_init_len(&vstr, shape.size);
    memset(vstr.buf, 0, shape.size);
    pack_items(args[0], reinterpret_cast<byte *>(vstr.buf), args + 1);
    return zo_obj_new_bytes_from_vstr(&vstr);
}
static ZO_DEFINE_CONST_FUN_OBJ_VAR(struct_pack_obj, 1, struct_pack);

static zo_obj_t struct_pack_into(size_t n_args, const zo_obj_t *args) {
    struct_shape_t shape = format_shape(args[0]);
    zo_buffer_info_t bufinfo;
    zo_get_buffer_raise(args[1], &bufinfo, ZO_BUFFER_WRITE);
    size_t offset = buffer_offset(args[2], bufinfo.len);
    if (offset > bufinfo.len || shape.size > bufinfo.len - offset) {
        zo_raise_RuntimeError(ZO_ERROR_TEXT("Buffer too small"));
    }
    size_t n_given = n_args - 3;
    if (n_given < shape.n_values) {
        zo_arg_validate_length(n_given, shape.n_values, ZO_QSTR_values); // nothing to write the rest from
    }
    // Converting a value may run Python code (__index__, __float__) that resizes the target,
    // so the record is built aside and copied in once every value is converted.
    byte *record = m_new_data<byte>(shape.size);
    pack_items(args[0], record, args + 3);
    zo_get_buffer_raise(args[1], &bufinfo, ZO_BUFFER_WRITE);
    if (offset > bufinfo.len || shape.size > bufinfo.len - offset) {
        zo_raise_RuntimeError(ZO_ERROR_TEXT("Buffer too small"));
    }
    memcpy(static_cast<byte *>(bufinfo.buf) + offset, record, shape.size);
    m_free(record);
    zo_arg_validate_length(n_given, shape.n_values, ZO_QSTR_values);
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_VAR(struct_pack_into_obj, 3, struct_pack_into);

static zo_obj_t struct_unpack(zo_obj_t fmt_in, zo_obj_t data_in) {
    struct_shape_t shape = format_shape(fmt_in);
    zo_buffer_info_t bufinfo;
    zo_get_buffer_raise(data_in, &bufinfo, ZO_BUFFER_READ);
    if (bufinfo.len != shape.size) {
        zo_raise_RuntimeError(ZO_ERROR_TEXT("buffer size must match format"));
    }
    return unpack_items(fmt_in, shape.n_values, static_cast<byte *>(bufinfo.buf));
}
static ZO_DEFINE_CONST_FUN_OBJ_2(struct_unpack_obj, struct_unpack);

static zo_obj_t struct_unpack_from(size_t n_args, const zo_obj_t *args) {
    struct_shape_t shape = format_shape(args[0]);
    zo_buffer_info_t bufinfo;
    zo_get_buffer_raise(args[1], &bufinfo, ZO_BUFFER_READ);
    size_t offset = n_args > 2 ? buffer_offset(args[2], bufinfo.len) : 0;
    if (offset > bufinfo.len || shape.size > bufinfo.len - offset) {
        zo_raise_RuntimeError(ZO_ERROR_TEXT("buffer too small"));
    }
    return unpack_items(args[0], shape.n_values, static_cast<byte *>(bufinfo.buf) + offset);
}
static ZO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(struct_unpack_from_obj, 2, 3, struct_unpack_from);

static const zo_rom_map_elem_t struct_module_globals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR___name__), ZO_ROM_QSTR(ZO_QSTR_struct)},
    {ZO_ROM_QSTR(ZO_QSTR_calcsize), ZO_ROM_PTR(&struct_calcsize_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_pack), ZO_ROM_PTR(&struct_pack_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_pack_into), ZO_ROM_PTR(&struct_pack_into_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_unpack), ZO_ROM_PTR(&struct_unpack_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_unpack_from), ZO_ROM_PTR(&struct_unpack_from_obj)},
};
static ZO_DEFINE_CONST_DICT(struct_module_globals, struct_module_globals_table);

// Registered in the built-in module table (py/objmodule.cpp), which declares it.
extern const zo_obj_module_t zo_module_struct;
const zo_obj_module_t zo_module_struct = {{&zo_type_module}, const_cast<zo_obj_dict_t *>(&struct_module_globals)};
