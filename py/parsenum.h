// Number parsing: integer, float and complex literals of source code and of int()/float()/complex().
#pragma once

#include "py/obj.h"

struct zo_lexer_t;

// When lex is given the text is a literal in source code and errors are SyntaxError (with a
// traceback entry at the token's line) instead of ValueError.

// base 0 reads a prefix (0x, 0o, 0b) or decimal; otherwise 2..36. Surrounding white space is
// allowed, '_' is skipped among the digits; the result is a small or a heap integer.
zo_obj_t zo_parse_num_integer(const char *str, size_t len, int base, zo_lexer_t *lex);
// A float (or, with allow_imag, an imaginary number with a j suffix; with force_complex, a
// real part followed by an imaginary one, as complex() reads).
zo_obj_t zo_parse_num_decimal(const char *str, size_t len, bool allow_imag, bool force_complex, zo_lexer_t *lex);
// Reads a base prefix: updates *base (0 becomes 16, 8, 2, 10, or 1 for a leading zero, which
// then admits only zeros) and returns the number of characters to skip.
size_t zo_parse_num_base(const char *str, size_t len, int *base);
// Digits, fraction and exponent of a decimal number, without sign; returns the characters
// consumed, 0 if the text does not start with a valid number. Exponents saturate, so huge
// ones give infinity or zero, never garbage.
size_t zo_parse_float_internal(const char *str, size_t len, zo_float_t *result);
// num * 10^exp in single precision, rounded once; saturates to infinity or zero.
zo_float_t zo_decimal_exp(zo_float_t num, zo_int_t exp);
// 10^k in double for k >= 0: exact up to 10^22, within a few units of the last place beyond.
double zo_pow10_double(zo_int_t k);
