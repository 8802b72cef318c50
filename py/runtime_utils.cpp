// Protected calls: run a Python callable where no exception may escape (callbacks, finalisers).
#include "py/runtime.h"
#include "py/zoprint.h"

// A Ctrl-C or a reload request that lands inside a protected call is not an error of the
// callable: it is put back as pending, so the interpreter raises it at its next check
// instead of it being printed and lost. Anything else is printed and swallowed.
static void handle_protected_exception(zo_obj_t exc) {
    if (zo_obj_exception_match(exc, ZO_OBJ_FROM_PTR(&zo_type_KeyboardInterrupt)) ||
        zo_obj_exception_match(exc, ZO_OBJ_FROM_PTR(&zo_type_ReloadException))) {
        zo_sched_exception(exc);
        return;
    }
    zo_obj_print_exception(&zo_plat_print, exc);
}

zo_obj_t zo_call_function_1_protected(zo_obj_t fun, zo_obj_t arg) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        zo_obj_t r = zo_call_function_1(fun, arg);
        nlr_pop();
        return r;
    }
    handle_protected_exception(ZO_OBJ_FROM_PTR(nlr.ret_val));
    return ZO_OBJ_NULL;
}

zo_obj_t zo_call_function_2_protected(zo_obj_t fun, zo_obj_t arg1, zo_obj_t arg2) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        zo_obj_t r = zo_call_function_2(fun, arg1, arg2);
        nlr_pop();
        return r;
    }
    handle_protected_exception(ZO_OBJ_FROM_PTR(nlr.ret_val));
    return ZO_OBJ_NULL;
}
