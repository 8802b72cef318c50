// Printers and the formatted-print engine (zo_printf and its conversions, including %q and %S).
//
// A printer (zo_print_t) is a data pointer and a write function; everything that prints, from
// a repr to a traceback, writes through one. zo_printf understands the C conversions plus %q
// (an interned string), %S (a compressed message text) and %b (a truth value); its padding and
// the number printers share zo_print_strn.
#pragma once

#include "py/errtext.h"
#include "py/obj.h"

// Flags of zo_print_strn, zo_print_zo_int and zo_print_float.
enum : int {
    PF_FLAG_LEFT_ADJUST = 0x001,
    PF_FLAG_SHOW_SIGN = 0x002,
    PF_FLAG_SPACE_SIGN = 0x004,
    PF_FLAG_NO_TRAILZ = 0x008,
    PF_FLAG_SHOW_PREFIX = 0x010,    // 0x, 0o or 0b before the digits
    PF_FLAG_PAD_AFTER_SIGN = 0x020, // pad between the sign/prefix and the digits ('=' alignment)
    PF_FLAG_ADD_PERCENT = 0x040,    // floats: a percent sign after the number
    PF_FLAG_CENTER_ADJUST = 0x080,
    // 0x100 is PF_FLAG_ALWAYS_DECIMAL (below)
    PF_FLAG_SHOW_OCTAL_LETTER = 0x200, // implied by SHOW_PREFIX in base 8: the prefix is always 0o
};

// Grouping separators. The separator character sits in bits 16..23 of the flags and the group
// size in bits 24..27 (0 meaning three). zo_print_zo_int groups its digits (threes in base 10,
// fours otherwise, whatever the flags say) and zo_print_strn continues the grouping into zero
// padding on the left when the flags also hold PF_FLAG_PAD_AFTER_SIGN (the text is then the
// digit part of a number), never starting the padding with a separator.
#define PF_FLAG_SEP_POS (16)
#define PF_FLAG_GROUP_POS (24)
inline constexpr int zo_print_sep_flags(char sep, int group = 3) {
    return (static_cast<unsigned char>(sep) << PF_FLAG_SEP_POS) | ((group & 0xF) << PF_FLAG_GROUP_POS);
}

// zo_print_float only: the text always shows a point or an exponent ("1.0", never "1"), so a
// printed float never reads as an int. Wider than the byte flags above on purpose.
inline constexpr int PF_FLAG_ALWAYS_DECIMAL = 0x100;

extern const zo_print_t zo_plat_print;       // the console, newline-converting
extern const zo_print_t zo_sys_stdout_print; // sys.stdout
extern const zo_print_t zo_sys_stderr_print; // sys.stderr

// All return the number of bytes written. Widths count code points, so UTF-8 text pads as
// it is seen.
int zo_print_str(const zo_print_t *print, const char *str);
int zo_print_strn(const zo_print_t *print, const char *str, size_t len, int flags, char fill, int width);
// An int object (small or big) in base 2..36, letters from base_char ('a' or 'A'); prec is the
// minimum number of digits (-1 or 0: no minimum).
int zo_print_zo_int(const zo_print_t *print, zo_obj_t x, int base, int base_char, int flags, char fill, int width, int prec);
int zo_print_float(const zo_print_t *print, zo_float_t f, char fmt, int flags, char fill, int width, int prec);

int zo_printf(const zo_print_t *print, const char *fmt, ...);
int zo_vprintf(const zo_print_t *print, const char *fmt, va_list args);
int zo_cprintf(const zo_print_t *print, zo_rom_error_text_t compressed_fmt, ...);
int zo_vcprintf(const zo_print_t *print, zo_rom_error_text_t compressed_fmt, va_list args);

// printf to the console (for the supervisor and debugging).
int zo_plat_printf(const char *fmt, ...);
