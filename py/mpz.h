// Arbitrary-precision integers: a sign and a magnitude of 16-bit digits, with exact arithmetic.
//
// An mpz_t is sign and magnitude: `dig` holds `len` digits, least significant first, and the
// top digit is never zero (zero has len 0 and is never negative). Digits are 16 bits so that a
// product of two digits plus carries fits one 32-bit word, which keeps every inner loop in
// single-word arithmetic on the board. Bitwise operators behave as on infinite two's-complement
// numbers; division and modulo use floor semantics, as Python does.
//
// Digit arrays live on the collected heap (not scanned: they hold no pointers). A fixed-storage
// mpz (fixed_dig) uses a caller-owned array, normally on the stack, to widen a small operand
// without allocating; asking it to grow is an internal error. Functions named _inpl write their
// result into `dest`, which may be the same mpz as any operand.
#pragma once

#include "py/obj.h"

typedef uint16_t mpz_dig_t;
typedef uint32_t mpz_dbl_dig_t;

#define MPZ_DIG_SIZE (16)
#define MPZ_DIG_MASK (0xFFFFu)
// Digits that hold any machine word, and any 64-bit value.
#define MPZ_NUM_DIG_FOR_INT ((sizeof(zo_int_t) * 8 + MPZ_DIG_SIZE - 1) / MPZ_DIG_SIZE)
#define MPZ_NUM_DIG_FOR_LL ((sizeof(long long) * 8 + MPZ_DIG_SIZE - 1) / MPZ_DIG_SIZE)

struct mpz_t {
    size_t neg : 1;
    size_t fixed_dig : 1;
    size_t alloc : (8 * sizeof(size_t) - 2);
    size_t len;
    mpz_dig_t *dig;
};

inline bool mpz_is_zero(const mpz_t *z) { return z->len == 0; }
inline bool mpz_is_neg(const mpz_t *z) { return z->len != 0 && z->neg; }
inline bool mpz_is_odd(const mpz_t *z) { return z->len != 0 && (z->dig[0] & 1); }
// Bits of the magnitude (0 for zero): Python's bit_length().
size_t mpz_num_bits(const mpz_t *z);

// ---- Life cycle ----
void mpz_init_zero(mpz_t *z);
void mpz_init_from_int(mpz_t *z, zo_int_t val);
void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t dig_alloc, zo_int_t val);
void mpz_deinit(mpz_t *z);

// ---- Setting ----
void mpz_set(mpz_t *dest, const mpz_t *src);
void mpz_set_from_int(mpz_t *z, zo_int_t val);
void mpz_set_from_ll(mpz_t *z, long long val, bool is_signed); // !is_signed: val is read as unsigned
void mpz_set_from_float(mpz_t *z, zo_float_t src);             // truncates; src must be finite
// Reads digits of base 2..36 (either letter case, '_' skipped) up to the first character that
// is not one; returns the number of characters consumed.
size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned int base);
void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const byte *buf); // unsigned

// ---- Arithmetic ----
int mpz_cmp(const mpz_t *lhs, const mpz_t *rhs); // <0, 0, >0
void mpz_abs_inpl(mpz_t *dest, const mpz_t *z);
void mpz_neg_inpl(mpz_t *dest, const mpz_t *z);
void mpz_not_inpl(mpz_t *dest, const mpz_t *z); // -z - 1
void mpz_shl_inpl(mpz_t *dest, const mpz_t *lhs, zo_uint_t rhs);
void mpz_shr_inpl(mpz_t *dest, const mpz_t *lhs, zo_uint_t rhs); // rounds toward minus infinity
void mpz_add_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_sub_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_and_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_or_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_xor_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_mul_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
// rhs must not be negative. The result's size is reserved first, so an impossible result
// raises MemoryError before any work is done.
void mpz_pow_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
// (lhs ** rhs) mod m with floor semantics; rhs >= 0 and m != 0.
void mpz_pow3_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, const mpz_t *m);
// Floor division and modulo (the remainder takes the divisor's sign); rhs must not be zero.
// Either destination may be null when only the other result is wanted.
void mpz_divmod_inpl(mpz_t *dest_quo, mpz_t *dest_rem, const mpz_t *lhs, const mpz_t *rhs);

// ---- Reading out ----
zo_int_t mpz_hash(const mpz_t *z); // low 32 bits of the magnitude with the sign applied
zo_int_t mpz_as_int_truncated(const mpz_t *z);
bool mpz_as_int_checked(const mpz_t *z, zo_int_t *value);
bool mpz_as_uint_checked(const mpz_t *z, zo_uint_t *value);
bool mpz_as_ll_checked(const mpz_t *z, long long *value);
// The low len bytes of the two's-complement value.
void mpz_as_bytes(const mpz_t *z, bool big_endian, size_t len, byte *buf);
zo_float_t mpz_as_float(const mpz_t *z); // correctly rounded; beyond the float range: infinity
// Room mpz_as_str_inpl needs, NUL included; SIZE_MAX if it cannot be expressed.
size_t mpz_as_str_size(const mpz_t *z, unsigned int base, const char *prefix, char comma);
// Writes sign, prefix and digits (letters from base_char, 'a' or 'A'; comma, if not 0, every
// 3 digits in base 10 and every 4 otherwise) and a NUL; returns the length without the NUL.
size_t mpz_as_str_inpl(const mpz_t *z, unsigned int base, const char *prefix, char base_char, char comma, char *str);
