// In-memory streams: io.StringIO and io.BytesIO, one object layout and one set of stream functions.
//
// The contents are a vstr and a position (a byte offset). A stream made from a str or bytes
// borrows that object's bytes until the first write, which copies them into a buffer of its
// own; reading alone never copies. A StringIO's bytes are always valid UTF-8, as every str
// is: text comes in only as str or checked UTF-8; its seek and tell positions count code
// points (so no seek lands inside one); a write replaces as many code points as it brings
// (their widths may differ), and one that starts inside a code point (after a raw
// readinto) starts at its beginning.
#include "py/objstringio.h"

#include "py/objstr.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "py/zoprint.h"

// An in-memory stream made without contents starts with room for this many bytes.
static constexpr size_t STRINGIO_DEFAULT_ALLOC = 16;
// The errno of a write that would move the position past what it can count (EFBIG).
static constexpr int STRINGIO_EFBIG = 27;
// The largest position the counter holds.
static constexpr zo_off_t STRINGIO_POS_MAX = INTPTR_MAX;

// ---- Helpers ----

static zo_obj_stringio_t *as_stringio(zo_obj_t o) { return ZO_OBJ_TO_PTR<zo_obj_stringio_t>(o); }
static bool is_text(const zo_obj_stringio_t *self) { return self->base.type == &zo_type_stringio; }

static void check_open(const zo_obj_stringio_t *self) {
    if (self->vstr == nullptr) {
        zo_raise_ValueError(ZO_ERROR_TEXT("I/O operation on closed file"));
    }
}

// The first write into borrowed bytes copies them into a buffer of the same capacity.
static void copy_if_borrowed(zo_obj_stringio_t *self) {
    if (self->ref_obj == ZO_OBJ_NULL) {
        return;
    }
    vstr_t *vstr = self->vstr;
    size_t alloc = vstr->alloc > 0 ? vstr->alloc : 1;
    char *buf = m_new_data<char>(alloc);
    memcpy(buf, vstr->buf, vstr->len);
    vstr->buf = buf;
    vstr->alloc = alloc;
    vstr->fixed_buf = false;
    self->ref_obj = ZO_OBJ_NULL;
}

// A byte offset moved back to the start of the code point it falls in.
static size_t char_boundary_at_or_before(const vstr_t *vstr, size_t pos) {
    const byte *data = reinterpret_cast<const byte *>(vstr->buf);
    while (pos > 0 && pos < vstr->len && UTF8_IS_CONT(data[pos])) {
        --pos;
    }
    return pos;
}

// The code-point index of a byte offset (a partly read code point counts as begun).
static size_t text_index_of(const vstr_t *vstr, size_t byte_pos) {
    size_t end = byte_pos < vstr->len ? byte_pos : vstr->len;
    return utf8_charlen(reinterpret_cast<const byte *>(vstr->buf), end) + (byte_pos - end);
}

// The byte offset of a code-point index; past the end each position is one (padding) byte.
static zo_off_t text_byte_offset_of(const vstr_t *vstr, size_t index) {
    const byte *data = reinterpret_cast<const byte *>(vstr->buf);
    size_t i = 0;
    for (; i < vstr->len && index > 0; --index) {
        ++i;
        while (i < vstr->len && UTF8_IS_CONT(data[i])) {
            ++i;
        }
    }
    if (index > static_cast<size_t>(STRINGIO_POS_MAX) - i) {
        return STRINGIO_POS_MAX;
    }
    return static_cast<zo_off_t>(i + index);
}

static zo_uint_t stringio_read(zo_obj_t self_in, void *buf, zo_uint_t size, int *errcode) {
    (void)errcode;
    zo_obj_stringio_t *self = as_stringio(self_in);
    check_open(self);
    vstr_t *vstr = self->vstr;
    size_t pos = static_cast<size_t>(self->pos);
    if (pos >= vstr->len) {
        return 0;
    }
    size_t left = vstr->len - pos;
    if (size > left) {
        size = left;
    }
    memcpy(buf, vstr->buf + pos, size);
    self->pos = static_cast<zo_off_t>(pos + size);
    return size;
}

// The end of the old bytes a write of text starting at start takes the place of: as many code
// points as it brings, whatever their widths, as a text stream counts.
static size_t text_replaced_end(const vstr_t *vstr, size_t start, const byte *text, size_t size) {
    const byte *data = reinterpret_cast<const byte *>(vstr->buf);
    size_t end = start;
    for (size_t n = utf8_charlen(text, size); n > 0 && end < vstr->len; --n) {
        ++end;
        while (end < vstr->len && UTF8_IS_CONT(data[end])) {
            ++end;
        }
    }
    return end;
}

static zo_uint_t stringio_write(zo_obj_t self_in, const void *buf, zo_uint_t size, int *errcode) {
    zo_obj_stringio_t *self = as_stringio(self_in);
    check_open(self);
    const byte *data = static_cast<const byte *>(buf);
    if (is_text(self) && !utf8_check(data, size)) {
        zo_raise_msg(&zo_type_UnicodeError, ZO_ERROR_TEXT("invalid UTF-8"));
    }
    if (static_cast<zo_uint_t>(STRINGIO_POS_MAX - self->pos) < size) {
        *errcode = STRINGIO_EFBIG;
        return ZO_STREAM_ERROR;
    }
    copy_if_borrowed(self);
    vstr_t *vstr = self->vstr;
    size_t start = static_cast<size_t>(self->pos);
    size_t replaced_end; // old bytes from start up to here give way to the new ones
    if (start >= vstr->len) {
        replaced_end = start;
    } else if (is_text(self)) {
        start = char_boundary_at_or_before(vstr, start); // never write into half a code point
        replaced_end = text_replaced_end(vstr, start, data, size);
    } else {
        replaced_end = size < vstr->len - start ? start + size : vstr->len;
    }
    size_t tail = start < vstr->len ? vstr->len - replaced_end : 0;
    size_t end = zo_size_add(start, size);
    size_t new_len = zo_size_add(end, tail);
    if (new_len > vstr->alloc) {
        // Exactly what is needed: a stream written once in one piece wastes nothing.
        vstr->buf = m_renew<char>(vstr->buf, new_len);
        vstr->alloc = new_len;
    }
    if (start > vstr->len) {
        memset(vstr->buf + vstr->len, 0, start - vstr->len); // a gap reads as zero bytes
    }
    memmove(vstr->buf + end, vstr->buf + replaced_end, tail);
    memcpy(vstr->buf + start, data, size);
    vstr->len = new_len;
    self->pos = static_cast<zo_off_t>(end);
    return size;
}

static zo_uint_t stringio_ioctl(zo_obj_t self_in, zo_uint_t request, uintptr_t arg, int *errcode) {
    zo_obj_stringio_t *self = as_stringio(self_in);
    if (request == ZO_STREAM_CLOSE) {
        if (self->vstr != nullptr && self->ref_obj == ZO_OBJ_NULL) {
            m_free(self->vstr->buf);
        }
        self->vstr = nullptr; // closing twice is harmless
        self->ref_obj = ZO_OBJ_NULL;
        return 0;
    }
    check_open(self);
    switch (request) {
        case ZO_STREAM_FLUSH:
            return 0;
        case ZO_STREAM_SEEK: {
            zo_stream_seek_t *seek = reinterpret_cast<zo_stream_seek_t *>(arg);
            vstr_t *vstr = self->vstr;
            // A StringIO counts its positions in code points, as text positions are counted.
            size_t here = static_cast<size_t>(self->pos);
            zo_off_t base = 0;
            if (seek->whence == 1) {
                base = is_text(self) ? static_cast<zo_off_t>(text_index_of(vstr, here)) : self->pos;
            } else if (seek->whence == 2) {
                base = static_cast<zo_off_t>(is_text(self) ? text_index_of(vstr, vstr->len) : vstr->len);
            } else if (seek->whence != 0) {
                *errcode = ZO_EINVAL;
                return ZO_STREAM_ERROR;
            }
            zo_off_t pos;
            if (seek->offset < 0) {
                pos = -seek->offset > base ? 0 : base + seek->offset; // below the start: the start
            } else if (seek->offset > STRINGIO_POS_MAX - base) {
                *errcode = ZO_EINVAL;
                return ZO_STREAM_ERROR;
            } else {
                pos = base + seek->offset;
            }
            self->pos = is_text(self) ? text_byte_offset_of(vstr, static_cast<size_t>(pos)) : pos;
            seek->offset = pos;
            return 0;
        }
        default:
            *errcode = ZO_EINVAL;
            return ZO_STREAM_ERROR;
    }
}

static void stringio_print(const zo_print_t *print, zo_obj_t self_in, zo_print_kind_t kind) {
    (void)kind;
    zo_printf(print, is_text(as_stringio(self_in)) ? "<io.StringIO 0x%x>" : "<io.BytesIO 0x%x>",
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(self_in)));
}

static zo_obj_stringio_t *stringio_new(const zo_obj_type_t *type) {
    zo_obj_stringio_t *self = zo_obj_malloc<zo_obj_stringio_t>(type);
    self->vstr = m_new<vstr_t>(1);
    self->vstr->fixed_buf = false;
    self->pos = 0;
    self->ref_obj = ZO_OBJ_NULL;
    return self;
}

static zo_obj_t stringio_make_new(const zo_obj_type_t *type, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    zo_arg_check_num(n_args, n_kw, 0, 1, false);
    zo_obj_stringio_t *self = stringio_new(type);
    vstr_t *vstr = self->vstr;
    if (n_args == 0 || args[0] == zo_const_none || zo_obj_is_int(args[0])) {
        zo_int_t size = n_args > 0 && args[0] != zo_const_none ? zo_obj_get_int(args[0]) : 0;
        size_t alloc = size > 0 ? static_cast<size_t>(size) : STRINGIO_DEFAULT_ALLOC;
        vstr->buf = m_new_data<char>(alloc);
        vstr->alloc = alloc;
        vstr->len = 0;
        return ZO_OBJ_FROM_PTR(self);
    }
    zo_obj_t init = args[0];
    bool text = type == &zo_type_stringio;
    if (text ? zo_obj_is_str(init) : zo_obj_is_type(init, &zo_type_bytes)) {
        // Borrowed: a str or bytes never changes, so its bytes can be read in place.
        size_t len;
        const byte *data = zo_str_data_len(init, &len);
        vstr->buf = reinterpret_cast<char *>(const_cast<byte *>(data));
        vstr->alloc = len;
        vstr->len = len;
        self->ref_obj = init;
        return ZO_OBJ_FROM_PTR(self);
    }
    if (text) {
        zo_raise_TypeError_varg(ZO_ERROR_TEXT("initial_value must be str or None, not %s"), zo_obj_get_type_str(init));
    }
    zo_buffer_info_t bufinfo;
    zo_get_buffer_raise(init, &bufinfo, ZO_BUFFER_READ);
    size_t alloc = bufinfo.len > 0 ? bufinfo.len : STRINGIO_DEFAULT_ALLOC;
    vstr->buf = m_new_data<char>(alloc);
    vstr->alloc = alloc;
    vstr->len = bufinfo.len;
    memcpy(vstr->buf, bufinfo.buf, bufinfo.len);
    return ZO_OBJ_FROM_PTR(self);
}

// ---- Methods of their own ----

static zo_obj_t stringio_getvalue(zo_obj_t self_in) {
    zo_obj_stringio_t *self = as_stringio(self_in);
    check_open(self);
    if (is_text(self)) {
        return zo_obj_new_str(self->vstr->buf, self->vstr->len);
    }
    return zo_obj_new_bytes(reinterpret_cast<const byte *>(self->vstr->buf), self->vstr->len);
}
static ZO_DEFINE_CONST_FUN_OBJ_1(stringio_getvalue_obj, stringio_getvalue);

// StringIO.write takes text only: bytes could carry anything, and the contents must stay text.
static zo_obj_t stringio_write_method(size_t n_args, const zo_obj_t *args) {
    if (is_text(as_stringio(args[0])) && !zo_obj_is_str(args[1])) {
        zo_raise_TypeError_varg(ZO_ERROR_TEXT("string argument expected, got '%s'"), zo_obj_get_type_str(args[1]));
    }
    return zo_call_function_n_kw(ZO_OBJ_FROM_PTR(&zo_stream_write_obj), n_args, 0, args);
}
static ZO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(stringio_write_obj, 2, 4, stringio_write_method);

// ---- The types ----

static const zo_rom_map_elem_t stringio_locals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR_read), ZO_ROM_PTR(&zo_stream_read_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_readinto), ZO_ROM_PTR(&zo_stream_readinto_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_readline), ZO_ROM_PTR(&zo_stream_unbuffered_readline_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_readlines), ZO_ROM_PTR(&zo_stream_unbuffered_readlines_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_write), ZO_ROM_PTR(&stringio_write_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_seek), ZO_ROM_PTR(&zo_stream_seek_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_tell), ZO_ROM_PTR(&zo_stream_tell_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_flush), ZO_ROM_PTR(&zo_stream_flush_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_close), ZO_ROM_PTR(&zo_stream_close_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_getvalue), ZO_ROM_PTR(&stringio_getvalue_obj)},
    {ZO_ROM_QSTR(ZO_QSTR___enter__), ZO_ROM_PTR(&zo_stream___enter___obj)},
    {ZO_ROM_QSTR(ZO_QSTR___exit__), ZO_ROM_PTR(&zo_stream___exit___obj)},
};
static ZO_DEFINE_CONST_DICT(stringio_locals_dict, stringio_locals_table);

static const zo_stream_p_t stringio_stream_p = {ZO_QSTR_stream, stringio_read, stringio_write, stringio_ioctl, 1, 0, 0, 0};
static const zo_stream_p_t bytesio_stream_p = {ZO_QSTR_stream, stringio_read, stringio_write, stringio_ioctl, 0, 0, 0, 0};

ZO_DEFINE_CONST_OBJ_TYPE(zo_type_stringio, ZO_QSTR_StringIO, ZO_TYPE_FLAG_ITER_STREAM, make_new, stringio_make_new,
                         print, stringio_print, iter, zo_stream_unbuffered_iter, protocol, &stringio_stream_p,
                         locals_dict, &stringio_locals_dict);
ZO_DEFINE_CONST_OBJ_TYPE(zo_type_bytesio, ZO_QSTR_BytesIO, ZO_TYPE_FLAG_ITER_STREAM, make_new, stringio_make_new,
                         print, stringio_print, iter, zo_stream_unbuffered_iter, protocol, &bytesio_stream_p,
                         locals_dict, &stringio_locals_dict);
