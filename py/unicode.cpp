// UTF-8 walking and validation, and the character classes of the str methods and the lexer.
//
// Text is always stored as UTF-8. The classes are those of Python's str methods restricted to
// ASCII: letters, digits and the white-space set " \t\n\v\f\r". Code points of 0x80 and above
// are neither letters, digits, white space nor cased; they only count as identifier characters,
// as the lexer takes any non-ASCII byte into a name.
#include "py/misc.h"

// ---- Helpers ----

// Character class bits, one byte per ASCII code.
enum : uint8_t {
    CC_SPACE = 0x01,
    CC_DIGIT = 0x02,
    CC_UPPER = 0x04,
    CC_LOWER = 0x08,
    CC_XDIGIT = 0x10,
    CC_PRINT = 0x20,
};

static constexpr uint8_t ascii_class_of(unsigned c) {
    uint8_t cls = 0;
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
        cls |= CC_SPACE;
    }
    if (c >= '0' && c <= '9') {
        cls |= CC_DIGIT | CC_XDIGIT;
    }
    if (c >= 'A' && c <= 'Z') {
        cls |= CC_UPPER;
    }
    if (c >= 'a' && c <= 'z') {
        cls |= CC_LOWER;
    }
    if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) {
        cls |= CC_XDIGIT;
    }
    if (c >= 0x20 && c < 0x7F) {
        cls |= CC_PRINT;
    }
    return cls;
}

struct ascii_class_table_t {
    uint8_t cls[128];
    constexpr ascii_class_table_t() : cls() {
        for (unsigned c = 0; c < 128; c++) {
            cls[c] = ascii_class_of(c);
        }
    }
};
static constexpr ascii_class_table_t ascii_classes; // built at compile time

static bool has_class(unichar c, uint8_t cls) { return c < 128 && (ascii_classes.cls[c] & cls); }

// Continuation bytes a lead byte announces, or -1 for a byte that cannot start a sequence.
static int utf8_continuation_count(byte lead) {
    if (lead < 0x80) {
        return 0;
    }
    if (lead < 0xC0) {
        return -1; // a continuation byte
    }
    if (lead < 0xE0) {
        return 1;
    }
    if (lead < 0xF0) {
        return 2;
    }
    if (lead < 0xF8) {
        return 3;
    }
    return -1;
}

// ---- UTF-8 ----

// s must point at the start of a valid sequence.
unichar utf8_get_char(const byte *s) {
    unichar c = *s++;
    if (c < 0x80) {
        return c;
    }
    int n = utf8_continuation_count(static_cast<byte>(c));
    if (n <= 0) {
        return c; // not a lead byte: only reached on text that skipped validation
    }
    c &= 0x3F >> n; // the lead byte keeps 5, 4 or 3 payload bits
    while (n-- > 0 && UTF8_IS_CONT(*s)) {
        c = (c << 6) | (*s++ & 0x3F);
    }
    return c;
}

const byte *utf8_next_char(const byte *s) {
    ++s;
    while (UTF8_IS_CONT(*s)) {
        ++s;
    }
    return s;
}

const byte *utf8_prev_char(const byte *s, const byte *start) {
    while (s > start) {
        --s;
        if (!UTF8_IS_CONT(*s)) {
            break;
        }
    }
    return s;
}

// Code points in the bytes from s up to (not including) ptr.
size_t utf8_ptr_to_index(const byte *s, const byte *ptr) {
    size_t i = 0;
    for (; s < ptr; ++s) {
        if (!UTF8_IS_CONT(*s)) {
            i++;
        }
    }
    return i;
}

size_t utf8_charlen(const byte *str, size_t len) { return utf8_ptr_to_index(str, str + len); }

// Well-formed UTF-8 as the Unicode standard defines it: besides missing, stray and truncated
// continuation bytes, overlong forms, surrogates and code points above U+10FFFF are rejected,
// so every code point read back from a checked text can be encoded again.
bool utf8_check(const byte *p, size_t len) {
    const byte *end = p + len;
    while (p < end) {
        const byte lead = *p++;
        const int n = utf8_continuation_count(lead);
        if (n < 0 || end - p < n) {
            return false;
        }
        if (n == 0) {
            continue;
        }
        // The range of the first continuation byte narrows for the edge leads.
        byte lo = 0x80, hi = 0xBF;
        if (lead < 0xC2) {
            return false; // 0xC0 and 0xC1 only give overlong forms of ASCII
        } else if (lead == 0xE0) {
            lo = 0xA0;
        } else if (lead == 0xED) {
            hi = 0x9F; // U+D800..U+DFFF are surrogates
        } else if (lead == 0xF0) {
            lo = 0x90;
        } else if (lead == 0xF4) {
            hi = 0x8F;
        } else if (lead > 0xF4) {
            return false; // beyond U+10FFFF
        }
        if (*p < lo || *p > hi) {
            return false;
        }
        ++p;
        for (int i = 1; i < n; i++, p++) {
            if (!UTF8_IS_CONT(*p)) {
                return false;
            }
        }
    }
    return true;
}

// ---- Character classes ----

bool unichar_isspace(unichar c) { return has_class(c, CC_SPACE); }
bool unichar_isalpha(unichar c) { return has_class(c, CC_UPPER | CC_LOWER); }
bool unichar_isprint(unichar c) { return has_class(c, CC_PRINT); }
bool unichar_isdigit(unichar c) { return has_class(c, CC_DIGIT); }
bool unichar_isxdigit(unichar c) { return has_class(c, CC_XDIGIT); }
bool unichar_isalnum(unichar c) { return has_class(c, CC_DIGIT | CC_UPPER | CC_LOWER); }
bool unichar_isupper(unichar c) { return has_class(c, CC_UPPER); }
bool unichar_islower(unichar c) { return has_class(c, CC_LOWER); }

bool unichar_isident(unichar c) { return c >= 0x80 || c == '_' || unichar_isalnum(c); }

unichar unichar_tolower(unichar c) { return unichar_isupper(c) ? c + ('a' - 'A') : c; }
unichar unichar_toupper(unichar c) { return unichar_islower(c) ? c - ('a' - 'A') : c; }

// Digits of any base up to 36: '0'-'9' are 0-9 and letters of either case 10-35; anything
// else gives 0xFF, which is above every base.
uint8_t unichar_xdigit_value(unichar c) {
    if (unichar_isdigit(c)) {
        return static_cast<uint8_t>(c - '0');
    }
    if (unichar_isalpha(c)) {
        return static_cast<uint8_t>(unichar_tolower(c) - 'a' + 10);
    }
    return 0xFF;
}
