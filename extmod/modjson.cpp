// The json module: JSON text from Python values through the printers, and a decoder.
//
// Encoding is printing with the JSON kind: each built-in type knows its JSON form, and the
// containers take their separators from the extended printer record. Decoding is one pass
// over the bytes with an explicit stack of open containers, so nesting costs heap, never C
// stack. Commas and colons carry no meaning to the decoder: containers end at their brackets
// and dict entries alternate key and value.
//
// The decoder reads a byte at a time from the text itself (loads), from a stream's read
// function, or from a readinto method (load). It never reads ahead beyond the value it
// returns, except for the one byte that ends a number, so two documents back to back in a
// stream come out of two calls to load.
#include "py/objarray.h"
#include "py/objexcept.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "py/runtime.h"
#include "py/zoprint.h"

// ---- Decoder input ----

#define JSON_END (-1)
#define JSON_NO_PUSHBACK (-2)

struct json_reader_t {
    const byte *data; // loads: the text
    const byte *end;
    zo_obj_t stream;              // load: the object read from
    const zo_stream_p_t *proto;   // its stream protocol, or null when it is read through readinto
    zo_obj_t readinto[3];         // readinto method pair and its one-byte buffer
    int pushback;                 // the byte that ended a number, still to be examined
};

[[noreturn]] static void json_syntax_error() { zo_raise_ValueError(ZO_ERROR_TEXT("syntax error in JSON")); }

// One byte from a stream. readinto is asked for one byte at a time: a larger read would take
// bytes beyond the value out of the stream, and they could not be put back.
static int json_read_stream(json_reader_t *r) {
    if (r->proto != nullptr) {
        byte b;
        int errcode = 0;
        zo_uint_t n = r->proto->read(r->stream, &b, 1, &errcode);
        if (n == ZO_STREAM_ERROR) {
            zo_raise_OSError(errcode);
        }
        return n == 0 ? JSON_END : b;
    }
    zo_obj_t ret = zo_call_method_n_kw(1, 0, r->readinto);
    if (ret == zo_const_none) {
        zo_raise_OSError(ZO_EAGAIN); // no data available now
    }
    if (zo_obj_get_int(ret) <= 0) {
        return JSON_END;
    }
    // Fetched again each time: the method may have resized the buffer it was handed.
    zo_buffer_info_t bufinfo;
    zo_get_buffer_raise(r->readinto[2], &bufinfo, ZO_BUFFER_READ);
    return bufinfo.len > 0 ? static_cast<byte *>(bufinfo.buf)[0] : JSON_END;
}

static int json_next(json_reader_t *r) {
    if (r->pushback != JSON_NO_PUSHBACK) {
        int c = r->pushback;
        r->pushback = JSON_NO_PUSHBACK;
        return c;
    }
    if (r->stream == ZO_OBJ_NULL) {
        return r->data < r->end ? *r->data++ : JSON_END;
    }
    return json_read_stream(r);
}

// ---- Scalars ----

static void json_expect(json_reader_t *r, const char *rest) {
    for (; *rest != '\0'; ++rest) {
        if (json_next(r) != static_cast<byte>(*rest)) {
            json_syntax_error();
        }
    }
}

static bool json_is_digit(int c) { return c >= '0' && c <= '9'; }

static unichar json_hex4(json_reader_t *r) {
    unichar v = 0;
    for (int i = 0; i < 4; ++i) {
        int c = json_next(r);
        if (c == JSON_END || !unichar_isxdigit(static_cast<unichar>(c))) {
            json_syntax_error();
        }
        v = (v << 4) | unichar_xdigit_value(static_cast<unichar>(c));
    }
    return v;
}

// The code point of a \u escape (the backslash and u already read). A surrogate is only
// valid as a high-low pair, which stands for one code point beyond the basic plane; a lone
// one has no UTF-8 form and is refused.
static unichar json_unicode_escape(json_reader_t *r) {
    unichar c = json_hex4(r);
    if (c >= 0xDC00 && c <= 0xDFFF) {
        json_syntax_error();
    }
    if (c >= 0xD800 && c <= 0xDBFF) {
        if (json_next(r) != '\\' || json_next(r) != 'u') {
            json_syntax_error();
        }
        unichar lo = json_hex4(r);
        if (lo < 0xDC00 || lo > 0xDFFF) {
            json_syntax_error();
        }
        c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
    }
    return c;
}

// A string (the opening quote already read).
static zo_obj_t json_read_string(json_reader_t *r) {
    vstr_t vstr;
    vstr_init(&vstr, 16);
    for (;;) {
        int c = json_next(r);
        if (c == JSON_END) {
            json_syntax_error();
        }
        if (c == '"') {
            break;
        }
        if (c == '\\') {
            c = json_next(r);
            switch (c) {
                case JSON_END:
                    json_syntax_error();
                case 'b':
                    c = '\b';
                    break;
                case 'f':
                    c = '\f';
                    break;
                case 'n':
                    c = '\n';
                    break;
                case 'r':
                    c = '\r';
                    break;
                case 't':
                    c = '\t';
                    break;
                case 'u':
                    vstr_add_char(&vstr, json_unicode_escape(r));
                    continue;
                default:
                    break; // the character itself: \" \\ \/
            }
        }
        vstr_add_byte(&vstr, static_cast<byte>(c));
    }
    // Raw bytes of the input (loads of bytes, or a stream) need not be UTF-8.
    if (!utf8_check(reinterpret_cast<const byte *>(vstr.buf), vstr.len)) {
        json_syntax_error();
    }
    return zo_obj_new_str_from_utf8_vstr(&vstr);
}

// True for a number in JSON's grammar: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?.
// *is_float is set when it has a fraction or an exponent.
static bool json_number_valid(const char *p, const char *end, bool *is_float) {
    *is_float = false;
    if (p < end && *p == '-') {
        ++p;
    }
    if (p == end || !json_is_digit(*p)) {
        return false;
    }
    if (*p++ == '0' && p < end && json_is_digit(*p)) {
        return false; // no leading zeros
    }
    while (p < end && json_is_digit(*p)) {
        ++p;
    }
    if (p < end && *p == '.') {
        *is_float = true;
        if (++p == end || !json_is_digit(*p)) {
            return false;
        }
        while (p < end && json_is_digit(*p)) {
            ++p;
        }
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        *is_float = true;
        ++p;
        if (p < end && (*p == '+' || *p == '-')) {
            ++p;
        }
        if (p == end || !json_is_digit(*p)) {
            return false;
        }
        while (p < end && json_is_digit(*p)) {
            ++p;
        }
    }
    return p == end;
}

// A number starting with c. The byte after it is kept for the caller to examine.
static zo_obj_t json_read_number(json_reader_t *r, int c) {
    vstr_t vstr;
    vstr_init(&vstr, 16);
    while (json_is_digit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-') {
        vstr_add_byte(&vstr, static_cast<byte>(c));
        c = json_next(r);
    }
    r->pushback = c;
    bool is_float;
    if (!json_number_valid(vstr.buf, vstr.buf + vstr.len, &is_float)) {
        json_syntax_error();
    }
    zo_obj_t value = is_float ? zo_parse_num_decimal(vstr.buf, vstr.len, false, false, nullptr)
                              : zo_parse_num_integer(vstr.buf, vstr.len, 10, nullptr);
    vstr_clear(&vstr);
    return value;
}

// ---- Containers ----

static bool json_is_container(zo_obj_t o) { return zo_obj_is_type(o, &zo_type_list) || zo_obj_is_type(o, &zo_type_dict); }

// Puts a finished value into the open container: appended to a list; in a dict the first of
// a pair waits in *key for the second.
static void json_store(zo_obj_t container, zo_obj_t *key, zo_obj_t value) {
    if (zo_obj_is_type(container, &zo_type_list)) {
        zo_obj_list_append(container, value);
    } else if (*key == ZO_OBJ_NULL) {
        if (json_is_container(value)) {
            json_syntax_error(); // unhashable as a key
        }
        *key = value;
    } else {
        zo_obj_dict_store(container, *key, value);
        *key = ZO_OBJ_NULL;
    }
}

// The first complete value. With whole, only white space may follow it.
static zo_obj_t json_decode(json_reader_t *r, bool whole) {
    zo_obj_t cur = ZO_OBJ_NULL;   // the innermost open container
    zo_obj_t stack = ZO_OBJ_NULL; // the containers around it, outermost first
    zo_obj_t key = ZO_OBJ_NULL;   // a dict key waiting for its value
    zo_obj_t value;
    for (;;) {
        int c = json_next(r);
        switch (c) {
            case ' ':
            case '\t':
            case '\n':
            case '\r':
            case ',':
            case ':':
                continue;
            case '"':
                value = json_read_string(r);
                break;
            case 't':
                json_expect(r, "rue");
                value = zo_const_true;
                break;
            case 'f':
                json_expect(r, "alse");
                value = zo_const_false;
                break;
            case 'n':
                json_expect(r, "ull");
                value = zo_const_none;
                break;
            case '[':
            case '{': {
                zo_obj_t container = c == '[' ? zo_obj_new_list(0, nullptr) : zo_obj_new_dict(0);
                if (cur != ZO_OBJ_NULL) {
                    json_store(cur, &key, container);
                    if (stack == ZO_OBJ_NULL) {
                        stack = zo_obj_new_list(0, nullptr);
                    }
                    zo_obj_list_append(stack, cur);
                }
                cur = container;
                continue;
            }
            case ']':
            case '}': {
                // Either bracket closes whatever is open; a dict key without a value is malformed.
                if (cur == ZO_OBJ_NULL || key != ZO_OBJ_NULL) {
                    json_syntax_error();
                }
                value = cur;
                zo_obj_list_t *s = stack == ZO_OBJ_NULL ? nullptr : ZO_OBJ_TO_PTR<zo_obj_list_t>(stack);
                if (s != nullptr && s->len > 0) {
                    cur = s->items[--s->len];
                    s->items[s->len] = ZO_OBJ_NULL; // slots past len stay zero
                    continue;                        // already stored in its parent
                }
                cur = ZO_OBJ_NULL;
                break;
            }
            default:
                if (c == '-' || json_is_digit(c)) {
                    value = json_read_number(r, c);
                    break;
                }
                json_syntax_error(); // also the end of input before a complete value
        }
        if (cur != ZO_OBJ_NULL) {
            json_store(cur, &key, value);
            continue;
        }
        break;
    }
    if (whole) {
        for (int c; (c = json_next(r)) != JSON_END;) {
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
                json_syntax_error();
            }
        }
    }
    return value;
}

// ---- Encoder ----

// The separators of the JSON printer: ", " and ": ", or the two strings given.
static void json_separators(zo_obj_t separators, zo_print_ext_t *print) {
    if (separators == zo_const_none) {
        print->item_separator = ", ";
        print->key_separator = ": ";
        return;
    }
    zo_obj_t items[2];
    zo_unpack_sequence(separators, 2, items); // items in reverse order
    print->item_separator = zo_obj_str_get_str(items[1]);
    print->key_separator = zo_obj_str_get_str(items[0]);
}

// Writes through a stream's write function; any error is raised.
static void json_stream_print_strn(void *data, const char *str, size_t len) {
    zo_obj_t stream = ZO_OBJ_FROM_PTR(data);
    const zo_stream_p_t *proto = static_cast<const zo_stream_p_t *>(zo_proto_get(ZO_QSTR_stream, stream));
    while (len > 0) {
        int errcode = 0;
        zo_uint_t n = proto->write(stream, str, len, &errcode);
        if (n == ZO_STREAM_ERROR) {
            zo_raise_OSError(errcode);
        }
        if (n == 0) {
            zo_raise_OSError(ZO_EIO); // a stream that takes nothing would loop here forever
        }
        str += n;
        len -= n;
    }
}

// ---- Module functions ----

enum { ARG_obj, ARG_stream_or_separators, ARG_separators };

static zo_obj_t json_dumps(size_t n_args, const zo_obj_t *args, zo_map_t *kw_args) {
    static const zo_arg_t allowed[] = {
        {ZO_QSTR_obj, ZO_ARG_REQUIRED | ZO_ARG_OBJ, {.u_obj = ZO_OBJ_NULL}},
        {ZO_QSTR_separators, ZO_ARG_KW_ONLY | ZO_ARG_OBJ, {.u_rom_obj = ZO_ROM_NONE}},
    };
    zo_arg_val_t vals[ZO_ARRAY_SIZE(allowed)];
    zo_arg_parse_all(n_args, args, kw_args, ZO_ARRAY_SIZE(allowed), allowed, vals);
    vstr_t vstr;
    zo_print_ext_t print;
    json_separators(vals[1].u_obj, &print);
    vstr_init_print(&vstr, 8, &print.base);
    zo_obj_print_helper(&print.base, vals[0].u_obj, PRINT_JSON);
    return zo_obj_new_str_from_utf8_vstr(&vstr);
}
static ZO_DEFINE_CONST_FUN_OBJ_KW(json_dumps_obj, 1, json_dumps);

static zo_obj_t json_dump(size_t n_args, const zo_obj_t *args, zo_map_t *kw_args) {
    static const zo_arg_t allowed[] = {
        {ZO_QSTR_obj, ZO_ARG_REQUIRED | ZO_ARG_OBJ, {.u_obj = ZO_OBJ_NULL}},
        {ZO_QSTR_stream, ZO_ARG_REQUIRED | ZO_ARG_OBJ, {.u_obj = ZO_OBJ_NULL}},
        {ZO_QSTR_separators, ZO_ARG_KW_ONLY | ZO_ARG_OBJ, {.u_rom_obj = ZO_ROM_NONE}},
    };
    zo_arg_val_t vals[ZO_ARRAY_SIZE(allowed)];
    zo_arg_parse_all(n_args, args, kw_args, ZO_ARRAY_SIZE(allowed), allowed, vals);
    zo_obj_t stream = vals[ARG_stream_or_separators].u_obj;
    const zo_stream_p_t *proto = static_cast<const zo_stream_p_t *>(zo_proto_get(ZO_QSTR_stream, stream));
    if (proto == nullptr || proto->write == nullptr) {
        zo_raise_OSError_msg(ZO_ERROR_TEXT("stream operation not supported"));
    }
    zo_print_ext_t print;
    json_separators(vals[ARG_separators].u_obj, &print);
    print.base = {stream, json_stream_print_strn};
    zo_obj_print_helper(&print.base, vals[ARG_obj].u_obj, PRINT_JSON);
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_KW(json_dump_obj, 2, json_dump);

static zo_obj_t json_loads(zo_obj_t text) {
    zo_buffer_info_t bufinfo;
    zo_get_buffer_raise(text, &bufinfo, ZO_BUFFER_READ);
    json_reader_t r = {};
    r.data = static_cast<const byte *>(bufinfo.buf);
    r.end = r.data + bufinfo.len;
    r.stream = ZO_OBJ_NULL;
    r.pushback = JSON_NO_PUSHBACK;
    return json_decode(&r, true);
}
static ZO_DEFINE_CONST_FUN_OBJ_1(json_loads_obj, json_loads);

static zo_obj_t json_load(zo_obj_t stream) {
    json_reader_t r = {};
    r.stream = stream;
    r.pushback = JSON_NO_PUSHBACK;
    r.proto = static_cast<const zo_stream_p_t *>(zo_proto_get(ZO_QSTR_stream, stream));
    if (r.proto == nullptr || r.proto->read == nullptr) {
        r.proto = nullptr;
        zo_load_method(stream, ZO_QSTR_readinto, r.readinto);
        r.readinto[2] = zo_obj_new_bytearray_of_zeros(1);
    }
    return json_decode(&r, false);
}
static ZO_DEFINE_CONST_FUN_OBJ_1(json_load_obj, json_load);

static const zo_rom_map_elem_t json_module_globals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR___name__), ZO_ROM_QSTR(ZO_QSTR_json)},
    {ZO_ROM_QSTR(ZO_QSTR_dump), ZO_ROM_PTR(&json_dump_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_dumps), ZO_ROM_PTR(&json_dumps_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_load), ZO_ROM_PTR(&json_load_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_loads), ZO_ROM_PTR(&json_loads_obj)},
};
static ZO_DEFINE_CONST_DICT(json_module_globals, json_module_globals_table);

// Registered in the built-in module table (py/objmodule.cpp), which declares it.
extern const zo_obj_module_t zo_module_json;
const zo_obj_module_t zo_module_json = {{&zo_type_module}, const_cast<zo_obj_dict_t *>(&json_module_globals)};
