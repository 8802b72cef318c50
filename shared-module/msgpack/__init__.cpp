// MessagePack encoding and decoding straight on a stream, one value per call.
//
// The stream is outside input: a length field may claim up to 4 GiB and nesting is up to the
// sender. So nothing is sized from a claimed length: strings, bytes and extension data are
// read in pieces into a buffer that grows only as bytes really arrive, and arrays and maps
// grow as their items are decoded (each item takes at least one byte), so a lying header
// ends in "short read" and genuine data too large for the heap in MemoryError. Nesting is
// bounded in both directions by ZO_MSGPACK_MAX_DEPTH.
#include "shared-bindings/msgpack/__init__.h"

#include "py/gc.h"
#include "py/map.h"
#include "py/objexcept.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// Largest piece asked of the stream at once while reading a long string or bytes value.
#define MSGPACK_READ_PIECE (256)

struct msgpack_stream_t {
    zo_obj_t obj;
    const zo_stream_p_t *proto;
};

static msgpack_stream_t msgpack_get_stream(zo_obj_t obj, bool write) {
    const zo_stream_p_t *proto = static_cast<const zo_stream_p_t *>(zo_proto_get(ZO_QSTR_stream, obj));
    if (proto == nullptr || (write ? proto->write == nullptr : proto->read == nullptr)) {
        zo_raise_OSError_msg(ZO_ERROR_TEXT("stream operation not supported"));
    }
    return {obj, proto};
}

// ---- Writing ----

static void write_bytes(msgpack_stream_t *s, const void *buf, size_t len) {
    const byte *p = static_cast<const byte *>(buf);
    while (len > 0) {
        int errcode = 0;
        zo_uint_t n = s->proto->write(s->obj, p, len, &errcode);
        if (n == ZO_STREAM_ERROR) {
            zo_raise_OSError(errcode);
        }
        if (n == 0) {
            zo_raise_msg(&zo_type_EOFError, ZO_ERROR_TEXT_NULL);
        }
        p += n;
        len -= n;
    }
}

// A type byte followed by a big-endian number of size bytes (0, 1, 2, 4 or 8).
static void write_head(msgpack_stream_t *s, byte type, uint64_t value, size_t size) {
    byte buf[9];
    buf[0] = type;
    for (size_t i = 0; i < size; ++i) {
        buf[size - i] = static_cast<byte>(value >> (8 * i));
    }
    write_bytes(s, buf, size + 1);
}

// A length with the 8-, 16- or 32-bit form of a family (first of its three type bytes);
// short8 false for families without an 8-bit form (arrays and maps).
static void write_len(msgpack_stream_t *s, byte type8, size_t len, bool has8) {
    if (has8 && len < 0x100) {
        write_head(s, type8, len, 1);
    } else if (len < 0x10000) {
        write_head(s, static_cast<byte>(type8 + (has8 ? 1 : 0)), len, 2);
    } else {
        write_head(s, static_cast<byte>(type8 + (has8 ? 2 : 1)), len, 4);
    }
}

static void pack_int(msgpack_stream_t *s, zo_int_t v) {
    if (v >= -31 && v <= 127) {
        write_head(s, static_cast<byte>(v), 0, 0); // positive or negative fixint
    } else if (v >= -128 && v <= 127) {
        write_head(s, 0xD0, static_cast<uint8_t>(v), 1);
    } else if (v >= -32768 && v <= 32767) {
        write_head(s, 0xD1, static_cast<uint16_t>(v), 2);
    } else {
        write_head(s, 0xD2, static_cast<uint32_t>(v), 4);
    }
}

static bool is_exact(zo_obj_t o, const zo_obj_type_t *type) { return zo_obj_is_type(o, type); }

// The header of an array or map already holds its count, so a container that `default`
// resizes while its items are packed cannot be written correctly any more.
[[noreturn]] static void raise_changed_size(zo_obj_t container) {
    zo_raise_RuntimeError_varg(ZO_ERROR_TEXT("%q changed size during iteration"), zo_obj_get_type_qstr(container));
}

static void pack_value(msgpack_stream_t *s, zo_obj_t obj, zo_obj_t default_fn, size_t depth) {
    if (depth > ZO_MSGPACK_MAX_DEPTH) {
        zo_raise_recursion_depth();
    }
    zo_cstack_check();
    if (zo_obj_is_small_int(obj)) {
        pack_int(s, ZO_OBJ_SMALL_INT_VALUE(obj));
    } else if (zo_obj_is_str(obj)) {
        size_t len;
        const char *data = zo_obj_str_get_data(obj, &len);
        if (len < 32) {
            write_head(s, static_cast<byte>(0xA0 | len), 0, 0);
        } else {
            write_len(s, 0xD9, len, true);
        }
        write_bytes(s, data, len);
    } else if (is_exact(obj, &mod_msgpack_exttype_type)) {
        mod_msgpack_extype_obj_t *ext = ZO_OBJ_TO_PTR<mod_msgpack_extype_obj_t>(obj);
        zo_buffer_info_t bufinfo;
        zo_get_buffer_raise(ext->data, &bufinfo, ZO_BUFFER_READ);
        size_t len = bufinfo.len;
        if (len == 1 || len == 2 || len == 4 || len == 8 || len == 16) {
            static const byte fixext[17] = {0, 0xD4, 0xD5, 0, 0xD6, 0, 0, 0, 0xD7, 0, 0, 0, 0, 0, 0, 0, 0xD8};
            write_head(s, fixext[len], static_cast<uint8_t>(ext->code), 1);
        } else {
            write_len(s, 0xC7, len, true);
            write_head(s, static_cast<byte>(ext->code), 0, 0);
        }
        write_bytes(s, bufinfo.buf, len);
    } else if (is_exact(obj, &zo_type_tuple) || is_exact(obj, &zo_type_list)) {
        size_t len;
        zo_obj_t *items;
        zo_obj_get_array(obj, &len, &items);
        if (len < 16) {
            write_head(s, static_cast<byte>(0x90 | len), 0, 0);
        } else {
            write_len(s, 0xDC, len, false);
        }
        // By index, re-reading the list each time: default may change it while we walk.
        for (size_t i = 0; i < len; ++i) {
            size_t now;
            zo_obj_get_array(obj, &now, &items);
            if (now != len) {
                raise_changed_size(obj);
            }
            pack_value(s, items[i], default_fn, depth + 1);
        }
    } else if (zo_obj_is_float(obj)) {
        write_head(s, 0xCA, __builtin_bit_cast(uint32_t, zo_obj_float_get(obj)), 4);
    } else if (is_exact(obj, &zo_type_dict)) {
        zo_map_t *map = zo_obj_dict_get_map(obj);
        size_t len = map->used;
        if (len < 16) {
            write_head(s, static_cast<byte>(0x80 | len), 0, 0);
        } else {
            write_len(s, 0xDE, len, false);
        }
        zo_map_elem_t *table = map->table;
        size_t alloc = map->alloc;
        for (size_t i = 0; i < alloc; ++i) {
            if (map->table != table || map->alloc != alloc || map->used != len) {
                raise_changed_size(obj);
            }
            if (zo_map_slot_is_filled(map, i)) {
                zo_obj_t key = map->table[i].key;
                zo_obj_t value = map->table[i].value;
                pack_value(s, key, default_fn, depth + 1);
                pack_value(s, value, default_fn, depth + 1);
            }
        }
    } else if (obj == zo_const_none) {
        write_head(s, 0xC0, 0, 0);
    } else if (obj == zo_const_false) {
        write_head(s, 0xC2, 0, 0);
    } else if (obj == zo_const_true) {
        write_head(s, 0xC3, 0, 0);
    } else {
        zo_buffer_info_t bufinfo;
        if (zo_get_buffer(obj, &bufinfo, ZO_BUFFER_READ)) {
            write_len(s, 0xC4, bufinfo.len, true);
            write_bytes(s, bufinfo.buf, bufinfo.len);
        } else if (default_fn == ZO_OBJ_NULL) {
            zo_raise_ValueError(ZO_ERROR_TEXT("no default packer"));
        } else {
            pack_value(s, zo_call_function_1(default_fn, obj), ZO_OBJ_NULL, depth + 1);
        }
    }
}

// ---- Reading ----

struct msgpack_reader_t {
    msgpack_stream_t s;
    zo_obj_t ext_hook;
    bool use_list;
};

[[noreturn]] static void short_read() { zo_raise_ValueError(ZO_ERROR_TEXT("short read")); }

// Exactly len bytes. A stream already at its end before the first byte of a value gives
// EOFError (at_start); ending anywhere else is a short read.
static void read_bytes(msgpack_reader_t *r, void *buf, size_t len, bool at_start) {
    byte *p = static_cast<byte *>(buf);
    while (len > 0) {
        int errcode = 0;
        zo_uint_t n = r->s.proto->read(r->s.obj, p, len, &errcode);
        if (n == ZO_STREAM_ERROR) {
            zo_raise_OSError(errcode);
        }
        if (n == 0) {
            if (at_start) {
                zo_raise_msg(&zo_type_EOFError, ZO_ERROR_TEXT_NULL);
            }
            short_read();
        }
        at_start = false;
        p += n;
        len -= n;
    }
}

static uint64_t read_uint(msgpack_reader_t *r, size_t size) {
    byte buf[8];
    read_bytes(r, buf, size, false);
    uint64_t v = 0;
    for (size_t i = 0; i < size; ++i) {
        v = (v << 8) | buf[i];
    }
    return v;
}

// len bytes into a new str or bytes. The buffer doubles as bytes arrive, never trusting len.
static zo_obj_t read_blob(msgpack_reader_t *r, size_t len, const zo_obj_type_t *type) {
    vstr_t vstr;
    vstr_init(&vstr, (len < MSGPACK_READ_PIECE ? len : MSGPACK_READ_PIECE) + 1);
    while (len > 0) {
        size_t piece = len < MSGPACK_READ_PIECE ? len : MSGPACK_READ_PIECE;
        if (vstr.alloc - vstr.len < piece + 1) {
            size_t grow = vstr.len < len ? vstr.len : len;
            vstr_hint_size(&vstr, grow > piece + 1 ? grow : piece + 1);
        }
        read_bytes(r, vstr_add_len(&vstr, piece), piece, false);
        len -= piece;
    }
    if (type == &zo_type_str && !utf8_check(reinterpret_cast<const byte *>(vstr.buf), vstr.len)) {
        zo_raise_msg(&zo_type_UnicodeError, ZO_ERROR_TEXT_NULL);
    }
    return zo_obj_new_str_type_from_vstr(type, &vstr);
}

static zo_obj_t unpack_value(msgpack_reader_t *r, size_t depth, bool at_start);

static zo_obj_t read_array(msgpack_reader_t *r, size_t n, size_t depth) {
    zo_obj_t list = zo_obj_new_list(0, nullptr);
    for (size_t i = 0; i < n; ++i) {
        zo_obj_list_append(list, unpack_value(r, depth + 1, false));
    }
    if (r->use_list) {
        return list;
    }
    size_t len;
    zo_obj_t *items;
    zo_obj_list_get(list, &len, &items);
    return zo_obj_new_tuple(len, items);
}

static zo_obj_t read_map(msgpack_reader_t *r, size_t n, size_t depth) {
    zo_obj_t dict = zo_obj_new_dict(0);
    for (size_t i = 0; i < n; ++i) {
        zo_obj_t key = unpack_value(r, depth + 1, false);
        zo_obj_t value = unpack_value(r, depth + 1, false);
        zo_obj_dict_store(dict, key, value);
    }
    return dict;
}

static zo_obj_t read_ext(msgpack_reader_t *r, size_t len) {
    int8_t code = static_cast<int8_t>(read_uint(r, 1));
    zo_obj_t data = read_blob(r, len, &zo_type_bytes);
    if (r->ext_hook != ZO_OBJ_NULL) {
        return zo_call_function_2(r->ext_hook, ZO_OBJ_NEW_SMALL_INT(code), data);
    }
    mod_msgpack_extype_obj_t *ext = zo_obj_malloc<mod_msgpack_extype_obj_t>(&mod_msgpack_exttype_type);
    ext->code = code;
    ext->data = data;
    return ZO_OBJ_FROM_PTR(ext);
}

static zo_obj_t unpack_value(msgpack_reader_t *r, size_t depth, bool at_start) {
    if (depth > ZO_MSGPACK_MAX_DEPTH) {
        zo_raise_recursion_depth();
    }
    zo_cstack_check();
    byte code;
    read_bytes(r, &code, 1, at_start);
    if (code <= 0x7F) {
        return ZO_OBJ_NEW_SMALL_INT(code);
    }
    if (code >= 0xE0) {
        return ZO_OBJ_NEW_SMALL_INT(static_cast<int8_t>(code));
    }
    if (code <= 0x8F) {
        return read_map(r, code & 0x0F, depth);
    }
    if (code <= 0x9F) {
        return read_array(r, code & 0x0F, depth);
    }
    if (code <= 0xBF) {
        return read_blob(r, code & 0x1F, &zo_type_str);
    }
    switch (code) {
        case 0xC0:
            return zo_const_none;
        case 0xC2:
            return zo_const_false;
        case 0xC3:
            return zo_const_true;
        case 0xC4:
        case 0xC5:
        case 0xC6:
            return read_blob(r, read_uint(r, size_t{1} << (code - 0xC4)), &zo_type_bytes);
        case 0xC7:
        case 0xC8:
        case 0xC9:
            return read_ext(r, read_uint(r, size_t{1} << (code - 0xC7)));
        case 0xCA:
            return zo_obj_new_float(__builtin_bit_cast(float, static_cast<uint32_t>(read_uint(r, 4))));
        case 0xCB:
            return zo_obj_new_float(static_cast<zo_float_t>(__builtin_bit_cast(double, read_uint(r, 8))));
        case 0xCC:
        case 0xCD:
        case 0xCE:
        case 0xCF:
            return zo_obj_new_int_from_ull(read_uint(r, size_t{1} << (code - 0xCC)));
        case 0xD0:
            return ZO_OBJ_NEW_SMALL_INT(static_cast<int8_t>(read_uint(r, 1)));
        case 0xD1:
            return ZO_OBJ_NEW_SMALL_INT(static_cast<int16_t>(read_uint(r, 2)));
        case 0xD2:
            return zo_obj_new_int_from_ll(static_cast<int32_t>(read_uint(r, 4)));
        case 0xD3:
            return zo_obj_new_int_from_ll(static_cast<int64_t>(read_uint(r, 8)));
        case 0xD4:
        case 0xD5:
        case 0xD6:
        case 0xD7:
        case 0xD8:
            return read_ext(r, size_t{1} << (code - 0xD4));
        case 0xD9:
        case 0xDA:
        case 0xDB:
            return read_blob(r, read_uint(r, size_t{1} << (code - 0xD9)), &zo_type_str);
        case 0xDC:
        case 0xDD:
            return read_array(r, read_uint(r, size_t{2} << (code - 0xDC)), depth);
        case 0xDE:
        case 0xDF:
            return read_map(r, read_uint(r, size_t{2} << (code - 0xDE)), depth);
        default: // 0xC1, never used
            zo_raise_ValueError(ZO_ERROR_TEXT("Invalid format"));
    }
}

// ---- Entry points for the binding ----

void shared_module_msgpack_pack(zo_obj_t obj, zo_obj_t stream, zo_obj_t default_fn) {
    msgpack_stream_t s = msgpack_get_stream(stream, true);
    pack_value(&s, obj, default_fn, 0);
}

zo_obj_t shared_module_msgpack_unpack(zo_obj_t stream, zo_obj_t ext_hook, bool use_list) {
    msgpack_reader_t r = {msgpack_get_stream(stream, false), ext_hook, use_list};
    return unpack_value(&r, 0, true);
}
