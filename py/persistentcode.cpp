// Compiled module files: writing a compiled module out, and loading one back with every byte checked.
#include "py/persistentcode.h"

#include <cstring>

#include "py/objstr.h"
#include "py/parsenum.h"
#include "py/runtime.h"

// Varuints in a file are at most 32 bits: five 7-bit groups.
static constexpr size_t MAX_UINT_BYTES = 5;
// Constant tuples nest only as deep as the source's parentheses, functions as deep as its
// definitions; a file claiming more is not ours. Both bound the loader's recursion.
static constexpr size_t MAX_TUPLE_DEPTH = 32;
static constexpr size_t MAX_CODE_DEPTH = 64;
// Counts the module context and the raw code keep in 16 bits.
static constexpr size_t MAX_TABLE_COUNT = 0xFFFF;
// The widest decimal text of a float or one part of a complex number.
static constexpr size_t FLOAT_TEXT_SIZE = 32;

// Header byte 2: sub-version, native architecture, architecture flags.
static constexpr byte FEATURE_SUB_VERSION_MASK = 0x03;
static constexpr byte FEATURE_ARCH_FLAGS = 0x40;
static constexpr byte FEATURE_ARCH_LOW_SHIFT = 2;
static constexpr byte FEATURE_ARCH_LOW_MASK = 0x0F;
static constexpr byte FEATURE_ARCH_HIGH_BIT = 0x80;

// A raw code's first varuint: code kind in bits 0-1, children flag, then the data length.
static constexpr size_t CODE_KIND_MASK = 0x03;
static constexpr size_t CODE_KIND_BYTECODE = 0;
static constexpr size_t CODE_HAS_CHILDREN = 0x04;
static constexpr size_t CODE_LEN_SHIFT = 3;

namespace {

struct loader_t {
    zo_reader_t *reader;
    zo_module_context_t *context;
};

} // namespace

// ---- Helpers: loading ----

[[noreturn]] static void raise_incompatible() { zo_raise_ValueError(ZO_ERROR_TEXT("incompatible .zob file")); }

static byte read_byte(loader_t *ld) {
    uintptr_t b = ld->reader->readbyte(ld->reader->data);
    if (b == ZO_READER_EOF) {
        raise_incompatible(); // the file ended inside an item
    }
    return static_cast<byte>(b);
}

static size_t read_uint(loader_t *ld) {
    uint64_t v = 0;
    for (size_t i = 0; i < MAX_UINT_BYTES; ++i) {
        byte b = read_byte(ld);
        v = (v << 7) | (b & 0x7F);
        if (!(b & 0x80)) {
            if (v > SIZE_MAX) {
                raise_incompatible();
            }
            return static_cast<size_t>(v);
        }
    }
    raise_incompatible();
}

static void read_bytes(loader_t *ld, byte *buf, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        buf[i] = read_byte(ld);
    }
}

// len bytes of text, then the zero byte that ends them, into a new heap block the caller
// frees (m_free) once it has made its object.
static byte *read_text(loader_t *ld, size_t len) {
    byte *buf = m_new<byte>(zo_size_add(len, 1));
    read_bytes(ld, buf, len);
    if (read_byte(ld) != 0) {
        raise_incompatible();
    }
    buf[len] = 0;
    return buf;
}

static qstr load_qstr(loader_t *ld) {
    size_t l = read_uint(ld);
    if (l & 1) {
        // A number of the static pool, which every build numbers alike.
        size_t q = l >> 1;
        if (q == ZO_QSTRnull || q >= ZO_QSTR_STATIC_COUNT) {
            raise_incompatible();
        }
        return q;
    }
    size_t len = l >> 1;
    if (len > ZO_QSTR_LEN_MAX) {
        raise_incompatible();
    }
    byte *buf = read_text(ld, len);
    // Through a str first: that checks the text is UTF-8, as every name must be.
    qstr q = zo_obj_str_get_qstr(zo_obj_new_str(reinterpret_cast<const char *>(buf), len));
    m_free(buf);
    if (q > 0xFFFF) {
        raise_incompatible(); // the module's table holds 16-bit numbers
    }
    return q;
}

static zo_obj_t load_obj(loader_t *ld, size_t depth) {
    byte kind = read_byte(ld);
    switch (kind) {
        case ZO_PERSISTENT_OBJ_NONE:
            return zo_const_none;
        case ZO_PERSISTENT_OBJ_FALSE:
            return zo_const_false;
        case ZO_PERSISTENT_OBJ_TRUE:
            return zo_const_true;
        case ZO_PERSISTENT_OBJ_ELLIPSIS:
            return ZO_OBJ_FROM_PTR(&zo_const_ellipsis_obj);
        case ZO_PERSISTENT_OBJ_TUPLE: {
            if (depth >= MAX_TUPLE_DEPTH) {
                raise_incompatible();
            }
            size_t n = read_uint(ld);
            if (n > MAX_TABLE_COUNT) {
                raise_incompatible();
            }
            zo_obj_t tuple = zo_obj_new_tuple(n, nullptr);
            zo_obj_t *items;
            zo_obj_tuple_get(tuple, &n, &items);
            for (size_t i = 0; i < n; ++i) {
                items[i] = load_obj(ld, depth + 1);
            }
            return tuple;
        }
        case ZO_PERSISTENT_OBJ_STR:
        case ZO_PERSISTENT_OBJ_BYTES:
        case ZO_PERSISTENT_OBJ_INT:
        case ZO_PERSISTENT_OBJ_FLOAT:
        case ZO_PERSISTENT_OBJ_COMPLEX:
            break;
        default:
            raise_incompatible();
    }
    size_t len = read_uint(ld);
    zo_obj_t o;
    if (kind == ZO_PERSISTENT_OBJ_STR || kind == ZO_PERSISTENT_OBJ_BYTES) {
        byte *buf = read_text(ld, len);
        o = kind == ZO_PERSISTENT_OBJ_STR ? zo_obj_new_str(reinterpret_cast<const char *>(buf), len)
                                          : zo_obj_new_bytes(buf, len);
        m_free(buf);
        return o;
    }
    byte *buf = m_new<byte>(zo_size_add(len, 1));
    read_bytes(ld, buf, len);
    buf[len] = 0;
    const char *text = reinterpret_cast<const char *>(buf);
    const zo_obj_type_t *want;
    if (kind == ZO_PERSISTENT_OBJ_INT) {
        o = zo_parse_num_integer(text, len, 10, nullptr);
        want = &zo_type_int;
    } else {
        o = zo_parse_num_decimal(text, len, kind == ZO_PERSISTENT_OBJ_COMPLEX, kind == ZO_PERSISTENT_OBJ_COMPLEX, nullptr);
        want = kind == ZO_PERSISTENT_OBJ_FLOAT ? &zo_type_float : &zo_type_complex;
    }
    m_free(buf);
    if (zo_obj_get_type(o) != want) {
        raise_incompatible();
    }
    return o;
}

// The raw-code flags from the scope flags of a prelude: the five low bits of F, one in bit 6
// of each signature byte after the first. Reads only within the data.
static uint8_t raw_code_flags(const byte *data, size_t len) {
    uint8_t scope_flags = 0;
    for (size_t i = 1; i < len && (data[i - 1] & 0x80) && i <= 5; ++i) {
        scope_flags |= static_cast<uint8_t>(((data[i] >> 6) & 1) << (i - 1));
    }
    uint8_t flags = 0;
    if (scope_flags & ZO_SCOPE_FLAG_GENERATOR) {
        flags |= ZO_RAW_CODE_FLAG_GENERATOR;
    }
    if (scope_flags & ZO_SCOPE_FLAG_ASYNC) {
        flags |= ZO_RAW_CODE_FLAG_ASYNC;
    }
    return flags;
}

static zo_raw_code_t *load_raw_code(loader_t *ld, size_t depth) {
    if (depth >= MAX_CODE_DEPTH) {
        raise_incompatible();
    }
    size_t header = read_uint(ld);
    if ((header & CODE_KIND_MASK) != CODE_KIND_BYTECODE) {
        raise_incompatible();
    }
    size_t len = header >> CODE_LEN_SHIFT;
    if (len == 0) {
        raise_incompatible();
    }
    byte *data = m_new<byte>(len);
    read_bytes(ld, data, len);

    zo_raw_code_t *rc = m_new<zo_raw_code_t>(1);
    *rc = zo_raw_code_t{};
    rc->kind = ZO_CODE_BYTECODE;
    rc->flags = raw_code_flags(data, len);
    rc->fun_data = data;
    rc->fun_data_len = len;
    if (header & CODE_HAS_CHILDREN) {
        size_t n = read_uint(ld);
        if (n > MAX_TABLE_COUNT) {
            raise_incompatible();
        }
        const zo_raw_code_t **children = m_new<const zo_raw_code_t *>(n);
        for (size_t i = 0; i < n; ++i) {
            children[i] = nullptr;
        }
        // Linked before the children load, so they are reachable during the collections
        // that loading them may cause.
        rc->children = children;
        rc->n_children = static_cast<uint16_t>(n);
        for (size_t i = 0; i < n; ++i) {
            children[i] = load_raw_code(ld, depth + 1);
        }
    }
    return rc;
}

// Every function of the file is checked before any of it runs.
static void verify_raw_code(const zo_raw_code_t *rc, const zo_module_constants_t *constants) {
    if (zo_bytecode_verify(rc, constants) != nullptr) {
        raise_incompatible();
    }
    for (size_t i = 0; i < rc->n_children; ++i) {
        verify_raw_code(rc->children[i], constants);
    }
}

static void read_header(loader_t *ld) {
    byte header[4];
    read_bytes(ld, header, sizeof(header));
    if (header[0] == ZO_PERSISTENT_FOREIGN_MAGIC) {
        zo_raise_ValueError(ZO_ERROR_TEXT("Zorvan .zob file; use Tessra zob-cross"));
    }
    byte arch = ((header[2] >> FEATURE_ARCH_LOW_SHIFT) & FEATURE_ARCH_LOW_MASK) |
                ((header[2] & FEATURE_ARCH_HIGH_BIT) ? 0x10 : 0);
    if (header[0] != ZO_PERSISTENT_MAGIC || header[1] != ZO_PERSISTENT_VERSION ||
        (arch != 0 && (header[2] & FEATURE_SUB_VERSION_MASK) != ZO_PERSISTENT_SUB_VERSION) ||
        header[3] > ZO_PERSISTENT_SMALL_INT_BITS) {
        raise_incompatible();
    }
    if (arch != 0) {
        zo_raise_ValueError(ZO_ERROR_TEXT("native code in .zob unsupported"));
    }
    if (header[2] & FEATURE_ARCH_FLAGS) {
        raise_incompatible();
    }
}

static void close_reader(nlr_jump_callback_node_t *node) {
    auto *ctx = reinterpret_cast<nlr_jump_callback_node_call_function_1_t *>(node);
    zo_reader_t *reader = static_cast<zo_reader_t *>(ctx->arg);
    reader->close(reader->data);
}

// ---- Helpers: saving ----

static void save_bytes(const zo_print_t *print, const void *data, size_t len) {
    print->print_strn(print->data, static_cast<const char *>(data), len);
}

static void save_uint(const zo_print_t *print, size_t value) {
    byte buf[MAX_UINT_BYTES + 1];
    byte *p = buf + sizeof(buf);
    *--p = value & 0x7F;
    for (value >>= 7; value != 0; value >>= 7) {
        *--p = 0x80 | (value & 0x7F);
    }
    save_bytes(print, p, static_cast<size_t>(buf + sizeof(buf) - p));
}

// Length, bytes and the terminating zero byte.
static void save_text(const zo_print_t *print, const byte *data, size_t len, bool length_doubled) {
    save_uint(print, length_doubled ? zo_size_mul(len, 2) : len);
    save_bytes(print, data, len);
    save_bytes(print, "", 1);
}

static void save_qstr(const zo_print_t *print, qstr q) {
    if (q < ZO_QSTR_STATIC_COUNT) {
        save_uint(print, (q << 1) | 1);
        return;
    }
    size_t len;
    const byte *data = qstr_data(q, &len);
    save_text(print, data, len, true);
}

static size_t float_text(zo_float_t f, char *buf) {
    return zo_format_float(f, buf, FLOAT_TEXT_SIZE, 'g', ZO_FLOAT_REPR_PREC, 0);
}

static void save_obj(const zo_print_t *print, zo_obj_t o) {
    byte kind;
    if (o == zo_const_none) {
        kind = ZO_PERSISTENT_OBJ_NONE;
    } else if (o == zo_const_false) {
        kind = ZO_PERSISTENT_OBJ_FALSE;
    } else if (o == zo_const_true) {
        kind = ZO_PERSISTENT_OBJ_TRUE;
    } else if (o == ZO_OBJ_FROM_PTR(&zo_const_ellipsis_obj)) {
        kind = ZO_PERSISTENT_OBJ_ELLIPSIS;
    } else if (zo_obj_is_str(o) || zo_obj_is_type(o, &zo_type_bytes)) {
        kind = zo_obj_is_str(o) ? ZO_PERSISTENT_OBJ_STR : ZO_PERSISTENT_OBJ_BYTES;
        save_bytes(print, &kind, 1);
        size_t len;
        const byte *data = zo_str_data_len(o, &len);
        save_text(print, data, len, false);
        return;
    } else if (zo_obj_is_int(o)) {
        kind = ZO_PERSISTENT_OBJ_INT;
        save_bytes(print, &kind, 1);
        vstr_t text;
        zo_print_t vp;
        vstr_init_print(&text, 16, &vp);
        zo_obj_print_helper(&vp, o, PRINT_REPR);
        save_uint(print, text.len);
        save_bytes(print, text.buf, text.len);
        vstr_clear(&text);
        return;
    } else if (zo_obj_is_float(o)) {
        kind = ZO_PERSISTENT_OBJ_FLOAT;
        save_bytes(print, &kind, 1);
        char buf[FLOAT_TEXT_SIZE];
        size_t len = float_text(zo_obj_float_get(o), buf);
        save_uint(print, len);
        save_bytes(print, buf, len);
        return;
    } else if (zo_obj_is_type(o, &zo_type_complex)) {
        kind = ZO_PERSISTENT_OBJ_COMPLEX;
        save_bytes(print, &kind, 1);
        zo_float_t real, imag;
        zo_obj_complex_get(o, &real, &imag);
        // "<real>+<imag>j", the sign of the imaginary part standing in for the plus
        char buf[2 * FLOAT_TEXT_SIZE + 2];
        size_t len = float_text(real, buf);
        char imag_buf[FLOAT_TEXT_SIZE];
        size_t imag_len = float_text(imag, imag_buf);
        if (imag_buf[0] != '-') {
            buf[len++] = '+';
        }
        memcpy(buf + len, imag_buf, imag_len);
        len += imag_len;
        buf[len++] = 'j';
        save_uint(print, len);
        save_bytes(print, buf, len);
        return;
    } else if (zo_obj_is_type(o, &zo_type_tuple)) {
        kind = ZO_PERSISTENT_OBJ_TUPLE;
        save_bytes(print, &kind, 1);
        size_t n;
        zo_obj_t *items;
        zo_obj_tuple_get(o, &n, &items);
        save_uint(print, n);
        for (size_t i = 0; i < n; ++i) {
            save_obj(print, items[i]);
        }
        return;
    } else {
        zo_raise_ValueError(ZO_ERROR_TEXT("constant can't be saved in a .zob file"));
    }
    save_bytes(print, &kind, 1);
}

static void save_raw_code(const zo_print_t *print, const zo_raw_code_t *rc) {
    size_t header = zo_size_mul(rc->fun_data_len, size_t(1) << CODE_LEN_SHIFT) | CODE_KIND_BYTECODE;
    if (rc->n_children > 0) {
        header |= CODE_HAS_CHILDREN;
    }
    save_uint(print, header);
    save_bytes(print, rc->fun_data, rc->fun_data_len);
    if (rc->n_children > 0) {
        save_uint(print, rc->n_children);
        for (size_t i = 0; i < rc->n_children; ++i) {
            save_raw_code(print, rc->children[i]);
        }
    }
}

// ---- Functions other files call ----

void zo_raw_code_load(zo_reader_t *reader, zo_compiled_module_t *cm) {
    nlr_jump_callback_node_call_function_1_t ctx;
    ctx.func = nullptr;
    ctx.arg = reader;
    nlr_push_jump_callback(&ctx.callback, close_reader);

    loader_t ld = {reader, cm->context};
    read_header(&ld);
    size_t n_qstr = read_uint(&ld);
    size_t n_obj = read_uint(&ld);
    if (n_qstr == 0 || n_qstr > MAX_TABLE_COUNT || n_obj > MAX_TABLE_COUNT) {
        raise_incompatible(); // entry 0, the source file name, is always there
    }
    // One block: the 16-bit qstr table rounded up to whole words, then the objects. It is
    // attached first, so what loading allocates next cannot collect it.
    size_t qbytes = ZO_ALIGN_UP(zo_size_mul(n_qstr, sizeof(uint16_t)), sizeof(zo_obj_t));
    byte *tables = static_cast<byte *>(m_malloc(zo_size_add(qbytes, zo_size_mul(n_obj, sizeof(zo_obj_t)))));
    uint16_t *qtab = reinterpret_cast<uint16_t *>(tables);
    zo_obj_t *otab = reinterpret_cast<zo_obj_t *>(tables + qbytes);
    memset(tables, 0, qbytes + n_obj * sizeof(zo_obj_t));
    zo_module_constants_t *constants = &cm->context->constants;
    constants->qstr_table = qtab;
    constants->obj_table = otab;
    constants->n_qstr = 0;
    constants->n_obj = 0;
    for (size_t i = 0; i < n_qstr; ++i) {
        qtab[i] = static_cast<uint16_t>(load_qstr(&ld));
    }
    for (size_t i = 0; i < n_obj; ++i) {
        otab[i] = load_obj(&ld, 0);
    }
    constants->n_qstr = static_cast<uint16_t>(n_qstr);
    constants->n_obj = static_cast<uint16_t>(n_obj);

    const zo_raw_code_t *rc = load_raw_code(&ld, 0);
    if (reader->readbyte(reader->data) != ZO_READER_EOF) {
        raise_incompatible(); // bytes after the module's code
    }
    verify_raw_code(rc, constants);
    cm->rc = rc;
    nlr_pop_jump_callback(true);
}

void zo_raw_code_load_file(qstr filename, zo_compiled_module_t *cm) {
    zo_reader_t reader;
    zo_reader_new_file(&reader, filename);
    zo_raw_code_load(&reader, cm);
}

void zo_raw_code_save(const zo_compiled_module_t *cm, const zo_print_t *print) {
    const byte header[4] = {ZO_PERSISTENT_MAGIC, ZO_PERSISTENT_VERSION, ZO_PERSISTENT_SUB_VERSION,
                            ZO_PERSISTENT_SMALL_INT_BITS};
    save_bytes(print, header, sizeof(header));
    const zo_module_constants_t *constants = &cm->context->constants;
    save_uint(print, constants->n_qstr);
    save_uint(print, constants->n_obj);
    for (size_t i = 0; i < constants->n_qstr; ++i) {
        save_qstr(print, constants->qstr_table[i]);
    }
    for (size_t i = 0; i < constants->n_obj; ++i) {
        save_obj(print, constants->obj_table[i]);
    }
    save_raw_code(print, cm->rc);
}
