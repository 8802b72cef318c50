// Values and type records: the one-word value encoding, object headers and type slots.
//
// Every Python value is one 32-bit word, zo_obj_t. The low bits say what the word holds:
//
//   ...xxxx1  small integer: the word shifted right by one (31-bit signed)
//   ...xxx00  pointer to an object whose first field is its type record
//   q<<4|0110 interned string number q        (word & 0xFF80000F) == 0x6
//   v<<4|1110 immediate None/False/True      (word & 0xFF80000F) == 0xE
//   ...xxx10  any other such word: a single-precision float held in the word itself
//
// Floats give up their two lowest mantissa bits to the tag and get them back, on decoding,
// as a copy of the two bits above them; the offset 0x80800000 moves the patterns that would
// collide with the qstr and immediate ranges (only +inf and the NaNs could) out of the way.
// So no float is ever allocated, and arithmetic that stays in small integers and floats
// never touches the heap.
//
// A type is a constant record in flash: a name, flags, twelve one-byte slot indices and an
// array holding only the slots the type implements. All dispatch goes through these slots.
#pragma once

#include "py/misc.h"
#include "py/qstr.h"

typedef void *zo_obj_t;
typedef const void *zo_const_obj_t;
typedef zo_obj_t zo_rom_obj_t;
typedef intptr_t zo_int_t;   // a machine-word signed integer
typedef uintptr_t zo_uint_t; // a machine-word unsigned integer
typedef float zo_float_t;

struct zo_obj_type_t;
struct zo_print_t;
struct zo_map_t;

// Every object starts with its header.
struct zo_obj_base_t {
    const zo_obj_type_t *type;
};

// Sentinels: not objects.
#define ZO_OBJ_NULL (reinterpret_cast<zo_obj_t>(0))
#define ZO_OBJ_STOP_ITERATION (reinterpret_cast<zo_obj_t>(0))
#define ZO_OBJ_SENTINEL (reinterpret_cast<zo_obj_t>(4))

// ---- Word tests and conversions ----

inline zo_uint_t zo_obj_word(zo_const_obj_t o) { return reinterpret_cast<zo_uint_t>(o); }
inline zo_obj_t zo_obj_from_word(zo_uint_t w) { return reinterpret_cast<zo_obj_t>(w); }

inline bool zo_obj_is_small_int(zo_const_obj_t o) { return zo_obj_word(o) & 1; }
inline bool zo_obj_is_obj(zo_const_obj_t o) { return (zo_obj_word(o) & 3) == 0; }
inline bool zo_obj_is_qstr(zo_const_obj_t o) { return (zo_obj_word(o) & 0xFF80000F) == 0x6; }
inline bool zo_obj_is_immediate_obj(zo_const_obj_t o) { return (zo_obj_word(o) & 0xFF80000F) == 0xE; }
inline bool zo_obj_is_float(zo_const_obj_t o) {
    return (zo_obj_word(o) & 3) == 2 && (zo_obj_word(o) & 0xFF800007) != 0x6;
}

#define ZO_SMALL_INT_MIN (-1073741824)
#define ZO_SMALL_INT_MAX (1073741823)
inline bool ZO_SMALL_INT_FITS(long long v) { return v >= ZO_SMALL_INT_MIN && v <= ZO_SMALL_INT_MAX; }
inline zo_int_t ZO_OBJ_SMALL_INT_VALUE(zo_const_obj_t o) {
    return static_cast<zo_int_t>(zo_obj_word(o)) >> 1;
}
inline zo_obj_t ZO_OBJ_NEW_SMALL_INT(zo_int_t v) {
    return zo_obj_from_word((static_cast<zo_uint_t>(v) << 1) | 1);
}

inline qstr ZO_OBJ_QSTR_VALUE(zo_const_obj_t o) { return zo_obj_word(o) >> 4; }
inline zo_obj_t ZO_OBJ_NEW_QSTR(qstr q) { return zo_obj_from_word((static_cast<zo_uint_t>(q) << 4) | 0x6); }

inline zo_uint_t ZO_OBJ_IMMEDIATE_OBJ_VALUE(zo_const_obj_t o) { return zo_obj_word(o) >> 4; }
inline zo_obj_t ZO_OBJ_NEW_IMMEDIATE_OBJ(zo_uint_t v) { return zo_obj_from_word((v << 4) | 0xE); }

// Float encoding (see the header comment). Bit patterns in and out, so any float round-trips.
inline constexpr uint32_t ZO_FLOAT_CANONICAL_NAN_WORD = 0x00400002;
constexpr uint32_t zo_float_word_encode(uint32_t u) {
    if ((u & 0x7F800000) == 0x7F800000 && (u & 0x007FFFFF) != 0) {
        return ZO_FLOAT_CANONICAL_NAN_WORD;
    }
    return ((u & ~3u) | 2u) + 0x80800000u;
}
constexpr uint32_t zo_float_word_decode(uint32_t w) {
    uint32_t v = w + 0x7F800000u;
    return (v & ~3u) | ((v >> 2) & 3u);
}
inline zo_float_t zo_obj_float_get(zo_const_obj_t o) {
    return __builtin_bit_cast(zo_float_t, zo_float_word_decode(zo_obj_word(o)));
}
inline zo_obj_t zo_obj_new_float(zo_float_t f) {
    return zo_obj_from_word(zo_float_word_encode(__builtin_bit_cast(uint32_t, f)));
}

// Constant-table forms.
#define ZO_ROM_INT(i) (reinterpret_cast<zo_rom_obj_t>((static_cast<zo_uint_t>(i) << 1) | 1))
#define ZO_ROM_QSTR(q) (reinterpret_cast<zo_rom_obj_t>((static_cast<zo_uint_t>(q) << 4) | 0x6))
#define ZO_ROM_PTR(p) ((zo_rom_obj_t)(p))
#define ZO_ROM_NONE (reinterpret_cast<zo_rom_obj_t>(0x0E))
#define ZO_ROM_FALSE (reinterpret_cast<zo_rom_obj_t>(0x1E))
#define ZO_ROM_TRUE (reinterpret_cast<zo_rom_obj_t>(0x3E))

#define zo_const_none (reinterpret_cast<zo_obj_t>(0x0E))
#define zo_const_false (reinterpret_cast<zo_obj_t>(0x1E))
#define zo_const_true (reinterpret_cast<zo_obj_t>(0x3E))
inline zo_obj_t zo_obj_new_bool(bool b) { return b ? zo_const_true : zo_const_false; }

template <typename T> inline T *ZO_OBJ_TO_PTR(zo_const_obj_t o) {
    return static_cast<T *>(const_cast<void *>(o));
}
inline zo_obj_t ZO_OBJ_FROM_PTR(const void *p) { return const_cast<void *>(p); }

// ---- Operators ----

enum zo_unary_op_t : uint8_t {
    ZO_UNARY_OP_POSITIVE,
    ZO_UNARY_OP_NEGATIVE,
    ZO_UNARY_OP_INVERT,
    ZO_UNARY_OP_NOT,
    ZO_UNARY_OP_BOOL, // these below are not accessible from Python code
    ZO_UNARY_OP_LEN,
    ZO_UNARY_OP_HASH,
    ZO_UNARY_OP_ABS,
    ZO_UNARY_OP_INT_MAYBE,
    ZO_UNARY_OP_FLOAT_MAYBE,
    ZO_UNARY_OP_COMPLEX_MAYBE,
    ZO_UNARY_OP_SIZEOF,
};

// Shared with the bytecode: plain = in-place + 13, reflected = plain + 15.
enum zo_binary_op_t : uint8_t {
    ZO_BINARY_OP_LESS,
    ZO_BINARY_OP_MORE,
    ZO_BINARY_OP_EQUAL,
    ZO_BINARY_OP_LESS_EQUAL,
    ZO_BINARY_OP_MORE_EQUAL,
    ZO_BINARY_OP_NOT_EQUAL,
    ZO_BINARY_OP_IN,
    ZO_BINARY_OP_IS,
    ZO_BINARY_OP_EXCEPTION_MATCH,

    ZO_BINARY_OP_INPLACE_OR,
    ZO_BINARY_OP_INPLACE_XOR,
    ZO_BINARY_OP_INPLACE_AND,
    ZO_BINARY_OP_INPLACE_LSHIFT,
    ZO_BINARY_OP_INPLACE_RSHIFT,
    ZO_BINARY_OP_INPLACE_ADD,
    ZO_BINARY_OP_INPLACE_SUBTRACT,
    ZO_BINARY_OP_INPLACE_MULTIPLY,
    ZO_BINARY_OP_INPLACE_MAT_MULTIPLY,
    ZO_BINARY_OP_INPLACE_FLOOR_DIVIDE,
    ZO_BINARY_OP_INPLACE_TRUE_DIVIDE,
    ZO_BINARY_OP_INPLACE_MODULO,
    ZO_BINARY_OP_INPLACE_POWER,

    ZO_BINARY_OP_OR,
    ZO_BINARY_OP_XOR,
    ZO_BINARY_OP_AND,
    ZO_BINARY_OP_LSHIFT,
    ZO_BINARY_OP_RSHIFT,
    ZO_BINARY_OP_ADD,
    ZO_BINARY_OP_SUBTRACT,
    ZO_BINARY_OP_MULTIPLY,
    ZO_BINARY_OP_MAT_MULTIPLY,
    ZO_BINARY_OP_FLOOR_DIVIDE,
    ZO_BINARY_OP_TRUE_DIVIDE,
    ZO_BINARY_OP_MODULO,
    ZO_BINARY_OP_POWER,

    ZO_BINARY_OP_DIVMOD,
    ZO_BINARY_OP_CONTAINS,

    ZO_BINARY_OP_REVERSE_OR,
    ZO_BINARY_OP_REVERSE_XOR,
    ZO_BINARY_OP_REVERSE_AND,
    ZO_BINARY_OP_REVERSE_LSHIFT,
    ZO_BINARY_OP_REVERSE_RSHIFT,
    ZO_BINARY_OP_REVERSE_ADD,
    ZO_BINARY_OP_REVERSE_SUBTRACT,
    ZO_BINARY_OP_REVERSE_MULTIPLY,
    ZO_BINARY_OP_REVERSE_MAT_MULTIPLY,
    ZO_BINARY_OP_REVERSE_FLOOR_DIVIDE,
    ZO_BINARY_OP_REVERSE_TRUE_DIVIDE,
    ZO_BINARY_OP_REVERSE_MODULO,
    ZO_BINARY_OP_REVERSE_POWER,

    ZO_BINARY_OP_NOT_IN,
    ZO_BINARY_OP_IS_NOT,
};
static_assert(ZO_BINARY_OP_OR == ZO_BINARY_OP_INPLACE_OR + 13);
static_assert(ZO_BINARY_OP_REVERSE_OR == ZO_BINARY_OP_OR + 15);
static_assert(ZO_BINARY_OP_IS_NOT == 51);

// ---- Printing ----

typedef void (*zo_print_strn_t)(void *data, const char *str, size_t len);
struct zo_print_t {
    void *data;
    zo_print_strn_t print_strn;
};
// The printer JSON output uses, with its separators.
struct zo_print_ext_t {
    zo_print_t base;
    const char *item_separator;
    const char *key_separator;
};

enum zo_print_kind_t : uint8_t {
    PRINT_STR = 0,
    PRINT_REPR = 1,
    PRINT_EXC = 2,
    PRINT_JSON = 3,
    PRINT_RAW = 4,
    PRINT_EXC_SUBCLASS = 0x80,
};

// ---- Buffer, stream and iteration protocols ----

struct zo_buffer_info_t {
    void *buf;
    size_t len;
    int typecode;
};
enum : uint8_t {
    ZO_BUFFER_READ = 1,
    ZO_BUFFER_WRITE = 2,
    ZO_BUFFER_RW = 3,
    ZO_BUFFER_RAISE_IF_UNSUPPORTED = 4,
};

#define ZO_STREAM_ERROR (static_cast<zo_uint_t>(-1))
// Requests of a stream's ioctl.
enum : zo_uint_t {
    ZO_STREAM_FLUSH = 1,
    ZO_STREAM_SEEK = 2,
    ZO_STREAM_POLL = 3, // arg: the poll flags asked for; the result: those that hold
    ZO_STREAM_CLOSE = 4,
};
struct zo_stream_p_t {
    uint16_t name; // ZO_QSTR_stream
    zo_uint_t (*read)(zo_obj_t obj, void *buf, zo_uint_t size, int *errcode);
    zo_uint_t (*write)(zo_obj_t obj, const void *buf, zo_uint_t size, int *errcode);
    zo_uint_t (*ioctl)(zo_obj_t obj, zo_uint_t request, uintptr_t arg, int *errcode);
    uint8_t is_text : 1;
    uint8_t pyserial_readinto_compatibility : 1;
    uint8_t pyserial_read_compatibility : 1;
    uint8_t pyserial_dont_return_none_compatibility : 1;
};

// Room for a small iterator, so get-iterator can avoid the heap when the caller has a frame.
struct zo_obj_iter_buf_t {
    zo_obj_base_t base;
    zo_obj_t buf[3];
};
#define ZO_OBJ_ITER_BUF_NSLOTS ((sizeof(zo_obj_iter_buf_t) + sizeof(zo_obj_t) - 1) / sizeof(zo_obj_t))

// ---- Slot function types ----

typedef zo_obj_t (*zo_make_new_fun_t)(const zo_obj_type_t *type, size_t n_args, size_t n_kw, const zo_obj_t *args);
typedef void (*zo_print_fun_t)(const zo_print_t *print, zo_obj_t o, zo_print_kind_t kind);
typedef zo_obj_t (*zo_call_fun_t)(zo_obj_t fun, size_t n_args, size_t n_kw, const zo_obj_t *args);
typedef zo_obj_t (*zo_unary_op_fun_t)(zo_unary_op_t op, zo_obj_t o);
typedef zo_obj_t (*zo_binary_op_fun_t)(zo_binary_op_t op, zo_obj_t lhs, zo_obj_t rhs);
typedef void (*zo_attr_fun_t)(zo_obj_t self_in, qstr attr, zo_obj_t *dest);
typedef zo_obj_t (*zo_subscr_fun_t)(zo_obj_t self_in, zo_obj_t index, zo_obj_t value);
typedef zo_obj_t (*zo_getiter_fun_t)(zo_obj_t self_in, zo_obj_iter_buf_t *iter_buf);
typedef zo_obj_t (*zo_fun_1_t)(zo_obj_t);
typedef int (*zo_buffer_fun_t)(zo_obj_t obj, zo_buffer_info_t *bufinfo, zo_uint_t flags);

struct zo_getiter_iternext_custom_t {
    zo_getiter_fun_t getiter;
    zo_fun_1_t iternext;
};

struct zo_obj_dict_t;

// One slot: which member is meaningful is fixed by the slot's position in the index bytes.
union zo_type_slot_t {
    zo_make_new_fun_t make_new;
    zo_print_fun_t print;
    zo_call_fun_t call;
    zo_unary_op_fun_t unary_op;
    zo_binary_op_fun_t binary_op;
    zo_attr_fun_t attr;
    zo_subscr_fun_t subscr;
    zo_getiter_fun_t getiter;                      // iteration slot, neither ITER flag
    zo_fun_1_t iternext;                           // iteration slot with ZO_TYPE_FLAG_ITER_NEXT
    const zo_getiter_iternext_custom_t *iter_pair; // iteration slot with ZO_TYPE_FLAG_ITER_PAIR
    const void *iter;                              // for the stream form, unused
    zo_buffer_fun_t buffer;
    const void *protocol;
    const void *parent; // a zo_obj_type_t or a tuple of them
    const zo_obj_dict_t *locals_dict;
};

// ---- Type flags ----

enum : uint16_t {
    ZO_TYPE_FLAG_NONE = 0x0000,
    ZO_TYPE_FLAG_SUBCLASSED = 0x0001,
    ZO_TYPE_FLAG_SPECIAL_ACCESSORS = 0x0002,
    ZO_TYPE_FLAG_EQ_IRREFLEXIVE = 0x0004,
    ZO_TYPE_FLAG_EQ_ANY_OTHER_TYPE = 0x0008,
    ZO_TYPE_FLAG_EQ_HAS_NE = 0x0010,
    ZO_TYPE_FLAG_BINDS_SELF = 0x0020,
    ZO_TYPE_FLAG_NATIVE_FUN = 0x0040,
    ZO_TYPE_FLAG_ITER_NEXT = 0x0080,
    ZO_TYPE_FLAG_ITER_PAIR = 0x0100,
    ZO_TYPE_FLAG_ITER_STREAM = 0x0180,
    ZO_TYPE_FLAG_ITER_MASK = 0x0180,
    ZO_TYPE_FLAG_USER_CLASS = 0x0200,
    ZO_TYPE_FLAG_STACK_SLICE_OK = 0x0400,
    ZO_TYPE_FLAG_JSON_PRINTABLE = 0x0800,
};

// ---- The type record ----

struct zo_obj_type_t {
    zo_obj_base_t base; // the type of a type is zo_type_type
    uint16_t flags;
    uint16_t name;
    uint8_t slot_index_make_new;
    uint8_t slot_index_print;
    uint8_t slot_index_call;
    uint8_t slot_index_unary_op;
    uint8_t slot_index_binary_op;
    uint8_t slot_index_attr;
    uint8_t slot_index_subscr;
    uint8_t slot_index_iter;
    uint8_t slot_index_buffer;
    uint8_t slot_index_protocol;
    uint8_t slot_index_parent;
    uint8_t slot_index_locals_dict;
    zo_type_slot_t slots[]; // only the slots the type has
};
static_assert(offsetof(zo_obj_type_t, slot_index_make_new) == 8);
static_assert(offsetof(zo_obj_type_t, slots) == 20);

// Slot kinds, in the order of the index bytes.
enum zo_slot_kind_t : uint8_t {
    ZO_SLOT_make_new,
    ZO_SLOT_print,
    ZO_SLOT_call,
    ZO_SLOT_unary_op,
    ZO_SLOT_binary_op,
    ZO_SLOT_attr,
    ZO_SLOT_subscr,
    ZO_SLOT_iter,
    ZO_SLOT_buffer,
    ZO_SLOT_protocol,
    ZO_SLOT_parent,
    ZO_SLOT_locals_dict,
    ZO_SLOT_COUNT,
};
#define ZO_SLOT_KIND_iter ZO_SLOT_iter

inline const uint8_t *zo_type_slot_indices(const zo_obj_type_t *t) { return &t->slot_index_make_new; }
inline bool zo_type_has_slot(const zo_obj_type_t *t, zo_slot_kind_t k) { return zo_type_slot_indices(t)[k] != 0; }
inline const zo_type_slot_t &zo_type_get_slot(const zo_obj_type_t *t, zo_slot_kind_t k) {
    return t->slots[zo_type_slot_indices(t)[k] - 1];
}
// Typed access: ZO_OBJ_TYPE_GET_SLOT(t, print) gives the print function (the slot must exist),
// ZO_OBJ_TYPE_GET_SLOT_OR_NULL(t, print) a null pointer if it does not.
#define ZO_OBJ_TYPE_HAS_SLOT(t, f) (zo_type_has_slot((t), ZO_SLOT_##f))
#define ZO_OBJ_TYPE_GET_SLOT(t, f) (zo_type_get_slot((t), ZO_SLOT_##f).f)
#define ZO_OBJ_TYPE_GET_SLOT_OR_NULL(t, f) \
    (ZO_OBJ_TYPE_HAS_SLOT(t, f) ? ZO_OBJ_TYPE_GET_SLOT(t, f) : decltype(zo_type_slot_t::f){})
// The iteration slot's member depends on the flags; these read it raw.
#define ZO_OBJ_TYPE_GET_ITER_SLOT(t) (zo_type_get_slot((t), ZO_SLOT_iter))

// Defining a constant type: slots are given as (kind, value) pairs in any order, for example
//   ZO_DEFINE_CONST_OBJ_TYPE(zo_type_list, ZO_QSTR_list, ZO_TYPE_FLAG_NONE,
//       make_new, list_make_new, print, list_print, locals_dict, &list_locals_dict);
// The index bytes are computed at compile time from the order of the pairs.
namespace zo_type_def {
template <size_t N> consteval uint8_t index_of(zo_slot_kind_t k, const zo_slot_kind_t (&kinds)[N]) {
    for (size_t i = 0; i < N; ++i) {
        if (kinds[i] == k) {
            return static_cast<uint8_t>(i + 1);
        }
    }
    return 0;
}
} // namespace zo_type_def

#define ZO_PP_CAT_(a, b) a##b
#define ZO_PP_CAT(a, b) ZO_PP_CAT_(a, b)
#define ZO_PP_NARG_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, _17, _18, _19, _20, _21, _22, _23, _24, N, ...) N
#define ZO_PP_NARG(...) ZO_PP_NARG_(__VA_ARGS__, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1)

#define ZO_TD_KINDS_2(k, v) ZO_SLOT_##k
#define ZO_TD_KINDS_4(k, v, ...) ZO_SLOT_##k, ZO_TD_KINDS_2(__VA_ARGS__)
#define ZO_TD_KINDS_6(k, v, ...) ZO_SLOT_##k, ZO_TD_KINDS_4(__VA_ARGS__)
#define ZO_TD_KINDS_8(k, v, ...) ZO_SLOT_##k, ZO_TD_KINDS_6(__VA_ARGS__)
#define ZO_TD_KINDS_10(k, v, ...) ZO_SLOT_##k, ZO_TD_KINDS_8(__VA_ARGS__)
#define ZO_TD_KINDS_12(k, v, ...) ZO_SLOT_##k, ZO_TD_KINDS_10(__VA_ARGS__)
#define ZO_TD_KINDS_14(k, v, ...) ZO_SLOT_##k, ZO_TD_KINDS_12(__VA_ARGS__)
#define ZO_TD_KINDS_16(k, v, ...) ZO_SLOT_##k, ZO_TD_KINDS_14(__VA_ARGS__)
#define ZO_TD_KINDS_18(k, v, ...) ZO_SLOT_##k, ZO_TD_KINDS_16(__VA_ARGS__)
#define ZO_TD_KINDS_20(k, v, ...) ZO_SLOT_##k, ZO_TD_KINDS_18(__VA_ARGS__)
#define ZO_TD_KINDS_22(k, v, ...) ZO_SLOT_##k, ZO_TD_KINDS_20(__VA_ARGS__)
#define ZO_TD_KINDS_24(k, v, ...) ZO_SLOT_##k, ZO_TD_KINDS_22(__VA_ARGS__)

#define ZO_TD_SLOT_make_new(v) {.make_new = (v)}
#define ZO_TD_SLOT_print(v) {.print = (v)}
#define ZO_TD_SLOT_call(v) {.call = (v)}
#define ZO_TD_SLOT_unary_op(v) {.unary_op = (v)}
#define ZO_TD_SLOT_binary_op(v) {.binary_op = (v)}
#define ZO_TD_SLOT_attr(v) {.attr = (v)}
#define ZO_TD_SLOT_subscr(v) {.subscr = (v)}
#define ZO_TD_SLOT_iter(v) {.iter = (const void *)(v)}
#define ZO_TD_SLOT_buffer(v) {.buffer = (v)}
#define ZO_TD_SLOT_protocol(v) {.protocol = (v)}
#define ZO_TD_SLOT_parent(v) {.parent = (v)}
#define ZO_TD_SLOT_locals_dict(v) {.locals_dict = (v)}

#define ZO_TD_VALS_2(k, v) ZO_TD_SLOT_##k(v)
#define ZO_TD_VALS_4(k, v, ...) ZO_TD_SLOT_##k(v), ZO_TD_VALS_2(__VA_ARGS__)
#define ZO_TD_VALS_6(k, v, ...) ZO_TD_SLOT_##k(v), ZO_TD_VALS_4(__VA_ARGS__)
#define ZO_TD_VALS_8(k, v, ...) ZO_TD_SLOT_##k(v), ZO_TD_VALS_6(__VA_ARGS__)
#define ZO_TD_VALS_10(k, v, ...) ZO_TD_SLOT_##k(v), ZO_TD_VALS_8(__VA_ARGS__)
#define ZO_TD_VALS_12(k, v, ...) ZO_TD_SLOT_##k(v), ZO_TD_VALS_10(__VA_ARGS__)
#define ZO_TD_VALS_14(k, v, ...) ZO_TD_SLOT_##k(v), ZO_TD_VALS_12(__VA_ARGS__)
#define ZO_TD_VALS_16(k, v, ...) ZO_TD_SLOT_##k(v), ZO_TD_VALS_14(__VA_ARGS__)
#define ZO_TD_VALS_18(k, v, ...) ZO_TD_SLOT_##k(v), ZO_TD_VALS_16(__VA_ARGS__)
#define ZO_TD_VALS_20(k, v, ...) ZO_TD_SLOT_##k(v), ZO_TD_VALS_18(__VA_ARGS__)
#define ZO_TD_VALS_22(k, v, ...) ZO_TD_SLOT_##k(v), ZO_TD_VALS_20(__VA_ARGS__)
#define ZO_TD_VALS_24(k, v, ...) ZO_TD_SLOT_##k(v), ZO_TD_VALS_22(__VA_ARGS__)

#define ZO_TD_INDEX(kinds, k) zo_type_def::index_of(ZO_SLOT_##k, kinds)

// The record's name is `sym`; the kinds array is a helper constant next to it.
#define ZO_DEFINE_CONST_OBJ_TYPE(sym, name_qstr, type_flags, ...)                                         \
    static constexpr zo_slot_kind_t ZO_PP_CAT(sym, _slot_kinds)[] = {                                     \
        ZO_PP_CAT(ZO_TD_KINDS_, ZO_PP_NARG(__VA_ARGS__))(__VA_ARGS__)};                                   \
    const zo_obj_type_t sym = {                                                                           \
        {&zo_type_type}, (type_flags), (name_qstr),                                                       \
        ZO_TD_INDEX(ZO_PP_CAT(sym, _slot_kinds), make_new), ZO_TD_INDEX(ZO_PP_CAT(sym, _slot_kinds), print), \
        ZO_TD_INDEX(ZO_PP_CAT(sym, _slot_kinds), call), ZO_TD_INDEX(ZO_PP_CAT(sym, _slot_kinds), unary_op),  \
        ZO_TD_INDEX(ZO_PP_CAT(sym, _slot_kinds), binary_op), ZO_TD_INDEX(ZO_PP_CAT(sym, _slot_kinds), attr), \
        ZO_TD_INDEX(ZO_PP_CAT(sym, _slot_kinds), subscr), ZO_TD_INDEX(ZO_PP_CAT(sym, _slot_kinds), iter),    \
        ZO_TD_INDEX(ZO_PP_CAT(sym, _slot_kinds), buffer), ZO_TD_INDEX(ZO_PP_CAT(sym, _slot_kinds), protocol), \
        ZO_TD_INDEX(ZO_PP_CAT(sym, _slot_kinds), parent),                                                 \
        ZO_TD_INDEX(ZO_PP_CAT(sym, _slot_kinds), locals_dict),                                            \
        {ZO_PP_CAT(ZO_TD_VALS_, ZO_PP_NARG(__VA_ARGS__))(__VA_ARGS__)}}

// A type with no slots at all (rare: a bare marker type).
#define ZO_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(sym, name_qstr, type_flags) \
    const zo_obj_type_t sym = {{&zo_type_type}, (type_flags), (name_qstr), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}}

// ---- Objects used across the core ----

// Module: its globals are a dict (a constant fixed map for built-in modules).
struct zo_obj_module_t {
    zo_obj_base_t base;
    zo_obj_dict_t *globals;
};

// Entry of a constant name table (module globals, type locals).
struct zo_rom_map_elem_t {
    zo_rom_obj_t key;
    zo_rom_obj_t value;
};

struct zo_obj_tuple_t {
    zo_obj_base_t base;
    size_t len;
    zo_obj_t items[];
};
// A constant tuple of n items in flash.
template <size_t N> struct zo_rom_obj_tuple_t {
    zo_obj_base_t base;
    size_t len;
    zo_rom_obj_t items[N];
};

struct zo_obj_list_t {
    zo_obj_base_t base;
    size_t alloc;
    size_t len;
    zo_obj_t *items;
};

// A slice object: each part an object word, None when omitted (py/objslice.cpp).
struct zo_obj_slice_t {
    zo_obj_base_t base;
    zo_obj_t start;
    zo_obj_t stop;
    zo_obj_t step;
};
// A slice normalised against a length.
struct zo_bound_slice_t {
    zo_int_t start;
    zo_int_t stop;
    zo_int_t step;
};
zo_obj_t zo_obj_new_slice(zo_obj_t start, zo_obj_t stop, zo_obj_t step);
void zo_obj_slice_get(zo_obj_t self_in, zo_obj_t *start, zo_obj_t *stop, zo_obj_t *step);
void zo_obj_slice_indices(zo_obj_t self_in, zo_int_t length, zo_bound_slice_t *result);
// The same over 64-bit bounds, for ranges whose length does not fit a word.
struct zo_bound_slice_wide_t {
    int64_t start;
    int64_t stop;
    int64_t step;
};
void zo_obj_slice_indices_wide(zo_obj_t self_in, int64_t length, zo_bound_slice_wide_t *result);

// ---- Operations shared by the sequence types (py/objslice.cpp, py/objtuple.cpp) ----

// Normalises slice against len and keeps the bounds from crossing; true only for step 1.
bool zo_seq_get_fast_slice_indexes(size_t len, zo_obj_t slice, zo_bound_slice_t *indexes);
// A new list of the items the normalised slice selects.
zo_obj_t zo_seq_extract_slice(const zo_obj_t *items, const zo_bound_slice_t *indexes);
// op is LESS, MORE, EQUAL, LESS_EQUAL or MORE_EQUAL (never NOT_EQUAL).
bool zo_seq_cmp_objs(zo_binary_op_t op, const zo_obj_t *items1, size_t len1, const zo_obj_t *items2, size_t len2);
bool zo_seq_cmp_bytes(zo_binary_op_t op, const byte *data1, size_t len1, const byte *data2, size_t len2);
// Items of a sequence of len repeated times: OverflowError "small int overflow" beyond a
// signed 32-bit count. The byte size is checked again by the allocation (zo_size_mul).
size_t zo_seq_multiply_len(size_t len, size_t times);
// Copies the block of len items of item_size bytes times over, end to end, into dest.
void zo_seq_multiply(const void *items, size_t item_size, size_t len, size_t times, void *dest);
// index(value[, start[, end]]) and count(value); args[0] is the sequence itself.
zo_obj_t zo_seq_index_obj(const zo_obj_t *items, size_t len, size_t n_args, const zo_obj_t *args);
zo_obj_t zo_seq_count_obj(const zo_obj_t *items, size_t len, zo_obj_t value);

// The native object behind obj for native_type: obj itself if its type is exactly
// native_type, the native sub-object of a user-class instance deriving from it, else null
// (py/objtype.cpp).
zo_obj_t zo_obj_cast_to_native_base(zo_obj_t self_in, zo_const_obj_t native_type);

// The iterator type shared by the containers: its next function is held in the object, so
// the list, tuple, str and deque iterators need no type record of their own. The container
// iterators are this record followed by the container and an index, and fit a
// zo_obj_iter_buf_t. The finaliser form releases something when collected.
struct zo_obj_polymorph_iter_t {
    zo_obj_base_t base;
    zo_fun_1_t iternext;
};
struct zo_obj_polymorph_iter_with_finaliser_t {
    zo_obj_base_t base;
    zo_fun_1_t iternext;
    zo_fun_1_t finaliser;
};

// The iterator of an object that only has __getitem__ (py/objgetitemiter.cpp): args holds
// the __getitem__ method pair (function, self); iter_buf may be null.
zo_obj_t zo_obj_new_getitem_iter(zo_obj_t *args, zo_obj_iter_buf_t *iter_buf);

// A str or bytes object. hash 0 means not yet computed; len counts bytes.
struct zo_obj_str_t {
    zo_obj_base_t base;
    size_t hash;
    size_t len;
    const byte *data;
};
// A constant str or bytes object in flash.
#define ZO_DEFINE_STR_OBJ(sym, str) \
    const zo_obj_str_t sym = {{&zo_type_str}, 0, sizeof(str) - 1, reinterpret_cast<const byte *>(str)}
#define ZO_DEFINE_BYTES_OBJ(sym, str) \
    const zo_obj_str_t sym = {{&zo_type_bytes}, 0, sizeof(str) - 1, reinterpret_cast<const byte *>(str)}

// Ellipsis and NotImplemented: constant objects of the nameless singleton type.
struct zo_obj_singleton_t {
    zo_obj_base_t base;
    qstr name;
};

// Cell of a closure variable.
struct zo_obj_cell_t {
    zo_obj_base_t base;
    zo_obj_t obj;
};
zo_obj_t zo_obj_new_cell(zo_obj_t obj);
inline zo_obj_t zo_obj_cell_get(zo_obj_t self_in) { return ZO_OBJ_TO_PTR<zo_obj_cell_t>(self_in)->obj; }
inline void zo_obj_cell_set(zo_obj_t self_in, zo_obj_t obj) { ZO_OBJ_TO_PTR<zo_obj_cell_t>(self_in)->obj = obj; }

// Built-in functions. The fixed forms take exactly 0..3 arguments; the var form carries a
// signature word: (min << 17) | (max << 1) | takes_kw.
struct zo_obj_fun_builtin_fixed_t {
    zo_obj_base_t base;
    union {
        zo_obj_t (*_0)();
        zo_obj_t (*_1)(zo_obj_t);
        zo_obj_t (*_2)(zo_obj_t, zo_obj_t);
        zo_obj_t (*_3)(zo_obj_t, zo_obj_t, zo_obj_t);
    } fun;
};
struct zo_obj_fun_builtin_var_t {
    zo_obj_base_t base;
    uint32_t sig;
    union {
        zo_obj_t (*var)(size_t n_args, const zo_obj_t *args);
        zo_obj_t (*kw)(size_t n_args, const zo_obj_t *args, zo_map_t *kw_args);
    } fun;
};
#define ZO_OBJ_FUN_ARGS_MAX (0xffff)
#define ZO_OBJ_FUN_MAKE_SIG(n_args_min, n_args_max, takes_kw) \
    static_cast<uint32_t>(((n_args_min) << 17) | ((n_args_max) << 1) | ((takes_kw) ? 1 : 0))

#define ZO_DEFINE_CONST_FUN_OBJ_0(obj_name, fun_name) \
    const zo_obj_fun_builtin_fixed_t obj_name = {{&zo_type_fun_builtin_0}, {._0 = fun_name}}
#define ZO_DEFINE_CONST_FUN_OBJ_1(obj_name, fun_name) \
    const zo_obj_fun_builtin_fixed_t obj_name = {{&zo_type_fun_builtin_1}, {._1 = fun_name}}
#define ZO_DEFINE_CONST_FUN_OBJ_2(obj_name, fun_name) \
    const zo_obj_fun_builtin_fixed_t obj_name = {{&zo_type_fun_builtin_2}, {._2 = fun_name}}
#define ZO_DEFINE_CONST_FUN_OBJ_3(obj_name, fun_name) \
    const zo_obj_fun_builtin_fixed_t obj_name = {{&zo_type_fun_builtin_3}, {._3 = fun_name}}
#define ZO_DEFINE_CONST_FUN_OBJ_VAR(obj_name, n_args_min, fun_name)                                \
    const zo_obj_fun_builtin_var_t obj_name = {{&zo_type_fun_builtin_var},                           \
                                               ZO_OBJ_FUN_MAKE_SIG(n_args_min, ZO_OBJ_FUN_ARGS_MAX, false), \
                                               {.var = fun_name}}
#define ZO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(obj_name, n_args_min, n_args_max, fun_name)                    \
    const zo_obj_fun_builtin_var_t obj_name = {{&zo_type_fun_builtin_var},                                   \
                                               ZO_OBJ_FUN_MAKE_SIG(n_args_min, n_args_max, false), {.var = fun_name}}
#define ZO_DEFINE_CONST_FUN_OBJ_KW(obj_name, n_args_min, fun_name)                                \
    const zo_obj_fun_builtin_var_t obj_name = {{&zo_type_fun_builtin_var},                          \
                                               ZO_OBJ_FUN_MAKE_SIG(n_args_min, ZO_OBJ_FUN_ARGS_MAX, true), \
                                               {.kw = fun_name}}
// A built-in function used as a class or static method in a type's locals.
struct zo_rom_obj_static_class_method_t {
    zo_obj_base_t base;
    zo_obj_t fun;
};
#define ZO_DEFINE_CONST_STATICMETHOD_OBJ(obj_name, fun_obj) \
    const zo_rom_obj_static_class_method_t obj_name = {{&zo_type_staticmethod}, ZO_ROM_PTR(fun_obj)}
#define ZO_DEFINE_CONST_CLASSMETHOD_OBJ(obj_name, fun_obj) \
    const zo_rom_obj_static_class_method_t obj_name = {{&zo_type_classmethod}, ZO_ROM_PTR(fun_obj)}

// ---- Built-in types ----

extern const zo_obj_type_t zo_type_type;
extern const zo_obj_type_t zo_type_object;
extern const zo_obj_type_t zo_type_NoneType;
extern const zo_obj_type_t zo_type_bool;
extern const zo_obj_type_t zo_type_int;
extern const zo_obj_type_t zo_type_str;
extern const zo_obj_type_t zo_type_str_iterator;
extern const zo_obj_type_t zo_type_bytes;
extern const zo_obj_type_t zo_type_bytes_iterator;
extern const zo_obj_type_t zo_type_bytearray;
extern const zo_obj_type_t zo_type_memoryview;
extern const zo_obj_type_t zo_type_float;
extern const zo_obj_type_t zo_type_complex;
extern const zo_obj_type_t zo_type_tuple;
extern const zo_obj_type_t zo_type_list;
extern const zo_obj_type_t zo_type_map; // map(f, ...) iterator
extern const zo_obj_type_t zo_type_enumerate;
extern const zo_obj_type_t zo_type_filter;
extern const zo_obj_type_t zo_type_deque;
extern const zo_obj_type_t zo_type_dict;
extern const zo_obj_type_t zo_type_ordereddict;
extern const zo_obj_type_t zo_type_range;
extern const zo_obj_type_t zo_type_set;
extern const zo_obj_type_t zo_type_frozenset;
extern const zo_obj_type_t zo_type_slice;
extern const zo_obj_type_t zo_type_zip;
extern const zo_obj_type_t zo_type_array;
extern const zo_obj_type_t zo_type_super;
extern const zo_obj_type_t zo_type_gen_wrap;
extern const zo_obj_type_t zo_type_gen_instance;
extern const zo_obj_type_t zo_type_fun_builtin_0;
extern const zo_obj_type_t zo_type_fun_builtin_1;
extern const zo_obj_type_t zo_type_fun_builtin_2;
extern const zo_obj_type_t zo_type_fun_builtin_3;
extern const zo_obj_type_t zo_type_fun_builtin_var;
extern const zo_obj_type_t zo_type_fun_bc;
extern const zo_obj_type_t zo_type_module;
extern const zo_obj_type_t zo_type_staticmethod;
extern const zo_obj_type_t zo_type_classmethod;
extern const zo_obj_type_t zo_type_bound_meth;
extern const zo_obj_type_t zo_type_property;
extern const zo_obj_type_t zo_type_stringio;
extern const zo_obj_type_t zo_type_bytesio;
extern const zo_obj_type_t zo_type_reversed;
extern const zo_obj_type_t zo_type_polymorph_iter;
extern const zo_obj_type_t zo_type_polymorph_iter_with_finaliser;
extern const zo_obj_type_t zo_type_cell;
extern const zo_obj_type_t zo_type_singleton;
extern const zo_obj_type_t zo_type_traceback;
extern const zo_obj_type_t zo_type_code;

// Exceptions.
extern const zo_obj_type_t zo_type_BaseException;
extern const zo_obj_type_t zo_type_ArithmeticError;
extern const zo_obj_type_t zo_type_AssertionError;
extern const zo_obj_type_t zo_type_AttributeError;
extern const zo_obj_type_t zo_type_BrokenPipeError;
extern const zo_obj_type_t zo_type_ConnectionError;
extern const zo_obj_type_t zo_type_EOFError;
extern const zo_obj_type_t zo_type_Exception;
extern const zo_obj_type_t zo_type_FutureWarning;
extern const zo_obj_type_t zo_type_GeneratorExit;
extern const zo_obj_type_t zo_type_ImportError;
extern const zo_obj_type_t zo_type_IndentationError;
extern const zo_obj_type_t zo_type_IndexError;
extern const zo_obj_type_t zo_type_KeyboardInterrupt;
extern const zo_obj_type_t zo_type_KeyError;
extern const zo_obj_type_t zo_type_LookupError;
extern const zo_obj_type_t zo_type_MemoryError;
extern const zo_obj_type_t zo_type_NameError;
extern const zo_obj_type_t zo_type_NotImplementedError;
extern const zo_obj_type_t zo_type_OSError;
extern const zo_obj_type_t zo_type_OverflowError;
extern const zo_obj_type_t zo_type_ReloadException;
extern const zo_obj_type_t zo_type_RuntimeError;
extern const zo_obj_type_t zo_type_StopAsyncIteration;
extern const zo_obj_type_t zo_type_StopIteration;
extern const zo_obj_type_t zo_type_SyntaxError;
extern const zo_obj_type_t zo_type_SystemExit;
extern const zo_obj_type_t zo_type_TimeoutError;
extern const zo_obj_type_t zo_type_TypeError;
extern const zo_obj_type_t zo_type_UnicodeError;
extern const zo_obj_type_t zo_type_ValueError;
extern const zo_obj_type_t zo_type_Warning;
extern const zo_obj_type_t zo_type_ZeroDivisionError;

// Constant objects.
extern const zo_obj_singleton_t zo_const_ellipsis_obj;
extern const zo_obj_singleton_t zo_const_notimplemented_obj;
extern const zo_obj_tuple_t zo_const_empty_tuple_obj;
extern const zo_obj_str_t zo_const_empty_bytes_obj;
#define zo_const_empty_tuple (ZO_OBJ_FROM_PTR(&zo_const_empty_tuple_obj))
#define zo_const_empty_bytes (ZO_OBJ_FROM_PTR(&zo_const_empty_bytes_obj))

// ---- Core object operations (py/obj.cpp; behaviour and messages with the runtime) ----

const zo_obj_type_t *zo_obj_get_type(zo_const_obj_t o_in);
const char *zo_obj_get_type_str(zo_const_obj_t o_in);
inline qstr zo_obj_get_type_qstr(zo_const_obj_t o) { return zo_obj_get_type(o)->name; }
bool zo_obj_is_subclass_fast(zo_const_obj_t object, zo_const_obj_t classinfo); // no user-class MRO
inline bool zo_obj_is_type(zo_const_obj_t o, const zo_obj_type_t *t) {
    return zo_obj_is_obj(o) && ZO_OBJ_TO_PTR<zo_obj_base_t>(o)->type == t;
}
inline bool zo_obj_is_str(zo_const_obj_t o) { return zo_obj_is_qstr(o) || zo_obj_is_type(o, &zo_type_str); }
inline bool zo_obj_is_int(zo_const_obj_t o) { return zo_obj_is_small_int(o) || zo_obj_is_type(o, &zo_type_int); }
inline bool zo_obj_is_bool(zo_const_obj_t o) { return o == zo_const_false || o == zo_const_true; }
inline bool zo_obj_is_dict_or_ordereddict(zo_const_obj_t o) {
    return zo_obj_is_obj(o) && ZO_OBJ_TYPE_HAS_SLOT(ZO_OBJ_TO_PTR<zo_obj_base_t>(o)->type, make_new) &&
           (ZO_OBJ_TYPE_GET_SLOT(ZO_OBJ_TO_PTR<zo_obj_base_t>(o)->type, make_new) ==
            ZO_OBJ_TYPE_GET_SLOT(&zo_type_dict, make_new));
}

void *zo_obj_malloc_helper(size_t num_bytes, const zo_obj_type_t *type);
void *zo_obj_malloc_with_finaliser_helper(size_t num_bytes, const zo_obj_type_t *type);
template <typename T> inline T *zo_obj_malloc(const zo_obj_type_t *type) {
    return static_cast<T *>(zo_obj_malloc_helper(sizeof(T), type));
}
// An object with a trailing array of n elements of type E.
template <typename T, typename E> inline T *zo_obj_malloc_var(size_t n, const zo_obj_type_t *type) {
    return static_cast<T *>(zo_obj_malloc_helper(zo_size_array(sizeof(T), n, sizeof(E)), type));
}
template <typename T> inline T *zo_obj_malloc_with_finaliser(const zo_obj_type_t *type) {
    return static_cast<T *>(zo_obj_malloc_with_finaliser_helper(sizeof(T), type));
}

void zo_obj_print_helper(const zo_print_t *print, zo_obj_t o_in, zo_print_kind_t kind);
void zo_obj_print(zo_obj_t o, zo_print_kind_t kind);
void zo_obj_print_exception(const zo_print_t *print, zo_obj_t exc);
void zo_obj_print_exception_with_limit(const zo_print_t *print, zo_obj_t exc, zo_int_t limit);

bool zo_obj_is_true(zo_obj_t arg);
bool zo_obj_is_callable(zo_obj_t o_in);
bool zo_obj_instance_is_callable(zo_obj_t self_in); // a user-class instance with __call__ (py/objtype.cpp)
zo_obj_t zo_obj_equal_not_equal(zo_binary_op_t op, zo_obj_t o1, zo_obj_t o2);
bool zo_obj_equal(zo_obj_t o1, zo_obj_t o2);

zo_int_t zo_obj_get_int(zo_const_obj_t arg);
zo_int_t zo_obj_get_int_truncated(zo_const_obj_t arg);
bool zo_obj_get_int_maybe(zo_const_obj_t arg, zo_int_t *value);
zo_float_t zo_obj_get_float(zo_obj_t self_in);
bool zo_obj_get_float_maybe(zo_obj_t arg, zo_float_t *value);
void zo_obj_get_complex(zo_obj_t self_in, zo_float_t *real, zo_float_t *imag);
bool zo_obj_get_complex_maybe(zo_obj_t self_in, zo_float_t *real, zo_float_t *imag);
void zo_obj_get_array(zo_obj_t o, size_t *len, zo_obj_t **items);
void zo_obj_get_array_fixed_n(zo_obj_t o, size_t len, zo_obj_t **items);
size_t zo_get_index(const zo_obj_type_t *type, size_t len, zo_obj_t index, bool is_slice);
zo_obj_t zo_obj_id(zo_obj_t o_in);
zo_obj_t zo_obj_len(zo_obj_t o_in);
zo_obj_t zo_obj_len_maybe(zo_obj_t o_in); // may return ZO_OBJ_NULL
zo_obj_t zo_obj_subscr(zo_obj_t base, zo_obj_t index, zo_obj_t val);
zo_obj_t zo_generic_unary_op(zo_unary_op_t op, zo_obj_t o_in);

// Buffer protocol.
bool zo_get_buffer(zo_obj_t obj, zo_buffer_info_t *bufinfo, zo_uint_t flags);
void zo_get_buffer_raise(zo_obj_t obj, zo_buffer_info_t *bufinfo, zo_uint_t flags);

// Protocol records (found through the protocol slot; the first field names the protocol).
const void *zo_proto_get(uint16_t name, zo_const_obj_t obj);
const void *zo_proto_get_or_throw(uint16_t name, zo_const_obj_t obj);

// ---- Enumeration constants of the hardware and display modules ----
// An enumeration type's locals table holds its members (constants of the type itself) and,
// under `__module__`, the qstr of its module: members print as module.Class.NAME, or as
// Class.NAME when the entry is missing (py/enum.cpp).

struct ts_enum_obj_t {
    zo_obj_base_t base;
    int16_t value;
    int16_t name;
};
#define TS_ENUM_VALUE(enum_type, value_name, value_num, name_qstr) \
    const ts_enum_obj_t enum_type##_##value_name##_obj = {{&enum_type##_type}, (value_num), (name_qstr)}
zo_obj_t ts_enum_find(const zo_obj_type_t *type, int value);
int ts_enum_value(const zo_obj_type_t *type, zo_obj_t obj, qstr arg_name);
void ts_enum_print(const zo_print_t *print, zo_obj_t self_in, zo_print_kind_t kind);
