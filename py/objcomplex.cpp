// The complex type: heap objects of two single-precision parts and their operators.
#include <cmath>

#include "py/parsenum.h"
#include "py/runtime.h"
#include "py/zoprint.h"

// Room for one part's repr (sign, 9 digits, point, exponent).
#define ZO_COMPLEX_PART_BUF (32)

// Both parts are written once, in zo_obj_new_complex, and never change afterwards, which is why
// other code here can hand back the same object instead of a copy.
struct zo_obj_complex_t {
    zo_obj_base_t base;
    zo_float_t real;
    zo_float_t imag;
};

// ---- Conversions ----

// Any number as a complex value; false for anything else.
static bool complex_of_number(zo_obj_t o, zo_float_t *real, zo_float_t *imag) {
    // Complex objects leave before imag is zeroed below; the real-number branches after that set
    // only the real part.
    if (zo_obj_is_type(o, &zo_type_complex)) {
        zo_obj_complex_get(o, real, imag);
        return true;
    }
    *imag = 0.0f;
    if (zo_obj_is_float(o)) {
        *real = zo_obj_float_get(o);
        return true;
    }
    if (zo_obj_is_int(o)) {
        *real = zo_obj_int_as_float_impl(o);
        return true;
    }
    if (zo_obj_is_bool(o)) {
        *real = o == zo_const_true ? 1.0f : 0.0f;
        return true;
    }
    return zo_obj_get_complex_maybe(o, real, imag);
}

static void complex_of_arg(zo_obj_t o, zo_float_t *real, zo_float_t *imag) {
    if (!complex_of_number(o, real, imag)) {
        // Reached only when the quiet conversion failed.
        zo_obj_get_complex(o, real, imag); // raises the conversion error
    }
}

// ---- Slots ----

static zo_obj_t complex_make_new(const zo_obj_type_t *type, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    (void)type;
    zo_arg_check_num(n_args, n_kw, 0, 2, false);
    if (n_args == 0) {
        return zo_obj_new_complex(0.0f, 0.0f);
    }
    const zo_obj_type_t *t = zo_obj_get_type(args[0]);
    // Strings go to the number parser with an explicit length, and a second argument is refused,
    // even a numeric one.
    if (t == &zo_type_str || t == &zo_type_bytes) {
        if (n_args == 2) {
            zo_raise_TypeError(ZO_ERROR_TEXT("complex() can't take second arg if first is a string"));
        }
        size_t len;
        const char *s = zo_obj_str_get_data(args[0], &len);
        return zo_parse_num_decimal(s, len, true, true, nullptr);
    }
    if (n_args == 1 && t == &zo_type_complex) {
        return args[0];
    }
    // br and bi start at zero so that a one-argument call can use the same sum. For complex(1+2j,
    // 3+4j) it gives real 1 - 4 = -3 and imag 2 + 3 = 5.
    zo_float_t ar, ai, br = 0.0f, bi = 0.0f;
    complex_of_arg(args[0], &ar, &ai);
    if (n_args == 2) {
        complex_of_arg(args[1], &br, &bi);
    }
    // a + b * 1j, either part possibly complex itself
    return zo_obj_new_complex(ar - bi, ai + br);
}

static void complex_print(const zo_print_t *print, zo_obj_t o_in, zo_print_kind_t kind) {
    (void)kind;
    zo_obj_complex_t *o = ZO_OBJ_TO_PTR<zo_obj_complex_t>(o_in);
    char buf[ZO_COMPLEX_PART_BUF];
    // only a positive zero real part is left out, so that -0.0 still shows
    bool show_real = !(o->real == 0.0f && !std::signbit(o->real));
    // A NaN real part compares unequal to zero, so it is shown too. The '+' passed for the
    // imaginary part makes it carry its sign, without which 1+2j would run together.
    if (show_real) {
        zo_print_str(print, "(");
        zo_format_float(o->real, buf, sizeof(buf), 'g', ZO_FLOAT_REPR_PREC, '\0');
        zo_print_str(print, buf);
        zo_format_float(o->imag, buf, sizeof(buf), 'g', ZO_FLOAT_REPR_PREC, '+');
        zo_print_str(print, buf);
        zo_print_str(print, "j)");
    } else {
        zo_format_float(o->imag, buf, sizeof(buf), 'g', ZO_FLOAT_REPR_PREC, '\0');
        zo_print_str(print, buf);
        zo_print_str(print, "j");
    }
}

static zo_obj_t complex_unary_op(zo_unary_op_t op, zo_obj_t o_in) {
    zo_obj_complex_t *o = ZO_OBJ_TO_PTR<zo_obj_complex_t>(o_in);
    switch (op) {
        case ZO_UNARY_OP_BOOL:
            return zo_obj_new_bool(o->real != 0.0f || o->imag != 0.0f);
        // The XOR leaves the real part's hash unchanged only because zero is expected to hash to
        // 0.
        case ZO_UNARY_OP_HASH:
            // a complex with no imaginary part hashes as its real part, hence as an equal int
            return ZO_OBJ_NEW_SMALL_INT(zo_float_hash(o->real) ^ zo_float_hash(o->imag));
        case ZO_UNARY_OP_POSITIVE:
        case ZO_UNARY_OP_COMPLEX_MAYBE:
            return o_in;
        case ZO_UNARY_OP_NEGATIVE:
            return zo_obj_new_complex(-o->real, -o->imag);
        case ZO_UNARY_OP_ABS:
            // The result is a float, not a complex: 3+4j gives 5.0. hypotf avoids the overflow
            // that squaring large parts could cause.
            return zo_obj_new_float(hypotf(o->real, o->imag));
        default:
            return ZO_OBJ_NULL;
    }
}

static zo_obj_t complex_binary_op(zo_binary_op_t op, zo_obj_t lhs_in, zo_obj_t rhs_in) {
    zo_obj_complex_t *o = ZO_OBJ_TO_PTR<zo_obj_complex_t>(lhs_in);
    return zo_obj_complex_binary_op(op, o->real, o->imag, rhs_in);
}

static void complex_attr(zo_obj_t self_in, qstr attr, zo_obj_t *dest) {
    if (dest[0] != ZO_OBJ_NULL) {
        return; // no stores or deletes
    }
    zo_obj_complex_t *o = ZO_OBJ_TO_PTR<zo_obj_complex_t>(self_in);
    if (attr == ZO_QSTR_real) {
        dest[0] = zo_obj_new_float(o->real);
    } else if (attr == ZO_QSTR_imag) {
        dest[0] = zo_obj_new_float(o->imag);
    }
}

// The equality flags matter because a NaN part makes a complex unequal to itself, and because
// complex values can equal ints, floats and bools.
ZO_DEFINE_CONST_OBJ_TYPE(zo_type_complex, ZO_QSTR_complex, ZO_TYPE_FLAG_EQ_IRREFLEXIVE | ZO_TYPE_FLAG_EQ_ANY_OTHER_TYPE,
    make_new, complex_make_new,
    print, complex_print,
    unary_op, complex_unary_op,
    binary_op, complex_binary_op,
    attr, complex_attr);

// ---- Functions other files call ----

zo_obj_t zo_obj_new_complex(zo_float_t real, zo_float_t imag) {
    zo_obj_complex_t *o = zo_obj_malloc<zo_obj_complex_t>(&zo_type_complex);
    o->real = real;
    o->imag = imag;
    return ZO_OBJ_FROM_PTR(o);
}

// Does not check the type: the caller must already know that self_in is a complex, as
// complex_of_number does.
void zo_obj_complex_get(zo_obj_t self_in, zo_float_t *real, zo_float_t *imag) {
    zo_obj_complex_t *o = ZO_OBJ_TO_PTR<zo_obj_complex_t>(self_in);
    *real = o->real;
    *imag = o->imag;
}

// Takes the left operand as raw parts, so a caller needs no complex object for it. A null result
// means the operation is not supported for these operands.
zo_obj_t zo_obj_complex_binary_op(zo_binary_op_t op, zo_float_t lhs_real, zo_float_t lhs_imag, zo_obj_t rhs_in) {
    // In-place operators become the plain ones, since a complex is never modified. The shift by a
    // constant needs both enum blocks to list the operators in the same order, as does the reverse
    // mapping below.
    if (op >= ZO_BINARY_OP_INPLACE_OR && op <= ZO_BINARY_OP_INPLACE_POWER) {
        op = static_cast<zo_binary_op_t>(op + (ZO_BINARY_OP_OR - ZO_BINARY_OP_INPLACE_OR));
    }
    zo_float_t rr, ri;
    // Checked before the switch, so an unsupported operand gives null for every operator, floor
    // division included, instead of raising there.
    if (!complex_of_number(rhs_in, &rr, &ri)) {
        return ZO_OBJ_NULL;
    }
    if (op >= ZO_BINARY_OP_REVERSE_OR && op <= ZO_BINARY_OP_REVERSE_POWER) {
        // asked as the right operand: swap and do the plain operation
        op = static_cast<zo_binary_op_t>(op - (ZO_BINARY_OP_REVERSE_OR - ZO_BINARY_OP_OR));
        // Order matters for subtraction, division and power. For 2 - 1j asked of 1j, the parts
        // arrive as left 0, 1 and right 2, 0; after the swap the subtraction gives 2-1j.
        zo_float_t t = lhs_real;
        lhs_real = rr;
        rr = t;
        t = lhs_imag;
        lhs_imag = ri;
        ri = t;
    }
    zo_float_t real, imag;
    switch (op) {
        case ZO_BINARY_OP_EQUAL:
            return zo_obj_new_bool(lhs_real == rr && lhs_imag == ri);
        case ZO_BINARY_OP_NOT_EQUAL:
            return zo_obj_new_bool(!(lhs_real == rr && lhs_imag == ri));
        case ZO_BINARY_OP_ADD:
            real = lhs_real + rr;
            imag = lhs_imag + ri;
            break;
        case ZO_BINARY_OP_SUBTRACT:
            real = lhs_real - rr;
            imag = lhs_imag - ri;
            break;
        case ZO_BINARY_OP_MULTIPLY:
            // For (1+2j) * (3+4j): real 3 - 8 = -5, imag 4 + 6 = 10.
            real = lhs_real * rr - lhs_imag * ri;
            imag = lhs_real * ri + lhs_imag * rr;
            break;
        case ZO_BINARY_OP_TRUE_DIVIDE:
            // A real divisor is divided into each part directly, so its square, which could
            // underflow to zero or overflow in single precision, is never formed.
            if (ri == 0.0f) {
                if (rr == 0.0f) {
                    zo_raise_msg(&zo_type_ZeroDivisionError, ZO_ERROR_TEXT("complex divide by zero"));
                }
                real = lhs_real / rr;
                imag = lhs_imag / rr;
            } else {
                // Multiplies above and below by the conjugate of the divisor. For (1+2j) / (3+4j),
                // den is 25, real is 11 / 25 = 0.44 and imag is 2 / 25 = 0.08.
                zo_float_t den = rr * rr + ri * ri;
                real = (lhs_real * rr + lhs_imag * ri) / den;
                imag = (lhs_imag * rr - lhs_real * ri) / den;
            }
            break;
        case ZO_BINARY_OP_FLOOR_DIVIDE:
            zo_raise_TypeError(ZO_ERROR_TEXT("can't truncate-divide a complex number"));
        case ZO_BINARY_OP_POWER:
            // A zero base has no finite logarithm, so it is settled here: power 0 gives 1, a
            // positive real power gives 0, and a negative, complex or NaN power raises.
            if (lhs_real == 0.0f && lhs_imag == 0.0f) {
                if (ri == 0.0f && rr == 0.0f) {
                    real = 1.0f;
                    imag = 0.0f;
                } else if (ri == 0.0f && rr > 0.0f) {
                    real = 0.0f;
                    imag = 0.0f;
                } else {
                    zo_raise_msg(&zo_type_ZeroDivisionError, ZO_ERROR_TEXT("0.0 to a complex power"));
                }
            } else {
                // z^w = exp(w * log z), log z = log|z| + i arg z
                zo_float_t ln_abs = logf(hypotf(lhs_real, lhs_imag));
                zo_float_t angle = atan2f(lhs_imag, lhs_real);
                // For 1j ** 2, ln_abs is 0 and angle is pi/2, so x = 0 and y = pi; mag is 1 and
                // the result is -1 with an imaginary part that is only close to zero, because of
                // rounding.
                zo_float_t x = rr * ln_abs - ri * angle;
                zo_float_t y = ri * ln_abs + rr * angle;
                zo_float_t mag = expf(x);
                real = mag * cosf(y);
                imag = mag * sinf(y);
            }
            break;
        // Ordering comparisons, modulo, shifts and bitwise operators end here, as complex numbers
        // do not support them.
        default:
            return ZO_OBJ_NULL;
    }
    return zo_obj_new_complex(real, imag);
}
