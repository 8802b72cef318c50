// The object core: decoding a word's type, printing dispatch, truth, equality, conversions, length, subscripts.
#include <cstdlib>

#include "py/obj.h"

#include "py/gc.h"
#include "py/runtime.h"
#include "py/zoprint.h"
#include "platform/log.h"
#include "supervisor/shared/background_callback.h"

// ---- Helpers ----

// The type of a word that is neither a pointer, a small int nor a float, indexed by its bits
// 4..3. Interned strings have bit 3 clear (bit 4 is the low bit of the qstr number, so two
// entries); immediates have bit 3 set and bit 4 telling None (value 0) from False and True
// (values 1 and 3).
static const zo_obj_type_t *const immediate_types[4] = {
    &zo_type_str,
    &zo_type_NoneType,
    &zo_type_str,
    &zo_type_bool,
};

// Printing is cut short while a Ctrl-C waits to be raised, so that a long repr of a huge
// container stops at once instead of flooding the console first.
static bool keyboard_interrupt_pending() {
    zo_obj_t pending = __atomic_load_n(&ZO_STATE_THREAD(zo_pending_exception), __ATOMIC_RELAXED);
    return pending != ZO_OBJ_NULL && zo_obj_is_obj(pending) &&
           ZO_OBJ_TO_PTR<zo_obj_base_t>(pending)->type == &zo_type_KeyboardInterrupt;
}

// Asks the type of self whether self equals other (op EQUAL or NOT_EQUAL). A type is asked
// only when it has a binary operator and either accepts any other type or other has exactly
// its type. Returns null when the type was not asked or had no answer.
static zo_obj_t ask_type_equal(zo_binary_op_t op, zo_obj_t self, zo_obj_t other) {
    const zo_obj_type_t *type = zo_obj_get_type(self);
    if (!ZO_OBJ_TYPE_HAS_SLOT(type, binary_op)) {
        return ZO_OBJ_NULL;
    }
    if (!(type->flags & ZO_TYPE_FLAG_EQ_ANY_OTHER_TYPE) && zo_obj_get_type(other) != type) {
        return ZO_OBJ_NULL;
    }
    zo_binary_op_fun_t binary_op = ZO_OBJ_TYPE_GET_SLOT(type, binary_op);
    if (op == ZO_BINARY_OP_NOT_EQUAL && (type->flags & ZO_TYPE_FLAG_EQ_HAS_NE)) {
        zo_obj_t r = binary_op(ZO_BINARY_OP_NOT_EQUAL, self, other);
        if (r != ZO_OBJ_NULL) {
            return r;
        }
    }
    zo_obj_t r = binary_op(ZO_BINARY_OP_EQUAL, self, other);
    if (r == ZO_OBJ_NULL || op == ZO_BINARY_OP_EQUAL) {
        return r;
    }
    return zo_obj_new_bool(!zo_obj_is_true(r));
}

// An integer's sign without converting it to a machine word: small ints directly, big ones
// through the int type's comparison.
static bool int_is_negative(zo_obj_t i) {
    if (zo_obj_is_small_int(i)) {
        return ZO_OBJ_SMALL_INT_VALUE(i) < 0;
    }
    return zo_binary_op(ZO_BINARY_OP_LESS, i, ZO_OBJ_NEW_SMALL_INT(0)) == zo_const_true;
}

// ---- Types and printing ----

const zo_obj_type_t *zo_obj_get_type(zo_const_obj_t o) {
    if (zo_obj_is_small_int(o)) {
        return &zo_type_int;
    }
    if (zo_obj_is_obj(o)) {
        return ZO_OBJ_TO_PTR<zo_obj_base_t>(o)->type; // o must be an object, not a sentinel
    }
    if (zo_obj_is_float(o)) {
        return &zo_type_float;
    }
    return immediate_types[(zo_obj_word(o) >> 3) & 3];
}

const char *zo_obj_get_type_str(zo_const_obj_t o) { return qstr_str(zo_obj_get_type(o)->name); }

void zo_obj_print_helper(const zo_print_t *print, zo_obj_t o, zo_print_kind_t kind) {
    zo_cstack_check(); // printing nested containers recurses
    background_callback_run_all();
    if (keyboard_interrupt_pending()) {
        return;
    }
    if (o == ZO_OBJ_NULL) {
        zo_print_str(print, "(nil)");
        return;
    }
    const zo_obj_type_t *type = zo_obj_get_type(o);
    if (kind == PRINT_JSON && !(type->flags & ZO_TYPE_FLAG_JSON_PRINTABLE)) {
        zo_raise_TypeError_varg(ZO_ERROR_TEXT("can't convert %q to %q"), type->name, ZO_QSTR_json);
    }
    if (ZO_OBJ_TYPE_HAS_SLOT(type, print)) {
        ZO_OBJ_TYPE_GET_SLOT(type, print)(print, o, kind);
    } else {
        zo_printf(print, "<%q>", type->name);
    }
}

void zo_obj_print(zo_obj_t o, zo_print_kind_t kind) { zo_obj_print_helper(&zo_plat_print, o, kind); }

// ---- Truth, calls and equality ----

bool zo_obj_is_true(zo_obj_t arg) {
    if (arg == zo_const_false || arg == zo_const_none) {
        return false;
    }
    if (arg == zo_const_true) {
        return true;
    }
    if (zo_obj_is_small_int(arg)) {
        return ZO_OBJ_SMALL_INT_VALUE(arg) != 0;
    }
    const zo_obj_type_t *type = zo_obj_get_type(arg);
    if (ZO_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        zo_obj_t r = ZO_OBJ_TYPE_GET_SLOT(type, unary_op)(ZO_UNARY_OP_BOOL, arg);
        if (r != ZO_OBJ_NULL) {
            return r == zo_const_true;
        }
    }
    zo_obj_t len = zo_obj_len_maybe(arg);
    if (len != ZO_OBJ_NULL) {
        return len != ZO_OBJ_NEW_SMALL_INT(0);
    }
    return true; // neither a truth value nor a length: objects are true
}

bool zo_obj_is_callable(zo_obj_t o) {
    const zo_obj_type_t *type = zo_obj_get_type(o);
    if (type->flags & ZO_TYPE_FLAG_USER_CLASS) {
        return zo_obj_instance_is_callable(o); // the class decides by its __call__
    }
    return ZO_OBJ_TYPE_HAS_SLOT(type, call);
}

zo_obj_t zo_obj_equal_not_equal(zo_binary_op_t op, zo_obj_t o1, zo_obj_t o2) {
    const zo_obj_t equal = zo_obj_new_bool(op == ZO_BINARY_OP_EQUAL);
    const zo_obj_t unequal = zo_obj_new_bool(op != ZO_BINARY_OP_EQUAL);

    if (o1 == o2 && (zo_obj_is_small_int(o1) || !(zo_obj_get_type(o1)->flags & ZO_TYPE_FLAG_EQ_IRREFLEXIVE))) {
        return equal;
    }

    // Strings and small ints compare among themselves here; with anything else only the other
    // operand's type can know (a float equal to an int, a bool, a user class's __eq__).
    bool ask_first = true;
    if (zo_obj_is_str(o1)) {
        if (zo_obj_is_str(o2)) {
            return zo_obj_str_equal(o1, o2) ? equal : unequal;
        }
        ask_first = false;
    } else if (zo_obj_is_small_int(o1)) {
        if (zo_obj_is_small_int(o2)) {
            return unequal; // the words differ
        }
        ask_first = false;
    }

    if (ask_first) {
        zo_obj_t r = ask_type_equal(op, o1, o2);
        if (r != ZO_OBJ_NULL) {
            return r;
        }
    }
    zo_obj_t r = ask_type_equal(op, o2, o1);
    if (r != ZO_OBJ_NULL) {
        return r;
    }
    return o1 == o2 ? equal : unequal;
}

bool zo_obj_equal(zo_obj_t o1, zo_obj_t o2) {
    return zo_obj_is_true(zo_obj_equal_not_equal(ZO_BINARY_OP_EQUAL, o1, o2));
}

// ---- Conversions ----

bool zo_obj_get_int_maybe(zo_const_obj_t arg, zo_int_t *value) {
    if (arg == zo_const_false) {
        *value = 0;
    } else if (arg == zo_const_true) {
        *value = 1;
    } else if (zo_obj_is_small_int(arg)) {
        *value = ZO_OBJ_SMALL_INT_VALUE(arg);
    } else if (zo_obj_is_type(arg, &zo_type_int)) {
        *value = zo_obj_int_get_checked(arg); // an int that does not fit a word raises OverflowError
    } else {
        return false;
    }
    return true;
}

zo_int_t zo_obj_get_int(zo_const_obj_t arg) {
    zo_int_t value;
    if (!zo_obj_get_int_maybe(arg, &value)) {
        zo_raise_TypeError_int_conversion(arg);
    }
    return value;
}

zo_int_t zo_obj_get_int_truncated(zo_const_obj_t arg) {
    if (zo_obj_is_type(arg, &zo_type_int)) {
        return zo_obj_int_get_truncated(arg);
    }
    return zo_obj_get_int(arg);
}

bool zo_obj_get_float_maybe(zo_obj_t arg, zo_float_t *value) {
    if (arg == zo_const_false) {
        *value = 0;
    } else if (arg == zo_const_true) {
        *value = 1;
    } else if (zo_obj_is_small_int(arg)) {
        *value = static_cast<zo_float_t>(ZO_OBJ_SMALL_INT_VALUE(arg));
    } else if (zo_obj_is_float(arg)) {
        *value = zo_obj_float_get(arg);
    } else if (zo_obj_is_type(arg, &zo_type_int)) {
        *value = zo_obj_int_as_float_impl(arg);
    } else {
        // Other objects may answer the conversion query (a class defining __float__).
        const zo_obj_type_t *type = zo_obj_get_type(arg);
        if (!ZO_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
            return false;
        }
        zo_obj_t f = ZO_OBJ_TYPE_GET_SLOT(type, unary_op)(ZO_UNARY_OP_FLOAT_MAYBE, arg);
        if (f == ZO_OBJ_NULL || !zo_obj_is_float(f)) {
            return false;
        }
        *value = zo_obj_float_get(f);
    }
    return true;
}

zo_float_t zo_obj_get_float(zo_obj_t arg) {
    zo_float_t value;
    if (!zo_obj_get_float_maybe(arg, &value)) {
        zo_raise_TypeError_varg(ZO_ERROR_TEXT("can't convert %s to float"), zo_obj_get_type_str(arg));
    }
    return value;
}

bool zo_obj_get_complex_maybe(zo_obj_t arg, zo_float_t *real, zo_float_t *imag) {
    if (zo_obj_is_type(arg, &zo_type_complex)) {
        zo_obj_complex_get(arg, real, imag);
        return true;
    }
    if (zo_obj_get_float_maybe(arg, real)) {
        *imag = 0;
        return true;
    }
    const zo_obj_type_t *type = zo_obj_get_type(arg);
    if (!ZO_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        return false;
    }
    zo_obj_t c = ZO_OBJ_TYPE_GET_SLOT(type, unary_op)(ZO_UNARY_OP_COMPLEX_MAYBE, arg);
    if (c == ZO_OBJ_NULL || !zo_obj_is_type(c, &zo_type_complex)) {
        return false;
    }
    zo_obj_complex_get(c, real, imag);
    return true;
}

void zo_obj_get_complex(zo_obj_t arg, zo_float_t *real, zo_float_t *imag) {
    if (!zo_obj_get_complex_maybe(arg, real, imag)) {
        zo_raise_TypeError_varg(ZO_ERROR_TEXT("can't convert %s to complex"), zo_obj_get_type_str(arg));
    }
}

void zo_obj_get_array(zo_obj_t o, size_t *len, zo_obj_t **items) {
    if (zo_obj_is_obj(o)) {
        const zo_obj_type_t *type = ZO_OBJ_TO_PTR<zo_obj_base_t>(o)->type;
        // Named tuples and other tuple-shaped types share the tuple's iteration slot.
        bool tuple_like = type == &zo_type_tuple ||
                          (ZO_OBJ_TYPE_HAS_SLOT(type, iter) && ZO_OBJ_TYPE_HAS_SLOT(&zo_type_tuple, iter) &&
                           ZO_OBJ_TYPE_GET_ITER_SLOT(type).iter == ZO_OBJ_TYPE_GET_ITER_SLOT(&zo_type_tuple).iter);
        if (tuple_like) {
            zo_obj_tuple_get(o, len, items);
            return;
        }
        if (type == &zo_type_list) {
            zo_obj_list_get(o, len, items);
            return;
        }
    }
    zo_raise_TypeError_varg(ZO_ERROR_TEXT("object '%s' isn't a tuple or list"), zo_obj_get_type_str(o));
}

void zo_obj_get_array_fixed_n(zo_obj_t o, size_t len, zo_obj_t **items) {
    size_t actual;
    zo_obj_get_array(o, &actual, items);
    if (actual != len) {
        zo_raise_ValueError_varg(ZO_ERROR_TEXT("requested length %d but object has length %d"), static_cast<int>(len),
                                 static_cast<int>(actual));
    }
}

size_t zo_get_index(const zo_obj_type_t *type, size_t len, zo_obj_t index, bool is_slice) {
    const zo_int_t n = static_cast<zo_int_t>(len);
    zo_int_t i;
    if (zo_obj_is_small_int(index)) {
        i = ZO_OBJ_SMALL_INT_VALUE(index);
    } else {
        zo_obj_t as_int = zo_unary_op(ZO_UNARY_OP_INT_MAYBE, index);
        if (as_int == ZO_OBJ_NULL || !zo_obj_is_int(as_int)) {
            zo_raise_TypeError_varg(ZO_ERROR_TEXT("%q indices must be integers, not %s"), type->name,
                                    zo_obj_get_type_str(index));
        }
        if (zo_obj_is_small_int(as_int)) {
            i = ZO_OBJ_SMALL_INT_VALUE(as_int);
        } else {
            // Beyond any container length either way: clamp a slice bound, reject an index.
            i = int_is_negative(as_int) ? -n - 1 : n;
        }
    }
    if (i < 0) {
        i += n;
    }
    if (is_slice) {
        if (i < 0) {
            i = 0;
        } else if (i > n) {
            i = n;
        }
    } else if (i < 0 || i >= n) {
        zo_raise_IndexError_varg(ZO_ERROR_TEXT("%q out of range"), ZO_QSTR_index);
    }
    return static_cast<size_t>(i);
}

zo_obj_t zo_obj_id(zo_obj_t o) { return zo_obj_new_int_from_uint(zo_obj_word(o)); }

// ---- Length and subscripts ----

zo_obj_t zo_obj_len_maybe(zo_obj_t o) {
    if (zo_obj_is_type(o, &zo_type_bytes)) {
        return ZO_OBJ_NEW_SMALL_INT(static_cast<zo_int_t>(ZO_OBJ_TO_PTR<zo_obj_str_t>(o)->len));
    }
    if (zo_obj_is_small_int(o)) {
        return ZO_OBJ_NULL; // the int type's handler is never asked about small ints
    }
    const zo_obj_type_t *type = zo_obj_get_type(o);
    if (!ZO_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        return ZO_OBJ_NULL;
    }
    return ZO_OBJ_TYPE_GET_SLOT(type, unary_op)(ZO_UNARY_OP_LEN, o);
}

zo_obj_t zo_obj_len(zo_obj_t o) {
    zo_obj_t len = zo_obj_len_maybe(o);
    if (len == ZO_OBJ_NULL) {
        zo_raise_TypeError_varg(ZO_ERROR_TEXT("object of type '%s' has no len()"), zo_obj_get_type_str(o));
    }
    return len;
}

zo_obj_t zo_obj_subscr(zo_obj_t base, zo_obj_t index, zo_obj_t value) {
    const zo_obj_type_t *type = zo_obj_get_type(base);
    if (ZO_OBJ_TYPE_HAS_SLOT(type, subscr)) {
        zo_obj_t r = ZO_OBJ_TYPE_GET_SLOT(type, subscr)(base, index, value);
        if (r != ZO_OBJ_NULL) {
            return r;
        }
    }
    if (value == ZO_OBJ_NULL) {
        zo_raise_TypeError_varg(ZO_ERROR_TEXT("'%s' object doesn't support item deletion"), zo_obj_get_type_str(base));
    }
    if (value == ZO_OBJ_SENTINEL) {
        zo_raise_TypeError_varg(ZO_ERROR_TEXT("'%s' object isn't subscriptable"), zo_obj_get_type_str(base));
    }
    zo_raise_TypeError_varg(ZO_ERROR_TEXT("'%s' object doesn't support item assignment"), zo_obj_get_type_str(base));
}

zo_obj_t zo_generic_unary_op(zo_unary_op_t op, zo_obj_t o) {
    if (op == ZO_UNARY_OP_HASH) {
        return ZO_OBJ_NEW_SMALL_INT(static_cast<zo_int_t>(zo_obj_word(o))); // identity; the top bit is dropped
    }
    return ZO_OBJ_NULL;
}

// ---- Buffer and protocol records ----

bool zo_get_buffer(zo_obj_t obj, zo_buffer_info_t *bufinfo, zo_uint_t flags) {
    const zo_obj_type_t *type = zo_obj_get_type(obj);
    if (ZO_OBJ_TYPE_HAS_SLOT(type, buffer) && ZO_OBJ_TYPE_GET_SLOT(type, buffer)(obj, bufinfo, flags) == 0) {
        return true;
    }
    if (flags & ZO_BUFFER_RAISE_IF_UNSUPPORTED) {
        zo_raise_TypeError(ZO_ERROR_TEXT("object with buffer protocol required"));
    }
    return false;
}

void zo_get_buffer_raise(zo_obj_t obj, zo_buffer_info_t *bufinfo, zo_uint_t flags) {
    zo_get_buffer(obj, bufinfo, flags | ZO_BUFFER_RAISE_IF_UNSUPPORTED);
}

const void *zo_proto_get(uint16_t name, zo_const_obj_t obj) {
    const zo_obj_type_t *type = zo_obj_get_type(obj);
    if (!ZO_OBJ_TYPE_HAS_SLOT(type, protocol)) {
        return nullptr;
    }
    const void *proto = ZO_OBJ_TYPE_GET_SLOT(type, protocol);
    // Every protocol record starts with the qstr naming its protocol.
    if (proto == nullptr || *static_cast<const uint16_t *>(proto) != name) {
        return nullptr;
    }
    return proto;
}

const void *zo_proto_get_or_throw(uint16_t name, zo_const_obj_t obj) {
    const void *proto = zo_proto_get(name, obj);
    if (proto == nullptr) {
        zo_raise_TypeError_varg(ZO_ERROR_TEXT("'%s' object doesn't support the '%q' protocol"), zo_obj_get_type_str(obj),
                                static_cast<qstr>(name));
    }
    return proto;
}

// ---- Internal errors ----

void zo_internal_error(const char *what) {
    // A broken invariant: no Python code can handle it and carrying on could corrupt the heap
    // or the drive, so report it on the platform log and stop.
    printk("internal error: %s\n", what);
    abort();
}

// Default for builds without the background-work queue: there is nothing to run.
// The supervisor's definition replaces this one.
__attribute__((weak)) void background_callback_run_all() {}
