// The bytecode interpreter: runs one frame until it returns, yields or raises.
//
// Dispatch is a computed jump through a table of 256 handler addresses; operands are
// decoded inline. The instruction pointer, the value-stack pointer, the base of the locals
// and the exception-stack pointer live in locals the compiler keeps in registers. Before
// each instruction its address is stored into the frame, and every change of the exception
// stack is stored too, because the whole loop runs under one non-local-return handler: a
// raise anywhere lands in the exception step at the end, which finds the instruction that
// raised from the frame, unwinds to the innermost open block and re-enters the loop.
//
// Exception-stack entries stay while their handler runs ("entered"); a handler lies after
// the code it protects, so an entry whose handler is at or before the current instruction
// has been entered. Leaving `finally` and `with` blocks by `break`, `continue` or `return`
// runs their handler as a detour: the pending jump (target and remaining levels) or return
// (value and the marker -1) is pushed above the block's stack base, and the handler's
// end_finally resumes it.
#include "py/bc.h"
#include "py/runtime.h"
#include "supervisor/shared/background_callback.h"

// ---- Helpers outside the loop ----

// Marker pushed under a return value while a `finally` or `with` handler runs for it.
static constexpr zo_int_t UNWIND_RETURN_MARKER = -1;

static bool entry_is_finally(const zo_exc_stack_t *e) {
    return (reinterpret_cast<uintptr_t>(e->val_sp) & ZO_EXC_STACK_FINALLY_FLAG) != 0;
}

static zo_obj_t *entry_sp(const zo_exc_stack_t *e) {
    return reinterpret_cast<zo_obj_t *>(reinterpret_cast<uintptr_t>(e->val_sp) & ~uintptr_t{ZO_EXC_STACK_FINALLY_FLAG});
}

// The exception being handled at this point: the newest entry whose handler caught one.
static zo_obj_t handled_exception(zo_exc_stack_t *exc_stack, zo_exc_stack_t *exc_sp) {
    for (zo_exc_stack_t *e = exc_sp; e >= exc_stack; --e) {
        if (e->prev_exc != ZO_OBJ_NULL) {
            return e->prev_exc;
        }
    }
    return ZO_OBJ_NULL;
}

// The preallocated exceptions are shared between raises: a chain link stored in one would
// show up on an unrelated later raise.
static bool exception_is_shared(zo_obj_t exc) {
    return exc == ZO_OBJ_FROM_PTR(&ZO_STATE_VM(zo_kbd_exception)) ||
           exc == ZO_OBJ_FROM_PTR(&ZO_STATE_VM(zo_reload_exception)) ||
           exc == ZO_OBJ_FROM_PTR(&ZO_STATE_VM(zo_emergency_exception_obj));
}

// Records that exc was raised while handled was being handled.
static void link_context(zo_obj_t exc, zo_obj_t handled) {
    if (handled == ZO_OBJ_NULL || handled == exc || exception_is_shared(exc)) {
        return;
    }
    zo_obj_exception_get_native(exc)->context = handled;
}

static void set_cause(zo_obj_t exc, zo_obj_t cause) {
    if (cause == zo_const_none) {
        cause = ZO_OBJ_NULL;
    } else if (zo_obj_is_exception_type(cause)) {
        cause = zo_make_raise_obj(cause); // `raise X from Y` with a class instantiates it
    } else if (!zo_obj_is_exception_instance(cause)) {
        zo_raise_TypeError_varg(ZO_ERROR_TEXT("%q must be of type %q or %q, not %q"), ZO_QSTR___cause__,
                                ZO_QSTR_BaseException, ZO_QSTR_None, zo_obj_get_type_qstr(cause));
    }
    if (exception_is_shared(exc)) {
        return;
    }
    zo_obj_exception_t *native = zo_obj_exception_get_native(exc);
    native->cause = cause;
    native->suppress_context = true;
}

static void add_traceback_entry(zo_obj_t exc, const zo_code_state_t *code_state) {
    const zo_obj_fun_bc_t *fun = code_state->fun_bc;
    const uint16_t *qstrs = fun->context->constants.qstr_table;
    zo_bytecode_prelude_t prelude;
    zo_bytecode_prelude_decode(fun->bytecode, &prelude);
    size_t offset = static_cast<size_t>(code_state->ip - prelude.opcodes);
    size_t line = zo_bytecode_get_source_line(prelude.line_info, prelude.line_info_top, offset);
    zo_obj_exception_add_traceback(exc, qstrs[0], line, qstrs[prelude.qstr_block_name_idx]);
}

// Operands decoded outside the loop (the exception step reads the raising instruction's).
static const byte *skip_unsigned_label(const byte *ip, size_t *offset) {
    if (ip[0] & 0x80) {
        *offset = static_cast<size_t>(ip[0] & 0x7F) | (static_cast<size_t>(ip[1]) << 7);
        return ip + 2;
    }
    *offset = ip[0];
    return ip + 1;
}

// Runs queued background work, then raises a pending exception if one is set.
static inline void pending_check() {
    if (background_callback_pending()) {
        background_callback_run_all();
    }
    if (ZO_STATE_THREAD(zo_pending_exception) != ZO_OBJ_NULL) {
        zo_handle_pending(true);
    }
}

// zo_obj_is_true, with the values conditions commonly produce answered here.
static inline bool vm_is_true(zo_obj_t o) {
    if (o == zo_const_true) {
        return true;
    }
    if (o == zo_const_false || o == zo_const_none) {
        return false;
    }
    if (zo_obj_is_small_int(o)) {
        return o != ZO_OBJ_NEW_SMALL_INT(0);
    }
    return zo_obj_is_true(o);
}

// zo_binary_op for two small ints where the answer is a small int or a bool; null leaves the
// operation to zo_binary_op (other operators, overflow, errors).
static inline zo_obj_t vm_small_int_binary_op(zo_binary_op_t op, zo_obj_t lhs, zo_obj_t rhs) {
    const zo_int_t a = ZO_OBJ_SMALL_INT_VALUE(lhs);
    const zo_int_t b = ZO_OBJ_SMALL_INT_VALUE(rhs);
    switch (op) {
        case ZO_BINARY_OP_LESS:
            return zo_obj_new_bool(a < b);
        case ZO_BINARY_OP_MORE:
            return zo_obj_new_bool(a > b);
        case ZO_BINARY_OP_EQUAL:
            return zo_obj_new_bool(a == b);
        case ZO_BINARY_OP_LESS_EQUAL:
            return zo_obj_new_bool(a <= b);
        case ZO_BINARY_OP_MORE_EQUAL:
            return zo_obj_new_bool(a >= b);
        case ZO_BINARY_OP_NOT_EQUAL:
            return zo_obj_new_bool(a != b);
        case ZO_BINARY_OP_OR:
        case ZO_BINARY_OP_INPLACE_OR:
            return ZO_OBJ_NEW_SMALL_INT(a | b);
        case ZO_BINARY_OP_XOR:
        case ZO_BINARY_OP_INPLACE_XOR:
            return ZO_OBJ_NEW_SMALL_INT(a ^ b);
        case ZO_BINARY_OP_AND:
        case ZO_BINARY_OP_INPLACE_AND:
            return ZO_OBJ_NEW_SMALL_INT(a & b);
        case ZO_BINARY_OP_ADD:
        case ZO_BINARY_OP_INPLACE_ADD: {
            zo_int_t r = a + b; // two 31-bit values cannot overflow 32 bits
            return ZO_SMALL_INT_FITS(r) ? ZO_OBJ_NEW_SMALL_INT(r) : ZO_OBJ_NULL;
        }
        case ZO_BINARY_OP_SUBTRACT:
        case ZO_BINARY_OP_INPLACE_SUBTRACT: {
            zo_int_t r = a - b;
            return ZO_SMALL_INT_FITS(r) ? ZO_OBJ_NEW_SMALL_INT(r) : ZO_OBJ_NULL;
        }
        case ZO_BINARY_OP_MULTIPLY:
        case ZO_BINARY_OP_INPLACE_MULTIPLY: {
            long long r = static_cast<long long>(a) * b; // two 31-bit factors fit 62 bits
            return ZO_SMALL_INT_FITS(r) ? ZO_OBJ_NEW_SMALL_INT(static_cast<zo_int_t>(r)) : ZO_OBJ_NULL;
        }
        case ZO_BINARY_OP_FLOOR_DIVIDE:
        case ZO_BINARY_OP_INPLACE_FLOOR_DIVIDE: {
            if (b == 0) {
                return ZO_OBJ_NULL; // raises there
            }
            zo_int_t q = a / b;
            if (a % b != 0 && (a < 0) != (b < 0)) {
                q -= 1; // toward minus infinity
            }
            return ZO_SMALL_INT_FITS(q) ? ZO_OBJ_NEW_SMALL_INT(q) : ZO_OBJ_NULL; // -2^30 // -1 does not
        }
        case ZO_BINARY_OP_MODULO:
        case ZO_BINARY_OP_INPLACE_MODULO: {
            if (b == 0) {
                return ZO_OBJ_NULL;
            }
            zo_int_t r = a % b;
            if (r != 0 && (r < 0) != (b < 0)) {
                r += b; // the divisor's sign
            }
            return ZO_OBJ_NEW_SMALL_INT(r);
        }
        case ZO_BINARY_OP_LSHIFT:
        case ZO_BINARY_OP_INPLACE_LSHIFT: {
            if (b < 0 || b >= 31) {
                return ZO_OBJ_NULL;
            }
            long long r = static_cast<long long>(a) * (1LL << b);
            return ZO_SMALL_INT_FITS(r) ? ZO_OBJ_NEW_SMALL_INT(static_cast<zo_int_t>(r)) : ZO_OBJ_NULL;
        }
        case ZO_BINARY_OP_RSHIFT:
        case ZO_BINARY_OP_INPLACE_RSHIFT:
            if (b < 0) {
                return ZO_OBJ_NULL; // a negative count raises there
            }
            return ZO_OBJ_NEW_SMALL_INT(a >> (b > 30 ? 31 : b));
        default:
            return ZO_OBJ_NULL;
    }
}

// ---- The interpreter ----

zo_vm_return_kind_t zo_execute_bytecode(zo_code_state_t *code_state, zo_obj_t inject_exc_in) {
    // changed inside the handler and read after a jump back to it, so kept in memory
    volatile zo_obj_t inject_exc = inject_exc_in;
    // clang-format off
    static const void *const entry_table[] = {
#define INVALID16 &&op_invalid, &&op_invalid, &&op_invalid, &&op_invalid, &&op_invalid, &&op_invalid, \
        &&op_invalid, &&op_invalid, &&op_invalid, &&op_invalid, &&op_invalid, &&op_invalid, &&op_invalid, \
        &&op_invalid, &&op_invalid, &&op_invalid
#define REP4(x) x, x, x, x
#define REP16(x) REP4(x), REP4(x), REP4(x), REP4(x)
        // 0x00-0x0F
        INVALID16,
        // 0x10-0x1F
        &&op_load_const_string, &&op_load_name, &&op_load_global, &&op_load_attr, &&op_load_method,
        &&op_load_super_method, &&op_store_name, &&op_store_global, &&op_store_attr, &&op_delete_name,
        &&op_delete_global, &&op_import_name, &&op_import_from, &&op_invalid, &&op_invalid, &&op_invalid,
        // 0x20-0x2F
        &&op_make_closure, &&op_make_closure_defargs, &&op_load_const_small_int, &&op_load_const_obj,
        &&op_load_fast_n, &&op_load_deref, &&op_store_fast_n, &&op_store_deref, &&op_delete_fast,
        &&op_delete_deref, &&op_build_tuple, &&op_build_list, &&op_build_map, &&op_build_set,
        &&op_build_slice, &&op_store_comp,
        // 0x30-0x3F
        &&op_unpack_sequence, &&op_unpack_ex, &&op_make_function, &&op_make_function_defargs,
        &&op_call_function, &&op_call_function_var_kw, &&op_call_method, &&op_call_method_var_kw,
        &&op_invalid, &&op_invalid, &&op_invalid, &&op_invalid, &&op_invalid, &&op_invalid, &&op_invalid,
        &&op_invalid,
        // 0x40-0x4F
        &&op_unwind_jump, &&op_invalid, &&op_jump, &&op_pop_jump_if_true, &&op_pop_jump_if_false,
        &&op_jump_if_true_or_pop, &&op_jump_if_false_or_pop, &&op_setup_with, &&op_setup_except,
        &&op_setup_finally, &&op_pop_except_jump, &&op_for_iter, &&op_invalid, &&op_invalid, &&op_invalid,
        &&op_invalid,
        // 0x50-0x5F
        &&op_load_const_false, &&op_load_const_none, &&op_load_const_true, &&op_load_null,
        &&op_load_build_class, &&op_load_subscr, &&op_store_subscr, &&op_dup_top, &&op_dup_top_two,
        &&op_pop_top, &&op_rot_two, &&op_rot_three, &&op_with_cleanup, &&op_end_finally, &&op_get_iter,
        &&op_get_iter_stack,
        // 0x60-0x6F
        &&op_invalid, &&op_invalid, &&op_store_map, &&op_return_value, &&op_raise_last, &&op_raise_obj,
        &&op_raise_from, &&op_yield_value, &&op_yield_from, &&op_import_star, &&op_invalid, &&op_invalid,
        &&op_invalid, &&op_invalid, &&op_invalid, &&op_invalid,
        // 0x70-0xAF
        REP16(&&op_load_const_small_int_multi), REP16(&&op_load_const_small_int_multi),
        REP16(&&op_load_const_small_int_multi), REP16(&&op_load_const_small_int_multi),
        // 0xB0-0xCF
        REP16(&&op_load_fast_multi), REP16(&&op_store_fast_multi),
        // 0xD0-0xD6
        REP4(&&op_unary_op_multi), &&op_invalid, &&op_invalid, &&op_invalid,
        // 0xD7-0xF9: 35 binary operations
        REP16(&&op_binary_op_multi), REP16(&&op_binary_op_multi), &&op_binary_op_multi, &&op_binary_op_multi,
        &&op_binary_op_multi,
        // 0xFA-0xFF
        &&op_invalid, &&op_invalid, &&op_invalid, &&op_invalid, &&op_invalid, &&op_invalid,
#undef INVALID16
#undef REP4
#undef REP16
    };
    // clang-format on
    static_assert(sizeof(entry_table) / sizeof(entry_table[0]) == 256, "one handler per opcode byte");

    zo_exc_stack_t *const exc_stack = reinterpret_cast<zo_exc_stack_t *>(code_state->state + code_state->n_state);
    zo_obj_t *const fastn = &code_state->state[code_state->n_state - 1]; // local n is fastn[-n]
    const zo_obj_fun_bc_t *const fun = code_state->fun_bc;
    const uint16_t *const qstr_table = fun->context->constants.qstr_table;
    const zo_obj_t *const obj_table = fun->context->constants.obj_table;
    nlr_buf_t nlr;

outer_dispatch_loop:
    if (nlr_push(&nlr) == 0) {
        const byte *ip = code_state->ip;
        zo_obj_t *sp = code_state->sp;
        zo_exc_stack_t *exc_sp = exc_stack + code_state->exc_sp_idx - 1;
        // what a `break`, `continue` or `return` carries through the blocks it leaves
        const byte *unwind_dest = nullptr;
        size_t unwind_levels = 0;
        zo_obj_t unwind_ret = ZO_OBJ_NULL;

#define DISPATCH()                   \
    do {                             \
        code_state->ip = ip;         \
        goto *entry_table[*ip++];    \
    } while (0)
#define PUSH(v) (*++sp = (v))
#define POP() (*sp--)
#define TOP() (*sp)
#define SET_TOP(v) (*sp = (v))
#define SYNC_EXC_SP() (code_state->exc_sp_idx = static_cast<uint16_t>(exc_sp - exc_stack + 1))
#define DECODE_UINT                                     \
    zo_uint_t unum = 0;                                 \
    do {                                                \
        unum = (unum << 7) | (*ip & 0x7F);              \
    } while ((*ip++ & 0x80) != 0)
#define DECODE_QSTR                    \
    DECODE_UINT;                       \
    qstr qst = qstr_table[unum]
#define DECODE_SLABEL                                                                              \
    zo_int_t slab;                                                                                 \
    if (ip[0] & 0x80) {                                                                            \
        slab = static_cast<zo_int_t>((ip[0] & 0x7F) | (static_cast<zo_uint_t>(ip[1]) << 7)) - 0x4000; \
        ip += 2;                                                                                   \
    } else {                                                                                       \
        slab = static_cast<zo_int_t>(ip[0]) - 0x40;                                                \
        ip += 1;                                                                                   \
    }
#define DECODE_ULABEL \
    size_t fwd_offset;      \
    ip = skip_unsigned_label(ip, &fwd_offset)
#define PUSH_EXC_BLOCK(handler_, finally_)                                                      \
    do {                                                                                        \
        ++exc_sp;                                                                               \
        exc_sp->handler = (handler_);                                                           \
        exc_sp->val_sp = reinterpret_cast<zo_obj_t *>(reinterpret_cast<uintptr_t>(sp) |        \
                                                      ((finally_) ? ZO_EXC_STACK_FINALLY_FLAG : 0)); \
        exc_sp->prev_exc = ZO_OBJ_NULL;                                                         \
        SYNC_EXC_SP();                                                                          \
    } while (0)
#define POP_EXC_BLOCK() \
    do {                \
        --exc_sp;       \
        SYNC_EXC_SP();  \
    } while (0)
#define RAISE(e) nlr_raise(e)
#define PENDING_CHECK_DISPATCH() \
    do {                         \
        pending_check();         \
        DISPATCH();              \
    } while (0)

        // A throw into a resumed generator: raised here, or handed to the delegate by yield_from.
        if (inject_exc != ZO_OBJ_NULL && *ip != ZO_BC_YIELD_FROM) {
            zo_obj_t exc = inject_exc;
            inject_exc = ZO_OBJ_NULL;
            code_state->ip = ip;
            RAISE(zo_make_raise_obj(exc));
        }

        DISPATCH();

        // ---- Constants and locals ----

    op_load_const_false: {
        PUSH(zo_const_false);
        DISPATCH();
    }
    op_load_const_none: {
        PUSH(zo_const_none);
        DISPATCH();
    }
    op_load_const_true: {
        PUSH(zo_const_true);
        DISPATCH();
    }
    op_load_null: {
        PUSH(ZO_OBJ_NULL);
        DISPATCH();
    }
    op_load_const_small_int: {
        // two's complement in 7-bit groups; bit 6 of the first group is the sign
        zo_uint_t num = (ip[0] & 0x40) ? ~zo_uint_t{0} : 0;
        do {
            num = (num << 7) | (*ip & 0x7F);
        } while ((*ip++ & 0x80) != 0);
        PUSH(ZO_OBJ_NEW_SMALL_INT(static_cast<zo_int_t>(num)));
        DISPATCH();
    }
    op_load_const_small_int_multi: {
        PUSH(ZO_OBJ_NEW_SMALL_INT(static_cast<zo_int_t>(ip[-1]) - ZO_BC_LOAD_CONST_SMALL_INT_MULTI -
                                  ZO_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS));
        DISPATCH();
    }
    op_load_const_string: {
        DECODE_QSTR;
        PUSH(ZO_OBJ_NEW_QSTR(qst));
        DISPATCH();
    }
    op_load_const_obj: {
        DECODE_UINT;
        PUSH(obj_table[unum]);
        DISPATCH();
    }
    op_load_fast_multi: {
        zo_obj_t v = fastn[-static_cast<zo_int_t>(ip[-1] - ZO_BC_LOAD_FAST_MULTI)];
        if (v == ZO_OBJ_NULL) {
            goto local_unbound;
        }
        PUSH(v);
        DISPATCH();
    }
    op_load_fast_n: {
        DECODE_UINT;
        zo_obj_t v = fastn[-static_cast<zo_int_t>(unum)];
        if (v == ZO_OBJ_NULL) {
            goto local_unbound;
        }
        PUSH(v);
        DISPATCH();
    }
    op_load_deref: {
        DECODE_UINT;
        zo_obj_t v = zo_obj_cell_get(fastn[-static_cast<zo_int_t>(unum)]);
        if (v == ZO_OBJ_NULL) {
            goto local_unbound;
        }
        PUSH(v);
        DISPATCH();
    }
    op_store_fast_multi: {
        fastn[-static_cast<zo_int_t>(ip[-1] - ZO_BC_STORE_FAST_MULTI)] = POP();
        DISPATCH();
    }
    op_store_fast_n: {
        DECODE_UINT;
        fastn[-static_cast<zo_int_t>(unum)] = POP();
        DISPATCH();
    }
    op_store_deref: {
        DECODE_UINT;
        zo_obj_cell_set(fastn[-static_cast<zo_int_t>(unum)], POP());
        DISPATCH();
    }
    op_delete_fast: {
        DECODE_UINT;
        if (fastn[-static_cast<zo_int_t>(unum)] == ZO_OBJ_NULL) {
            goto local_unbound;
        }
        fastn[-static_cast<zo_int_t>(unum)] = ZO_OBJ_NULL;
        DISPATCH();
    }
    op_delete_deref: {
        DECODE_UINT;
        zo_obj_t cell = fastn[-static_cast<zo_int_t>(unum)];
        if (zo_obj_cell_get(cell) == ZO_OBJ_NULL) {
            goto local_unbound;
        }
        zo_obj_cell_set(cell, ZO_OBJ_NULL);
        DISPATCH();
    }
    local_unbound:
        zo_raise_msg(&zo_type_NameError, ZO_ERROR_TEXT("local variable referenced before assignment"));

        // ---- Names and attributes ----

    op_load_name: {
        DECODE_QSTR;
        PUSH(zo_load_name(qst));
        DISPATCH();
    }
    op_load_global: {
        DECODE_QSTR;
        PUSH(zo_load_global(qst));
        DISPATCH();
    }
    op_store_name: {
        DECODE_QSTR;
        zo_store_name(qst, TOP());
        sp--;
        DISPATCH();
    }
    op_store_global: {
        DECODE_QSTR;
        zo_store_global(qst, TOP());
        sp--;
        DISPATCH();
    }
    op_delete_name: {
        DECODE_QSTR;
        zo_delete_name(qst);
        DISPATCH();
    }
    op_delete_global: {
        DECODE_QSTR;
        zo_delete_global(qst);
        DISPATCH();
    }
    op_load_attr: {
        DECODE_QSTR;
        SET_TOP(zo_load_attr(TOP(), qst));
        DISPATCH();
    }
    op_load_method: {
        DECODE_QSTR;
        zo_load_method(TOP(), qst, sp);
        sp += 1;
        DISPATCH();
    }
    op_load_super_method: {
        DECODE_QSTR;
        // (super, class, self) becomes (method, self)
        zo_load_super_method(qst, sp - 2);
        sp -= 1;
        DISPATCH();
    }
    op_store_attr: {
        DECODE_QSTR;
        zo_store_attr(sp[0], qst, sp[-1]); // a null value deletes
        sp -= 2;
        DISPATCH();
    }
    op_load_build_class: {
        PUSH(zo_load_build_class());
        DISPATCH();
    }
    op_import_name: {
        DECODE_QSTR;
        zo_obj_t fromlist = POP();
        SET_TOP(zo_import_name(qst, fromlist, TOP()));
        DISPATCH();
    }
    op_import_from: {
        DECODE_QSTR;
        zo_obj_t v = zo_import_from(TOP(), qst);
        PUSH(v);
        DISPATCH();
    }
    op_import_star: {
        zo_import_all(TOP());
        sp--;
        DISPATCH();
    }

        // ---- Building objects ----

    op_make_function: {
        DECODE_UINT;
        PUSH(zo_make_function_from_proto_fun(fun->child_table[unum], fun->context, nullptr));
        DISPATCH();
    }
    op_make_function_defargs: {
        DECODE_UINT;
        sp -= 1; // (defaults tuple, keyword defaults dict) become the function
        SET_TOP(zo_make_function_from_proto_fun(fun->child_table[unum], fun->context, sp));
        DISPATCH();
    }
    op_make_closure: {
        DECODE_UINT;
        size_t n_closed = *ip++;
        sp -= n_closed - 1;
        SET_TOP(zo_make_closure_from_proto_fun(fun->child_table[unum], fun->context, n_closed, sp));
        DISPATCH();
    }
    op_make_closure_defargs: {
        DECODE_UINT;
        size_t n_closed = *ip++;
        sp -= 2 + n_closed - 1;
        SET_TOP(zo_make_closure_from_proto_fun(fun->child_table[unum], fun->context, 0x100 | n_closed, sp));
        DISPATCH();
    }
    op_build_tuple: {
        DECODE_UINT;
        sp -= unum - 1;
        SET_TOP(zo_obj_new_tuple(unum, sp));
        DISPATCH();
    }
    op_build_list: {
        DECODE_UINT;
        sp -= unum - 1;
        SET_TOP(zo_obj_new_list(unum, sp));
        DISPATCH();
    }
    op_build_map: {
        DECODE_UINT;
        PUSH(zo_obj_new_dict(unum));
        DISPATCH();
    }
    op_build_set: {
        DECODE_UINT;
        sp -= unum - 1;
        SET_TOP(zo_obj_new_set(unum, sp));
        DISPATCH();
    }
    op_build_slice: {
        DECODE_UINT;
        zo_obj_t step = unum == 3 ? POP() : zo_const_none;
        zo_obj_t stop = POP();
        SET_TOP(zo_obj_new_slice(TOP(), stop, step));
        DISPATCH();
    }
    op_store_map: {
        // (map, value, key): the map stays
        zo_obj_dict_store(sp[-2], sp[0], sp[-1]);
        sp -= 2;
        DISPATCH();
    }
    op_store_comp: {
        DECODE_UINT;
        zo_obj_t collection = sp[-static_cast<zo_int_t>(unum >> 2)];
        switch (unum & 3) {
        case 0:
            zo_obj_list_append(collection, sp[0]);
            sp -= 1;
            break;
        case 1:
            zo_obj_dict_store(collection, sp[0], sp[-1]); // key on top, value below
            sp -= 2;
            break;
        default:
            zo_obj_set_store(collection, sp[0]);
            sp -= 1;
            break;
        }
        DISPATCH();
    }
    op_unpack_sequence: {
        DECODE_UINT;
        zo_unpack_sequence(sp[0], unum, sp);
        sp += unum - 1;
        DISPATCH();
    }
    op_unpack_ex: {
        DECODE_UINT;
        zo_unpack_ex(sp[0], unum, sp);
        sp += (unum & 0xFF) + ((unum >> 8) & 0xFF);
        DISPATCH();
    }

        // ---- Calls ----

    op_call_function: {
        DECODE_UINT;
        size_t n_pos = unum & 0xFF, n_kw = (unum >> 8) & 0xFF;
        sp -= n_pos + 2 * n_kw;
        SET_TOP(zo_call_function_n_kw(sp[0], n_pos, n_kw, sp + 1));
        DISPATCH();
    }
    op_call_function_var_kw: {
        DECODE_UINT;
        sp -= (unum & 0xFF) + 2 * ((unum >> 8) & 0xFF) + 1; // the star bitmap is on top
        SET_TOP(zo_call_method_n_kw_var(false, unum, sp));
        DISPATCH();
    }
    op_call_method: {
        DECODE_UINT;
        size_t n_pos = unum & 0xFF, n_kw = (unum >> 8) & 0xFF;
        sp -= n_pos + 2 * n_kw + 1;
        SET_TOP(zo_call_method_n_kw(n_pos, n_kw, sp));
        PENDING_CHECK_DISPATCH();
    }
    op_call_method_var_kw: {
        DECODE_UINT;
        sp -= (unum & 0xFF) + 2 * ((unum >> 8) & 0xFF) + 2;
        SET_TOP(zo_call_method_n_kw_var(true, unum, sp));
        DISPATCH();
    }

        // ---- Stack ----

    op_dup_top: {
        zo_obj_t v = TOP();
        PUSH(v);
        DISPATCH();
    }
    op_dup_top_two: {
        sp += 2;
        sp[0] = sp[-2];
        sp[-1] = sp[-3];
        DISPATCH();
    }
    op_pop_top: {
        sp -= 1;
        DISPATCH();
    }
    op_rot_two: {
        zo_obj_t v = sp[0];
        sp[0] = sp[-1];
        sp[-1] = v;
        DISPATCH();
    }
    op_rot_three: {
        // the top moves two down
        zo_obj_t top = sp[0];
        sp[0] = sp[-1];
        sp[-1] = sp[-2];
        sp[-2] = top;
        DISPATCH();
    }

        // ---- Operators and subscripts ----

    op_unary_op_multi: {
        SET_TOP(zo_unary_op(static_cast<zo_unary_op_t>(ip[-1] - ZO_BC_UNARY_OP_MULTI), TOP()));
        DISPATCH();
    }
    op_binary_op_multi: {
        zo_obj_t rhs = POP();
        zo_obj_t lhs = TOP();
        zo_binary_op_t op = static_cast<zo_binary_op_t>(ip[-1] - ZO_BC_BINARY_OP_MULTI);
        if (zo_obj_is_small_int(lhs) && zo_obj_is_small_int(rhs)) {
            zo_obj_t r = vm_small_int_binary_op(op, lhs, rhs);
            if (r != ZO_OBJ_NULL) {
                SET_TOP(r);
                DISPATCH();
            }
        }
        SET_TOP(zo_binary_op(op, lhs, rhs));
        DISPATCH();
    }
    op_load_subscr: {
        zo_obj_t index = POP();
        SET_TOP(zo_obj_subscr(TOP(), index, ZO_OBJ_SENTINEL));
        DISPATCH();
    }
    op_store_subscr: {
        // (value, object, index); a null value deletes
        zo_obj_subscr(sp[-1], sp[0], sp[-2]);
        sp -= 3;
        DISPATCH();
    }

        // ---- Jumps ----

    op_jump: {
        DECODE_SLABEL;
        ip += slab;
        PENDING_CHECK_DISPATCH();
    }
    op_pop_jump_if_true: {
        DECODE_SLABEL;
        if (vm_is_true(POP())) {
            ip += slab;
        }
        PENDING_CHECK_DISPATCH();
    }
    op_pop_jump_if_false: {
        DECODE_SLABEL;
        if (!vm_is_true(POP())) {
            ip += slab;
        }
        PENDING_CHECK_DISPATCH();
    }
    op_jump_if_true_or_pop: {
        DECODE_ULABEL;
        if (vm_is_true(TOP())) {
            ip += fwd_offset;
        } else {
            sp--;
        }
        PENDING_CHECK_DISPATCH();
    }
    op_jump_if_false_or_pop: {
        DECODE_ULABEL;
        if (!vm_is_true(TOP())) {
            ip += fwd_offset;
        } else {
            sp--;
        }
        PENDING_CHECK_DISPATCH();
    }

        // ---- Iteration ----

    op_get_iter: {
        SET_TOP(zo_getiter(TOP(), nullptr));
        DISPATCH();
    }
    op_get_iter_stack: {
        zo_obj_t obj = TOP();
        zo_obj_iter_buf_t *buf = reinterpret_cast<zo_obj_iter_buf_t *>(sp);
        sp += ZO_OBJ_ITER_BUF_NSLOTS - 1;
        zo_obj_t iter = zo_getiter(obj, buf);
        if (iter != ZO_OBJ_FROM_PTR(buf)) {
            sp[-3] = ZO_OBJ_NULL; // the buffer holds an iterator object instead
            sp[-2] = iter;
        }
        DISPATCH();
    }
    op_for_iter: {
        DECODE_ULABEL;
        code_state->sp = sp; // a StopIteration raised by the iterator ends the loop from here
        zo_obj_t iter = sp[-3] != ZO_OBJ_NULL ? ZO_OBJ_FROM_PTR(&sp[-3]) : sp[-2];
        zo_obj_t value = zo_iternext_allow_raise(iter);
        if (value == ZO_OBJ_STOP_ITERATION) {
            sp -= ZO_OBJ_ITER_BUF_NSLOTS;
            ip += fwd_offset;
        } else {
            PUSH(value);
        }
        DISPATCH();
    }

        // ---- Blocks ----

    op_setup_except: {
        DECODE_ULABEL;
        PUSH_EXC_BLOCK(ip + fwd_offset, false);
        DISPATCH();
    }
    op_setup_finally: {
        DECODE_ULABEL;
        PUSH_EXC_BLOCK(ip + fwd_offset, true);
        DISPATCH();
    }
    op_setup_with: {
        DECODE_ULABEL;
        // (manager) becomes (exit method, self, result of enter)
        zo_obj_t manager = TOP();
        zo_load_method(manager, ZO_QSTR___exit__, sp);
        zo_obj_t enter[2];
        zo_load_method(manager, ZO_QSTR___enter__, enter);
        zo_obj_t result = zo_call_method_n_kw(0, 0, enter);
        sp += 1;
        PUSH_EXC_BLOCK(ip + fwd_offset, true);
        PUSH(result);
        DISPATCH();
    }
    op_with_cleanup: {
        // (exit, self, X) where X is None, an exception, or (data, marker) of a pending
        // jump or return; exit and self are removed and X stays for end_finally.
        zo_obj_t args[5];
        zo_obj_t *base;
        if (zo_obj_is_small_int(TOP())) {
            base = sp - 3;
            args[2] = args[3] = args[4] = zo_const_none;
        } else if (TOP() == zo_const_none) {
            base = sp - 2;
            args[2] = args[3] = args[4] = zo_const_none;
        } else {
            base = sp - 2;
            args[2] = ZO_OBJ_FROM_PTR(zo_obj_get_type(TOP()));
            args[3] = TOP();
            args[4] = zo_const_none;
        }
        args[0] = base[0];
        args[1] = base[1];
        zo_obj_t ret = zo_call_method_n_kw(3, 0, args);
        if (base == sp - 3) {
            base[0] = sp[-1];
            base[1] = sp[0];
            sp = base + 1;
        } else {
            // a true result swallows the exception
            base[0] = (TOP() != zo_const_none && zo_obj_is_true(ret)) ? zo_const_none : TOP();
            sp = base;
        }
        DISPATCH();
    }
    op_end_finally: {
        POP_EXC_BLOCK();
        zo_obj_t v = TOP();
        if (v == zo_const_none) {
            sp--;
            DISPATCH();
        }
        if (!zo_obj_is_small_int(v)) {
            RAISE(v); // an exception: re-raised as it is, without a new traceback entry
        }
        sp--;
        if (ZO_OBJ_SMALL_INT_VALUE(v) < 0) {
            unwind_ret = POP();
            goto unwind_return;
        }
        unwind_levels = static_cast<size_t>(ZO_OBJ_SMALL_INT_VALUE(v));
        unwind_dest = static_cast<const byte *>(POP());
        goto unwind_jump;
    }
    op_unwind_jump: {
        DECODE_SLABEL;
        unwind_levels = *ip++;
        unwind_dest = ip + slab;
        goto unwind_jump;
    }
    unwind_jump:
        // Leave (levels & 0x7F) blocks, then (bit 7) drop the for loop's iterator and jump.
        while ((unwind_levels & 0x7F) > 0) {
            unwind_levels -= 1;
            if (entry_is_finally(exc_sp) && exc_sp->handler > code_state->ip) {
                sp = entry_sp(exc_sp);
                PUSH(const_cast<byte *>(unwind_dest));
                PUSH(ZO_OBJ_NEW_SMALL_INT(static_cast<zo_int_t>(unwind_levels)));
                ip = exc_sp->handler;
                DISPATCH();
            }
            // an except block, or one whose handler already runs: drop what lies above its base
            sp = entry_sp(exc_sp);
            POP_EXC_BLOCK();
        }
        if (unwind_levels & 0x80) {
            sp -= ZO_OBJ_ITER_BUF_NSLOTS;
        }
        ip = unwind_dest;
        PENDING_CHECK_DISPATCH();
    op_pop_except_jump: {
        DECODE_ULABEL;
        POP_EXC_BLOCK();
        ip += fwd_offset;
        PENDING_CHECK_DISPATCH();
    }
    op_return_value:
        unwind_ret = POP();
    unwind_return:
        // Run the `finally` and `with` handlers not yet entered, innermost first.
        while (exc_sp >= exc_stack) {
            if (entry_is_finally(exc_sp) && exc_sp->handler > code_state->ip) {
                sp = entry_sp(exc_sp);
                PUSH(unwind_ret);
                PUSH(ZO_OBJ_NEW_SMALL_INT(UNWIND_RETURN_MARKER));
                ip = exc_sp->handler;
                DISPATCH();
            }
            POP_EXC_BLOCK();
        }
        if (background_callback_pending()) {
            background_callback_run_all();
        }
        code_state->state[0] = unwind_ret;
        code_state->sp = &code_state->state[0];
        nlr_pop();
        return ZO_VM_RETURN_NORMAL;

        // ---- Raising ----

    op_raise_last: {
        zo_obj_t handled = handled_exception(exc_stack, exc_sp);
        if (handled == ZO_OBJ_NULL) {
            zo_raise_RuntimeError(ZO_ERROR_TEXT("no active exception to reraise"));
        }
        RAISE(handled);
    }
    op_raise_obj: {
        zo_obj_t exc = zo_make_raise_obj(TOP());
        link_context(exc, handled_exception(exc_stack, exc_sp));
        RAISE(exc);
    }
    op_raise_from: {
        zo_obj_t exc = zo_make_raise_obj(sp[-1]);
        set_cause(exc, sp[0]);
        link_context(exc, handled_exception(exc_stack, exc_sp));
        RAISE(exc);
    }

        // ---- Generators ----

    op_yield_value: {
        nlr_pop();
        code_state->ip = ip;
        code_state->sp = sp;
        SYNC_EXC_SP();
        return ZO_VM_RETURN_YIELD;
    }
    op_yield_from: {
        // (iterator, value to send); a throw into this frame goes to the iterator instead
        zo_obj_t send_value = POP();
        zo_obj_t throw_value = inject_exc;
        inject_exc = ZO_OBJ_NULL;
        code_state->sp = sp; // a StopIteration from the iterator gives the result from here
        zo_obj_t ret;
        zo_vm_return_kind_t kind = throw_value != ZO_OBJ_NULL ? zo_resume(TOP(), ZO_OBJ_NULL, throw_value, &ret)
                                                              : zo_resume(TOP(), send_value, ZO_OBJ_NULL, &ret);
        if (kind == ZO_VM_RETURN_YIELD) {
            // stay on this instruction: the next resume sends into the iterator again
            PUSH(ret);
            nlr_pop();
            code_state->ip = ip - 1;
            code_state->sp = sp;
            SYNC_EXC_SP();
            return ZO_VM_RETURN_YIELD;
        }
        if (kind == ZO_VM_RETURN_EXCEPTION) {
            RAISE(ret);
        }
        if (throw_value != ZO_OBJ_NULL && zo_obj_exception_match(throw_value, &zo_type_GeneratorExit)) {
            RAISE(throw_value); // the delegate closed; closing this frame goes on
        }
        SET_TOP(ret);
        DISPATCH();
    }

    op_invalid:
        zo_raise_msg(&zo_type_NotImplementedError, ZO_ERROR_TEXT("opcode"));
    }

    // ---- Exception handling: an exception arrived from a raise inside the loop ----
    {
        zo_obj_t exc = static_cast<zo_obj_t>(nlr.ret_val);
        const byte *ip = code_state->ip; // the instruction that raised
        zo_exc_stack_t *exc_sp = exc_stack + code_state->exc_sp_idx - 1;

        // A StopIteration ends a for loop or gives the result of yield from.
        if (zo_obj_exception_match(exc, &zo_type_StopIteration)) {
            if (*ip == ZO_BC_FOR_ITER) {
                size_t fwd_offset;
                const byte *next = skip_unsigned_label(ip + 1, &fwd_offset);
                code_state->ip = next + fwd_offset;
                code_state->sp -= ZO_OBJ_ITER_BUF_NSLOTS;
                goto outer_dispatch_loop;
            }
            if (*ip == ZO_BC_YIELD_FROM) {
                *code_state->sp = zo_obj_exception_get_value(exc);
                code_state->ip = ip + 1;
                goto outer_dispatch_loop;
            }
        }

        // A re-raise keeps the traceback it has.
        if (*ip != ZO_BC_END_FINALLY && *ip != ZO_BC_RAISE_LAST) {
            add_traceback_entry(exc, code_state);
        }

        // Link the exception being handled here (also when nothing here catches the new one).
        link_context(exc, handled_exception(exc_stack, exc_sp));

        // Handlers already entered cannot catch what their own code raised.
        while (exc_sp >= exc_stack && exc_sp->handler <= ip) {
            --exc_sp;
        }
        code_state->exc_sp_idx = static_cast<uint16_t>(exc_sp - exc_stack + 1);

        if (exc_sp < exc_stack) {
            code_state->state[0] = exc;
            return ZO_VM_RETURN_EXCEPTION;
        }

        zo_obj_t *sp = entry_sp(exc_sp);
        exc_sp->prev_exc = exc;
        *++sp = exc;
        code_state->ip = exc_sp->handler;
        code_state->sp = sp;
        goto outer_dispatch_loop;
    }
}
