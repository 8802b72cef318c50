// Printers and the formatted-print engine (zo_printf and its conversions, including %q and %S).
#pragma once

#include "py/errtext.h"
#include "py/obj.h"

// Padding flags of zo_print_strn.
enum : uint8_t {
    PF_FLAG_LEFT_ADJUST = 0x001,
    PF_FLAG_SHOW_SIGN = 0x002,
    PF_FLAG_SPACE_SIGN = 0x004,
    PF_FLAG_NO_TRAILZ = 0x008,
    PF_FLAG_SHOW_PREFIX = 0x010,
    PF_FLAG_PAD_AFTER_SIGN = 0x020,
    PF_FLAG_CENTER_ADJUST = 0x040,
    PF_FLAG_ADD_PERCENT = 0x080,
    PF_FLAG_SHOW_OCTAL_LETTER = 0x100 & 0xFF, // see zo_print_int
};

extern const zo_print_t zo_plat_print;    // the console, newline-converting
extern const zo_print_t zo_sys_stdout_print; // sys.stdout

int zo_print_str(const zo_print_t *print, const char *str);
int zo_print_strn(const zo_print_t *print, const char *str, size_t len, int flags, char fill, int width);
int zo_print_zo_int(const zo_print_t *print, zo_obj_t x, int base, int base_char, int flags, char fill, int width, int prec);
int zo_print_float(const zo_print_t *print, zo_float_t f, char fmt, int flags, char fill, int width, int prec);

int zo_printf(const zo_print_t *print, const char *fmt, ...);
int zo_vprintf(const zo_print_t *print, const char *fmt, va_list args);
int zo_cprintf(const zo_print_t *print, zo_rom_error_text_t compressed_fmt, ...);
int zo_vcprintf(const zo_print_t *print, zo_rom_error_text_t compressed_fmt, va_list args);

// printf to the console (for the supervisor and debugging).
int zo_plat_printf(const char *fmt, ...);
