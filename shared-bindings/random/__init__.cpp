// The random module: seed, getrandbits, randrange, randint, choice, random and uniform.
#include "py/nlr.h"
#include "py/runtime.h"
#include "shared-bindings/random/__init__.h"
#include "shared-module/random/__init__.h"

// Largest k of getrandbits: one output of the generator.
#define RANDOM_MAX_BITS (32)

// Creates a ValueError without any message; getrandbits and randint use it for arguments out of
// range.
[[noreturn]] static void random_raise_bare_value_error() { nlr_raise(zo_obj_new_exception(&zo_type_ValueError)); }

// Shared by the one- and two-argument forms of randrange, so an empty range reads the same in
// both. The three-argument form has its own message.
[[noreturn]] static void random_raise_unreachable() {
    zo_raise_ValueError(ZO_ERROR_TEXT("stop not reachable from start"));
}

static zo_obj_t random_seed(zo_obj_t seed_in) {
    // Wide integers are cut down instead of refused, and only the low 32 bits count: -1 seeds as
    // 4294967295, and seeds that differ by 2^32 give the same sequence.
    shared_module_random_seed(static_cast<uint32_t>(zo_obj_get_int_truncated(seed_in)));
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_1(random_seed_obj, random_seed);

static zo_obj_t random_getrandbits(zo_obj_t k_in) {
    zo_int_t k = zo_obj_get_int(k_in);
    // The test must come before the cast to uint8_t, since 256 would otherwise wrap to 0 and pass.
    // Zero itself is accepted, and 33 is refused.
    if (k < 0 || k > RANDOM_MAX_BITS) {
        random_raise_bare_value_error();
    }
    // The result is converted as unsigned because with k at 32 the top bit may be set, which a
    // signed conversion would show as a negative number.
    return zo_obj_new_int_from_uint(shared_module_random_getrandbits(static_cast<uint8_t>(k)));
}
static ZO_DEFINE_CONST_FUN_OBJ_1(random_getrandbits_obj, random_getrandbits);

// Bounds are 32-bit integers; the arithmetic on them is 64-bit, so ranges wider than 2^31
// (randrange(-2**31, 2**31 - 1)) neither overflow nor lose values.
static zo_obj_t random_randrange(size_t n_args, const zo_obj_t *args) {
    int64_t start = 0;
    int64_t stop;
    int64_t step = 1;
    if (n_args == 1) {
        stop = zo_obj_get_int(args[0]);
        // The start is 0 in this form, so stop has to be at least 1; randrange(5) draws from 0 to
        // 4.
        if (stop <= 0) {
            random_raise_unreachable();
        }
    } else {
        start = zo_obj_get_int(args[0]);
        stop = zo_obj_get_int(args[1]);
        if (n_args == 2) {
            // The step is 1 here, so equal bounds leave nothing to draw: randrange(3, 3) is an
            // error.
            if (start >= stop) {
                random_raise_unreachable();
            }
        } else {
            step = zo_obj_get_int(args[2]);
            // Zero is refused before the count below, which would have no meaningful answer for a
            // step that never advances.
            if (step == 0) {
                zo_raise_ValueError_varg(ZO_ERROR_TEXT("%q step cannot be zero"), ZO_QSTR_randrange);
            }
            // A negative step counts downwards, so comparing start with stop is not enough. With
            // 5, 0 and -2 the candidates are 5, 3 and 1, while 5, 0 and 2 has none and is refused.
            if (shared_module_random_range_count(start, stop, step) <= 0) {
                zo_raise_ValueError(ZO_ERROR_TEXT("invalid step"));
            }
        }
    }
    // The result is passed on in 64 bits, matching the arithmetic above.
    return zo_obj_new_int_from_ll(shared_module_random_randrange(start, stop, step));
}
static ZO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(random_randrange_obj, 1, 3, random_randrange);

static zo_obj_t random_randint(zo_obj_t a_in, zo_obj_t b_in) {
    int64_t a = zo_obj_get_int(a_in);
    int64_t b = zo_obj_get_int(b_in);
    if (b < a) {
        random_raise_bare_value_error();
    }
    // Both ends are included, so stop is one past b: randint(1, 6) draws from the range 1 to 7
    // with 7 left out. The 64-bit addition keeps b + 1 from overflowing when b is 2^31 - 1.
    return zo_obj_new_int_from_ll(shared_module_random_randrange(a, b + 1, 1));
}
static ZO_DEFINE_CONST_FUN_OBJ_2(random_randint_obj, random_randint);

static zo_obj_t random_choice(zo_obj_t seq) {
    zo_int_t len = zo_obj_get_int(zo_obj_len(seq));
    // An empty sequence has to stop here, because the draw below needs at least one candidate.
    if (len == 0) {
        zo_raise_IndexError(ZO_ERROR_TEXT("empty sequence"));
    }
    // With a length of 3 the index is 0, 1 or 2. The stop is exclusive, so it never points past
    // the end.
    zo_int_t index = static_cast<zo_int_t>(shared_module_random_randrange(0, len, 1));
    // The sentinel in the value position asks for a load rather than a store or delete, so
    // whatever supports a length and integer subscripts can be used.
    return zo_obj_subscr(seq, ZO_OBJ_NEW_SMALL_INT(index), ZO_OBJ_SENTINEL);
}
static ZO_DEFINE_CONST_FUN_OBJ_1(random_choice_obj, random_choice);

static zo_obj_t random_random() { return zo_obj_new_float(shared_module_random_random()); }
static ZO_DEFINE_CONST_FUN_OBJ_0(random_random_obj, random_random);

static zo_obj_t random_uniform(zo_obj_t a_in, zo_obj_t b_in) {
    // The bounds are not put in order or compared here; they go to the shared function as given,
    // including when a is greater than b.
    return zo_obj_new_float(shared_module_random_uniform(zo_obj_get_float(a_in), zo_obj_get_float(b_in)));
}
static ZO_DEFINE_CONST_FUN_OBJ_2(random_uniform_obj, random_uniform);

static const zo_rom_map_elem_t random_module_globals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR___name__), ZO_ROM_QSTR(ZO_QSTR_random)},
    {ZO_ROM_QSTR(ZO_QSTR_seed), ZO_ROM_PTR(&random_seed_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_getrandbits), ZO_ROM_PTR(&random_getrandbits_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_randrange), ZO_ROM_PTR(&random_randrange_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_randint), ZO_ROM_PTR(&random_randint_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_choice), ZO_ROM_PTR(&random_choice_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_random), ZO_ROM_PTR(&random_random_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_uniform), ZO_ROM_PTR(&random_uniform_obj)},
};
static ZO_DEFINE_CONST_DICT(random_module_globals, random_module_globals_table);

const zo_obj_module_t zo_module_random = {{&zo_type_module}, const_cast<zo_obj_dict_t *>(&random_module_globals)};
