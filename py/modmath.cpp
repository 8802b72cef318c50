// The math module: a thin layer over the single-precision library functions.
//
// Every argument goes through the float conversion, every computation stays in single
// precision, and only sqrt and log check their domain: the other functions hand back the
// library's NaN or infinity for arguments outside theirs.
#include <cmath>
#include <cstring>

#include "py/runtime.h"

// A float constant in a module table: the word holding the value in the float encoding.
#define MATH_ROM_FLOAT_WORD(w) (reinterpret_cast<zo_rom_obj_t>(static_cast<zo_uint_t>(w)))
// Single-precision e and pi as value words.
static constexpr uint32_t MATH_E_WORD = 0xC0ADF856;
static constexpr uint32_t MATH_PI_WORD = 0xC0C90FDA;
static_assert(zo_float_word_encode(0x402DF854) == MATH_E_WORD);  // 2.7182817f
static_assert(zo_float_word_encode(0x40490FDB) == MATH_PI_WORD); // 3.1415927f

// The factors of degrees() and radians(), fixed by their bit patterns so every build agrees.
static constexpr uint32_t MATH_DEGREES_PER_RADIAN_BITS = 0x42652EE0; // 57.2957763671875
static constexpr uint32_t MATH_RADIANS_PER_DEGREE_BITS = 0x3C8EFA35; // 0.0174532923847437

// ---- Helpers ----

static zo_float_t arg_float(zo_obj_t o) { return zo_obj_get_float(o); }
static zo_obj_t new_float(zo_float_t f) { return zo_obj_new_float(f); }

[[noreturn]] static void math_domain_error() { zo_raise_ValueError(ZO_ERROR_TEXT("math domain error")); }

static zo_float_t float_from_bits(uint32_t bits) { return __builtin_bit_cast(zo_float_t, bits); }

// One-argument functions that map a float to a float.
#define MATH_FUN_1(py_name, expr)                                   \
    static zo_obj_t math_##py_name(zo_obj_t x_in) {                 \
        zo_float_t x = arg_float(x_in);                             \
        return new_float(expr);                                     \
    }                                                               \
    static ZO_DEFINE_CONST_FUN_OBJ_1(math_##py_name##_obj, math_##py_name)

#define MATH_FUN_2(py_name, expr)                                   \
    static zo_obj_t math_##py_name(zo_obj_t x_in, zo_obj_t y_in) {  \
        zo_float_t x = arg_float(x_in);                             \
        zo_float_t y = arg_float(y_in);                             \
        return new_float(expr);                                     \
    }                                                               \
    static ZO_DEFINE_CONST_FUN_OBJ_2(math_##py_name##_obj, math_##py_name)

// Rounding functions: the library's rounding, returned as an int.
#define MATH_FUN_TO_INT(py_name, expr)                              \
    static zo_obj_t math_##py_name(zo_obj_t x_in) {                 \
        zo_float_t x = arg_float(x_in);                             \
        return zo_obj_new_int_from_float(expr);                     \
    }                                                               \
    static ZO_DEFINE_CONST_FUN_OBJ_1(math_##py_name##_obj, math_##py_name)

#define MATH_FUN_BOOL(py_name, expr)                                \
    static zo_obj_t math_##py_name(zo_obj_t x_in) {                 \
        zo_float_t x = arg_float(x_in);                             \
        return zo_obj_new_bool(expr);                               \
    }                                                               \
    static ZO_DEFINE_CONST_FUN_OBJ_1(math_##py_name##_obj, math_##py_name)

// ---- Functions ----

static zo_obj_t math_sqrt(zo_obj_t x_in) {
    zo_float_t x = arg_float(x_in);
    if (x < 0.0f) { // -0.0 is not below zero and has the root -0.0
        math_domain_error();
    }
    return new_float(sqrtf(x));
}
static ZO_DEFINE_CONST_FUN_OBJ_1(math_sqrt_obj, math_sqrt);

static zo_obj_t math_log(size_t n_args, const zo_obj_t *args) {
    zo_float_t x = arg_float(args[0]);
    if (x <= 0.0f) {
        math_domain_error();
    }
    zo_float_t l = logf(x);
    if (n_args == 1) {
        return new_float(l);
    }
    zo_float_t base = arg_float(args[1]);
    if (base <= 0.0f || base == 1.0f) { // log(1) = 0 would divide by zero
        math_domain_error();
    }
    return new_float(l / logf(base));
}
static ZO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(math_log_obj, 1, 2, math_log);

MATH_FUN_2(pow, powf(x, y));
MATH_FUN_1(exp, expf(x));
MATH_FUN_1(cos, cosf(x));
MATH_FUN_1(sin, sinf(x));
MATH_FUN_1(tan, tanf(x));
MATH_FUN_1(acos, acosf(x));
MATH_FUN_1(asin, asinf(x));
MATH_FUN_1(atan, atanf(x));
MATH_FUN_2(atan2, atan2f(x, y));
MATH_FUN_TO_INT(ceil, ceilf(x));
MATH_FUN_2(copysign, copysignf(x, y));
MATH_FUN_1(fabs, fabsf(x));
MATH_FUN_TO_INT(floor, floorf(x));
MATH_FUN_2(fmod, fmodf(x, y));
MATH_FUN_BOOL(isfinite, std::isfinite(x));
MATH_FUN_BOOL(isinf, std::isinf(x));
MATH_FUN_BOOL(isnan, std::isnan(x));
MATH_FUN_TO_INT(trunc, truncf(x));
MATH_FUN_1(radians, x * float_from_bits(MATH_RADIANS_PER_DEGREE_BITS));
MATH_FUN_1(degrees, x * float_from_bits(MATH_DEGREES_PER_RADIAN_BITS));

static zo_obj_t math_frexp(zo_obj_t x_in) {
    int exp = 0;
    zo_float_t m = frexpf(arg_float(x_in), &exp);
    zo_obj_t items[2] = {new_float(m), ZO_OBJ_NEW_SMALL_INT(exp)};
    return zo_obj_new_tuple(2, items);
}
static ZO_DEFINE_CONST_FUN_OBJ_1(math_frexp_obj, math_frexp);

// Beyond this shift every finite single-precision value has overflowed to infinity or
// underflowed to zero, so clamping the exponent here changes no result (and keeps the float
// to int conversion defined for huge or infinite n).
static constexpr zo_float_t LDEXP_EXPONENT_LIMIT = 1000.0f;

static zo_obj_t math_ldexp(zo_obj_t x_in, zo_obj_t n_in) {
    zo_float_t x = arg_float(x_in);
    zo_float_t n = arg_float(n_in);
    if (std::isnan(n)) {
        return new_float(x * n);
    }
    n = fminf(fmaxf(truncf(n), -LDEXP_EXPONENT_LIMIT), LDEXP_EXPONENT_LIMIT);
    return new_float(ldexpf(x, static_cast<int>(n)));
}
static ZO_DEFINE_CONST_FUN_OBJ_2(math_ldexp_obj, math_ldexp);

static zo_obj_t math_modf(zo_obj_t x_in) {
    zo_float_t whole = 0.0f;
    zo_float_t frac = modff(arg_float(x_in), &whole);
    zo_obj_t items[2] = {new_float(frac), new_float(whole)};
    return zo_obj_new_tuple(2, items);
}
static ZO_DEFINE_CONST_FUN_OBJ_1(math_modf_obj, math_modf);

// ---- The module ----

static const zo_rom_map_elem_t math_module_globals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR___name__), ZO_ROM_QSTR(ZO_QSTR_math)},
    {ZO_ROM_QSTR(ZO_QSTR_e), MATH_ROM_FLOAT_WORD(MATH_E_WORD)},
    {ZO_ROM_QSTR(ZO_QSTR_pi), MATH_ROM_FLOAT_WORD(MATH_PI_WORD)},
    {ZO_ROM_QSTR(ZO_QSTR_sqrt), ZO_ROM_PTR(&math_sqrt_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_pow), ZO_ROM_PTR(&math_pow_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_exp), ZO_ROM_PTR(&math_exp_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_log), ZO_ROM_PTR(&math_log_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_cos), ZO_ROM_PTR(&math_cos_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_sin), ZO_ROM_PTR(&math_sin_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_tan), ZO_ROM_PTR(&math_tan_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_acos), ZO_ROM_PTR(&math_acos_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_asin), ZO_ROM_PTR(&math_asin_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_atan), ZO_ROM_PTR(&math_atan_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_atan2), ZO_ROM_PTR(&math_atan2_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_ceil), ZO_ROM_PTR(&math_ceil_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_copysign), ZO_ROM_PTR(&math_copysign_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_fabs), ZO_ROM_PTR(&math_fabs_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_floor), ZO_ROM_PTR(&math_floor_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_fmod), ZO_ROM_PTR(&math_fmod_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_frexp), ZO_ROM_PTR(&math_frexp_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_ldexp), ZO_ROM_PTR(&math_ldexp_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_modf), ZO_ROM_PTR(&math_modf_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_isfinite), ZO_ROM_PTR(&math_isfinite_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_isinf), ZO_ROM_PTR(&math_isinf_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_isnan), ZO_ROM_PTR(&math_isnan_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_trunc), ZO_ROM_PTR(&math_trunc_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_radians), ZO_ROM_PTR(&math_radians_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_degrees), ZO_ROM_PTR(&math_degrees_obj)},
};
static ZO_DEFINE_CONST_DICT(math_module_globals, math_module_globals_table);

extern const zo_obj_module_t zo_module_math; // found by the module table through its weak reference
const zo_obj_module_t zo_module_math = {{&zo_type_module}, const_cast<zo_obj_dict_t *>(&math_module_globals)};
