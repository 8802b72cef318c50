// Built-in functions: the fixed-arity forms (0 to 3 arguments) and the signature-checked var form.
#include "py/obj.h"
#include "py/runtime.h"

// ---- Call handlers ----

static zo_obj_t fun_builtin_0_call(zo_obj_t self_in, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    (void)args;
    zo_arg_check_num(n_args, n_kw, 0, 0, false);
    // The type object selects the handler, and the handler alone decides which member of fun is
    // read, so a function object must carry the type that matches its pointer.
    return ZO_OBJ_TO_PTR<zo_obj_fun_builtin_fixed_t>(self_in)->fun._0();
}

static zo_obj_t fun_builtin_1_call(zo_obj_t self_in, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    // The count is verified first because args[0] is read without any further test; the two
    // handlers below depend on the same order.
    zo_arg_check_num(n_args, n_kw, 1, 1, false);
    return ZO_OBJ_TO_PTR<zo_obj_fun_builtin_fixed_t>(self_in)->fun._1(args[0]);
}

static zo_obj_t fun_builtin_2_call(zo_obj_t self_in, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    zo_arg_check_num(n_args, n_kw, 2, 2, false);
    return ZO_OBJ_TO_PTR<zo_obj_fun_builtin_fixed_t>(self_in)->fun._2(args[0], args[1]);
}

static zo_obj_t fun_builtin_3_call(zo_obj_t self_in, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    zo_arg_check_num(n_args, n_kw, 3, 3, false);
    return ZO_OBJ_TO_PTR<zo_obj_fun_builtin_fixed_t>(self_in)->fun._3(args[0], args[1], args[2]);
}

// Serves functions with a variable number of arguments, whose accepted counts are packed in sig.
static zo_obj_t fun_builtin_var_call(zo_obj_t self_in, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    const zo_obj_fun_builtin_var_t *self = ZO_OBJ_TO_PTR<zo_obj_fun_builtin_var_t>(self_in);
    zo_arg_check_num_sig(n_args, n_kw, self->sig);
    // The lowest bit of sig tells which signature the C function has: clear means the plain count
    // and array, set means it also takes a keyword map.
    if (!(self->sig & 1)) {
        return self->fun.var(n_args, args);
    }
    // The keyword pairs follow the positional values; a fixed map over them avoids copying.
    zo_map_t kw_args;
    // n_kw counts pairs, so the table spans 2 * n_kw words: with two positional values and one
    // keyword, args[2] is the key and args[3] its value. The map sits on this stack frame and
    // borrows the caller's array, so the callee must not keep a pointer to it.
    zo_map_init_fixed_table(&kw_args, n_kw, args + n_args);
    return self->fun.kw(n_args, args, &kw_args);
}

// ---- The types ----

// Built-in functions bind like functions when read through an instance (flags 0x0060).
static constexpr uint16_t FUN_BUILTIN_FLAGS = ZO_TYPE_FLAG_BINDS_SELF | ZO_TYPE_FLAG_NATIVE_FUN;

// The five types share a name and flags and differ only in their call slot; a new arity needs its
// own handler and type.
ZO_DEFINE_CONST_OBJ_TYPE(zo_type_fun_builtin_0, ZO_QSTR_function, FUN_BUILTIN_FLAGS, call, fun_builtin_0_call);
ZO_DEFINE_CONST_OBJ_TYPE(zo_type_fun_builtin_1, ZO_QSTR_function, FUN_BUILTIN_FLAGS, call, fun_builtin_1_call);
ZO_DEFINE_CONST_OBJ_TYPE(zo_type_fun_builtin_2, ZO_QSTR_function, FUN_BUILTIN_FLAGS, call, fun_builtin_2_call);
ZO_DEFINE_CONST_OBJ_TYPE(zo_type_fun_builtin_3, ZO_QSTR_function, FUN_BUILTIN_FLAGS, call, fun_builtin_3_call);
ZO_DEFINE_CONST_OBJ_TYPE(zo_type_fun_builtin_var, ZO_QSTR_function, FUN_BUILTIN_FLAGS, call, fun_builtin_var_call);
