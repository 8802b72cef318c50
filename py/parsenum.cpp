// Number parsing for literals and for int(), float() and complex(): integers, decimals, imaginaries.
#include "py/parsenum.h"

#include "py/lexer.h"
#include "py/runtime.h"

// A mantissa of up to 17 decimal digits is kept exactly (ten times it plus a digit still fits
// 64 bits); that is far more than a single-precision result can show, so further digits only
// move the decimal exponent.
static constexpr uint64_t ZO_PARSE_MANT_LIMIT = 100000000000000000ull;
// Exponent digits accumulate while the exponent is at most this, so ten times it plus a digit
// stays within 30 bits; beyond, the exponent saturates (the result is infinity or zero anyway).
static constexpr zo_int_t ZO_PARSE_EXP_LIMIT = 107374180;
// Decimal exponents beyond these give infinity or zero whatever the (at most 18-digit)
// mantissa: single precision reaches 3.4e38 and down to 1.4e-45.
static constexpr zo_int_t ZO_DECIMAL_EXP_INF = 60;
static constexpr zo_int_t ZO_DECIMAL_EXP_ZERO = -90;

static bool is_space(byte c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

static const char *skip_space(const char *p, const char *top) {
    while (p < top && is_space(static_cast<byte>(*p))) {
        ++p;
    }
    return p;
}

// Digit value of c in bases up to 36, or 36 for anything else.
static unsigned int digit_value(byte c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c |= 0x20;
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    return 36;
}

static bool match_word(const char *p, const char *top, const char *word) {
    for (; *word != '\0'; ++word, ++p) {
        if (p >= top || (static_cast<byte>(*p) | 0x20) != static_cast<byte>(*word)) {
            return false;
        }
    }
    return true;
}

// Shared with float formatting; here because the helpers below need it.
double zo_pow10_double(zo_int_t k) {
    static constexpr double exact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    double r = 1.0;
    while (k > 22) {
        r *= 1e22;
        k -= 22;
    }
    return r * exact[k];
}

// m * 10^e10 rounded to single precision. The work is done in double, whose 53 bits leave
// the single rounding at the end correct but for values a hair's breadth from a tie.
static zo_float_t scale_decimal(double m, int64_t e10) {
    if (m == 0.0 || e10 < ZO_DECIMAL_EXP_ZERO) {
        return m < 0.0 ? -0.0f : 0.0f;
    }
    if (e10 > ZO_DECIMAL_EXP_INF) {
        return m < 0.0 ? -__builtin_inff() : __builtin_inff();
    }
    zo_int_t k = static_cast<zo_int_t>(e10);
    double r = k >= 0 ? m * zo_pow10_double(k) : m / zo_pow10_double(-k);
    return static_cast<zo_float_t>(r); // out of range becomes infinity
}

[[noreturn]] static void raise_number_error(zo_lexer_t *lex, zo_rom_error_text_t fmt, int arg) {
    zo_obj_t exc = zo_obj_new_exception_msg_varg(lex != nullptr ? &zo_type_SyntaxError : &zo_type_ValueError, fmt, arg);
    if (lex != nullptr) {
        zo_obj_exception_add_traceback(exc, lex->source_name, lex->tok_line, ZO_QSTRnull);
    }
    nlr_raise(exc);
}

// [sign] (inf | infinity | nan | decimal) [j]. A bare j (after an optional sign) is 1j when
// imaginary numbers are allowed.
static bool parse_signed_real(const char **pp, const char *top, bool allow_imag, zo_float_t *value, bool *is_imag) {
    const char *p = *pp;
    bool neg = false;
    if (p < top && (*p == '+' || *p == '-')) {
        neg = *p == '-';
        ++p;
    }
    zo_float_t v;
    if (match_word(p, top, "inf")) {
        p += 3;
        if (match_word(p, top, "inity")) {
            p += 5;
        }
        v = __builtin_inff();
    } else if (match_word(p, top, "nan")) {
        p += 3;
        v = __builtin_nanf("");
    } else {
        size_t n = zo_parse_float_internal(p, static_cast<size_t>(top - p), &v);
        if (n == 0) {
            if (!(allow_imag && p < top && (*p | 0x20) == 'j')) {
                return false;
            }
            v = 1.0f;
        }
        p += n;
    }
    *is_imag = false;
    if (allow_imag && p < top && (*p | 0x20) == 'j') {
        ++p;
        *is_imag = true;
    }
    *value = neg ? -v : v;
    *pp = p;
    return true;
}

size_t zo_parse_num_base(const char *str, size_t len, int *base) {
    if (len >= 2 && str[0] == '0') {
        byte c = static_cast<byte>(str[1]) | 0x20;
        int prefixed = c == 'x' ? 16 : c == 'o' ? 8 : c == 'b' ? 2 : 0;
        if (prefixed != 0) {
            if (*base == 0 || *base == prefixed) {
                *base = prefixed;
                return 2;
            }
        } else if (*base == 0) {
            *base = 1; // a decimal literal with a leading zero may only hold zeros
        }
    }
    if (*base == 0) {
        *base = 10;
    }
    return 0;
}

zo_obj_t zo_parse_num_integer(const char *str, size_t len, int base, zo_lexer_t *lex) {
    if (base != 0) {
        zo_arg_validate_int_range(base, 2, 36, ZO_QSTR_base);
    }
    const char *p = str, *top = str + len;
    p = skip_space(p, top);
    bool neg = false;
    if (p < top && (*p == '+' || *p == '-')) {
        neg = *p == '-';
        ++p;
    }
    p += zo_parse_num_base(p, static_cast<size_t>(top - p), &base);
    const char *digits = p;
    zo_obj_t result = ZO_OBJ_NULL;
    bool any = false;
    zo_int_t v = 0;
    for (; p < top; ++p) {
        if (*p == '_') {
            continue;
        }
        unsigned int d = digit_value(static_cast<byte>(*p));
        if (d >= static_cast<unsigned int>(base)) {
            break;
        }
        any = true;
        if (v > (ZO_SMALL_INT_MAX - static_cast<zo_int_t>(d)) / base) {
            // leaving the small range: the whole digit string goes to the big-integer reader
            p = digits;
            result = zo_obj_new_int_from_str_len(&p, static_cast<size_t>(top - digits), neg, static_cast<unsigned int>(base));
            break;
        }
        v = v * base + static_cast<zo_int_t>(d);
    }
    p = skip_space(p, top);
    if (!any || p != top) {
        raise_number_error(lex, ZO_ERROR_TEXT("invalid syntax for integer with base %d"), base == 1 ? 0 : base);
    }
    if (result != ZO_OBJ_NULL) {
        return result;
    }
    return ZO_OBJ_NEW_SMALL_INT(neg ? -v : v); // -v cannot leave the small range
}

size_t zo_parse_float_internal(const char *str, size_t len, zo_float_t *result) {
    const char *p = str, *top = str + len;
    uint64_t mant = 0;
    int64_t exp_adj = 0; // decimal exponent implied by the digits kept and dropped
    bool any_digit = false, in_frac = false;
    for (; p < top; ++p) {
        byte c = static_cast<byte>(*p);
        if (c == '_') {
            continue;
        }
        if (c >= '0' && c <= '9') {
            any_digit = true;
            if (mant < ZO_PARSE_MANT_LIMIT) {
                mant = mant * 10 + (c - '0');
                exp_adj -= in_frac;
            } else if (!in_frac) {
                exp_adj += 1; // an integer digit beyond the kept ones: a power of ten
            }
            continue;
        }
        if (c == '.' && !in_frac) {
            in_frac = true;
            continue;
        }
        break;
    }
    if (!any_digit) {
        return 0;
    }
    zo_int_t exp = 0;
    if (p < top && (*p | 0x20) == 'e') {
        const char *q = p + 1;
        bool eneg = false;
        if (q < top && (*q == '+' || *q == '-')) {
            eneg = *q == '-';
            ++q;
        }
        bool any_exp = false;
        for (; q < top; ++q) {
            if (*q == '_') {
                continue;
            }
            if (*q < '0' || *q > '9') {
                break;
            }
            any_exp = true;
            if (exp <= ZO_PARSE_EXP_LIMIT) {
                exp = exp * 10 + (*q - '0');
            }
        }
        if (!any_exp) {
            return 0; // an exponent marker needs digits
        }
        p = q;
        exp = eneg ? -exp : exp;
    }
    *result = scale_decimal(static_cast<double>(mant), exp_adj + exp);
    return static_cast<size_t>(p - str);
}

zo_float_t zo_decimal_exp(zo_float_t num, zo_int_t exp) {
    return scale_decimal(static_cast<double>(num), exp);
}

zo_obj_t zo_parse_num_decimal(const char *str, size_t len, bool allow_imag, bool force_complex, zo_lexer_t *lex) {
    const char *p = str, *top = str + len;
    p = skip_space(p, top);
    bool paren = force_complex && p < top && *p == '(';
    if (paren) {
        p = skip_space(p + 1, top);
    }
    zo_float_t real = 0.0f, imag = 0.0f, v;
    bool is_imag, have_imag = false;
    if (!parse_signed_real(&p, top, allow_imag, &v, &is_imag)) {
        goto fail;
    }
    if (is_imag) {
        imag = v;
        have_imag = true;
    } else {
        real = v;
        if (force_complex && p < top && (*p == '+' || *p == '-')) {
            if (!parse_signed_real(&p, top, true, &imag, &is_imag) || !is_imag) {
                goto fail;
            }
            have_imag = true;
        }
    }
    if (paren) {
        p = skip_space(p, top);
        if (p >= top || *p != ')') {
            goto fail;
        }
        ++p;
    }
    p = skip_space(p, top);
    if (p != top) {
        goto fail;
    }
    if (have_imag || force_complex) {
        return zo_obj_new_complex(real, imag);
    }
    return zo_obj_new_float(real);

fail:
    raise_number_error(lex, ZO_ERROR_TEXT("invalid syntax for number"), 0);
}
