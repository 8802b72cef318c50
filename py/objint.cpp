// The int type: small integers in the word, heap integers beyond them, and their operators.
#include "py/objint.h"

#include "py/parsenum.h"
#include "py/runtime.h"
#include "py/zoprint.h"

// Texts of at most this many bytes are formatted in a stack buffer; a 31-bit value in base
// 2 with a prefix, sign and grouping characters fits.
#define ZO_INT_PRINT_STACK_BUF (48)

// ---- Conversions between objects and mpz ----

static bool int_fits_small(const mpz_t *z, zo_int_t *value) {
    // Both tests are needed: the first rules out values wider than a machine word, the second
    // those that fit the word but not the small range, such as 2^30. Use *value only when the
    // result is true.
    return mpz_as_int_checked(z, value) && ZO_SMALL_INT_FITS(*value);
}

// The callers here have already found the value to be outside the small range, so they fill the
// object in place and skip the demotion step.
zo_obj_int_t *zo_obj_int_new_mpz() {
    zo_obj_int_t *o = zo_obj_malloc<zo_obj_int_t>(&zo_type_int);
    mpz_init_zero(&o->mpz);
    return o;
}

// Either way z is used up: its digits are freed or now belong to the new object, so the caller
// must not free or reuse it. For example, 2^30 - 1 comes back as a small integer and 2^30 as a
// heap one.
zo_obj_t zo_obj_int_from_mpz(mpz_t *z) {
    zo_int_t v;
    if (int_fits_small(z, &v)) {
        mpz_deinit(z);
        return ZO_OBJ_NEW_SMALL_INT(v);
    }
    zo_obj_int_t *o = zo_obj_malloc<zo_obj_int_t>(&zo_type_int);
    o->mpz = *z; // takes over the digits
    return ZO_OBJ_FROM_PTR(o);
}

// The result points into temp and fixed or into the object itself, so it is valid only while those
// live. It is borrowed for reading: never free it or pass it to zo_obj_int_from_mpz, which would
// take digits that belong to something else.
const mpz_t *zo_obj_int_get_mpz(mpz_t *temp, mpz_dig_t *fixed, zo_const_obj_t o) {
    if (zo_obj_is_small_int(o)) {
        mpz_init_fixed_from_int(temp, fixed, MPZ_NUM_DIG_FOR_INT, ZO_OBJ_SMALL_INT_VALUE(o));
        return temp;
    }
    return &ZO_OBJ_TO_PTR<zo_obj_int_t>(o)->mpz;
}

// True/False act as 1/0 where an integer operand is expected.
static bool int_operand(zo_obj_t o, zo_obj_t *out) {
    // On false, out is left unset, so callers must test the result before they read it.
    if (zo_obj_is_int(o)) {
        *out = o;
        return true;
    }
    if (zo_obj_is_bool(o)) {
        *out = ZO_OBJ_NEW_SMALL_INT(o == zo_const_true ? 1 : 0);
        return true;
    }
    return false;
}

// Compares exact types, so an instance of a subclass does not count as a sequence here.
static bool is_seq_for_repeat(zo_obj_t o) {
    const zo_obj_type_t *t = zo_obj_get_type(o);
    return t == &zo_type_str || t == &zo_type_bytes || t == &zo_type_tuple || t == &zo_type_list;
}

// ---- True division: correctly rounded even when neither operand fits a float ----

static zo_float_t int_true_divide(const mpz_t *num, const mpz_t *den) {
    // The zero divisor is tested first, so 0 / 0 raises too. A zero numerator must also leave
    // early, as it has no leading bit to scale by.
    if (mpz_is_zero(den)) {
        zo_raise_ZeroDivisionError();
    }
    if (mpz_is_zero(num)) {
        return (mpz_is_neg(den)) ? -0.0f : 0.0f;
    }
    // Scale so the quotient has 26 or 27 bits, divide, and round that to 24 bits with the
    // remainder as the sticky bit.
    const long want = 26;
    // With na and nb bits, num * 2^k / den lies strictly between 2^25 and 2^27. For 1/3, na = 1,
    // nb = 2 and k = 27, so the quotient is 2^27 / 3 = 44739242 with remainder 2.
    long na = static_cast<long>(mpz_num_bits(num)), nb = static_cast<long>(mpz_num_bits(den));
    long k = want + nb - na; // quotient = (num * 2^k) / den, then times 2^-k
    mpz_t a, b, q, r;
    mpz_init_zero(&a);
    mpz_init_zero(&b);
    mpz_init_zero(&q);
    mpz_init_zero(&r);
    // Divides magnitudes, so that quotient and remainder are not negative and rounding is
    // symmetric; the sign is put back at the end.
    mpz_abs_inpl(&a, num);
    mpz_abs_inpl(&b, den);
    // A negative k scales the divisor up instead of the numerator down, so no bits of the
    // numerator are lost.
    if (k > 0) {
        mpz_shl_inpl(&a, &a, static_cast<zo_uint_t>(k));
    } else if (k < 0) {
        mpz_shl_inpl(&b, &b, static_cast<zo_uint_t>(-k));
    }
    mpz_divmod_inpl(&q, &r, &a, &b);
    zo_uint_t qv = 0;
    mpz_as_uint_checked(&q, &qv); // below 2^28 by the choice of k
    bool sticky = !mpz_is_zero(&r);
    mpz_deinit(&a);
    mpz_deinit(&b);
    mpz_deinit(&q);
    mpz_deinit(&r);
    // keep 25 bits (24 + the rounding bit), folding the rest into sticky
    int extra = 0;
    // A 26-bit quotient gives extra = 1 and a 27-bit one extra = 2. For 1/3, top becomes 22369621,
    // which is 25 bits long.
    while ((qv >> extra) >= (1u << 25)) {
        ++extra;
    }
    // Bits dropped by the shift count like a remainder: without them a value just above a half
    // would pass for an exact tie.
    sticky |= (qv & ((1u << extra) - 1)) != 0;
    uint32_t top = qv >> extra;
    uint32_t mant = top >> 1;
    // Rounds half to even: up when the rounding bit is set and either something lies below it or
    // the mantissa is odd. For 1/3, mant goes from 11184810 to 11184811. A carry to 2^24 needs no
    // care, since that is still exact in a float.
    if ((top & 1) && (sticky || (mant & 1))) {
        mant += 1;
    }
    // Undoes the scaling: extra + 1 bits were dropped and k were added. For 1/3 that is 2 - 27 =
    // -25, and 11184811 * 2^-25 is about 0.33333334.
    long e = extra + 1 - k;
    // The cut-offs keep the narrowing of e to int in range. They do not change results: mant has
    // 24 or 25 bits, so e above 300 is far past the largest float and e below -400 far under the
    // smallest.
    zo_float_t f = e > 300 ? __builtin_inff() : e < -400 ? 0.0f : __builtin_ldexpf(static_cast<zo_float_t>(mant), static_cast<int>(e));
    return mpz_is_neg(num) != mpz_is_neg(den) ? -f : f;
}

// ---- Construction ----

zo_obj_t zo_obj_new_int(zo_int_t value) {
    if (ZO_SMALL_INT_FITS(value)) {
        return ZO_OBJ_NEW_SMALL_INT(value);
    }
    // Reached by machine words outside the small range, for example 2^30.
    return zo_obj_new_int_from_ll(value);
}

zo_obj_t zo_obj_new_int_from_uint(zo_uint_t value) {
    // Widening from an unsigned word adds zero bits, so a value with the top bit set stays
    // positive.
    return zo_obj_new_int_from_ull(value);
}

zo_obj_t zo_obj_new_int_from_ll(long long val) {
    if (ZO_SMALL_INT_FITS(val)) {
        return ZO_OBJ_NEW_SMALL_INT(static_cast<zo_int_t>(val));
    }
    zo_obj_int_t *o = zo_obj_int_new_mpz();
    mpz_set_from_ll(&o->mpz, val, true);
    return ZO_OBJ_FROM_PTR(o);
}

zo_obj_t zo_obj_new_int_from_ull(unsigned long long val) {
    // An unsigned value has no lower bound to check. The limit is cast to unsigned so that both
    // sides compare in the same type.
    if (val <= static_cast<unsigned long long>(ZO_SMALL_INT_MAX)) {
        return ZO_OBJ_NEW_SMALL_INT(static_cast<zo_int_t>(val));
    }
    zo_obj_int_t *o = zo_obj_int_new_mpz();
    // The cast only carries the bits; the false flag, where zo_obj_new_int_from_ll passes true,
    // has them read as unsigned.
    mpz_set_from_ll(&o->mpz, static_cast<long long>(val), false);
    return ZO_OBJ_FROM_PTR(o);
}

zo_obj_t zo_obj_new_int_from_float(zo_float_t val) {
    // NaN and infinity have no integer value and must be stopped before the cast below, which is
    // undefined for them. They raise different errors: ValueError for NaN, OverflowError for
    // either infinity.
    if (__builtin_isnan(val)) {
        zo_raise_ValueError_varg(ZO_ERROR_TEXT("can't convert %s to int"), "NaN");
    }
    if (__builtin_isinf(val)) {
        zo_raise_OverflowError_varg(ZO_ERROR_TEXT("can't convert %s to int"), "inf");
    }
    // 2^30 is exact in single precision, so this bound is exact too
    if (val > -1073741824.0f && val < 1073741824.0f) {
        // The cast drops the fraction toward zero, so 2.7 gives 2 and -2.7 gives -2.
        return ZO_OBJ_NEW_SMALL_INT(static_cast<zo_int_t>(val));
    }
    // The bounds above are strict, so exactly -2^30 also comes this way; zo_obj_int_from_mpz then
    // turns it back into a small integer.
    mpz_t z;
    mpz_init_zero(&z);
    mpz_set_from_float(&z, val);
    return zo_obj_int_from_mpz(&z);
}

// Moves the caller's pointer forward by the count that the digit parser returns, so the caller can
// see where parsing stopped.
zo_obj_t zo_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned int base) {
    mpz_t z;
    mpz_init_zero(&z);
    *str += mpz_set_from_str(&z, *str, len, neg, base);
    return zo_obj_int_from_mpz(&z);
}

zo_obj_t zo_obj_int_from_bytes_impl(bool big_endian, size_t len, const byte *buf) {
    // Short input is folded into one word, most significant byte first, with no mpz. The bytes 01
    // 02 give 258 in big-endian order and 513 in little-endian; no bytes at all give 0.
    if (len <= sizeof(zo_uint_t)) {
        zo_uint_t v = 0;
        for (size_t i = 0; i < len; ++i) {
            v = (v << 8) | buf[big_endian ? i : len - 1 - i];
        }
        return zo_obj_new_int_from_uint(v);
    }
    mpz_t z;
    mpz_init_zero(&z);
    mpz_set_from_bytes(&z, big_endian, len, buf);
    // Long input can still hold a small value, such as eight zero bytes, so the result has to go
    // through the demotion.
    return zo_obj_int_from_mpz(&z);
}

// ---- Access ----

zo_int_t zo_obj_int_get_truncated(zo_const_obj_t self_in) {
    if (zo_obj_is_small_int(self_in)) {
        return ZO_OBJ_SMALL_INT_VALUE(self_in);
    }
    // Unlike zo_obj_int_get_checked, this reports no error when the value is wider than a word.
    return mpz_as_int_truncated(&ZO_OBJ_TO_PTR<zo_obj_int_t>(self_in)->mpz);
}

zo_int_t zo_obj_int_get_checked(zo_const_obj_t self_in) {
    if (zo_obj_is_small_int(self_in)) {
        return ZO_OBJ_SMALL_INT_VALUE(self_in);
    }
    // A heap integer can still fit the machine word, as 2^30 does, so being on the heap is not in
    // itself an overflow.
    zo_int_t v;
    if (!mpz_as_int_checked(&ZO_OBJ_TO_PTR<zo_obj_int_t>(self_in)->mpz, &v)) {
        zo_raise_OverflowError_varg(ZO_ERROR_TEXT("overflow converting long int to machine word"));
    }
    return v;
}

int zo_obj_int_sign(zo_const_obj_t self_in) {
    if (zo_obj_is_small_int(self_in)) {
        zo_int_t v = ZO_OBJ_SMALL_INT_VALUE(self_in);
        return (v > 0) - (v < 0);
    }
    const mpz_t *z = &ZO_OBJ_TO_PTR<zo_obj_int_t>(self_in)->mpz;
    return mpz_is_zero(z) ? 0 : mpz_is_neg(z) ? -1 : 1;
}

zo_float_t zo_obj_int_as_float_impl(zo_const_obj_t self_in) {
    if (zo_obj_is_small_int(self_in)) {
        // A float holds 24 significant bits, so small integers beyond 2^24 may be rounded:
        // 16777217 becomes 16777216.
        return static_cast<zo_float_t>(ZO_OBJ_SMALL_INT_VALUE(self_in));
    }
    return mpz_as_float(&ZO_OBJ_TO_PTR<zo_obj_int_t>(self_in)->mpz);
}

// ---- Text form ----

size_t zo_int_format_size(size_t num_bits, int base, const char *prefix, char comma) {
    // Zero marks a bad base. Callers have to reject such a base themselves, because a size of 0
    // would make any buffer look large enough.
    if (base < 2 || base > 36) {
        return 0;
    }
    unsigned int log2b = 0;
    // Finds the base-2 logarithm of the base, rounded down: 3 for base 10. Rounding down makes the
    // digit count too high rather than too low; 32 bits in base 10 give 32 / 3 + 1 = 11, where 10
    // digits are enough.
    while ((2u << log2b) <= static_cast<unsigned int>(base)) {
        ++log2b;
    }
    size_t digits = num_bits / log2b + 1;
    if (comma) {
        // One separator for every three digits is the densest grouping allowed for. The 11 digits
        // above grow to 14, and to 17 with the three extra characters.
        digits = zo_size_add(digits, digits / 3);
    }
    return zo_size_add(zo_size_add(digits, prefix != nullptr ? strlen(prefix) : 0), 3); // sign, NUL, spare
}

// The caller lends a buffer through buf and buf_size. If it is too small, both are replaced by a
// new allocation and the old buffer is left alone, so the caller must compare pointers afterwards
// to know whether it has something to free.
char *zo_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, zo_const_obj_t self_in, int base,
                           const char *prefix, char base_char, char comma) {
    // This has to come before the size estimate, which answers 0 for a bad base and would let the
    // formatter write into a buffer of any size.
    if (base < 2 || base > 36) {
        zo_raise_ValueError(ZO_ERROR_TEXT("base must be between 2 and 36"));
    }
    if (prefix == nullptr) {
        prefix = "";
    }
    mpz_dig_t fixed[MPZ_NUM_DIG_FOR_INT];
    mpz_t temp;
    const mpz_t *z = zo_obj_int_get_mpz(&temp, fixed, self_in);
    // Counts the bits of whole digits in use, not of the value, so the size may be somewhat high
    // but not short.
    size_t need = zo_int_format_size(zo_size_mul(z->len, MPZ_DIG_SIZE), base, prefix, comma);
    if (need > *buf_size) {
        *buf = m_new<char>(need);
        *buf_size = need;
    }
    *fmt_size = mpz_as_str_inpl(z, static_cast<unsigned int>(base), prefix, base_char, comma, *buf);
    return *buf;
}

void zo_obj_int_print(const zo_print_t *print, zo_obj_t self_in, zo_print_kind_t kind) {
    (void)kind;
    char stack_buf[ZO_INT_PRINT_STACK_BUF];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    size_t fmt_size;
    // In base 10 without separators, up to 134 bits of digits stay on the stack: 134 / 3 + 1 + 3 =
    // 48. Beyond that buf points to the heap.
    char *str = zo_obj_int_formatted(&buf, &buf_size, &fmt_size, self_in, 10, nullptr, 'a', '\0');
    zo_print_str(print, str);
    // Frees only what the formatter allocated; the stack array must not reach m_del.
    if (buf != stack_buf) {
        m_del(buf);
    }
}

// ---- Operators ----

zo_obj_t zo_obj_int_unary_op(zo_unary_op_t op, zo_obj_t o_in) {
    if (zo_obj_is_small_int(o_in)) { // normally answered by the runtime; kept for direct callers
        zo_int_t v = ZO_OBJ_SMALL_INT_VALUE(o_in);
        switch (op) {
            case ZO_UNARY_OP_BOOL:
                return zo_obj_new_bool(v != 0);
            case ZO_UNARY_OP_POSITIVE:
            case ZO_UNARY_OP_HASH:
            case ZO_UNARY_OP_INT_MAYBE:
                return o_in;
            case ZO_UNARY_OP_NEGATIVE:
                // Negated in long long and range-checked, because -(-2^30) is 2^30, one past the
                // largest small integer. The absolute value below has the same edge.
                return zo_obj_new_int_from_ll(-static_cast<long long>(v));
            case ZO_UNARY_OP_ABS:
                return zo_obj_new_int_from_ll(v < 0 ? -static_cast<long long>(v) : v);
            case ZO_UNARY_OP_INVERT:
                // Needs no range check: inversion maps the small range onto itself, -2^30 to 2^30
                // - 1 and back.
                return ZO_OBJ_NEW_SMALL_INT(~v);
            case ZO_UNARY_OP_FLOAT_MAYBE:
                return zo_obj_new_float(static_cast<zo_float_t>(v));
            default:
                // A null object means that the operator is not supported; it is not an error
                // raised here.
                return ZO_OBJ_NULL;
        }
    }
    zo_obj_int_t *o = ZO_OBJ_TO_PTR<zo_obj_int_t>(o_in);
    // Set up only in the branches that compute a new value, each of which hands it to
    // zo_obj_int_from_mpz.
    mpz_t res;
    switch (op) {
        case ZO_UNARY_OP_BOOL:
            return zo_obj_new_bool(!mpz_is_zero(&o->mpz));
        case ZO_UNARY_OP_HASH:
            return ZO_OBJ_NEW_SMALL_INT(mpz_hash(&o->mpz));
        case ZO_UNARY_OP_POSITIVE:
        case ZO_UNARY_OP_INT_MAYBE:
            return o_in;
        case ZO_UNARY_OP_FLOAT_MAYBE:
            return zo_obj_new_float(mpz_as_float(&o->mpz));
        case ZO_UNARY_OP_NEGATIVE:
            mpz_init_zero(&res);
            mpz_neg_inpl(&res, &o->mpz);
            return zo_obj_int_from_mpz(&res); // -(2^30) is small
        case ZO_UNARY_OP_INVERT:
            mpz_init_zero(&res);
            mpz_not_inpl(&res, &o->mpz);
            return zo_obj_int_from_mpz(&res);
        case ZO_UNARY_OP_ABS:
            // Integers are not changed once built, so a value that is already positive can be
            // returned as the same object.
            if (!mpz_is_neg(&o->mpz)) {
                return o_in;
            }
            mpz_init_zero(&res);
            mpz_abs_inpl(&res, &o->mpz);
            return zo_obj_int_from_mpz(&res);
        case ZO_UNARY_OP_SIZEOF:
            // Counts the digits allocated, not just those in use.
            return ZO_OBJ_NEW_SMALL_INT(static_cast<zo_int_t>(sizeof(zo_obj_int_t) + o->mpz.alloc * sizeof(mpz_dig_t)));
        default:
            return ZO_OBJ_NULL;
    }
}

static zo_obj_t int_shift(zo_binary_op_t op, const mpz_t *lhs, zo_obj_t rhs_in) {
    // Checked before anything is set up, and for both directions, so even 0 << -1 raises.
    if (zo_obj_int_sign(rhs_in) < 0) {
        zo_raise_ValueError(ZO_ERROR_TEXT("negative shift count"));
    }
    mpz_t res;
    mpz_init_zero(&res);
    zo_int_t count;
    if (zo_obj_is_small_int(rhs_in)) {
        count = ZO_OBJ_SMALL_INT_VALUE(rhs_in);
    } else if (op == ZO_BINARY_OP_RSHIFT || mpz_is_zero(lhs)) {
        // shifting out every bit leaves 0 (or -1 for a negative value); zero stays zero
        mpz_set_from_int(&res, mpz_is_neg(lhs) && op == ZO_BINARY_OP_RSHIFT ? -1 : 0);
        return zo_obj_int_from_mpz(&res);
    } else {
        // A left shift of a nonzero value by a heap count: counts that fit a machine word go on to
        // the shift, larger ones raise OverflowError.
        count = zo_obj_int_get_checked(rhs_in);
    }
    if (op == ZO_BINARY_OP_LSHIFT) {
        mpz_shl_inpl(&res, lhs, static_cast<zo_uint_t>(count));
    } else {
        mpz_shr_inpl(&res, lhs, static_cast<zo_uint_t>(count));
    }
    return zo_obj_int_from_mpz(&res);
}

zo_obj_t zo_obj_int_binary_op(zo_binary_op_t op, zo_obj_t lhs_in, zo_obj_t rhs_in) {
    // In-place operators become the plain ones, since an integer yields a new object anyway. The
    // arithmetic relies on the enum listing both groups in the same order, as the reverse group
    // below does too.
    if (op >= ZO_BINARY_OP_INPLACE_OR && op <= ZO_BINARY_OP_INPLACE_POWER) {
        op = static_cast<zo_binary_op_t>(op + (ZO_BINARY_OP_OR - ZO_BINARY_OP_INPLACE_OR));
    }
    if (op >= ZO_BINARY_OP_REVERSE_OR && op <= ZO_BINARY_OP_REVERSE_POWER) {
        // asked as the right operand: only another integer (or a bool) is ours to handle
        zo_obj_t other;
        if (!int_operand(rhs_in, &other)) {
            return ZO_OBJ_NULL;
        }
        // Swaps the operands back into source order. For 5 - x with x asked, lhs_in is x and
        // rhs_in is 5, so the call computes 5 - x as a plain subtraction.
        return zo_obj_int_binary_op(static_cast<zo_binary_op_t>(op - (ZO_BINARY_OP_REVERSE_OR - ZO_BINARY_OP_OR)), other, lhs_in);
    }
    // The left operand may be a bool as well, and must become a small integer before it is widened
    // to an mpz or converted to float.
    if (zo_obj_is_bool(lhs_in)) {
        lhs_in = ZO_OBJ_NEW_SMALL_INT(lhs_in == zo_const_true ? 1 : 0);
    }
    zo_obj_t rhs;
    if (!int_operand(rhs_in, &rhs)) {
        // With a float or complex on the right, the integer is converted and the other type's
        // operator finishes the work.
        if (zo_obj_is_float(rhs_in)) {
            return zo_obj_float_binary_op(op, zo_obj_int_as_float_impl(lhs_in), rhs_in);
        }
        if (zo_obj_is_type(rhs_in, &zo_type_complex)) {
            return zo_obj_complex_binary_op(op, zo_obj_int_as_float_impl(lhs_in), 0.0f, rhs_in);
        }
        // Turns 3 * [a] into [a] * 3, so that repetition is written once, in the sequence type.
        if (op == ZO_BINARY_OP_MULTIPLY && is_seq_for_repeat(rhs_in)) {
            return zo_binary_op(ZO_BINARY_OP_MULTIPLY, rhs_in, lhs_in);
        }
        return ZO_OBJ_NULL;
    }

    // Scratch digits for small operands. They must stay in scope to the end of the function,
    // because lhs and rhs_z may point into them.
    mpz_dig_t lfix[MPZ_NUM_DIG_FOR_INT], rfix[MPZ_NUM_DIG_FOR_INT];
    mpz_t ltemp, rtemp;
    const mpz_t *lhs = zo_obj_int_get_mpz(&ltemp, lfix, lhs_in);
    const mpz_t *rhs_z = zo_obj_int_get_mpz(&rtemp, rfix, rhs);

    // This first switch answers what needs no integer result and rejects bad operands before res
    // exists. Only operators that break out of it reach the second switch.
    switch (op) {
        case ZO_BINARY_OP_LESS:
            return zo_obj_new_bool(mpz_cmp(lhs, rhs_z) < 0);
        case ZO_BINARY_OP_MORE:
            return zo_obj_new_bool(mpz_cmp(lhs, rhs_z) > 0);
        case ZO_BINARY_OP_EQUAL:
            return zo_obj_new_bool(mpz_cmp(lhs, rhs_z) == 0);
        case ZO_BINARY_OP_LESS_EQUAL:
            return zo_obj_new_bool(mpz_cmp(lhs, rhs_z) <= 0);
        case ZO_BINARY_OP_MORE_EQUAL:
            return zo_obj_new_bool(mpz_cmp(lhs, rhs_z) >= 0);
        case ZO_BINARY_OP_NOT_EQUAL:
            return zo_obj_new_bool(mpz_cmp(lhs, rhs_z) != 0);
        case ZO_BINARY_OP_TRUE_DIVIDE:
            return zo_obj_new_float(int_true_divide(lhs, rhs_z));
        case ZO_BINARY_OP_LSHIFT:
        case ZO_BINARY_OP_RSHIFT:
            return int_shift(op, lhs, rhs);
        case ZO_BINARY_OP_POWER:
            // A negative exponent gives a fraction, so 2 ** -1 is worked out in floats.
            if (mpz_is_neg(rhs_z)) {
                return zo_obj_float_binary_op(op, mpz_as_float(lhs), zo_obj_new_float(mpz_as_float(rhs_z)));
            }
            break;
        case ZO_BINARY_OP_FLOOR_DIVIDE:
        case ZO_BINARY_OP_MODULO:
        case ZO_BINARY_OP_DIVMOD:
            if (mpz_is_zero(rhs_z)) {
                zo_raise_ZeroDivisionError();
            }
            break;
        case ZO_BINARY_OP_OR:
        case ZO_BINARY_OP_XOR:
        case ZO_BINARY_OP_AND:
        case ZO_BINARY_OP_ADD:
        case ZO_BINARY_OP_SUBTRACT:
        case ZO_BINARY_OP_MULTIPLY:
            break;
        default:
            return ZO_OBJ_NULL;
    }

    mpz_t res;
    mpz_init_zero(&res);
    // Its default case stands for DIVMOD alone. An operator newly let through by the first switch
    // needs its own case here, or it would run as a divmod.
    switch (op) {
        case ZO_BINARY_OP_OR:
            mpz_or_inpl(&res, lhs, rhs_z);
            break;
        case ZO_BINARY_OP_XOR:
            mpz_xor_inpl(&res, lhs, rhs_z);
            break;
        case ZO_BINARY_OP_AND:
            mpz_and_inpl(&res, lhs, rhs_z);
            break;
        case ZO_BINARY_OP_ADD:
            mpz_add_inpl(&res, lhs, rhs_z);
            break;
        case ZO_BINARY_OP_SUBTRACT:
            mpz_sub_inpl(&res, lhs, rhs_z);
            break;
        case ZO_BINARY_OP_MULTIPLY:
            mpz_mul_inpl(&res, lhs, rhs_z);
            break;
        case ZO_BINARY_OP_POWER:
            mpz_pow_inpl(&res, lhs, rhs_z);
            break;
        case ZO_BINARY_OP_FLOOR_DIVIDE:
            // A null pointer stands for the half of the division that is not wanted.
            mpz_divmod_inpl(&res, nullptr, lhs, rhs_z);
            break;
        case ZO_BINARY_OP_MODULO:
            mpz_divmod_inpl(nullptr, &res, lhs, rhs_z);
            break;
        default: { // DIVMOD
            mpz_t rem;
            mpz_init_zero(&rem);
            mpz_divmod_inpl(&res, &rem, lhs, rhs_z);
            zo_obj_t items[2];
            // Quotient and remainder are demoted separately, so one may be small while the other
            // stays on the heap.
            items[0] = zo_obj_int_from_mpz(&res);
            items[1] = zo_obj_int_from_mpz(&rem);
            return zo_obj_new_tuple(2, items);
        }
    }
    return zo_obj_int_from_mpz(&res);
}

zo_obj_t zo_obj_int_pow3(zo_obj_t base, zo_obj_t exp, zo_obj_t mod) {
    // The types must be settled first: the sign tests below read each argument as an integer
    // object without checking it.
    if (!zo_obj_is_int(base) || !zo_obj_is_int(exp) || !zo_obj_is_int(mod)) {
        zo_raise_TypeError(ZO_ERROR_TEXT("pow() with 3 arguments requires integers"));
    }
    if (zo_obj_int_sign(exp) < 0) {
        zo_raise_ValueError(ZO_ERROR_TEXT("pow() 2nd argument cannot be negative when 3rd argument specified"));
    }
    if (zo_obj_int_sign(mod) == 0) {
        zo_raise_ValueError(ZO_ERROR_TEXT("pow() 3rd argument cannot be 0"));
    }
    // Each operand has its own digit buffer, since all three are in use at the same time.
    mpz_dig_t bfix[MPZ_NUM_DIG_FOR_INT], efix[MPZ_NUM_DIG_FOR_INT], mfix[MPZ_NUM_DIG_FOR_INT];
    mpz_t bt, et, mt, res;
    const mpz_t *b = zo_obj_int_get_mpz(&bt, bfix, base);
    const mpz_t *e = zo_obj_int_get_mpz(&et, efix, exp);
    const mpz_t *m = zo_obj_int_get_mpz(&mt, mfix, mod);
    mpz_init_zero(&res);
    mpz_pow3_inpl(&res, b, e, m);
    return zo_obj_int_from_mpz(&res);
}

// Estimates the result's size from the operands' bit lengths without computing it, so a huge power
// or shift can be refused cheaply. False for other operand types means no judgement, not a promise
// that the result is small.
bool zo_obj_int_result_too_big(zo_binary_op_t op, zo_obj_t lhs, zo_obj_t rhs, size_t max_bytes) {
    if (!zo_obj_is_int(lhs) || !zo_obj_is_int(rhs)) {
        return false;
    }
    if (op >= ZO_BINARY_OP_INPLACE_OR && op <= ZO_BINARY_OP_INPLACE_POWER) {
        op = static_cast<zo_binary_op_t>(op + (ZO_BINARY_OP_OR - ZO_BINARY_OP_INPLACE_OR));
    }
    mpz_dig_t lfix[MPZ_NUM_DIG_FOR_INT], rfix[MPZ_NUM_DIG_FOR_INT];
    mpz_t lt, rt;
    const mpz_t *l = zo_obj_int_get_mpz(&lt, lfix, lhs);
    const mpz_t *r = zo_obj_int_get_mpz(&rt, rfix, rhs);
    size_t lbits = mpz_num_bits(l), rbits = mpz_num_bits(r);
    size_t bits;
    zo_uint_t n;
    switch (op) {
        case ZO_BINARY_OP_POWER:
            if (mpz_is_neg(r) || lbits <= 1) {
                return false; // a float, or 0, 1 or -1
            }
            // Here |lhs| is at least 2, so an exponent too large for a machine word is too big
            // without any estimate.
            if (!mpz_as_uint_checked(r, &n)) {
                return true;
            }
            {
                // n * log2|lhs|, with the logarithm from the float value while that is finite
                zo_float_t f = __builtin_fabsf(mpz_as_float(l));
                // The logarithm is closer than the bit length. For 3 ** 100 it gives about 1.585 *
                // 100 = 158 bits, where the 2-bit length of 3 would give 200. The bit length
                // serves once the float overflows.
                double lg = __builtin_isinf(f) ? static_cast<double>(lbits) : __builtin_log2(static_cast<double>(f));
                double est = lg * static_cast<double>(n);
                // Clamped because converting a double that is out of range for size_t is
                // undefined.
                bits = est >= static_cast<double>(SIZE_MAX) ? SIZE_MAX : static_cast<size_t>(est);
            }
            break;
        case ZO_BINARY_OP_LSHIFT:
            if (mpz_is_neg(r) || lbits == 0) {
                return false; // an error or zero, both cheap
            }
            if (!mpz_as_uint_checked(r, &n)) {
                return true;
            }
            bits = zo_size_add(lbits, n);
            break;
        case ZO_BINARY_OP_MULTIPLY:
            // A product has at most as many bits as both factors together.
            bits = zo_size_add(lbits, rbits);
            break;
        default:
            // One bit more than the longer operand covers the carry of an addition; for operators
            // such as AND the figure is merely high.
            bits = zo_size_add(lbits > rbits ? lbits : rbits, 1);
            break;
    }
    // The division rounds down, so with max_bytes = 4 a 39-bit result still passes and a 40-bit
    // one is too big.
    return bits / 8 > max_bytes;
}

zo_obj_t zo_obj_int_to_bytes(zo_obj_t self_in, zo_int_t len_in, bool big, bool is_signed) {
    if (len_in < 0) {
        zo_raise_ValueError(ZO_ERROR_TEXT_NULL);
    }
    size_t len = static_cast<size_t>(len_in);

    mpz_dig_t fixed[MPZ_NUM_DIG_FOR_INT];
    mpz_t temp;
    const mpz_t *z = zo_obj_int_get_mpz(&temp, fixed, self_in);
    // The bits the value needs: of v for v >= 0, of ~v = |v| - 1 for v < 0 (plus a sign bit
    // when signed). An unsigned negative never fits.
    bool fits;
    size_t avail = zo_size_mul(len, 8);
    if (mpz_is_neg(z)) {
        mpz_t inv;
        mpz_init_zero(&inv);
        mpz_not_inpl(&inv, z);
        // The test for avail > 0 keeps avail - 1 from wrapping around when the length is 0. In one
        // signed byte -128 fits, as its inverse 127 needs 7 bits; -129 does not, as 128 needs 8.
        fits = is_signed && avail > 0 && mpz_num_bits(&inv) <= avail - 1;
        mpz_deinit(&inv);
    } else {
        size_t bits = mpz_num_bits(z);
        // Zero needs no bits and so fits even a length of 0. In one byte 255 fits unsigned, but
        // signed stops at 127 because the sign takes a bit.
        fits = is_signed ? (bits == 0 || (avail > 0 && bits <= avail - 1)) : bits <= avail;
    }
    if (!fits) {
        zo_raise_OverflowError_varg(ZO_ERROR_TEXT("value must fit in %d byte(s)"), static_cast<int>(len));
    }
    vstr_t vstr;
    vstr_init_len(&vstr, len);
    // The fill is the sign extension: any byte not written by mpz_as_bytes reads as FF for a
    // negative value and 00 otherwise.
    memset(vstr.buf, mpz_is_neg(z) ? 0xFF : 0x00, len);
    mpz_as_bytes(z, big, len, reinterpret_cast<byte *>(vstr.buf));
    return zo_obj_new_bytes_from_vstr(&vstr);
}

// ---- Python-level methods ----

// A null order is the default, "big".
static bool int_byteorder_is_big(zo_obj_t order) {
    if (order == ZO_OBJ_NULL) {
        return true;
    }
    size_t len;
    const char *s = zo_obj_str_get_data(order, &len);
    // The length is compared first, so memcmp never reads past a shorter string. The match is
    // exact, including case.
    if (len == 3 && memcmp(s, "big", 3) == 0) {
        return true;
    }
    if (len == 6 && memcmp(s, "little", 6) == 0) {
        return false;
    }
    // Any other text ends here with an error; the function has no value to return for it.
    zo_arg_error_invalid(ZO_QSTR_byteorder);
}

static zo_obj_t int_make_new(const zo_obj_type_t *type, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    (void)type;
    zo_arg_check_num(n_args, n_kw, 0, 2, false);
    if (n_args == 0) {
        return ZO_OBJ_NEW_SMALL_INT(0);
    }
    zo_obj_t arg = args[0];
    if (n_args == 1) {
        // Asks the argument's own type first; an int answers with itself. The order of the
        // attempts matters: this conversion, then text, then float, and at last TypeError.
        zo_obj_t as_int = zo_unary_op(ZO_UNARY_OP_INT_MAYBE, arg);
        if (as_int != ZO_OBJ_NULL) {
            return as_int;
        }
        zo_buffer_info_t bufinfo;
        // The buffer's bytes are read as decimal text, not as a binary number, so b"12" gives 12.
        if (zo_get_buffer(arg, &bufinfo, ZO_BUFFER_READ)) {
            return zo_parse_num_integer(static_cast<const char *>(bufinfo.buf), bufinfo.len, 10, nullptr);
        }
        if (zo_obj_is_float(arg)) {
            return zo_obj_new_int_from_float(zo_obj_float_get(arg));
        }
        zo_raise_TypeError_int_conversion(arg);
    }
    const zo_obj_type_t *t = zo_obj_get_type(arg);
    // With a base given, only exact str and bytes are accepted, so int(5, 10) raises TypeError.
    if (t != &zo_type_str && t != &zo_type_bytes) {
        zo_raise_TypeError(ZO_ERROR_TEXT("int() can't convert non-string with explicit base"));
    }
    size_t len;
    const char *s = zo_obj_str_get_data(arg, &len);
    return zo_parse_num_integer(s, len, static_cast<int>(zo_obj_get_int(args[1])), nullptr);
}

static zo_obj_t int_bit_length(zo_obj_t self_in) {
    if (zo_obj_is_small_int(self_in)) {
        zo_int_t v = ZO_OBJ_SMALL_INT_VALUE(self_in);
        // Takes the magnitude in unsigned arithmetic, so the sign plays no part in the length.
        zo_uint_t m = v < 0 ? 0 - static_cast<zo_uint_t>(v) : static_cast<zo_uint_t>(v);
        // Zero is handled apart because __builtin_clz(0) is undefined. For -5, m is 5 with 29
        // leading zeros, which gives 3.
        return ZO_OBJ_NEW_SMALL_INT(m == 0 ? 0 : 32 - __builtin_clz(m));
    }
    return zo_obj_new_int_from_uint(mpz_num_bits(&ZO_OBJ_TO_PTR<zo_obj_int_t>(self_in)->mpz));
}
static ZO_DEFINE_CONST_FUN_OBJ_1(int_bit_length_obj, int_bit_length);

static zo_obj_t int_from_bytes(size_t n_args, const zo_obj_t *args, zo_map_t *kw_args) {
    // These names index vals, so they must stay in the order of the table below.
    enum { ARG_bytes, ARG_byteorder, ARG_signed };
    static const zo_arg_t allowed[] = {
        {ZO_QSTR_bytes, ZO_ARG_REQUIRED | ZO_ARG_OBJ, {.u_obj = nullptr}},
        {ZO_QSTR_byteorder, ZO_ARG_OBJ, {.u_obj = nullptr}},
        {ZO_QSTR_signed, ZO_ARG_KW_ONLY | ZO_ARG_BOOL, {.u_bool = false}},
    };
    zo_arg_val_t vals[ZO_ARRAY_SIZE(allowed)];
    // args[0] is the class
    zo_arg_parse_all(n_args - 1, args + 1, kw_args, ZO_ARRAY_SIZE(allowed), allowed, vals);
    bool big = int_byteorder_is_big(vals[ARG_byteorder].u_obj);
    // Signed decoding is refused openly, before the buffer is looked at, rather than returning the
    // unsigned value.
    if (vals[ARG_signed].u_bool) {
        zo_raise_NotImplementedError_varg(ZO_ERROR_TEXT("%q=%q"), ZO_QSTR_signed, ZO_QSTR_True);
    }
    zo_buffer_info_t bufinfo;
    zo_get_buffer_raise(vals[ARG_bytes].u_obj, &bufinfo, ZO_BUFFER_READ);
    return zo_obj_int_from_bytes_impl(big, bufinfo.len, static_cast<const byte *>(bufinfo.buf));
}
static ZO_DEFINE_CONST_FUN_OBJ_KW(int_from_bytes_fun_obj, 2, int_from_bytes);
// The classmethod wrapper puts the class in args[0], which is why the parser above starts at args
// + 1.
static ZO_DEFINE_CONST_CLASSMETHOD_OBJ(int_from_bytes_obj, &int_from_bytes_fun_obj);

static zo_obj_t int_to_bytes(size_t n_args, const zo_obj_t *args, zo_map_t *kw_args) {
    enum { ARG_length, ARG_byteorder, ARG_signed };
    static const zo_arg_t allowed[] = {
        {ZO_QSTR_length, ZO_ARG_INT, {.u_int = 0}},
        {ZO_QSTR_byteorder, ZO_ARG_OBJ, {.u_obj = nullptr}},
        {ZO_QSTR_signed, ZO_ARG_KW_ONLY | ZO_ARG_BOOL, {.u_bool = false}},
    };
    zo_arg_val_t vals[ZO_ARRAY_SIZE(allowed)];
    zo_obj_t self_in = args[0];
    zo_arg_parse_all(n_args - 1, args + 1, kw_args, ZO_ARRAY_SIZE(allowed), allowed, vals);
    // The byte order is resolved while the arguments are evaluated, so a bad one is reported
    // before a bad length or a value that does not fit.
    return zo_obj_int_to_bytes(self_in, vals[ARG_length].u_int, int_byteorder_is_big(vals[ARG_byteorder].u_obj),
                               vals[ARG_signed].u_bool);
}
static ZO_DEFINE_CONST_FUN_OBJ_KW(int_to_bytes_obj, 1, int_to_bytes);

static const zo_rom_map_elem_t int_locals_dict_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR_bit_length), ZO_ROM_PTR(&int_bit_length_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_from_bytes), ZO_ROM_PTR(&int_from_bytes_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_to_bytes), ZO_ROM_PTR(&int_to_bytes_obj)},
};
static ZO_DEFINE_CONST_DICT(int_locals_dict, int_locals_dict_table);

// The binary_op slot serves plain, in-place and reverse operators alike. The printer ignores its
// kind argument, so JSON output is the same decimal text as str and repr.
ZO_DEFINE_CONST_OBJ_TYPE(zo_type_int, ZO_QSTR_int, ZO_TYPE_FLAG_JSON_PRINTABLE,
    make_new, int_make_new,
    print, zo_obj_int_print,
    unary_op, zo_obj_int_unary_op,
    binary_op, zo_obj_int_binary_op,
    locals_dict, &int_locals_dict);
