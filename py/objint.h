// The int type's heap form: integers beyond the small-integer range of the value word.
//
// A value has exactly one representation: anything in -2^30 .. 2^30-1 is a small integer in
// the word, and a heap integer (zo_obj_int_t) always holds a value outside that range. Every
// operation that could produce a heap integer demotes its result when it fits.
#pragma once

#include "py/mpz.h"

struct zo_obj_int_t {
    zo_obj_base_t base;
    mpz_t mpz;
};

// A new heap integer holding zero, for the caller to fill (and then pass through
// zo_obj_int_from_mpz_maybe_small, or keep when the value is known to be large).
zo_obj_int_t *zo_obj_int_new_mpz();
// The value of z as an object: small when it fits (z's digits are then freed), else z's
// storage is taken over by a new heap integer. z must not be fixed storage.
zo_obj_t zo_obj_int_from_mpz(mpz_t *z);

// Widens any int (small or heap) to an mpz for reading: small values go into `fixed`, which
// must hold MPZ_NUM_DIG_FOR_INT digits; heap integers are returned as they are.
const mpz_t *zo_obj_int_get_mpz(mpz_t *temp, mpz_dig_t *fixed, zo_const_obj_t o);

void zo_obj_int_print(const zo_print_t *print, zo_obj_t self_in, zo_print_kind_t kind);
zo_obj_t zo_obj_int_unary_op(zo_unary_op_t op, zo_obj_t o_in);
// The low len bytes of the value in two's complement; OverflowError "value must fit in %d
// byte(s)" unless 0 <= value < 2^(8 len), or -2^(8 len - 1) <= value < 2^(8 len - 1) when signed.
zo_obj_t zo_obj_int_to_bytes(zo_obj_t self_in, zo_int_t len, bool big_endian, bool is_signed);
// (base ** exp) % mod, all integers, exp >= 0, mod != 0.
zo_obj_t zo_obj_int_pow3(zo_obj_t base, zo_obj_t exp, zo_obj_t mod);
