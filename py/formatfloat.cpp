// Float formatting: %e, %f and %g texts and the shortest repr that reads back to the same float.
//
// A value is turned into a decimal M * 10^E with at most 9 significant digits (enough to tell
// any two single-precision floats apart), correctly rounded: the float is exact in double, and
// scaling it by a power of ten there loses nothing a 9-digit rounding could notice. The repr
// tries 6, 7, 8 and 9 digits, keeping the first decimal that the number parser reads back to
// the same stored float (both compared without the two low mantissa bits the value word
// drops), so 0.1 prints as "0.1" and not as the 9 digits of its exact value.
#include "py/parsenum.h"
#include "py/runtime.h"
#include "py/zoprint.h"

// Significant digits a float can need to be told apart; the decimal mantissa fits 32 bits.
static constexpr int ZO_FLOAT_MAX_DIGITS = 9;
// The shortest repr tries this many digits first (trailing zeros are stripped anyway).
static constexpr int ZO_FLOAT_REPR_MIN_DIGITS = 6;
// The repr uses fixed notation for decimal exponents below this: at most 16 integer digits.
static constexpr int ZO_FLOAT_REPR_EXP_LIMIT = 16;
// Precision beyond this only adds zeros; capping it bounds the scratch text below.
static constexpr int ZO_FLOAT_MAX_PREC = 60;
// Scratch text: sign, 39 integer digits of the largest float, point, ZO_FLOAT_MAX_PREC digits.
static constexpr size_t ZO_FLOAT_TMP_BUF = 112;
// zo_print_float's buffer: a fixed-notation text of every float with a modest precision.
static constexpr size_t ZO_PRINT_FLOAT_BUF = 72;

static constexpr uint32_t pow10_u32[] = {1u,      10u,      100u,      1000u,      10000u,
                                         100000u, 1000000u, 10000000u, 100000000u, 1000000000u};

// value = mant * 10^exp10
struct zo_decimal_t {
    uint32_t mant;
    int exp10;
};

static double scale10(double x, int k) {
    return k >= 0 ? x * zo_pow10_double(k) : x / zo_pow10_double(-k);
}

// e with 10^e <= x < 10^(e+1), for finite x > 0: estimated from the binary exponent, then
// stepped to the right value.
static int decimal_exponent(double x) {
    int b;
    __builtin_frexp(x, &b);
    int e = static_cast<int>((b - 1) * 0.30103) - 1;
    while (scale10(x, -(e + 1)) >= 1.0) {
        ++e;
    }
    while (scale10(x, -e) < 1.0) {
        --e;
    }
    return e;
}

// x (finite, > 0) rounded to n significant digits, ties to even.
static zo_decimal_t decimal_round(double x, int n) {
    int e = decimal_exponent(x);
    for (int tries = 0; tries < 4; ++tries) {
        double r = __builtin_rint(scale10(x, n - 1 - e));
        if (r >= pow10_u32[n]) {
            ++e; // rounding carried into a new digit: round again at that scale
            continue;
        }
        return zo_decimal_t{static_cast<uint32_t>(r), e - (n - 1)};
    }
    return zo_decimal_t{pow10_u32[n - 1], e + 1 - (n - 1)};
}

static size_t format_uint(uint32_t v, char *out) {
    char rev[10];
    size_t n = 0;
    do {
        rev[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (size_t i = 0; i < n; ++i) {
        out[i] = rev[n - 1 - i];
    }
    return n;
}

// Whether d, read by the number parser, gives back x's stored value.
static bool decimal_reads_back(zo_decimal_t d, zo_float_t x) {
    char text[24];
    size_t n = format_uint(d.mant, text);
    text[n++] = 'e';
    int e = d.exp10;
    if (e < 0) {
        text[n++] = '-';
        e = -e;
    }
    n += format_uint(static_cast<uint32_t>(e), text + n);
    zo_float_t back;
    if (zo_parse_float_internal(text, n, &back) != n) {
        return false;
    }
    return (__builtin_bit_cast(uint32_t, back) & ~3u) == (__builtin_bit_cast(uint32_t, x) & ~3u);
}

// The shortest decimal (6 to 9 digits) reading back to x; at each length the nearest decimal
// is tried first, then its neighbours in the last digit (the stored value stands for a small
// range of floats, which a neighbour may hit when the nearest does not).
static zo_decimal_t decimal_shortest(zo_float_t x) {
    zo_decimal_t d = {0, 0};
    for (int n = ZO_FLOAT_REPR_MIN_DIGITS; n <= ZO_FLOAT_MAX_DIGITS; ++n) {
        d = decimal_round(static_cast<double>(x), n);
        if (decimal_reads_back(d, x)) {
            return d;
        }
        zo_decimal_t lo = {d.mant - 1, d.exp10}, hi = {d.mant + 1, d.exp10};
        bool lo_ok = decimal_reads_back(lo, x), hi_ok = decimal_reads_back(hi, x);
        if (lo_ok && hi_ok) {
            double elo = static_cast<double>(x) - scale10(lo.mant, lo.exp10);
            double ehi = scale10(hi.mant, hi.exp10) - static_cast<double>(x);
            // the smaller error wins; on a tie the one ending in 0
            return ehi < elo || (ehi == elo && hi.mant % 10 == 0) ? hi : lo;
        }
        if (lo_ok) {
            return lo;
        }
        if (hi_ok) {
            return hi;
        }
    }
    return d;
}

// Renders |value| = d (or zero) into out in fixed or exponent form with prec digits after
// the point; returns the length.
static size_t render(zo_decimal_t d, bool exp_form, int prec, bool upper, char *out) {
    char digits[11];
    size_t nd = format_uint(d.mant, digits);
    int dexp = d.mant == 0 ? 0 : d.exp10 + static_cast<int>(nd) - 1;
    char *o = out;
    if (exp_form) {
        *o++ = digits[0];
        if (prec > 0) {
            *o++ = '.';
            for (int j = 1; j <= prec; ++j) {
                *o++ = static_cast<size_t>(j) < nd ? digits[j] : '0';
            }
        }
        *o++ = upper ? 'E' : 'e';
        *o++ = dexp < 0 ? '-' : '+';
        unsigned int ae = static_cast<unsigned int>(dexp < 0 ? -dexp : dexp);
        if (ae < 10) {
            *o++ = '0';
        }
        o += format_uint(ae, o);
    } else {
        if (dexp < 0) {
            *o++ = '0';
        } else {
            for (int i = 0; i <= dexp; ++i) {
                *o++ = static_cast<size_t>(i) < nd ? digits[i] : '0';
            }
        }
        if (prec > 0) {
            *o++ = '.';
            for (int j = 1; j <= prec; ++j) {
                int idx = dexp + j;
                *o++ = idx >= 0 && static_cast<size_t>(idx) < nd ? digits[idx] : '0';
            }
        }
    }
    return static_cast<size_t>(o - out);
}

// %g drops trailing zeros of the fraction, and the point when nothing follows it.
static size_t strip_trailing_zeros(char *s, size_t len) {
    size_t point = len, exp = len;
    for (size_t i = 0; i < len; ++i) {
        if (s[i] == '.') {
            point = i;
        } else if (s[i] == 'e' || s[i] == 'E') {
            exp = i;
        }
    }
    if (point == len) {
        return len;
    }
    size_t end = exp;
    while (end > point + 1 && s[end - 1] == '0') {
        --end;
    }
    if (end == point + 1) {
        end = point;
    }
    memmove(s + end, s + exp, len - exp);
    return end + (len - exp);
}

// |f| (finite) in the given form; returns the length of the text in out.
static size_t format_finite(zo_float_t af, char fmt, int prec, char *out) {
    bool upper = fmt == 'E' || fmt == 'F' || fmt == 'G';
    char lower = static_cast<char>(fmt | 0x20);
    double x = static_cast<double>(af);
    zo_decimal_t d = {0, 0};
    if (prec == ZO_FLOAT_REPR_PREC && lower == 'g') {
        if (af != 0.0f) {
            d = decimal_shortest(af);
        }
        char digits[11];
        int nd = static_cast<int>(format_uint(d.mant, digits));
        int dexp = d.mant == 0 ? 0 : d.exp10 + nd - 1;
        bool exp_form = dexp < -4 || dexp >= ZO_FLOAT_REPR_EXP_LIMIT;
        int p = exp_form ? nd - 1 : nd - 1 - dexp;
        return strip_trailing_zeros(out, render(d, exp_form, p < 0 ? 0 : p, upper, out));
    }
    if (prec < 0) {
        prec = 6;
    }
    if (prec > ZO_FLOAT_MAX_PREC) {
        prec = ZO_FLOAT_MAX_PREC;
    }
    if (lower == 'e') {
        int n = prec + 1 < ZO_FLOAT_MAX_DIGITS ? prec + 1 : ZO_FLOAT_MAX_DIGITS;
        if (af != 0.0f) {
            d = decimal_round(x, n);
        }
        return render(d, true, prec, upper, out);
    }
    if (lower == 'f') {
        if (af != 0.0f) {
            int n = decimal_exponent(x) + 1 + prec;
            if (n <= 0) { // below half a unit of the last place shown, or just above it
                double r = __builtin_rint(scale10(x, prec));
                d = zo_decimal_t{static_cast<uint32_t>(r), -prec};
            } else {
                d = decimal_round(x, n < ZO_FLOAT_MAX_DIGITS ? n : ZO_FLOAT_MAX_DIGITS);
            }
        }
        return render(d, false, prec, upper, out);
    }
    // g: prec significant digits; exponent form for small or large exponents
    if (prec == 0) {
        prec = 1;
    }
    if (af != 0.0f) {
        d = decimal_round(x, prec < ZO_FLOAT_MAX_DIGITS ? prec : ZO_FLOAT_MAX_DIGITS);
    }
    char digits[11];
    int nd = static_cast<int>(format_uint(d.mant, digits));
    int dexp = d.mant == 0 ? 0 : d.exp10 + nd - 1;
    bool exp_form = dexp < -4 || dexp >= prec;
    size_t len = render(d, exp_form, exp_form ? prec - 1 : prec - 1 - dexp, upper, out);
    return strip_trailing_zeros(out, len);
}

// ---- Functions other files call ----

size_t zo_format_float(zo_float_t f, char *buf, size_t buf_size, char fmt, int prec, char sign) {
    zo_assert(buf_size > 18);
    char tmp[ZO_FLOAT_TMP_BUF];
    size_t len = 0;
    bool upper = fmt == 'E' || fmt == 'F' || fmt == 'G';
    if (!__builtin_isnan(f) && __builtin_signbit(f)) {
        tmp[len++] = '-';
    } else if (sign != '\0') {
        tmp[len++] = sign;
    }
    size_t sign_len = len;
    if (__builtin_isnan(f) || __builtin_isinf(f)) {
        const char *word = __builtin_isnan(f) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        memcpy(tmp + len, word, 3);
        len += 3;
    } else {
        zo_float_t af = __builtin_fabsf(f);
        len += format_finite(af, fmt, prec, tmp + len);
        if (len >= buf_size && (fmt | 0x20) == 'f') {
            // too long in fixed notation for the caller's buffer: exponent form instead
            len = sign_len + format_finite(af, upper ? 'E' : 'e', prec, tmp + sign_len);
        }
        if (len >= buf_size) {
            // still too long: fewer digits after the point (the exponent form needs 7 besides)
            int room = static_cast<int>(buf_size) - 1 - static_cast<int>(sign_len) - 7;
            len = sign_len + format_finite(af, upper ? 'E' : 'e', room > 0 ? room : 0, tmp + sign_len);
        }
    }
    memcpy(buf, tmp, len);
    buf[len] = '\0';
    return len;
}

int zo_print_float(const zo_print_t *print, zo_float_t f, char fmt, int flags, char fill, int width, int prec) {
    char buf[ZO_PRINT_FLOAT_BUF];
    char sign = (flags & PF_FLAG_SHOW_SIGN) ? '+' : (flags & PF_FLAG_SPACE_SIGN) ? ' ' : '\0';
    // leave room for ".0" and "%" after the text
    size_t len = zo_format_float(f, buf, sizeof(buf) - 3, fmt, prec, sign);
    if (flags & PF_FLAG_ALWAYS_DECIMAL) {
        bool plain = true;
        for (size_t i = 0; i < len; ++i) {
            char c = static_cast<char>(buf[i] | 0x20);
            plain &= !(buf[i] == '.' || (c >= 'a' && c <= 'z'));
        }
        if (plain) {
            buf[len++] = '.';
            buf[len++] = '0';
        }
    }
    if (flags & PF_FLAG_ADD_PERCENT) {
        buf[len++] = '%';
    }
    buf[len] = '\0';
    int n = 0;
    const char *s = buf;
    if ((flags & PF_FLAG_PAD_AFTER_SIGN) && len > 0 && (buf[0] == '-' || buf[0] == '+' || buf[0] == ' ')) {
        // sign first, then the padding (zeros usually), then the digits
        n += zo_print_strn(print, buf, 1, 0, fill, 0);
        ++s;
        --len;
        --width;
    }
    n += zo_print_strn(print, s, len, flags & 0xFF, fill, width);
    return n;
}
