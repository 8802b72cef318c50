// The printers: padding, integer text, the printf engine with %q and %S, and the console printer.
#include "py/zoprint.h"

#include "py/qstr.h"
#include "py/runtime.h"
#include "supervisor/shared/serial.h"

// ---- Helpers ----

// Fill bytes handed to the printer per call: padding of any width needs no allocation.
static constexpr int PAD_CHUNK = 16;

// Digits of a 64-bit magnitude in base 2 (the longest case): no heap needed for machine ints.
static constexpr size_t U64_DIGITS_MAX = 64;

// Integer text that fits here (digits, precision zeros, separators, sign and prefix) is built
// on the stack; only a huge precision or a big int's grouping needs the heap.
static constexpr size_t INT_TEXT_STACK = 96;

// sign + two-character prefix, written in front of the digits
static constexpr size_t INT_HEAD_MAX = 3;

// Longest expanded message text plus its terminator (the length is stored in one byte).
static constexpr size_t MESSAGE_TEXT_MAX = 256;

static int print_fill(const zo_print_t *print, char fill, int n) {
    char buf[PAD_CHUNK];
    memset(buf, fill, sizeof(buf));
    for (int left = n; left > 0; left -= PAD_CHUNK) {
        print->print_strn(print->data, buf, left < PAD_CHUNK ? left : PAD_CHUNK);
    }
    return n;
}

// Zero padding of pad places on the left of text that continues text's digit grouping: the
// separator appears after every group zeros, counting on from the digits already in text's
// leading group. A padding that would start with a separator gets one more zero in front,
// so the result can be a place wider than asked.
static int print_grouped_zeros(const zo_print_t *print, const char *text, size_t len, char sep, int group, int pad) {
    size_t lead = 0; // digits before text's first separator (or its first non-digit)
    while (lead < len && text[lead] != sep && unichar_isalnum(static_cast<byte>(text[lead]))) {
        lead++;
    }
    // Places are numbered from 1 next to the text; first_sep is the nearest separator's place.
    const int first_sep = lead >= static_cast<size_t>(group) ? 1 : group - static_cast<int>(lead) + 1;
    auto is_sep = [&](int place) { return place >= first_sep && (place - first_sep) % (group + 1) == 0; };
    if (is_sep(pad)) {
        pad++;
    }
    char buf[PAD_CHUNK];
    int n = 0;
    for (int place = pad; place >= 1; place--) {
        buf[n++] = is_sep(place) ? sep : '0';
        if (n == PAD_CHUNK || place == 1) {
            print->print_strn(print->data, buf, n);
            n = 0;
        }
    }
    return pad;
}

// Writes the digits of m in base, most significant first, letters from base_char; returns
// how many.
static size_t u64_digits(unsigned long long m, int base, char base_char, char *out) {
    char rev[U64_DIGITS_MAX];
    size_t n = 0;
    do {
        const int d = static_cast<int>(m % static_cast<unsigned>(base));
        rev[n++] = static_cast<char>(d < 10 ? '0' + d : base_char + d - 10);
        m /= static_cast<unsigned>(base);
    } while (m != 0);
    for (size_t i = 0; i < n; i++) {
        out[i] = rev[n - 1 - i];
    }
    return n;
}

// Prints an integer given as its magnitude's digits: the sign, the prefix, zeros up to prec
// digits, the digits grouped by sep (0 for none), all padded as the flags say.
static int print_int_text(const zo_print_t *print, const char *digits, size_t ndigits, bool neg, const char *prefix,
                          int flags, char fill, int width, int prec, char sep, int group) {
    const size_t nzeros = prec > 0 && static_cast<size_t>(prec) > ndigits ? prec - ndigits : 0;
    const size_t body_digits = zo_size_add(ndigits, nzeros);
    const size_t nseps = sep != 0 ? (body_digits - 1) / static_cast<size_t>(group) : 0;
    const size_t body_len = zo_size_add(body_digits, nseps);
    const size_t buf_len = zo_size_add(body_len, INT_HEAD_MAX);

    char stack_buf[INT_TEXT_STACK];
    char *buf = buf_len <= sizeof(stack_buf) ? stack_buf : m_new<char>(buf_len);

    // The body goes after room for the head, filled from its last digit backwards.
    char *body = buf + INT_HEAD_MAX;
    char *p = body + body_len;
    size_t in_group = 0;
    for (size_t i = 0; i < body_digits; i++) {
        if (sep != 0 && in_group == static_cast<size_t>(group)) {
            *--p = sep;
            in_group = 0;
        }
        *--p = i < ndigits ? digits[ndigits - 1 - i] : '0';
        in_group++;
    }

    char *head = body;
    const size_t prefix_len = strlen(prefix);
    head -= prefix_len;
    memcpy(head, prefix, prefix_len);
    if (neg) {
        *--head = '-';
    } else if (flags & PF_FLAG_SHOW_SIGN) {
        *--head = '+';
    } else if (flags & PF_FLAG_SPACE_SIGN) {
        *--head = ' ';
    }
    const size_t head_len = static_cast<size_t>(body - head);

    int chrs;
    if (flags & PF_FLAG_PAD_AFTER_SIGN) {
        if (head_len > 0) {
            print->print_strn(print->data, head, head_len);
        }
        const int body_flags =
            (flags & ~(PF_FLAG_LEFT_ADJUST | PF_FLAG_CENTER_ADJUST | (0xFFF << PF_FLAG_SEP_POS))) |
            (sep != 0 ? zo_print_sep_flags(sep, group) : 0);
        chrs = static_cast<int>(head_len) + zo_print_strn(print, body, body_len, body_flags, fill,
                                                          width - static_cast<int>(head_len));
    } else {
        chrs = zo_print_strn(print, head, head_len + body_len, flags & ~(0xFFF << PF_FLAG_SEP_POS), fill, width);
    }
    if (buf != stack_buf) {
        m_free(buf);
    }
    return chrs;
}

// A machine integer through the same path as int objects.
static int print_machine_int(const zo_print_t *print, unsigned long long magnitude, bool neg, int base, char base_char,
                             const char *prefix, int flags, char fill, int width, int prec) {
    char digits[U64_DIGITS_MAX];
    const size_t n = u64_digits(magnitude, base, base_char, digits);
    return print_int_text(print, digits, n, neg, prefix, flags, fill, width, prec, 0, 3);
}

// %S: the expanded text, cut to prec bytes. Kept out of zo_vprintf so that its buffer takes
// stack space only while a message is being printed.
static __attribute__((noinline)) int print_message_text(const zo_print_t *print, zo_rom_error_text_t text, int flags,
                                                          char fill, int width, int prec) {
    if (text.data == nullptr) {
        return zo_print_strn(print, "(null)", 6, flags, fill, width);
    }
    char buf[MESSAGE_TEXT_MAX];
    decompress(text, buf);
    size_t len = strlen(buf);
    if (prec >= 0 && static_cast<size_t>(prec) < len) {
        len = static_cast<size_t>(prec);
    }
    return zo_print_strn(print, buf, len, flags, fill, width);
}

static void plat_print_strn(void *data, const char *str, size_t len) {
    (void)data;
    zo_hal_stdout_tx_strn_cooked(str, len);
}

static void vstr_printf_strn(void *data, const char *str, size_t len) {
    vstr_add_strn(static_cast<vstr_t *>(data), str, len);
}

// ---- Printers ----

const zo_print_t zo_plat_print = {nullptr, plat_print_strn};

int zo_print_str(const zo_print_t *print, const char *str) {
    const size_t len = strlen(str);
    if (len > 0) {
        print->print_strn(print->data, str, len);
    }
    return static_cast<int>(len);
}

int zo_print_strn(const zo_print_t *print, const char *str, size_t len, int flags, char fill, int width) {
    int pad = 0;
    if (width > 0) {
        const size_t shown = utf8_charlen(reinterpret_cast<const byte *>(str), len);
        if (shown < static_cast<size_t>(width)) {
            pad = width - static_cast<int>(shown);
        }
    }
    int left = 0, right = 0;
    if (flags & PF_FLAG_LEFT_ADJUST) {
        right = pad;
    } else if (flags & PF_FLAG_CENTER_ADJUST) {
        left = pad / 2; // the odd place goes to the right
        right = pad - left;
    } else {
        left = pad;
    }

    int chrs = 0;
    if (left > 0) {
        const char sep = static_cast<char>((flags >> PF_FLAG_SEP_POS) & 0xFF);
        if (fill == '0' && sep != 0 && (flags & PF_FLAG_PAD_AFTER_SIGN)) {
            int group = (flags >> PF_FLAG_GROUP_POS) & 0xF;
            chrs += print_grouped_zeros(print, str, len, sep, group == 0 ? 3 : group, left);
        } else {
            chrs += print_fill(print, fill, left);
        }
    }
    if (len > 0) {
        print->print_strn(print->data, str, len);
        chrs += static_cast<int>(len);
    }
    if (right > 0) {
        chrs += print_fill(print, fill, right);
    }
    return chrs;
}

int zo_print_zo_int(const zo_print_t *print, zo_obj_t x, int base, int base_char, int flags, char fill, int width,
                    int prec) {
    const char sep = static_cast<char>((flags >> PF_FLAG_SEP_POS) & 0xFF);
    const int group = base == 10 ? 3 : 4;
    const char *prefix = "";
    if (flags & PF_FLAG_SHOW_PREFIX) {
        if (base == 16) {
            prefix = base_char == 'A' ? "0X" : "0x";
        } else if (base == 8) {
            prefix = "0o";
        } else if (base == 2) {
            prefix = "0b";
        }
    }

    if (!zo_obj_is_type(x, &zo_type_int)) {
        // small ints and bools (raising for anything that is not an integer)
        const zo_int_t v = zo_obj_get_int(x);
        const bool neg = v < 0;
        const unsigned long long m = neg ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        char digits[U64_DIGITS_MAX];
        const size_t n = u64_digits(m, base, static_cast<char>(base_char), digits);
        return print_int_text(print, digits, n, neg, prefix, flags, fill, width, prec, sep, group);
    }

    char stack_buf[INT_TEXT_STACK];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    size_t len;
    const char *text = zo_obj_int_formatted(&buf, &buf_size, &len, x, base, "", static_cast<char>(base_char), 0);
    const bool neg = len > 0 && text[0] == '-';
    if (neg) {
        text++;
        len--;
    }
    const int chrs = print_int_text(print, text, len, neg, prefix, flags, fill, width, prec, sep, group);
    if (buf != stack_buf) {
        m_free(buf);
    }
    return chrs;
}

// ---- The printf engine ----

int zo_vprintf(const zo_print_t *print, const char *fmt, va_list args) {
    int chrs = 0;
    for (;;) {
        const char *f = fmt;
        while (*f != '\0' && *f != '%') {
            f++;
        }
        if (f > fmt) {
            print->print_strn(print->data, fmt, static_cast<size_t>(f - fmt));
            chrs += static_cast<int>(f - fmt);
            fmt = f;
        }
        if (*fmt == '\0') {
            break;
        }
        fmt++; // the '%'

        int flags = 0;
        char fill = ' ';
        for (;; fmt++) {
            if (*fmt == '-') {
                flags |= PF_FLAG_LEFT_ADJUST;
            } else if (*fmt == '+') {
                flags |= PF_FLAG_SHOW_SIGN;
            } else if (*fmt == ' ') {
                flags |= PF_FLAG_SPACE_SIGN;
            } else if (*fmt == '0') {
                flags |= PF_FLAG_PAD_AFTER_SIGN;
                fill = '0';
            } else {
                break;
            }
        }
        int width = 0;
        if (*fmt == '*') {
            width = va_arg(args, int);
            if (width < 0) {
                flags |= PF_FLAG_LEFT_ADJUST;
                width = width == INT32_MIN ? 0 : -width;
            }
            fmt++;
        } else {
            for (; *fmt >= '0' && *fmt <= '9'; fmt++) {
                width = width * 10 + (*fmt - '0');
            }
        }
        if (flags & PF_FLAG_LEFT_ADJUST) {
            flags &= ~PF_FLAG_PAD_AFTER_SIGN; // as in C, '-' overrides '0'
            fill = ' ';
        }
        int prec = -1;
        if (*fmt == '.') {
            fmt++;
            if (*fmt == '*') {
                prec = va_arg(args, int);
                if (prec < 0) {
                    prec = 0;
                }
                fmt++;
            } else {
                prec = 0;
                for (; *fmt >= '0' && *fmt <= '9'; fmt++) {
                    prec = prec * 10 + (*fmt - '0');
                }
            }
        }
        bool long_long = false;
        if (*fmt == 'l') {
            fmt++;
            if (*fmt == 'l') {
                long_long = true; // a 64-bit argument; a single 'l' is the word size here
                fmt++;
            }
        } else if (*fmt == 'z') {
            fmt++; // size_t is the word size
        }
        if (*fmt == '\0') {
            break; // a directive cut off at the end prints nothing
        }

        switch (*fmt) {
            case '%':
                print->print_strn(print->data, "%", 1);
                chrs += 1;
                break;
            case 'b':
                chrs += va_arg(args, int) ? zo_print_strn(print, "true", 4, flags, fill, width)
                                          : zo_print_strn(print, "false", 5, flags, fill, width);
                break;
            case 'c': {
                const char c = static_cast<char>(va_arg(args, int));
                chrs += zo_print_strn(print, &c, 1, flags, fill, width);
                break;
            }
            case 's': {
                const char *s = va_arg(args, const char *);
                if (s == nullptr) {
                    chrs += zo_print_strn(print, "(null)", 6, flags, fill, width);
                    break;
                }
                // With a precision the text need not be NUL-terminated within it.
                size_t len;
                if (prec >= 0) {
                    const void *nul = memchr(s, '\0', static_cast<size_t>(prec));
                    len = nul != nullptr ? static_cast<size_t>(static_cast<const char *>(nul) - s)
                                         : static_cast<size_t>(prec);
                } else {
                    len = strlen(s);
                }
                chrs += zo_print_strn(print, s, len, flags, fill, width);
                break;
            }
            case 'q': {
                size_t len;
                const char *s = reinterpret_cast<const char *>(qstr_data(va_arg(args, qstr), &len));
                if (prec >= 0 && static_cast<size_t>(prec) < len) {
                    len = static_cast<size_t>(prec);
                }
                chrs += zo_print_strn(print, s, len, flags, fill, width);
                break;
            }
            case 'S':
                chrs += print_message_text(print, va_arg(args, zo_rom_error_text_t), flags, fill, width, prec);
                break;
            case 'd': {
                const long long v = long_long ? va_arg(args, long long) : va_arg(args, int);
                const unsigned long long m = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
                chrs += print_machine_int(print, m, v < 0, 10, 'a', "", flags, fill, width, prec);
                break;
            }
            case 'u':
            case 'x':
            case 'X': {
                const unsigned long long m = long_long ? va_arg(args, unsigned long long) : va_arg(args, unsigned);
                const int base = *fmt == 'u' ? 10 : 16;
                chrs += print_machine_int(print, m, false, base, *fmt == 'X' ? 'A' : 'a', "", flags, fill, width, prec);
                break;
            }
            case 'p':
            case 'P': {
                const uintptr_t p = reinterpret_cast<uintptr_t>(va_arg(args, void *));
                chrs += print_machine_int(print, p, false, 16, *fmt == 'P' ? 'A' : 'a', "0x", flags, fill, width, prec);
                break;
            }
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G': {
                // Floats are single precision: the argument is narrowed before formatting.
                const zo_float_t v = static_cast<zo_float_t>(va_arg(args, double));
                chrs += zo_print_float(print, v, *fmt, flags, fill, width, prec < 0 ? 6 : prec);
                break;
            }
            default:
                // An unknown conversion is shown as it was written, so the mistake is visible.
                print->print_strn(print->data, fmt - 1, 2);
                chrs += 2;
                break;
        }
        fmt++;
    }
    return chrs;
}

int zo_printf(const zo_print_t *print, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int chrs = zo_vprintf(print, fmt, ap);
    va_end(ap);
    return chrs;
}

int zo_vcprintf(const zo_print_t *print, zo_rom_error_text_t compressed_fmt, va_list args) {
    char fmt[MESSAGE_TEXT_MAX];
    decompress(compressed_fmt, fmt);
    return zo_vprintf(print, fmt, args);
}

int zo_cprintf(const zo_print_t *print, zo_rom_error_text_t compressed_fmt, ...) {
    va_list ap;
    va_start(ap, compressed_fmt);
    const int chrs = zo_vcprintf(print, compressed_fmt, ap);
    va_end(ap);
    return chrs;
}

int zo_plat_printf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int chrs = zo_vprintf(&zo_plat_print, fmt, ap);
    va_end(ap);
    return chrs;
}

void vstr_printf(vstr_t *vstr, const char *fmt, ...) {
    const zo_print_t print = {vstr, vstr_printf_strn};
    va_list ap;
    va_start(ap, fmt);
    zo_vprintf(&print, fmt, ap);
    va_end(ap);
}
