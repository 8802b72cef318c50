// Runtime operations: start-up, calls, attributes, operators, raising, argument parsing.
#pragma once

#include "py/errtext.h"
#include "py/map.h"
#include "py/objexcept.h"
#include "py/zostate.h"

// ---- Interpreter lifetime ----

void zo_init();
void zo_deinit();

// ---- Pending work ----

enum zo_handle_pending_behaviour_t : uint8_t {
    ZO_HANDLE_PENDING_CALLBACKS_ONLY = 0,
    ZO_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS = 1,
    ZO_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS = 2,
};
void zo_sched_keyboard_interrupt();
void zo_sched_exception(zo_obj_t exc);
void zo_handle_pending_internal(zo_handle_pending_behaviour_t behaviour);
inline void zo_handle_pending(bool raise_exc) {
    zo_handle_pending_internal(raise_exc ? ZO_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS
                                         : ZO_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
}

// ---- Argument parsing (py/argcheck.cpp) ----

union zo_arg_val_t {
    bool u_bool;
    zo_int_t u_int;
    zo_obj_t u_obj;
    zo_rom_obj_t u_rom_obj;
};

enum : uint16_t {
    ZO_ARG_BOOL = 0x001,
    ZO_ARG_INT = 0x002,
    ZO_ARG_OBJ = 0x003,
    ZO_ARG_KIND_MASK = 0x0ff,
    ZO_ARG_REQUIRED = 0x100,
    ZO_ARG_KW_ONLY = 0x200,
};

struct zo_arg_t {
    uint16_t qst;
    uint16_t flags;
    zo_arg_val_t defval;
};

void zo_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig);
inline void zo_arg_check_num(size_t n_args, size_t n_kw, size_t n_args_min, size_t n_args_max, bool takes_kw) {
    zo_arg_check_num_sig(n_args, n_kw, ZO_OBJ_FUN_MAKE_SIG(n_args_min, n_args_max, takes_kw));
}
void zo_arg_parse_all(size_t n_pos, const zo_obj_t *pos, zo_map_t *kws, size_t n_allowed,
                      const zo_arg_t *allowed, zo_arg_val_t *out_vals);
void zo_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const zo_obj_t *args, size_t n_allowed,
                               const zo_arg_t *allowed, zo_arg_val_t *out_vals);

zo_int_t zo_arg_validate_int_min(zo_int_t i, zo_int_t min, qstr arg_name);
zo_int_t zo_arg_validate_int_range(zo_int_t i, zo_int_t min, zo_int_t max, qstr arg_name);
zo_uint_t zo_arg_validate_length_min(zo_uint_t length, zo_uint_t min, qstr arg_name);
zo_uint_t zo_arg_validate_length(zo_uint_t length, zo_uint_t required_length, qstr arg_name);
zo_int_t zo_arg_validate_index_range(zo_int_t index, zo_int_t min, zo_int_t max, qstr arg_name);
zo_obj_t zo_arg_validate_type(zo_obj_t obj, const zo_obj_type_t *type, qstr arg_name);
zo_obj_t zo_arg_validate_type_or_none(zo_obj_t obj, const zo_obj_type_t *type, qstr arg_name);
zo_int_t zo_arg_validate_type_int(zo_obj_t obj, qstr arg_name);
zo_float_t zo_arg_validate_type_float(zo_obj_t obj, qstr arg_name);
zo_float_t zo_arg_validate_obj_float_non_negative(zo_obj_t float_in, zo_float_t default_for_null, qstr arg_name);
[[noreturn]] void zo_arg_error_invalid(qstr arg_name);
[[noreturn]] void zo_arg_error_unimpl_kw();

// ---- Raising ----

[[noreturn]] void zo_raise_msg(const zo_obj_type_t *exc_type, zo_rom_error_text_t msg);
[[noreturn]] void zo_raise_msg_varg(const zo_obj_type_t *exc_type, zo_rom_error_text_t fmt, ...);
[[noreturn]] void zo_raise_msg_vlist(const zo_obj_type_t *exc_type, zo_rom_error_text_t fmt, va_list argptr);
[[noreturn]] void zo_raise_msg_str(const zo_obj_type_t *exc_type, const char *msg);
[[noreturn]] void zo_raise_type_arg(const zo_obj_type_t *exc_type, zo_obj_t arg);
[[noreturn]] void zo_raise_ValueError(zo_rom_error_text_t msg);
[[noreturn]] void zo_raise_TypeError(zo_rom_error_text_t msg);
[[noreturn]] void zo_raise_AttributeError(zo_rom_error_text_t msg);
[[noreturn]] void zo_raise_RuntimeError(zo_rom_error_text_t msg);
[[noreturn]] void zo_raise_IndexError(zo_rom_error_text_t msg);
[[noreturn]] void zo_raise_NotImplementedError(zo_rom_error_text_t msg);
[[noreturn]] void zo_raise_OSError_msg(zo_rom_error_text_t msg);
[[noreturn]] void zo_raise_ValueError_varg(zo_rom_error_text_t fmt, ...);
[[noreturn]] void zo_raise_TypeError_varg(zo_rom_error_text_t fmt, ...);
[[noreturn]] void zo_raise_IndexError_varg(zo_rom_error_text_t fmt, ...);
[[noreturn]] void zo_raise_RuntimeError_varg(zo_rom_error_text_t fmt, ...);
[[noreturn]] void zo_raise_NotImplementedError_varg(zo_rom_error_text_t fmt, ...);
[[noreturn]] void zo_raise_OverflowError_varg(zo_rom_error_text_t fmt, ...);
[[noreturn]] void zo_raise_OSError(int errno_);
[[noreturn]] void zo_raise_OSError_errno_str(int errno_, zo_obj_t str);
[[noreturn]] void zo_raise_StopIteration(zo_obj_t arg);
[[noreturn]] void zo_raise_ZeroDivisionError();
[[noreturn]] void zo_raise_TypeError_int_conversion(zo_const_obj_t arg);
[[noreturn]] void zo_raise_recursion_depth();
zo_obj_t zo_make_raise_obj(zo_obj_t o);
zo_obj_t zo_obj_new_exception_msg(const zo_obj_type_t *exc_type, zo_rom_error_text_t msg);
zo_obj_t zo_obj_new_exception_msg_varg(const zo_obj_type_t *exc_type, zo_rom_error_text_t fmt, ...);
zo_obj_t zo_obj_new_exception_msg_vlist(const zo_obj_type_t *exc_type, zo_rom_error_text_t fmt, va_list args);

// ---- Strings as objects ----

zo_obj_t zo_obj_new_str(const char *data, size_t len);          // checks UTF-8; interned if already known
zo_obj_t zo_obj_new_str_via_qstr(const char *data, size_t len); // always interns
zo_obj_t zo_obj_new_str_copy(const zo_obj_type_t *type, const byte *data, size_t len);
zo_obj_t zo_obj_new_bytes(const byte *data, size_t len);
zo_obj_t zo_obj_new_str_from_vstr(vstr_t *vstr);
zo_obj_t zo_obj_new_bytes_from_vstr(vstr_t *vstr);
qstr zo_obj_str_get_qstr(zo_obj_t self_in);
const char *zo_obj_str_get_str(zo_obj_t self_in); // NUL-terminated
const char *zo_obj_str_get_data(zo_obj_t self_in, size_t *len);
size_t zo_obj_str_get_hash(zo_obj_t self_in);
bool zo_obj_str_equal(zo_obj_t s1, zo_obj_t s2);

// ---- Containers ----

zo_obj_t zo_obj_new_tuple(size_t n, const zo_obj_t *items);
zo_obj_t zo_obj_new_list(size_t n, zo_obj_t *items);
zo_obj_t zo_obj_list_append(zo_obj_t self_in, zo_obj_t arg);
void zo_obj_tuple_get(zo_obj_t self_in, size_t *len, zo_obj_t **items);
void zo_obj_list_get(zo_obj_t self_in, size_t *len, zo_obj_t **items);

// ---- Numbers ----

zo_obj_t zo_obj_new_int(zo_int_t value);
zo_obj_t zo_obj_new_int_from_uint(zo_uint_t value);
zo_obj_t zo_obj_new_int_from_ll(long long val);
zo_obj_t zo_obj_new_int_from_ull(unsigned long long val);
zo_obj_t zo_obj_new_int_from_float(zo_float_t val);
zo_obj_t zo_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned int base);
zo_obj_t zo_obj_new_complex(zo_float_t real, zo_float_t imag);
zo_int_t zo_obj_int_get_truncated(zo_const_obj_t self_in);
zo_int_t zo_obj_int_get_checked(zo_const_obj_t self_in);
zo_obj_t zo_obj_int_binary_op(zo_binary_op_t op, zo_obj_t lhs_in, zo_obj_t rhs_in);
// Text of an int (small or big) in base 2..36 for the printers: a '-' for negatives, then
// prefix (may be empty), then the digits (letters counted from base_char, 'a' or 'A'), with
// comma (0 for none) between groups of three digits in base 10 and four otherwise. *buf holds
// *buf_size bytes; when that is too small it is replaced by a heap block (m_new<char>, which
// the caller may m_free) and *buf_size updated. Returns the start of the NUL-terminated text
// inside *buf and its length in *fmt_size. zo_print_zo_int calls it with prefix "" and
// comma 0 and does sign, prefix, grouping and padding itself.
char *zo_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, zo_const_obj_t self_in, int base,
                           const char *prefix, char base_char, char comma);
// The nearest float to an int object (infinity beyond the float range).
zo_float_t zo_obj_int_as_float_impl(zo_const_obj_t self_in);
// The parts of a complex object.
void zo_obj_complex_get(zo_obj_t self_in, zo_float_t *real, zo_float_t *imag);
// Hash of a float, agreeing with the hash of an equal integer.
zo_int_t zo_float_hash(zo_float_t val);
zo_obj_t zo_obj_int_from_bytes_impl(bool big_endian, size_t len, const byte *buf); // unsigned
int zo_obj_int_sign(zo_const_obj_t self_in);                                      // -1, 0 or 1
size_t zo_int_format_size(size_t num_bits, int base, const char *prefix, char comma); // NUL included
// For constant folding: true when the integer result of lhs op rhs could exceed max_bytes
// (POWER, LSHIFT, MULTIPLY and the rest estimated from bit counts, without computing it).
bool zo_obj_int_result_too_big(zo_binary_op_t op, zo_obj_t lhs, zo_obj_t rhs, size_t max_bytes);
// Float and complex operators with the left operand already a number; null if unsupported.
zo_obj_t zo_obj_float_binary_op(zo_binary_op_t op, zo_float_t lhs_val, zo_obj_t rhs_in);
void zo_obj_float_divmod(zo_float_t *x, zo_float_t *y); // floor quotient into *x, modulo into *y
zo_obj_t zo_obj_complex_binary_op(zo_binary_op_t op, zo_float_t lhs_real, zo_float_t lhs_imag, zo_obj_t rhs_in);
// Formats f with fmt one of e E f F g G and prec digits (negative: 6; ZO_FLOAT_REPR_PREC:
// the shortest text that reads back to f); sign is 0, '+' or ' '. buf_size must exceed 18.
// Returns the length written (a NUL follows).
#define ZO_FLOAT_REPR_PREC (99)
size_t zo_format_float(zo_float_t f, char *buf, size_t buf_size, char fmt, int prec, char sign);

// ---- Operations dispatched through the slots ----

zo_obj_t zo_unary_op(zo_unary_op_t op, zo_obj_t arg);
zo_obj_t zo_binary_op(zo_binary_op_t op, zo_obj_t lhs, zo_obj_t rhs);

zo_obj_t zo_call_function_0(zo_obj_t fun);
zo_obj_t zo_call_function_1(zo_obj_t fun, zo_obj_t arg);
zo_obj_t zo_call_function_2(zo_obj_t fun, zo_obj_t arg1, zo_obj_t arg2);
zo_obj_t zo_call_function_n_kw(zo_obj_t fun, size_t n_args, size_t n_kw, const zo_obj_t *args);
zo_obj_t zo_call_method_n_kw(size_t n_args, size_t n_kw, const zo_obj_t *args);
// Calls meth with self put before the arguments (the combined array lives on the pystack).
zo_obj_t zo_call_method_self_n_kw(zo_obj_t meth, zo_obj_t self, size_t n_args, size_t n_kw, const zo_obj_t *args);

// Calls with * and ** arguments. args[0] is the function; with have_self args[1] is self (or
// null for none); then n_pos entries (low byte of n_args_n_kw), n_kw key/value pairs (next
// byte; a null key marks a ** mapping) and a small int whose bit i marks entry i as *seq.
struct zo_call_args_t {
    zo_obj_t fun;
    size_t n_args;
    size_t n_kw;
    size_t n_alloc; // words of the pystack block at args
    zo_obj_t *args; // n_args values then n_kw pairs; release with zo_pystack_free(args)
};
void zo_call_prepare_args_n_kw_var(bool have_self, size_t n_args_n_kw, const zo_obj_t *args, zo_call_args_t *out);
zo_obj_t zo_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const zo_obj_t *args);
// Calls that catch any exception and print it; return ZO_OBJ_NULL on error.
zo_obj_t zo_call_function_1_protected(zo_obj_t fun, zo_obj_t arg);
zo_obj_t zo_call_function_2_protected(zo_obj_t fun, zo_obj_t arg1, zo_obj_t arg2);

zo_obj_t zo_load_name(qstr qst);
zo_obj_t zo_load_global(qstr qst);
zo_obj_t zo_load_build_class();
void zo_store_name(qstr qst, zo_obj_t obj);
void zo_store_global(qstr qst, zo_obj_t obj);
void zo_delete_name(qstr qst);
void zo_delete_global(qstr qst);

zo_obj_t zo_load_attr(zo_obj_t base, qstr attr);
void zo_load_method(zo_obj_t base, qstr attr, zo_obj_t *dest);
void zo_load_method_maybe(zo_obj_t base, qstr attr, zo_obj_t *dest);
void zo_load_method_protected(zo_obj_t obj, qstr attr, zo_obj_t *dest, bool catch_all_exc);
void zo_load_super_method(qstr attr, zo_obj_t *dest);
void zo_store_attr(zo_obj_t base, qstr attr, zo_obj_t val);
// How a member found in a type's locals is handed out: bound to self, wrapped, or as is.
// self is the instance, or null for a lookup on the class type itself.
void zo_convert_member_lookup(zo_obj_t self, const zo_obj_type_t *type, zo_obj_t member, zo_obj_t *dest);
zo_obj_t zo_obj_new_bound_meth(zo_obj_t meth, zo_obj_t self);
zo_obj_t zo_obj_new_checked_fun(const zo_obj_type_t *type, zo_obj_t fun);

// Special-method names of the operators, by operator number (0: none). All are static qstrs.
extern const byte zo_unary_op_method_name[];
extern const byte zo_binary_op_method_name[];

// Unpacking: items receive the values in reverse order. unpack_ex's num_in holds the count
// before the star in its low byte and the count after it in the next.
void zo_unpack_sequence(zo_obj_t seq, size_t num, zo_obj_t *items);
void zo_unpack_ex(zo_obj_t seq, size_t num_in, zo_obj_t *items);

// Parses and compiles the lexer's input (which it takes over) with globals and locals made
// current, then calls the module function and returns its result; with null globals it
// returns the function uncalled. The previous globals and locals come back in every case
// (py/builtinevex.cpp).
struct zo_lexer_t;
zo_obj_t zo_parse_compile_execute(zo_lexer_t *lex, uint8_t input_kind, zo_obj_dict_t *globals, zo_obj_dict_t *locals);

// Imports (built-in modules; the file importer extends zo_import_name).
zo_obj_t zo_import_name(qstr name, zo_obj_t fromlist, zo_obj_t level);
zo_obj_t zo_import_from(zo_obj_t module, qstr name);
void zo_import_all(zo_obj_t module);

zo_obj_t zo_getiter(zo_obj_t o, zo_obj_iter_buf_t *iter_buf);
zo_obj_t zo_iternext_allow_raise(zo_obj_t o); // may raise StopIteration instead of returning it
zo_obj_t zo_iternext(zo_obj_t o);             // ZO_OBJ_STOP_ITERATION at the end

inline zo_obj_dict_t *zo_locals_get() { return ZO_STATE_THREAD(dict_locals); }
inline void zo_locals_set(zo_obj_dict_t *d) { ZO_STATE_THREAD(dict_locals) = d; }
inline zo_obj_dict_t *zo_globals_get() { return ZO_STATE_THREAD(dict_globals); }
inline void zo_globals_set(zo_obj_dict_t *d) { ZO_STATE_THREAD(dict_globals) = d; }

// Internal errors: a broken invariant, never a Python-level condition.
[[noreturn]] void zo_internal_error(const char *what);
#define zo_assert(cond) ((cond) ? (void)0 : zo_internal_error(#cond))
