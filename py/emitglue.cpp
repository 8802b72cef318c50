// Raw-code records and the making of function and closure objects from them.
#include "py/emitglue.h"

#include "py/misc.h"
#include "py/runtime.h"

// The whole record is cleared first, so it holds no code or children until
// zo_emit_glue_assign_bytecode fills it; the reserved kind fails the assertion in
// zo_make_function_from_proto_fun.
zo_raw_code_t *zo_emit_glue_new_raw_code() {
    zo_raw_code_t *rc = m_new<zo_raw_code_t>(1);
    *rc = zo_raw_code_t{};
    rc->kind = ZO_CODE_RESERVED;
    return rc;
}

// Only the code and children pointers are stored, so both arrays must outlive rc.
void zo_emit_glue_assign_bytecode(zo_raw_code_t *rc, const byte *code, size_t len,
                                  const zo_raw_code_t *const *children, size_t n_children, uint16_t scope_flags) {
    rc->kind = ZO_CODE_BYTECODE;
    // Cleared because the steps below only OR bits in.
    rc->flags = 0;
    if (scope_flags & ZO_SCOPE_FLAG_GENERATOR) {
        rc->flags |= ZO_RAW_CODE_FLAG_GENERATOR;
    }
    if (scope_flags & ZO_SCOPE_FLAG_ASYNC) {
        rc->flags |= ZO_RAW_CODE_FLAG_ASYNC;
    }
    rc->fun_data = code;
    rc->fun_data_len = len;
    rc->children = children;
    // The cast keeps 16 bits, so n_children must not exceed 65535.
    rc->n_children = static_cast<uint16_t>(n_children);
}

// A non-null def_args must have both slots readable, even when one holds ZO_OBJ_NULL.
zo_obj_t zo_make_function_from_proto_fun(const zo_raw_code_t *rc, const zo_module_context_t *context,
                                         const zo_obj_t *def_args) {
    zo_assert(rc != nullptr && rc->kind == ZO_CODE_BYTECODE);
    // def_args, when given, is (positional defaults tuple or null, keyword defaults dict or null)
    if (def_args != nullptr) {
        zo_assert(def_args[0] == ZO_OBJ_NULL || zo_obj_get_type(def_args[0]) == &zo_type_tuple);
        zo_assert(def_args[1] == ZO_OBJ_NULL || zo_obj_get_type(def_args[1]) == &zo_type_dict);
    }
    return zo_obj_new_fun_bc(def_args, rc->fun_data, context, rc->children);
}

// With n_closed_over 0x102, args[0] and args[1] are the defaults, and the closure receives 2
// values starting at args[2].
zo_obj_t zo_make_closure_from_proto_fun(const zo_raw_code_t *rc, const zo_module_context_t *context,
                                        size_t n_closed_over, const zo_obj_t *args) {
    // bit 8 of n_closed_over: the two default values come first in args
    zo_obj_t ffun;
    if (n_closed_over & 0x100) {
        ffun = zo_make_function_from_proto_fun(rc, context, args);
        args += 2;
    } else {
        ffun = zo_make_function_from_proto_fun(rc, context, nullptr);
    }
    // The mask drops the defaults flag, leaving a count of 0 to 255.
    return zo_obj_new_closure(ffun, n_closed_over & 0xff, args);
}
