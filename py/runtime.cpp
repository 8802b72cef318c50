// Runtime: the start of each run's interpreter and the operations the interpreter and the types call.
//
// Everything here dispatches through the type-record slots of the operands; small integers
// get their arithmetic, comparisons and hashing done inline, without touching the heap, and
// promote to heap integers only when an exact result no longer fits 31 bits. Operators fall
// back as Python does: an in-place operator to the plain one, a plain one to the reflected
// operator of the right operand, `in` to iterating the container.
#include "py/runtime.h"
#include "py/builtinimport.h"

#include "py/bc.h"
#include "py/builtin.h"
#include "py/gc.h"
#include "py/objstr.h"

// ---- Operator method names ----

// Indexed by operator number; 0 marks an operator no special method implements. Every name
// is a static qstr, so a byte holds it.
const byte zo_unary_op_method_name[] = {
    ZO_QSTR___pos__, ZO_QSTR___neg__, ZO_QSTR___invert__, ZO_QSTRnull, // NOT has none
    ZO_QSTR___bool__, ZO_QSTR___len__, ZO_QSTR___hash__, ZO_QSTR___abs__,
    ZO_QSTR___int__, ZO_QSTR___float__, ZO_QSTR___complex__, ZO_QSTRnull, // SIZEOF has none
};
static_assert(sizeof(zo_unary_op_method_name) == ZO_UNARY_OP_SIZEOF + 1);

const byte zo_binary_op_method_name[] = {
    ZO_QSTR___lt__, ZO_QSTR___gt__, ZO_QSTR___eq__, ZO_QSTR___le__, ZO_QSTR___ge__, ZO_QSTR___ne__,
    0, 0, 0,       // IN, IS, EXCEPTION_MATCH
    0, 0, 0, 0, 0, // INPLACE_OR .. INPLACE_RSHIFT
    ZO_QSTR___iadd__, ZO_QSTR___isub__,
    0, 0, 0, 0, 0, 0, // INPLACE_MULTIPLY .. INPLACE_POWER: the plain method serves
    ZO_QSTR___or__, ZO_QSTR___xor__, ZO_QSTR___and__, ZO_QSTR___lshift__, ZO_QSTR___rshift__,
    ZO_QSTR___add__, ZO_QSTR___sub__, ZO_QSTR___mul__, ZO_QSTR___matmul__, ZO_QSTR___floordiv__,
    ZO_QSTR___truediv__, ZO_QSTR___mod__, ZO_QSTR___pow__, ZO_QSTR___divmod__, ZO_QSTR___contains__,
    ZO_QSTR___ror__, ZO_QSTR___rxor__, ZO_QSTR___rand__, ZO_QSTR___rlshift__, ZO_QSTR___rrshift__,
    ZO_QSTR___radd__, ZO_QSTR___rsub__, ZO_QSTR___rmul__, ZO_QSTR___rmatmul__, ZO_QSTR___rfloordiv__,
    ZO_QSTR___rtruediv__, ZO_QSTR___rmod__, ZO_QSTR___rpow__,
    0, 0, // NOT_IN, IS_NOT
};
static_assert(sizeof(zo_binary_op_method_name) == ZO_BINARY_OP_IS_NOT + 1);
static_assert(ZO_QSTR___xor__ < 256 && ZO_QSTR___rpow__ < 256 && ZO_QSTR___complex__ < 256,
              "operator method names must be static qstrs");

// The name an error message shows for an operator: its method, or nothing.
static qstr binary_op_name(zo_binary_op_t op) {
    qstr q = zo_binary_op_method_name[op];
    return q == ZO_QSTRnull ? static_cast<qstr>(ZO_QSTR_) : q;
}

// ---- Helpers: small-integer arithmetic ----

static bool op_is_inplace(zo_binary_op_t op) {
    return op >= ZO_BINARY_OP_INPLACE_OR && op <= ZO_BINARY_OP_INPLACE_POWER;
}
static bool op_is_plain(zo_binary_op_t op) { return op >= ZO_BINARY_OP_OR && op <= ZO_BINARY_OP_POWER; }
static bool op_is_reflected(zo_binary_op_t op) {
    return op >= ZO_BINARY_OP_REVERSE_OR && op <= ZO_BINARY_OP_REVERSE_POWER;
}
static zo_binary_op_t op_plus(zo_binary_op_t op, int d) { return static_cast<zo_binary_op_t>(op + d); }
static constexpr int INPLACE_TO_PLAIN = ZO_BINARY_OP_OR - ZO_BINARY_OP_INPLACE_OR;
static constexpr int PLAIN_TO_REFLECTED = ZO_BINARY_OP_REVERSE_OR - ZO_BINARY_OP_OR;

// Floor division and modulo of small ints, b != 0: the quotient rounds toward minus
// infinity and the remainder takes the divisor's sign.
static zo_int_t small_floor_div(zo_int_t a, zo_int_t b) {
    zo_int_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        q -= 1;
    }
    return q;
}
static zo_int_t small_floor_mod(zo_int_t a, zo_int_t b) {
    zo_int_t r = a % b;
    if (r != 0 && ((r < 0) != (b < 0))) {
        r += b;
    }
    return r;
}

// a ** b for b > 0 by square-and-multiply; false when an intermediate leaves the small range.
static bool small_power(zo_int_t a, zo_int_t b, zo_int_t *result) {
    long long acc = 1, base = a;
    while (true) {
        if (b & 1) {
            acc *= base;
            if (!ZO_SMALL_INT_FITS(acc)) {
                return false;
            }
        }
        b >>= 1;
        if (b == 0) {
            break;
        }
        base *= base;
        if (!ZO_SMALL_INT_FITS(base)) {
            return false;
        }
    }
    *result = static_cast<zo_int_t>(acc);
    return true;
}

// Both operands small ints. Returns null for operators small ints do not have.
static zo_obj_t small_int_binary_op(zo_binary_op_t op, zo_obj_t lhs, zo_obj_t rhs) {
    const zo_int_t a = ZO_OBJ_SMALL_INT_VALUE(lhs);
    const zo_int_t b = ZO_OBJ_SMALL_INT_VALUE(rhs);
    if (op_is_inplace(op)) {
        op = op_plus(op, INPLACE_TO_PLAIN);
    }
    switch (op) {
        case ZO_BINARY_OP_LESS:
            return zo_obj_new_bool(a < b);
        case ZO_BINARY_OP_MORE:
            return zo_obj_new_bool(a > b);
        case ZO_BINARY_OP_LESS_EQUAL:
            return zo_obj_new_bool(a <= b);
        case ZO_BINARY_OP_MORE_EQUAL:
            return zo_obj_new_bool(a >= b);
        case ZO_BINARY_OP_OR:
            return ZO_OBJ_NEW_SMALL_INT(a | b);
        case ZO_BINARY_OP_XOR:
            return ZO_OBJ_NEW_SMALL_INT(a ^ b);
        case ZO_BINARY_OP_AND:
            return ZO_OBJ_NEW_SMALL_INT(a & b);
        case ZO_BINARY_OP_LSHIFT:
            // Counts below 31 keep |a << b| under 2^61, so the 64-bit shift is exact.
            if (b >= 0 && b < 31) {
                long long r = static_cast<long long>(a) * (1LL << b);
                if (ZO_SMALL_INT_FITS(r)) {
                    return ZO_OBJ_NEW_SMALL_INT(static_cast<zo_int_t>(r));
                }
            }
            // overflow, a large count or a negative one (which the heap integer reports)
            return zo_obj_int_binary_op(op, lhs, rhs);
        case ZO_BINARY_OP_RSHIFT:
            if (b < 0) {
                zo_raise_ValueError(ZO_ERROR_TEXT("negative shift count"));
            }
            return ZO_OBJ_NEW_SMALL_INT(a >> (b > 30 ? 31 : b)); // 31 leaves only the sign
        case ZO_BINARY_OP_ADD:
            return zo_obj_new_int_from_ll(static_cast<long long>(a) + b);
        case ZO_BINARY_OP_SUBTRACT:
            return zo_obj_new_int_from_ll(static_cast<long long>(a) - b);
        case ZO_BINARY_OP_MULTIPLY:
            return zo_obj_new_int_from_ll(static_cast<long long>(a) * b); // two 31-bit factors fit 62 bits
        case ZO_BINARY_OP_FLOOR_DIVIDE:
            if (b == 0) {
                zo_raise_ZeroDivisionError();
            }
            return zo_obj_new_int(small_floor_div(a, b)); // -2^30 // -1 leaves the small range
        case ZO_BINARY_OP_MODULO:
            if (b == 0) {
                zo_raise_ZeroDivisionError();
            }
            return ZO_OBJ_NEW_SMALL_INT(small_floor_mod(a, b));
        case ZO_BINARY_OP_TRUE_DIVIDE:
            if (b == 0) {
                zo_raise_ZeroDivisionError();
            }
            return zo_obj_new_float(static_cast<zo_float_t>(a) / static_cast<zo_float_t>(b));
        case ZO_BINARY_OP_DIVMOD: {
            if (b == 0) {
                zo_raise_ZeroDivisionError();
            }
            zo_obj_t items[2] = {zo_obj_new_int(small_floor_div(a, b)), ZO_OBJ_NEW_SMALL_INT(small_floor_mod(a, b))};
            return zo_obj_new_tuple(2, items);
        }
        case ZO_BINARY_OP_POWER: {
            if (b < 0) {
                return zo_obj_float_binary_op(op, static_cast<zo_float_t>(a), rhs);
            }
            if (b == 0) {
                return ZO_OBJ_NEW_SMALL_INT(1);
            }
            zo_int_t r;
            if (small_power(a, b, &r)) {
                return ZO_OBJ_NEW_SMALL_INT(r);
            }
            return zo_obj_int_binary_op(op, lhs, rhs);
        }
        default:
            return ZO_OBJ_NULL;
    }
}

// ---- Helpers: attribute lookup ----

// The layout of property objects (base, then getter, setter and deleter).
struct property_view_t {
    zo_obj_base_t base;
    zo_obj_t proxy[3];
};

static bool is_property(zo_obj_t o) { return zo_obj_is_type(o, &zo_type_property); }

static zo_obj_t property_accessor(zo_obj_t prop, int which) {
    return ZO_OBJ_TO_PTR<property_view_t>(prop)->proxy[which];
}

// The member q of a type's locals dictionary, or null.
static zo_obj_t type_locals_lookup(const zo_obj_type_t *type, qstr q) {
    if (!ZO_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
        return ZO_OBJ_NULL;
    }
    zo_map_t *locals = const_cast<zo_map_t *>(&ZO_OBJ_TYPE_GET_SLOT(type, locals_dict)->map);
    zo_map_elem_t *elem = zo_map_lookup(locals, ZO_OBJ_NEW_QSTR(q), ZO_MAP_LOOKUP);
    return elem == nullptr ? ZO_OBJ_NULL : elem->value;
}

static bool is_iter_next_type(const zo_obj_type_t *type) {
    uint16_t kind = type->flags & ZO_TYPE_FLAG_ITER_MASK;
    return kind == ZO_TYPE_FLAG_ITER_NEXT || kind == ZO_TYPE_FLAG_ITER_STREAM;
}

// ---- Helpers: iteration ----

// The next line of a stream for iteration over it; an empty line ends it.
static zo_obj_t stream_iternext(zo_obj_t stream) {
    zo_obj_t dest[2];
    zo_load_method(stream, ZO_QSTR_readline, dest);
    zo_obj_t line = zo_call_method_n_kw(0, 0, dest);
    if (zo_obj_len(line) == ZO_OBJ_NEW_SMALL_INT(0)) {
        return ZO_OBJ_STOP_ITERATION;
    }
    return line;
}

// The next-item function of a type with the iteration flags.
static zo_obj_t flagged_iternext(const zo_obj_type_t *type, zo_obj_t it) {
    switch (type->flags & ZO_TYPE_FLAG_ITER_MASK) {
        case ZO_TYPE_FLAG_ITER_NEXT:
            return ZO_OBJ_TYPE_GET_ITER_SLOT(type).iternext(it);
        case ZO_TYPE_FLAG_ITER_PAIR:
            return ZO_OBJ_TYPE_GET_ITER_SLOT(type).iter_pair->iternext(it);
        default:
            return stream_iternext(it);
    }
}

static bool has_iter_flags(const zo_obj_type_t *type) {
    return (type->flags & ZO_TYPE_FLAG_ITER_MASK) != 0 && ZO_OBJ_TYPE_HAS_SLOT(type, iter);
}

[[noreturn]] static void raise_not_iterator(zo_obj_t o) {
    zo_raise_TypeError_varg(ZO_ERROR_TEXT("'%q' object isn't an iterator"), zo_obj_get_type_qstr(o));
}

// ---- Helpers: unpacking ----

[[noreturn]] static void raise_too_few(size_t n) {
    zo_raise_ValueError_varg(ZO_ERROR_TEXT("need more than %d values to unpack"), static_cast<int>(n));
}
[[noreturn]] static void raise_too_many(size_t n) {
    zo_raise_ValueError_varg(ZO_ERROR_TEXT("too many values to unpack (expected %d)"), static_cast<int>(n));
}

static bool is_tuple_or_list(zo_obj_t o) { return zo_obj_is_type(o, &zo_type_tuple) || zo_obj_is_type(o, &zo_type_list); }

// ---- Helpers: star arguments ----

// Grows the argument block to hold at least need words. The block is the newest on the
// pystack (nothing else is left above it between entries), so freeing it and allocating a
// larger one keeps its contents in place.
static void call_args_reserve(zo_call_args_t *out, size_t need) {
    if (need <= out->n_alloc) {
        return;
    }
    size_t n = out->n_alloc;
    while (n < need) {
        n = zo_size_mul(n == 0 ? 4 : n, 2);
    }
    zo_pystack_free(out->args);
    out->args = static_cast<zo_obj_t *>(zo_pystack_alloc(zo_size_mul(n, sizeof(zo_obj_t))));
    out->n_alloc = n;
}

// The number of values a * argument will give, when known cheaply (else 1: the block grows).
static size_t star_len_hint(zo_obj_t seq) {
    if (is_tuple_or_list(seq)) {
        size_t len;
        zo_obj_t *items;
        zo_obj_get_array(seq, &len, &items);
        return len;
    }
    return 1;
}

static void call_args_push(zo_call_args_t *out, size_t *top, zo_obj_t v) {
    call_args_reserve(out, zo_size_add(*top, 1));
    out->args[(*top)++] = v;
}

static void call_args_push_kw(zo_call_args_t *out, size_t *top, zo_obj_t key, zo_obj_t value) {
    // keyword names travel as interned strings; any other string is interned here
    qstr q = zo_obj_str_intern_checked(key);
    call_args_reserve(out, zo_size_add(*top, 2));
    out->args[(*top)++] = ZO_OBJ_NEW_QSTR(q);
    out->args[(*top)++] = value;
}

// ---- Interpreter lifetime ----

static void init_emergency_objects() {
    zo_obj_exception_initialize0(&ZO_STATE_VM(zo_emergency_exception_obj), &zo_type_MemoryError);
    zo_obj_traceback_t *tb = &ZO_STATE_VM(zo_emergency_traceback_obj);
    tb->base.type = &zo_type_traceback;
    tb->alloc = ZO_ARRAY_SIZE(ZO_STATE_VM(zo_emergency_traceback_data));
    tb->len = 0;
    tb->data = ZO_STATE_VM(zo_emergency_traceback_data);
}

void zo_init() {
    qstr_init();
    __atomic_store_n(&ZO_STATE_THREAD(zo_pending_exception), ZO_OBJ_NULL, __ATOMIC_SEQ_CST);
    zo_obj_exception_initialize0(&ZO_STATE_VM(zo_kbd_exception), &zo_type_KeyboardInterrupt);
    zo_obj_exception_initialize0(&ZO_STATE_VM(zo_reload_exception), &zo_type_ReloadException);
    init_emergency_objects();
    ZO_STATE_VM(zo_optimise_value) = 0;
    ZO_STATE_VM(warnings_action) = 0; // the default: one program's filter must not silence the next

    // sys.modules and the globals of __main__ (3 and 1 slots: they grow as needed)
    zo_obj_dict_init(&ZO_STATE_VM(zo_loaded_modules_dict), 3);
    zo_obj_dict_init(&ZO_STATE_VM(dict_main), 1);
    zo_obj_dict_store(ZO_OBJ_FROM_PTR(&ZO_STATE_VM(dict_main)), ZO_OBJ_NEW_QSTR(ZO_QSTR___name__),
                      ZO_OBJ_NEW_QSTR(ZO_QSTR___main__));
    zo_locals_set(&ZO_STATE_VM(dict_main));
    zo_globals_set(&ZO_STATE_VM(dict_main));
    ZO_STATE_VM(zo_module_builtins_override_dict) = nullptr;

    zo_obj_t empty = ZO_OBJ_NEW_QSTR(ZO_QSTR_);
    ZO_STATE_VM(sys_mutable)[ZO_SYS_MUTABLE_PATH] = zo_obj_new_list(1, &empty);
    ZO_STATE_VM(zo_sys_argv_obj) = zo_obj_new_list(0, nullptr);
    ZO_STATE_THREAD(stop_iteration_arg) = ZO_OBJ_NULL;
}

void zo_deinit() {
    // Nothing to release: the run's heap and frame stack go back to the port wholesale.
}

// ---- Names ----

zo_obj_t zo_load_name(qstr qst) {
    zo_obj_dict_t *locals = zo_locals_get();
    if (locals != zo_globals_get()) {
        zo_map_elem_t *elem = zo_map_lookup(&locals->map, ZO_OBJ_NEW_QSTR(qst), ZO_MAP_LOOKUP);
        if (elem != nullptr) {
            return elem->value;
        }
    }
    return zo_load_global(qst);
}

zo_obj_t zo_load_global(qstr qst) {
    zo_obj_t key = ZO_OBJ_NEW_QSTR(qst);
    zo_map_elem_t *elem = zo_map_lookup(&zo_globals_get()->map, key, ZO_MAP_LOOKUP);
    if (elem == nullptr && ZO_STATE_VM(zo_module_builtins_override_dict) != nullptr) {
        elem = zo_map_lookup(&ZO_STATE_VM(zo_module_builtins_override_dict)->map, key, ZO_MAP_LOOKUP);
    }
    if (elem == nullptr) {
        elem = zo_map_lookup(const_cast<zo_map_t *>(&zo_builtins_globals.map), key, ZO_MAP_LOOKUP);
    }
    if (elem == nullptr || elem->value == ZO_OBJ_NULL) { // null: a type this image leaves out
        nlr_raise(zo_obj_new_exception_msg_varg(&zo_type_NameError, ZO_ERROR_TEXT("name '%q' isn't defined"), qst));
    }
    return elem->value;
}

zo_obj_t zo_load_build_class() {
    if (ZO_STATE_VM(zo_module_builtins_override_dict) != nullptr) {
        zo_map_elem_t *elem = zo_map_lookup(&ZO_STATE_VM(zo_module_builtins_override_dict)->map,
                                            ZO_OBJ_NEW_QSTR(ZO_QSTR___build_class__), ZO_MAP_LOOKUP);
        if (elem != nullptr) {
            return elem->value;
        }
    }
    return ZO_OBJ_FROM_PTR(&zo_builtin___build_class___obj);
}

void zo_store_name(qstr qst, zo_obj_t obj) {
    zo_obj_dict_store(ZO_OBJ_FROM_PTR(zo_locals_get()), ZO_OBJ_NEW_QSTR(qst), obj);
}

void zo_store_global(qstr qst, zo_obj_t obj) {
    zo_obj_dict_store(ZO_OBJ_FROM_PTR(zo_globals_get()), ZO_OBJ_NEW_QSTR(qst), obj);
}

void zo_delete_name(qstr qst) { zo_obj_dict_delete(ZO_OBJ_FROM_PTR(zo_locals_get()), ZO_OBJ_NEW_QSTR(qst)); }

void zo_delete_global(qstr qst) { zo_obj_dict_delete(ZO_OBJ_FROM_PTR(zo_globals_get()), ZO_OBJ_NEW_QSTR(qst)); }

// ---- Operators ----

zo_obj_t zo_unary_op(zo_unary_op_t op, zo_obj_t arg) {
    if (op == ZO_UNARY_OP_NOT) {
        return zo_obj_new_bool(!zo_obj_is_true(arg));
    }
    if (zo_obj_is_small_int(arg)) {
        zo_int_t v = ZO_OBJ_SMALL_INT_VALUE(arg);
        switch (op) {
            case ZO_UNARY_OP_POSITIVE:
            case ZO_UNARY_OP_HASH:
            case ZO_UNARY_OP_INT_MAYBE:
                return arg;
            case ZO_UNARY_OP_NEGATIVE:
                return zo_obj_new_int(-v); // -(-2^30) is a heap integer
            case ZO_UNARY_OP_ABS:
                return zo_obj_new_int(v < 0 ? -v : v);
            case ZO_UNARY_OP_INVERT:
                return ZO_OBJ_NEW_SMALL_INT(~v);
            case ZO_UNARY_OP_BOOL:
                return zo_obj_new_bool(v != 0);
            case ZO_UNARY_OP_FLOAT_MAYBE:
                return zo_obj_new_float(static_cast<zo_float_t>(v));
            case ZO_UNARY_OP_COMPLEX_MAYBE:
                return zo_obj_new_complex(static_cast<zo_float_t>(v), 0);
            default:
                break; // LEN, SIZEOF: not something a small int has
        }
    } else if (op == ZO_UNARY_OP_HASH && zo_obj_is_str_or_bytes(arg)) {
        return ZO_OBJ_NEW_SMALL_INT(static_cast<zo_int_t>(zo_obj_str_get_hash(arg)));
    } else {
        const zo_obj_type_t *type = zo_obj_get_type(arg);
        if (!ZO_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
            if (op == ZO_UNARY_OP_HASH) {
                return ZO_OBJ_NEW_SMALL_INT(static_cast<zo_int_t>(zo_obj_word(arg))); // identity
            }
        } else {
            zo_obj_t r = ZO_OBJ_TYPE_GET_SLOT(type, unary_op)(op, arg);
            if (r != ZO_OBJ_NULL) {
                return r;
            }
        }
        switch (op) {
            case ZO_UNARY_OP_BOOL:
                return zo_const_true;
            case ZO_UNARY_OP_INT_MAYBE:
            case ZO_UNARY_OP_FLOAT_MAYBE:
            case ZO_UNARY_OP_COMPLEX_MAYBE:
                return ZO_OBJ_NULL;
            case ZO_UNARY_OP_HASH:
                zo_raise_TypeError_varg(ZO_ERROR_TEXT("unhashable type: '%s'"), zo_obj_get_type_str(arg));
            default:
                break;
        }
    }
    qstr name = zo_unary_op_method_name[op];
    zo_raise_TypeError_varg(ZO_ERROR_TEXT("unsupported type for %q: '%s'"),
                            name == ZO_QSTRnull ? static_cast<qstr>(ZO_QSTR_) : name, zo_obj_get_type_str(arg));
}

zo_obj_t zo_binary_op(zo_binary_op_t op, zo_obj_t lhs, zo_obj_t rhs) {
    switch (op) {
        case ZO_BINARY_OP_EQUAL:
        case ZO_BINARY_OP_NOT_EQUAL:
            return zo_obj_equal_not_equal(op, lhs, rhs);
        case ZO_BINARY_OP_IS:
            return zo_obj_new_bool(lhs == rhs);
        case ZO_BINARY_OP_IS_NOT:
            return zo_obj_new_bool(lhs != rhs);
        case ZO_BINARY_OP_NOT_IN:
            return zo_obj_new_bool(!zo_obj_is_true(zo_binary_op(ZO_BINARY_OP_IN, lhs, rhs)));
        case ZO_BINARY_OP_EXCEPTION_MATCH:
            if (zo_obj_is_exception_type(rhs)) {
                return zo_obj_new_bool(zo_obj_exception_match(lhs, rhs));
            }
            if (zo_obj_is_type(rhs, &zo_type_tuple)) {
                size_t n;
                zo_obj_t *items;
                zo_obj_tuple_get(rhs, &n, &items);
                bool all_types = true;
                for (size_t i = 0; i < n; ++i) {
                    all_types = all_types && zo_obj_is_exception_type(items[i]);
                }
                if (all_types) {
                    for (size_t i = 0; i < n; ++i) {
                        if (zo_obj_exception_match(lhs, items[i])) {
                            return zo_const_true;
                        }
                    }
                    return zo_const_false;
                }
            }
            goto unsupported;
        default:
            break;
    }

    if (zo_obj_is_small_int(lhs)) {
        if (zo_obj_is_small_int(rhs)) {
            zo_obj_t r = small_int_binary_op(op, lhs, rhs);
            if (r != ZO_OBJ_NULL) {
                return r;
            }
            goto unsupported;
        }
        zo_float_t a = static_cast<zo_float_t>(ZO_OBJ_SMALL_INT_VALUE(lhs));
        if (zo_obj_is_float(rhs)) {
            zo_obj_t r = zo_obj_float_binary_op(op, a, rhs);
            if (r != ZO_OBJ_NULL) {
                return r;
            }
            goto unsupported;
        }
        if (zo_obj_is_type(rhs, &zo_type_complex)) {
            zo_obj_t r = zo_obj_complex_binary_op(op, a, 0, rhs);
            if (r != ZO_OBJ_NULL) {
                return r;
            }
            goto unsupported;
        }
    }

    if (op == ZO_BINARY_OP_IN) {
        op = ZO_BINARY_OP_CONTAINS;
        zo_obj_t t = lhs;
        lhs = rhs;
        rhs = t;
    }

    for (;;) {
        const zo_obj_type_t *type = zo_obj_get_type(lhs);
        if (ZO_OBJ_TYPE_HAS_SLOT(type, binary_op)) {
            zo_obj_t r = ZO_OBJ_TYPE_GET_SLOT(type, binary_op)(op, lhs, rhs);
            if (r != ZO_OBJ_NULL) {
                return r;
            }
        }
        if (op_is_inplace(op)) {
            op = op_plus(op, INPLACE_TO_PLAIN);
        } else if (op_is_plain(op) && zo_obj_get_type(rhs) != type) {
            // The right operand's type gets its turn; for two operands of one type the
            // first answer stands, as Python asks no reflected method then.
            op = op_plus(op, PLAIN_TO_REFLECTED);
            zo_obj_t t = lhs;
            lhs = rhs;
            rhs = t;
        } else {
            break;
        }
    }
    if (op_is_reflected(op)) {
        op = op_plus(op, -PLAIN_TO_REFLECTED);
        zo_obj_t t = lhs;
        lhs = rhs;
        rhs = t;
    }

    if (op == ZO_BINARY_OP_CONTAINS) {
        // No __contains__: search by iteration, comparing with ==.
        zo_obj_iter_buf_t iter_buf;
        zo_obj_t iter = zo_getiter(lhs, &iter_buf);
        zo_obj_t item;
        while ((item = zo_iternext(iter)) != ZO_OBJ_STOP_ITERATION) {
            if (zo_obj_equal(item, rhs)) {
                return zo_const_true;
            }
        }
        return zo_const_false;
    }

unsupported:
    if (op == ZO_BINARY_OP_IN) {
        op = ZO_BINARY_OP_CONTAINS;
    }
    zo_raise_TypeError_varg(ZO_ERROR_TEXT("unsupported types for %q: '%q', '%q'"), binary_op_name(op),
                            zo_obj_get_type_qstr(lhs), zo_obj_get_type_qstr(rhs));
}

// ---- Calls ----

zo_obj_t zo_call_function_0(zo_obj_t fun) { return zo_call_function_n_kw(fun, 0, 0, nullptr); }

zo_obj_t zo_call_function_1(zo_obj_t fun, zo_obj_t arg) { return zo_call_function_n_kw(fun, 1, 0, &arg); }

zo_obj_t zo_call_function_2(zo_obj_t fun, zo_obj_t arg1, zo_obj_t arg2) {
    zo_obj_t args[2] = {arg1, arg2};
    return zo_call_function_n_kw(fun, 2, 0, args);
}

zo_obj_t zo_call_function_n_kw(zo_obj_t fun, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    const zo_obj_type_t *type = zo_obj_get_type(fun);
    if (ZO_OBJ_TYPE_HAS_SLOT(type, call)) {
        return ZO_OBJ_TYPE_GET_SLOT(type, call)(fun, n_args, n_kw, args);
    }
    zo_raise_TypeError_varg(ZO_ERROR_TEXT("'%q' object isn't callable"), static_cast<qstr>(type->name));
}

zo_obj_t zo_call_method_n_kw(size_t n_args, size_t n_kw, const zo_obj_t *args) {
    if (args[1] != ZO_OBJ_NULL) {
        return zo_call_function_n_kw(args[0], n_args + 1, n_kw, args + 1);
    }
    return zo_call_function_n_kw(args[0], n_args, n_kw, args + 2);
}

zo_obj_t zo_call_method_self_n_kw(zo_obj_t meth, zo_obj_t self, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    size_t n_words = zo_size_add(zo_size_add(n_args, zo_size_mul(2, n_kw)), 1);
    zo_obj_t *all = static_cast<zo_obj_t *>(zo_pystack_alloc(zo_size_mul(n_words, sizeof(zo_obj_t))));
    all[0] = self;
    if (n_words > 1) {
        memcpy(all + 1, args, (n_words - 1) * sizeof(zo_obj_t));
    }
    zo_obj_t r = zo_call_function_n_kw(meth, n_args + 1, n_kw, all);
    zo_pystack_free(all); // an exception instead restores the pystack with its handler
    return r;
}

void zo_call_prepare_args_n_kw_var(bool have_self, size_t n_args_n_kw, const zo_obj_t *args, zo_call_args_t *out) {
    const size_t n_pos = n_args_n_kw & 0xff;
    const size_t n_kw = (n_args_n_kw >> 8) & 0xff;
    out->fun = args[0];
    zo_obj_t self = have_self ? args[1] : ZO_OBJ_NULL;
    const zo_obj_t *pos = args + 1 + (have_self ? 1 : 0);
    const zo_obj_t *kw = pos + n_pos;
    zo_obj_t bitmap_obj = kw[2 * n_kw];
    const zo_uint_t star_bitmap = zo_obj_is_small_int(bitmap_obj) ? ZO_OBJ_SMALL_INT_VALUE(bitmap_obj) : 0;

    // First estimate from the lengths we know: a * tuple or list its length, a ** dict its size.
    size_t n_pos_words = self != ZO_OBJ_NULL ? 1 : 0;
    for (size_t i = 0; i < n_pos; ++i) {
        bool star = i < 30 && (star_bitmap & (zo_uint_t(1) << i));
        n_pos_words = zo_size_add(n_pos_words, star ? star_len_hint(pos[i]) : 1);
    }
    size_t n_kw_pairs = 0;
    for (size_t i = 0; i < n_kw; ++i) {
        zo_obj_t key = kw[2 * i];
        zo_obj_t value = kw[2 * i + 1];
        n_kw_pairs = zo_size_add(n_kw_pairs, key == ZO_OBJ_NULL && zo_obj_is_dict_or_ordereddict(value)
                                                 ? zo_obj_dict_len(value)
                                                 : 1);
    }
    out->n_alloc = zo_size_add(n_pos_words, zo_size_mul(2, n_kw_pairs));
    out->args = static_cast<zo_obj_t *>(zo_pystack_alloc(zo_size_mul(out->n_alloc, sizeof(zo_obj_t))));

    size_t top = 0;
    if (self != ZO_OBJ_NULL) {
        out->args[top++] = self;
    }
    for (size_t i = 0; i < n_pos; ++i) {
        bool star = i < 30 && (star_bitmap & (zo_uint_t(1) << i));
        if (!star) {
            call_args_push(out, &top, pos[i]);
        } else if (is_tuple_or_list(pos[i])) {
            size_t len;
            zo_obj_t *items;
            zo_obj_get_array(pos[i], &len, &items);
            call_args_reserve(out, zo_size_add(top, len));
            memcpy(out->args + top, items, len * sizeof(zo_obj_t));
            top += len;
        } else {
            zo_obj_iter_buf_t iter_buf;
            zo_obj_t iter = zo_getiter(pos[i], &iter_buf);
            zo_obj_t item;
            while ((item = zo_iternext(iter)) != ZO_OBJ_STOP_ITERATION) {
                call_args_push(out, &top, item);
            }
        }
    }
    out->n_args = top;

    for (size_t i = 0; i < n_kw; ++i) {
        zo_obj_t key = kw[2 * i];
        zo_obj_t value = kw[2 * i + 1];
        if (key != ZO_OBJ_NULL) {
            call_args_push_kw(out, &top, key, value);
        } else if (zo_obj_is_dict_or_ordereddict(value)) {
            zo_map_t *map = zo_obj_dict_get_map(value);
            for (size_t j = 0; j < map->alloc; ++j) {
                if (zo_map_slot_is_filled(map, j)) {
                    call_args_push_kw(out, &top, map->table[j].key, map->table[j].value);
                }
            }
        } else {
            // Any other mapping: its keys() and its items by subscript.
            zo_obj_t dest[2];
            zo_load_method(value, ZO_QSTR_keys, dest);
            zo_obj_t keys = zo_call_method_n_kw(0, 0, dest);
            zo_obj_iter_buf_t iter_buf;
            zo_obj_t iter = zo_getiter(keys, &iter_buf);
            zo_obj_t k;
            while ((k = zo_iternext(iter)) != ZO_OBJ_STOP_ITERATION) {
                call_args_push_kw(out, &top, k, zo_obj_subscr(value, k, ZO_OBJ_SENTINEL));
            }
        }
    }
    out->n_kw = (top - out->n_args) / 2;
}

zo_obj_t zo_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const zo_obj_t *args) {
    zo_call_args_t call;
    zo_call_prepare_args_n_kw_var(have_self, n_args_n_kw, args, &call);
    zo_obj_t r = zo_call_function_n_kw(call.fun, call.n_args, call.n_kw, call.args);
    zo_pystack_free(call.args);
    return r;
}

// ---- Attributes ----

void zo_convert_member_lookup(zo_obj_t self, const zo_obj_type_t *type, zo_obj_t member, zo_obj_t *dest) {
    const zo_obj_type_t *mtype = zo_obj_get_type(member);
    if (mtype->flags & ZO_TYPE_FLAG_BINDS_SELF) {
        if ((mtype->flags & ZO_TYPE_FLAG_NATIVE_FUN) && (type->flags & ZO_TYPE_FLAG_USER_CLASS)) {
            dest[0] = member; // a built-in stored in a class does not bind
        } else if ((mtype->flags & ZO_TYPE_FLAG_NATIVE_FUN) && self == ZO_OBJ_NULL && type != &zo_type_object) {
            dest[0] = zo_obj_new_checked_fun(type, member); // str.upper: checks its first argument
        } else {
            dest[0] = member;
            dest[1] = self;
        }
    } else if (mtype == &zo_type_staticmethod) {
        dest[0] = ZO_OBJ_TO_PTR<zo_rom_obj_static_class_method_t>(member)->fun;
    } else if (mtype == &zo_type_classmethod) {
        dest[0] = ZO_OBJ_TO_PTR<zo_rom_obj_static_class_method_t>(member)->fun;
        if (self == ZO_OBJ_NULL) {
            dest[1] = ZO_OBJ_FROM_PTR(type);
        } else if (zo_obj_is_type(self, &zo_type_type)) {
            dest[1] = self;
        } else {
            dest[1] = ZO_OBJ_FROM_PTR(zo_obj_get_type(self));
        }
    } else if (mtype == &zo_type_property && self != ZO_OBJ_NULL && !(type->flags & ZO_TYPE_FLAG_USER_CLASS)) {
        zo_obj_t getter = property_accessor(member, 0);
        if (getter == zo_const_none) {
            zo_raise_AttributeError(ZO_ERROR_TEXT("unreadable attribute"));
        }
        dest[0] = zo_call_function_1(getter, self);
    } else {
        dest[0] = member;
    }
}

void zo_load_method_maybe(zo_obj_t obj, qstr attr, zo_obj_t *dest) {
    dest[0] = ZO_OBJ_NULL;
    dest[1] = ZO_OBJ_NULL;
    const zo_obj_type_t *type = zo_obj_get_type(obj);
    if (attr == ZO_QSTR___class__) {
        dest[0] = ZO_OBJ_FROM_PTR(type);
        return;
    }
    if (attr == ZO_QSTR___next__ && is_iter_next_type(type)) {
        dest[0] = ZO_OBJ_FROM_PTR(&zo_builtin_next_obj);
        dest[1] = obj;
        return;
    }
    if (ZO_OBJ_TYPE_HAS_SLOT(type, attr)) {
        ZO_OBJ_TYPE_GET_SLOT(type, attr)(obj, attr, dest);
        if (dest[1] != ZO_OBJ_SENTINEL) {
            return;
        }
        dest[1] = ZO_OBJ_NULL;
    }
    zo_obj_t member = type_locals_lookup(type, attr);
    if (member == ZO_OBJ_NULL) {
        return;
    }
    if (is_property(member) && !(type->flags & ZO_TYPE_FLAG_SPECIAL_ACCESSORS)) {
        return; // such a type does not run accessors
    }
    zo_convert_member_lookup(obj, type, member, dest);
}

void zo_load_method(zo_obj_t obj, qstr attr, zo_obj_t *dest) {
    zo_load_method_maybe(obj, attr, dest);
    if (dest[0] != ZO_OBJ_NULL) {
        return;
    }
    if (zo_obj_is_type(obj, &zo_type_type)) {
        nlr_raise(zo_obj_new_exception_msg_varg(&zo_type_AttributeError,
                                                ZO_ERROR_TEXT("type object '%q' has no attribute '%q'"),
                                                static_cast<qstr>(ZO_OBJ_TO_PTR<zo_obj_type_t>(obj)->name), attr));
    }
    nlr_raise(zo_obj_new_exception_msg_varg(&zo_type_AttributeError, ZO_ERROR_TEXT("'%s' object has no attribute '%q'"),
                                            zo_obj_get_type_str(obj), attr));
}

void zo_load_method_protected(zo_obj_t obj, qstr attr, zo_obj_t *dest, bool catch_all_exc) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        zo_load_method_maybe(obj, attr, dest);
        nlr_pop();
        return;
    }
    // "All" means ordinary errors: a Ctrl-C, a reload request or a SystemExit raised while a
    // lookup runs Python code must still reach the code that acts on it.
    zo_obj_t exc = ZO_OBJ_FROM_PTR(nlr.ret_val);
    const zo_obj_type_t *caught = catch_all_exc ? &zo_type_Exception : &zo_type_AttributeError;
    if (!zo_obj_exception_match(exc, ZO_OBJ_FROM_PTR(caught))) {
        nlr_jump(nlr.ret_val);
    }
    dest[0] = ZO_OBJ_NULL;
    dest[1] = ZO_OBJ_NULL;
}

zo_obj_t zo_load_attr(zo_obj_t obj, qstr attr) {
    zo_obj_t dest[2];
    zo_load_method(obj, attr, dest);
    if (dest[1] == ZO_OBJ_NULL) {
        return dest[0];
    }
    return zo_obj_new_bound_meth(dest[0], dest[1]);
}

void zo_load_super_method(qstr attr, zo_obj_t *dest) {
    // A super object on the C stack (base, type, obj), asked like any object; lookups through
    // super never keep the object itself.
    // dest holds (super, class, self) and receives (method, self)
    zo_obj_t super_obj[3] = {ZO_OBJ_FROM_PTR(&zo_type_super), dest[1], dest[2]};
    zo_load_method(ZO_OBJ_FROM_PTR(super_obj), attr, dest);
}

void zo_store_attr(zo_obj_t obj, qstr attr, zo_obj_t value) {
    const zo_obj_type_t *type = zo_obj_get_type(obj);
    if (ZO_OBJ_TYPE_HAS_SLOT(type, attr)) {
        zo_obj_t dest[2] = {ZO_OBJ_SENTINEL, value};
        ZO_OBJ_TYPE_GET_SLOT(type, attr)(obj, attr, dest);
        if (dest[0] == ZO_OBJ_NULL) {
            return;
        }
    }
    if (!(type->flags & ZO_TYPE_FLAG_USER_CLASS)) {
        zo_obj_t member = type_locals_lookup(type, attr);
        if (member != ZO_OBJ_NULL && is_property(member)) {
            zo_obj_t accessor = property_accessor(member, value == ZO_OBJ_NULL ? 2 : 1);
            if (accessor != zo_const_none) {
                if (value == ZO_OBJ_NULL) {
                    zo_call_function_1(accessor, obj);
                } else {
                    zo_call_function_2(accessor, obj, value);
                }
                return;
            }
        }
    }
    nlr_raise(
        zo_obj_new_exception_msg_varg(&zo_type_AttributeError, ZO_ERROR_TEXT("can't set attribute '%q'"), attr));
}

// ---- Iteration ----

zo_obj_t zo_getiter(zo_obj_t o, zo_obj_iter_buf_t *iter_buf) {
    zo_assert(o != ZO_OBJ_NULL);
    const zo_obj_type_t *type = zo_obj_get_type(o);
    if (type->flags & ZO_TYPE_FLAG_ITER_NEXT) { // also the stream form
        return o;
    }
    if (ZO_OBJ_TYPE_HAS_SLOT(type, iter)) {
        zo_getiter_fun_t getiter = (type->flags & ZO_TYPE_FLAG_ITER_MASK) == ZO_TYPE_FLAG_ITER_PAIR
                                       ? ZO_OBJ_TYPE_GET_ITER_SLOT(type).iter_pair->getiter
                                       : ZO_OBJ_TYPE_GET_ITER_SLOT(type).getiter;
        if (iter_buf == nullptr && !(type->flags & ZO_TYPE_FLAG_USER_CLASS)) {
            iter_buf = zo_obj_malloc<zo_obj_iter_buf_t>(&zo_type_object); // the iterator sets its own type
        }
        zo_obj_t it = getiter(o, iter_buf);
        if (it != ZO_OBJ_NULL) {
            return it;
        }
    }
    // A sequence with __getitem__ only: indexes 0, 1, 2, ... until IndexError.
    zo_obj_t dest[2];
    zo_load_method_maybe(o, ZO_QSTR___getitem__, dest);
    if (dest[0] != ZO_OBJ_NULL) {
        return zo_obj_new_getitem_iter(dest, iter_buf);
    }
    zo_raise_TypeError_varg(ZO_ERROR_TEXT("'%q' object isn't iterable"), static_cast<qstr>(type->name));
}

zo_obj_t zo_iternext_allow_raise(zo_obj_t o) {
    zo_cstack_check();
    const zo_obj_type_t *type = zo_obj_get_type(o);
    if (has_iter_flags(type)) {
        ZO_STATE_THREAD(stop_iteration_arg) = ZO_OBJ_NULL;
        return flagged_iternext(type, o);
    }
    zo_obj_t dest[2];
    zo_load_method_maybe(o, ZO_QSTR___next__, dest);
    if (dest[0] == ZO_OBJ_NULL) {
        raise_not_iterator(o);
    }
    return zo_call_method_n_kw(0, 0, dest);
}

zo_obj_t zo_iternext(zo_obj_t o) {
    zo_cstack_check();
    const zo_obj_type_t *type = zo_obj_get_type(o);
    if (has_iter_flags(type)) {
        ZO_STATE_THREAD(stop_iteration_arg) = ZO_OBJ_NULL;
        return flagged_iternext(type, o);
    }
    zo_obj_t dest[2];
    zo_load_method_maybe(o, ZO_QSTR___next__, dest);
    if (dest[0] == ZO_OBJ_NULL) {
        raise_not_iterator(o);
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        zo_obj_t r = zo_call_method_n_kw(0, 0, dest);
        nlr_pop();
        return r;
    }
    zo_obj_t exc = ZO_OBJ_FROM_PTR(nlr.ret_val);
    if (!zo_obj_exception_match(exc, ZO_OBJ_FROM_PTR(&zo_type_StopIteration))) {
        nlr_jump(nlr.ret_val);
    }
    ZO_STATE_THREAD(stop_iteration_arg) = zo_obj_exception_get_value(exc);
    return ZO_OBJ_STOP_ITERATION;
}

zo_vm_return_kind_t zo_resume(zo_obj_t self_in, zo_obj_t send_value, zo_obj_t throw_value, zo_obj_t *ret_val) {
    zo_assert((send_value != ZO_OBJ_NULL) != (throw_value != ZO_OBJ_NULL));
    const zo_obj_type_t *type = zo_obj_get_type(self_in);
    if (type == &zo_type_gen_instance || type == &zo_type_coroutine) {
        return zo_obj_gen_resume(self_in, send_value, throw_value, ret_val);
    }

    zo_obj_t dest[3];
    if (send_value == zo_const_none && has_iter_flags(type)) {
        zo_obj_t r = flagged_iternext(type, self_in);
        if (r != ZO_OBJ_STOP_ITERATION) {
            *ret_val = r;
            return ZO_VM_RETURN_YIELD;
        }
        zo_obj_t arg = ZO_STATE_THREAD(stop_iteration_arg);
        *ret_val = arg == ZO_OBJ_NULL ? zo_const_none : arg;
        return ZO_VM_RETURN_NORMAL;
    }
    if (send_value != ZO_OBJ_NULL) {
        if (send_value == zo_const_none) {
            zo_load_method_maybe(self_in, ZO_QSTR___next__, dest);
            if (dest[0] != ZO_OBJ_NULL) {
                *ret_val = zo_call_method_n_kw(0, 0, dest);
                return ZO_VM_RETURN_YIELD;
            }
        }
        zo_load_method(self_in, ZO_QSTR_send, dest);
        dest[2] = send_value;
        *ret_val = zo_call_method_n_kw(1, 0, dest);
        return ZO_VM_RETURN_YIELD;
    }

    if (zo_obj_exception_match(throw_value, ZO_OBJ_FROM_PTR(&zo_type_GeneratorExit))) {
        zo_load_method_maybe(self_in, ZO_QSTR_close, dest);
        if (dest[0] != ZO_OBJ_NULL) {
            *ret_val = zo_call_method_n_kw(0, 0, dest);
            return ZO_VM_RETURN_NORMAL;
        }
    } else {
        zo_load_method_maybe(self_in, ZO_QSTR_throw, dest);
        if (dest[0] != ZO_OBJ_NULL) {
            dest[2] = throw_value;
            *ret_val = zo_call_method_n_kw(1, 0, dest);
            return ZO_VM_RETURN_YIELD;
        }
    }
    // Nothing to throw into: the exception comes back out as the result.
    if (zo_obj_exception_match(throw_value, ZO_OBJ_FROM_PTR(&zo_type_StopIteration))) {
        *ret_val = zo_obj_new_exception_msg(&zo_type_RuntimeError, ZO_ERROR_TEXT("generator raised StopIteration"));
    } else {
        *ret_val = throw_value;
    }
    return ZO_VM_RETURN_EXCEPTION;
}

// ---- Unpacking ----

void zo_unpack_sequence(zo_obj_t seq, size_t num, zo_obj_t *items) {
    if (is_tuple_or_list(seq)) {
        size_t len;
        zo_obj_t *seq_items;
        zo_obj_get_array(seq, &len, &seq_items);
        if (len < num) {
            raise_too_few(len);
        }
        if (len > num) {
            raise_too_many(num);
        }
        for (size_t i = 0; i < num; ++i) {
            items[i] = seq_items[num - 1 - i];
        }
        return;
    }
    zo_obj_iter_buf_t iter_buf;
    zo_obj_t iter = zo_getiter(seq, &iter_buf);
    for (size_t i = 0; i < num; ++i) {
        zo_obj_t item = zo_iternext(iter);
        if (item == ZO_OBJ_STOP_ITERATION) {
            raise_too_few(i);
        }
        items[num - 1 - i] = item;
    }
    if (zo_iternext(iter) != ZO_OBJ_STOP_ITERATION) {
        raise_too_many(num);
    }
}

void zo_unpack_ex(zo_obj_t seq, size_t num_in, zo_obj_t *items) {
    const size_t num_left = num_in & 0xff;
    const size_t num_right = (num_in >> 8) & 0xff;
    const size_t fixed = num_left + num_right;
    if (is_tuple_or_list(seq)) {
        size_t len;
        zo_obj_t *seq_items;
        zo_obj_get_array(seq, &len, &seq_items);
        if (len < fixed) {
            raise_too_few(len);
        }
        for (size_t i = 0; i < num_left; ++i) {
            items[num_left + num_right - i] = seq_items[i];
        }
        items[num_right] = zo_obj_new_list(len - fixed, seq_items + num_left);
        for (size_t i = 0; i < num_right; ++i) {
            items[num_right - 1 - i] = seq_items[len - num_right + i];
        }
        return;
    }
    // Any iterable: the leading values, then everything else into the list, from whose end
    // the trailing values are taken back.
    zo_obj_iter_buf_t iter_buf;
    zo_obj_t iter = zo_getiter(seq, &iter_buf);
    for (size_t i = 0; i < num_left; ++i) {
        zo_obj_t item = zo_iternext(iter);
        if (item == ZO_OBJ_STOP_ITERATION) {
            raise_too_few(i);
        }
        items[num_left + num_right - i] = item;
    }
    zo_obj_t rest = zo_obj_new_list(0, nullptr);
    zo_obj_t item;
    while ((item = zo_iternext(iter)) != ZO_OBJ_STOP_ITERATION) {
        zo_obj_list_append(rest, item);
    }
    size_t len;
    zo_obj_t *rest_items;
    zo_obj_list_get(rest, &len, &rest_items);
    if (len < num_right) {
        raise_too_few(num_left + len); // all the values there were
    }
    for (size_t i = 0; i < num_right; ++i) {
        items[num_right - 1 - i] = rest_items[len - num_right + i];
    }
    // Drop the trailing values from the list's end.
    zo_obj_list_t *list = ZO_OBJ_TO_PTR<zo_obj_list_t>(rest);
    for (size_t i = 0; i < num_right; ++i) {
        list->items[--list->len] = ZO_OBJ_NULL;
    }
    items[num_right] = rest;
}

// ---- Imports ----

zo_obj_t zo_import_name(qstr name, zo_obj_t fromlist, zo_obj_t level) {
    // A program may replace __import__ in builtins; the opcode then calls that.
    zo_obj_dict_t *over = ZO_STATE_VM(zo_module_builtins_override_dict);
    if (over != nullptr) {
        zo_map_elem_t *imp = zo_map_lookup(&over->map, ZO_OBJ_NEW_QSTR(ZO_QSTR___import__), ZO_MAP_LOOKUP);
        if (imp != nullptr) {
            zo_obj_t args[5] = {ZO_OBJ_NEW_QSTR(name), ZO_OBJ_FROM_PTR(zo_globals_get()), zo_const_none,
                                fromlist, level == ZO_OBJ_NULL ? ZO_OBJ_NEW_SMALL_INT(0) : level};
            return zo_call_function_n_kw(imp->value, 5, 0, args);
        }
    }
    return zo_import_module(name, nullptr, fromlist, level == ZO_OBJ_NULL ? 0 : zo_obj_get_int(level));
}

zo_obj_t zo_import_from(zo_obj_t module, qstr name) {
    zo_obj_t dest[2];
    zo_load_method_maybe(module, name, dest);
    if (dest[0] != ZO_OBJ_NULL) {
        return dest[1] != ZO_OBJ_NULL ? zo_obj_new_bound_meth(dest[0], dest[1]) : dest[0];
    }
    // A package's submodule is imported on demand: `from pkg import sub`.
    if (zo_obj_is_type(module, &zo_type_module)) {
        zo_obj_dict_t *globals = ZO_OBJ_TO_PTR<zo_obj_module_t>(module)->globals;
        zo_map_elem_t *path = zo_map_lookup(&globals->map, ZO_OBJ_NEW_QSTR(ZO_QSTR___path__), ZO_MAP_LOOKUP);
        zo_map_elem_t *pkg = zo_map_lookup(&globals->map, ZO_OBJ_NEW_QSTR(ZO_QSTR___name__), ZO_MAP_LOOKUP);
        if (path != nullptr && pkg != nullptr && zo_obj_is_str(pkg->value)) {
            vstr_t full;
            vstr_init(&full, 16);
            size_t len;
            const byte *data = zo_str_data_len(pkg->value, &len);
            vstr_add_strn(&full, reinterpret_cast<const char *>(data), len);
            vstr_add_byte(&full, '.');
            vstr_add_str(&full, qstr_str(name));
            qstr full_name = qstr_from_strn(full.buf, full.len);
            vstr_clear(&full);
            return zo_import_module(full_name, nullptr, zo_const_true, 0);
        }
    }
    nlr_raise(zo_obj_new_exception_msg_varg(&zo_type_ImportError, ZO_ERROR_TEXT("can't import name %q"), name));
}

void zo_import_all(zo_obj_t module) {
    zo_assert(zo_obj_is_type(module, &zo_type_module));
    zo_map_t *globals = &ZO_OBJ_TO_PTR<zo_obj_module_t>(module)->globals->map;
    // A module that lists its public names in __all__ exports exactly those, private or not;
    // a listed submodule of a package is imported as `from pkg import sub` would.
    zo_map_elem_t *all = zo_map_lookup(globals, ZO_OBJ_NEW_QSTR(ZO_QSTR___all__), ZO_MAP_LOOKUP);
    if (all != nullptr) {
        zo_obj_iter_buf_t iter_buf;
        zo_obj_t iter = zo_getiter(all->value, &iter_buf);
        zo_obj_t name;
        while ((name = zo_iternext(iter)) != ZO_OBJ_STOP_ITERATION) {
            qstr q = zo_obj_str_intern_checked(name);
            zo_obj_dict_store(ZO_OBJ_FROM_PTR(zo_locals_get()), ZO_OBJ_NEW_QSTR(q), zo_import_from(module, q));
        }
        return;
    }
    for (size_t i = 0; i < globals->alloc; ++i) {
        if (!zo_map_slot_is_filled(globals, i)) {
            continue;
        }
        zo_obj_t key = globals->table[i].key;
        size_t len;
        const byte *data = zo_str_data_len(key, &len);
        if (len > 0 && data[0] == '_') {
            continue; // private names stay behind
        }
        zo_obj_dict_store(ZO_OBJ_FROM_PTR(zo_locals_get()), key, globals->table[i].value);
    }
}
