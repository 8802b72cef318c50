// The float type: single-precision values held in the word, their operators and their hash.
#include <cmath>

#include "py/objint.h"
#include "py/parsenum.h"
#include "py/runtime.h"
#include "py/zoprint.h"

// Hashes of the non-finite values, which have no integer to agree with (the same figures
// other Pythons use for the infinities; NaN gets 0).
static constexpr zo_int_t ZO_HASH_INF = 314159;
static constexpr zo_int_t ZO_HASH_NAN = 0;

// Room for any repr (at most 9 digits, point, exponent and sign) with margin.
#define ZO_FLOAT_REPR_BUF (32)

// ---- Conversions ----

// The value of any real number (float, int, bool, or an object with __float__) as a float.
static bool float_of_number(zo_obj_t o, zo_float_t *f) {
    if (zo_obj_is_float(o)) {
        *f = zo_obj_float_get(o);
        return true;
    }
    if (zo_obj_is_int(o)) {
        *f = zo_obj_int_as_float_impl(o);
        return true;
    }
    if (zo_obj_is_bool(o)) {
        *f = o == zo_const_true ? 1.0f : 0.0f;
        return true;
    }
    // Anything else gets one last try. False means there is no float value to use, which
    // zo_obj_float_binary_op turns into ZO_OBJ_NULL.
    return zo_obj_get_float_maybe(o, f);
}

// ---- Arithmetic ----

// Floor division and modulo with Python's signs, in single precision.
static void float_divmod(zo_float_t x, zo_float_t y, zo_float_t *quo, zo_float_t *rem) {
    // For x = -7 and y = 2, fmodf gives -1 (the sign of x) and div is (-7 + 1) / 2 = -3. The signs
    // of mod and y differ, so mod becomes 1 and div becomes -4. A zero y is not tested here:
    // zo_obj_float_binary_op raises before calling, and users of zo_obj_float_divmod must exclude
    // it themselves.
    zo_float_t mod = fmodf(x, y);
    zo_float_t div = (x - mod) / y;
    if (mod == 0.0f) {
        // A zero remainder takes the sign of y: for -6 and 3 fmodf leaves -0.0, which becomes
        // +0.0.
        mod = copysignf(0.0f, y);
    } else if ((mod < 0.0f) != (y < 0.0f)) {
        mod += y;
        div -= 1.0f;
    }
    zo_float_t floordiv;
    // The subtraction above loses the sign of a zero quotient, so it is taken from x / y: -0.0 and
    // 4.0 give -0.0.
    if (div == 0.0f) {
        floordiv = copysignf(0.0f, x / y);
    } else {
        floordiv = floorf(div);
        // Rounding in the division can leave div just under the whole number it stands for:
        // 2.9999998 floors to 2, and the gap above one half moves it back up to 3.
        if (div - floordiv > 0.5f) {
            floordiv += 1.0f;
        }
    }
    *quo = floordiv;
    *rem = mod;
}

// Same remainder rules as float_divmod, without the work of the quotient; a change to the sign
// handling must be made in both.
static zo_float_t float_modulo(zo_float_t x, zo_float_t y) {
    zo_float_t mod = fmodf(x, y);
    if (mod == 0.0f) {
        return copysignf(0.0f, y);
    }
    if ((mod < 0.0f) != (y < 0.0f)) {
        mod += y;
    }
    return mod;
}

// ---- Slots ----

static zo_obj_t float_make_new(const zo_obj_type_t *type, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    (void)type;
    zo_arg_check_num(n_args, n_kw, 0, 1, false);
    if (n_args == 0) {
        return zo_obj_new_float(0.0f);
    }
    zo_obj_t arg = args[0];
    if (zo_obj_is_float(arg)) {
        return arg;
    }
    const zo_obj_type_t *t = zo_obj_get_type(arg);
    // These are exact type matches, so an instance of a derived type goes on to the tests below.
    if (t == &zo_type_str || t == &zo_type_bytes) {
        size_t len;
        const char *s = zo_obj_str_get_data(arg, &len);
        return zo_parse_num_decimal(s, len, false, false, nullptr);
    }
    zo_float_t f;
    if (zo_obj_is_int(arg) || zo_obj_is_bool(arg)) {
        // The result needs no check, because an int or a bool is converted before float_of_number
        // reaches the branch that can fail.
        float_of_number(arg, &f);
        return zo_obj_new_float(f);
    }
    zo_buffer_info_t bufinfo;
    if (zo_get_buffer(arg, &bufinfo, ZO_BUFFER_READ)) { // bytearray, memoryview
        return zo_parse_num_decimal(static_cast<const char *>(bufinfo.buf), bufinfo.len, false, false, nullptr);
    }
    return zo_obj_new_float(zo_obj_get_float(arg));
}

static void float_print(const zo_print_t *print, zo_obj_t o_in, zo_print_kind_t kind) {
    (void)kind;
    // The print kind is ignored, so str and repr give the same text.
    zo_print_float(print, zo_obj_float_get(o_in), 'g', PF_FLAG_ALWAYS_DECIMAL, ' ', 0, ZO_FLOAT_REPR_PREC);
}

static zo_obj_t float_unary_op(zo_unary_op_t op, zo_obj_t o_in) {
    zo_float_t f = zo_obj_float_get(o_in);
    switch (op) {
        case ZO_UNARY_OP_BOOL:
            // Both zeros are false; NaN compares unequal to zero and so counts as true.
            return zo_obj_new_bool(f != 0.0f);
        case ZO_UNARY_OP_HASH:
            return ZO_OBJ_NEW_SMALL_INT(zo_float_hash(f));
        case ZO_UNARY_OP_POSITIVE:
        case ZO_UNARY_OP_FLOAT_MAYBE:
            return o_in;
        case ZO_UNARY_OP_NEGATIVE:
            return zo_obj_new_float(-f);
        case ZO_UNARY_OP_ABS:
            return zo_obj_new_float(fabsf(f));
        default:
            // Operators a float lacks, such as bit inversion, are reported with a null object
            // rather than raised here.
            return ZO_OBJ_NULL;
    }
}

static zo_obj_t float_binary_op(zo_binary_op_t op, zo_obj_t lhs_in, zo_obj_t rhs_in) {
    return zo_obj_float_binary_op(op, zo_obj_float_get(lhs_in), rhs_in);
}

// NaN is unequal even to itself, so the type declares equality irreflexive; it also declares
// equality with other types, since floats compare with ints, bools and complex values.
ZO_DEFINE_CONST_OBJ_TYPE(zo_type_float, ZO_QSTR_float,
    ZO_TYPE_FLAG_EQ_IRREFLEXIVE | ZO_TYPE_FLAG_EQ_ANY_OTHER_TYPE | ZO_TYPE_FLAG_JSON_PRINTABLE,
    make_new, float_make_new,
    print, float_print,
    unary_op, float_unary_op,
    binary_op, float_binary_op);

// ---- Functions other files call ----

zo_int_t zo_float_hash(zo_float_t val) {
    // An integral value hashes as the integer it equals: the low 32 bits of its magnitude
    // with the sign applied (see mpz_hash); other values as the integer they truncate to.
    // Computed from the bits, so large values and the non-finite ones are well defined.
    if (__builtin_isnan(val)) {
        // NaN and the infinities share the exponent field 255 and would pass through the shifts
        // below as if they were large numbers, so both are settled first.
        return ZO_HASH_NAN;
    }
    if (__builtin_isinf(val)) {
        return val > 0 ? ZO_HASH_INF : -ZO_HASH_INF;
    }
    uint32_t u = __builtin_bit_cast(uint32_t, val);
    int biased = static_cast<int>((u >> 23) & 0xFF);
    if (biased < 127) {
        return 0; // |val| < 1
    }
    uint32_t mant = (u & 0x7FFFFF) | 0x800000;
    int shift = biased - 127 - 23; // |val| = mant * 2^shift
    uint32_t low;
    if (shift <= 0) {
        // Here shift lies between -23 and 0, and the right shift drops the fraction: 2.5 has mant
        // 0xA00000 and shift -22, which leaves 2.
        low = mant >> -shift;
    } else {
        // A 32-bit shift by 32 or more is undefined in C++, and by then every mantissa bit lies
        // above bit 31, so the low word is 0. With shift 8, 2^31 gives 0x800000 << 8 = 0x80000000.
        low = shift >= 32 ? 0 : mant << shift;
    }
    if (u >> 31) {
        // Unsigned negation wraps without overflow: for -2.5 the 2 becomes 0xFFFFFFFE, which the
        // cast reads as -2.
        low = 0 - low;
    }
    return static_cast<zo_int_t>(low);
}

// The inputs are passed by value before the results are written, so the same two variables can
// serve as both: x receives the quotient and y the remainder.
void zo_obj_float_divmod(zo_float_t *x, zo_float_t *y) {
    float_divmod(*x, *y, x, y);
}

zo_obj_t zo_obj_float_binary_op(zo_binary_op_t op, zo_float_t lhs_val, zo_obj_t rhs_in) {
    // Floats are immutable, so an in-place operator is the plain one. The subtraction of offsets
    // needs the in-place, reverse and plain groups of the enum to list their operators in the same
    // order.
    if (op >= ZO_BINARY_OP_INPLACE_OR && op <= ZO_BINARY_OP_INPLACE_POWER) {
        op = static_cast<zo_binary_op_t>(op + (ZO_BINARY_OP_OR - ZO_BINARY_OP_INPLACE_OR));
    }
    // Complex operands leave before the swap below, so a reverse operator reaches the complex code
    // still marked as reverse, with the float as its left value.
    if (zo_obj_is_type(rhs_in, &zo_type_complex)) {
        return zo_obj_complex_binary_op(op, lhs_val, 0.0f, rhs_in);
    }
    zo_float_t rhs_val;
    if (!float_of_number(rhs_in, &rhs_val)) {
        return ZO_OBJ_NULL;
    }
    if (op >= ZO_BINARY_OP_REVERSE_OR && op <= ZO_BINARY_OP_REVERSE_POWER) {
        // asked as the right operand: swap and do the plain operation
        op = static_cast<zo_binary_op_t>(op - (ZO_BINARY_OP_REVERSE_OR - ZO_BINARY_OP_OR));
        // For a reverse subtract with lhs_val 2 and rhs_val 5, the swap makes the code below
        // compute 5 - 2 = 3.
        zo_float_t t = lhs_val;
        lhs_val = rhs_val;
        rhs_val = t;
    }
    zo_float_t r;
    switch (op) {
        case ZO_BINARY_OP_LESS:
            return zo_obj_new_bool(lhs_val < rhs_val);
        case ZO_BINARY_OP_MORE:
            return zo_obj_new_bool(lhs_val > rhs_val);
        case ZO_BINARY_OP_EQUAL:
            return zo_obj_new_bool(lhs_val == rhs_val);
        case ZO_BINARY_OP_NOT_EQUAL:
            return zo_obj_new_bool(lhs_val != rhs_val);
        case ZO_BINARY_OP_LESS_EQUAL:
            return zo_obj_new_bool(lhs_val <= rhs_val);
        case ZO_BINARY_OP_MORE_EQUAL:
            return zo_obj_new_bool(lhs_val >= rhs_val);
        case ZO_BINARY_OP_ADD:
            r = lhs_val + rhs_val;
            break;
        case ZO_BINARY_OP_SUBTRACT:
            r = lhs_val - rhs_val;
            break;
        case ZO_BINARY_OP_MULTIPLY:
            r = lhs_val * rhs_val;
            break;
        case ZO_BINARY_OP_TRUE_DIVIDE:
            // The hardware would return an infinity or NaN here; Python requires an exception.
            if (rhs_val == 0.0f) {
                zo_raise_ZeroDivisionError();
            }
            r = lhs_val / rhs_val;
            break;
        case ZO_BINARY_OP_FLOOR_DIVIDE:
        case ZO_BINARY_OP_DIVMOD: {
            if (rhs_val == 0.0f) {
                zo_raise_ZeroDivisionError();
            }
            zo_float_t quo, rem;
            float_divmod(lhs_val, rhs_val, &quo, &rem);
            if (op == ZO_BINARY_OP_FLOOR_DIVIDE) {
                r = quo;
                break;
            }
            zo_obj_t items[2] = {zo_obj_new_float(quo), zo_obj_new_float(rem)};
            return zo_obj_new_tuple(2, items);
        }
        case ZO_BINARY_OP_MODULO:
            if (rhs_val == 0.0f) {
                zo_raise_ZeroDivisionError();
            }
            r = float_modulo(lhs_val, rhs_val);
            break;
        case ZO_BINARY_OP_POWER:
            // Zero to a finite negative power is a division by zero, while an exponent of minus
            // infinity goes on to powf, which returns infinity.
            if (lhs_val == 0.0f && rhs_val < 0.0f && !__builtin_isinf(rhs_val)) {
                zo_raise_ZeroDivisionError();
            }
            // A negative base with a fractional exponent has no real result, so -8.0 ** 0.5
            // becomes complex. NaN must be excluded by name, since it also differs from its own
            // floor.
            if (lhs_val < 0.0f && !__builtin_isnan(rhs_val) && !__builtin_isinf(rhs_val) && floorf(rhs_val) != rhs_val) {
                return zo_obj_complex_binary_op(ZO_BINARY_OP_POWER, lhs_val, 0.0f, zo_obj_new_complex(rhs_val, 0.0f));
            }
            r = powf(lhs_val, rhs_val);
            break;
        default:
            // Bitwise operators, shifts and the like have no float meaning and end here.
            return ZO_OBJ_NULL;
    }
    return zo_obj_new_float(r);
}
