// The interpreter on hand-assembled functions: flow, blocks, exceptions, generators, calls.
//
// Every function assembled here must also pass the verifier, so these programs double as
// the verifier's sound inputs.
#include <gtest/gtest.h>

#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "bc_asm.h"
#include "py/bc.h"
#include "py/gc.h"
#include "py/runtime.h"
#include "py/zoprint.h"
#include "vm_fixture.h"

using bc_asm::fun_t;
using namespace vm_fixture;

namespace {

// What the native helpers below saw, in order.
std::string trace;

// The argument must be a small integer, as it is unpacked without a check. The None result still
// takes a stack word, which the programs pop after the call.
zo_obj_t mark_fun(zo_obj_t arg) {
    trace += std::to_string(ZO_OBJ_SMALL_INT_VALUE(arg));
    return zo_const_none;
}
ZO_DEFINE_CONST_FUN_OBJ_1(mark_obj, mark_fun);

// A context manager: enter gives 7, exit records how it was called and swallows an
// exception when its object says so.
struct cm_t {
    // Must stay the first member: the runtime finds an object's type at the start of the object.
    zo_obj_base_t base;
    bool swallow;
};
zo_obj_t cm_enter(zo_obj_t self) {
    (void)self;
    trace += "E";
    // The with programs pop this value straight after SETUP_WITH, as a with statement without a
    // target does.
    return ZO_OBJ_NEW_SMALL_INT(7);
}
ZO_DEFINE_CONST_FUN_OBJ_1(cm_enter_obj, cm_enter);
zo_obj_t cm_exit(size_t n_args, const zo_obj_t *args) {
    // args holds the manager, then the exception's type, value and traceback. A type of None means
    // the block was left without an exception and gives "X"; an exception gives "x".
    trace += n_args == 4 && args[1] == zo_const_none ? "X" : "x";
    // A true result asks WITH_CLEANUP to drop the exception.
    return zo_obj_new_bool(ZO_OBJ_TO_PTR<cm_t>(args[0])->swallow);
}
ZO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(cm_exit_obj, 4, 4, cm_exit);
const zo_rom_map_elem_t cm_locals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR___enter__), ZO_ROM_PTR(&cm_enter_obj)},
    {ZO_ROM_QSTR(ZO_QSTR___exit__), ZO_ROM_PTR(&cm_exit_obj)},
};
ZO_DEFINE_CONST_DICT(cm_locals, cm_locals_table);
ZO_DEFINE_CONST_OBJ_TYPE(cm_type, ZO_QSTR_object, ZO_TYPE_FLAG_NONE, locals_dict, &cm_locals);

// Fixture that turns an assembled fun_t into a callable: raw() stores and verifies the bytes,
// make() wraps them in a function object over the shared context, and outcome() calls it and
// renders the result or exception as text.
class Vm : public vm_test<64 * 1024, 4 * 1024> {
public:
    // Constant table indexes used by the programs.
    enum : size_t { C_VALUE_ERROR, C_TYPE_ERROR, C_STOP_ITERATION, C_MARK, C_CM, C_TUPLE_123 };

protected:
    // Raw codes and their bytes live outside the collected heap, as compiled code in flash.
    std::deque<std::vector<byte>> code_store;
    // Both stores are deques because adding at the end leaves existing elements in place. Function
    // objects keep pointers into the bytes, which a growing vector of raw codes or byte vectors
    // could not promise in the same way.
    std::deque<zo_raw_code_t> rc_store;
    zo_module_context_t *ctx = nullptr;
    std::vector<zo_obj_t> consts;

    void SetUp() override {
        vm_test::SetUp();
        zo_stack_set_limit(256 * 1024);
        trace.clear();
        // The context, its tables and every test object hang off __main__, a collector root.
        // The fixture itself is not scanned: ctx is made reachable before the next allocation.
        ctx = m_new<zo_module_context_t>(1);
        ctx->module.base.type = &zo_type_module;
        // Must come before the dictionary below is allocated, since that allocation may collect.
        keep("ctx", ZO_OBJ_FROM_PTR(ctx));
        ctx->module.globals = ZO_OBJ_TO_PTR<zo_obj_dict_t>(zo_obj_new_dict(0));
        uint16_t *qstrs = m_new<uint16_t>(4);
        // Programs use these names by index: 0 is the file and 1 the function name shown in
        // tracebacks, 2 is the global that tests store and load, and 3 is the method the
        // self-resuming generator calls.
        qstrs[0] = static_cast<uint16_t>(qstr_from_str("test.py"));
        qstrs[1] = static_cast<uint16_t>(qstr_from_str("f"));
        qstrs[2] = static_cast<uint16_t>(qstr_from_str("me"));
        qstrs[3] = ZO_QSTR_send;
        ctx->constants.qstr_table = qstrs;
        ctx->constants.n_qstr = 4;
        cm_t *cm = zo_obj_malloc<cm_t>(&cm_type);
        cm->swallow = false;
        // The order must match the C_ enum above, whose values are the operands of LOAD_CONST_OBJ.
        set_consts({ZO_OBJ_FROM_PTR(&zo_type_ValueError), ZO_OBJ_FROM_PTR(&zo_type_TypeError),
                    ZO_OBJ_FROM_PTR(&zo_type_StopIteration), ZO_OBJ_FROM_PTR(&mark_obj), ZO_OBJ_FROM_PTR(cm),
                    zo_obj_new_tuple(3, std::vector<zo_obj_t>{num(1), num(2), num(3)}.data())});
    }
    static zo_obj_t num(zo_int_t n) { return ZO_OBJ_NEW_SMALL_INT(n); }

    // Storing under a name already in use replaces the older object, which then loses this root.
    void keep(const char *name, zo_obj_t o) {
        zo_obj_dict_store(ZO_OBJ_FROM_PTR(&ZO_STATE_VM(dict_main)), ZO_OBJ_NEW_QSTR(qstr_from_str(name)), o);
    }

    // An initializer list's array lives on the caller's stack, where the collector sees it.
    void set_consts(std::initializer_list<zo_obj_t> objs) {
        // The table is filled before the context points to it, so the constants never show
        // uninitialised entries.
        zo_obj_t *table = m_new<zo_obj_t>(objs.size());
        std::copy(objs.begin(), objs.end(), table);
        ctx->constants.obj_table = table;
        ctx->constants.n_obj = static_cast<uint16_t>(objs.size());
    }

    // Stores the assembled bytes and a raw code for them, and checks that raw code against the
    // current constants. The constants a program uses must therefore be set before it is made.
    const zo_raw_code_t *raw(const fun_t &f) {
        code_store.push_back(f.build());
        zo_raw_code_t rc{};
        rc.kind = ZO_CODE_BYTECODE;
        // The flag is derived from the scope flags because the verifier refuses a raw code whose
        // generator flag differs from its prelude.
        rc.flags = (f.sig.flags & ZO_SCOPE_FLAG_GENERATOR) ? ZO_RAW_CODE_FLAG_GENERATOR : 0;
        rc.fun_data = code_store.back().data();
        rc.fun_data_len = code_store.back().size();
        // rc is copied into the store, and the stored copy is the one verified and returned. It
        // has no children, so a program using MAKE_FUNCTION would need them added here.
        rc_store.push_back(rc);
        const char *why = zo_bytecode_verify(&rc_store.back(), &ctx->constants);
        // EXPECT, because ASSERT cannot leave a function that returns a value. A refused program
        // is reported but still handed back.
        EXPECT_EQ(why, nullptr) << "the verifier rejects a sound test program: " << why;
        return &rc_store.back();
    }

    zo_obj_t make(const fun_t &f, zo_obj_t defaults = ZO_OBJ_NULL) {
        // The first slot is the tuple of positional defaults; the second, for keyword defaults,
        // stays null. Without defaults a null pointer is passed instead of the array.
        zo_obj_t def_args[2] = {defaults, ZO_OBJ_NULL};
        return zo_obj_new_fun_bc(defaults != ZO_OBJ_NULL ? def_args : nullptr, raw(f)->fun_data, ctx, nullptr);
    }

    // Calls fn; the result, or the exception raised into *exc.
    static zo_obj_t call(zo_obj_t fn, std::vector<zo_obj_t> args, zo_obj_t *exc) {
        nlr_buf_t nlr;
        *exc = ZO_OBJ_NULL;
        // nlr_push gives 0 when the handler is set up, and control comes back here with a nonzero
        // value if the call raises.
        if (nlr_push(&nlr) == 0) {
            zo_obj_t r = zo_call_function_n_kw(fn, args.size(), 0, args.data());
            // The handler lives in this stack frame, so it has to be unlinked before returning.
            nlr_pop();
            return r;
        }
        *exc = ZO_OBJ_FROM_PTR(nlr.ret_val);
        // Null marks the absence of a result; callers tell the two endings apart by *exc.
        return ZO_OBJ_NULL;
    }

    static std::string text(zo_obj_t o, zo_print_kind_t kind = PRINT_REPR) {
        if (o == ZO_OBJ_NULL) {
            return "(null)";
        }
        struct cap_t {
            std::string s;
        } cap;
        // The lambda captures nothing, so that it converts to a plain function pointer; the string
        // is reached through the printer's data pointer.
        zo_print_t print{&cap, [](void *d, const char *s, size_t n) { static_cast<cap_t *>(d)->s.append(s, n); }};
        zo_obj_print_helper(&print, o, kind);
        return cap.s;
    }

    // "result" or "Type: message" of calling fn.
    static std::string outcome(zo_obj_t fn, std::vector<zo_obj_t> args = {}) {
        zo_obj_t exc;
        zo_obj_t r = call(fn, args, &exc);
        // PRINT_EXC keeps the colon when there is no message, hence expectations such as
        // "ValueError: ".
        return exc != ZO_OBJ_NULL ? text(exc, PRINT_EXC) : text(r);
    }
};

// n_state counts the locals and the deepest stack together; a sum such as 1 + 7 below is one local
// and seven stack words. n_exc is the deepest nesting of blocks.
fun_t with_state(size_t n_state, size_t n_exc = 0) {
    fun_t f;
    f.sig.n_state = n_state;
    f.sig.n_exc = n_exc;
    return f;
}

// ---- Straight-line code, locals and loops ----

TEST_F(Vm, WhileLoopOverLocals) {
    // i = s = 0; while i < 10: s += i; i += 1; return s
    fun_t f = with_state(4);
    f.small_int(0).store_fast(0).small_int(0).store_fast(1);
    // The test comes first, so the body runs for i from 0 to 9 and the sum is 45.
    f.label(1).load_fast(0).small_int(10).binop(ZO_BINARY_OP_LESS).jump(ZO_BC_POP_JUMP_IF_FALSE, 2);
    f.load_fast(1).load_fast(0).binop(ZO_BINARY_OP_INPLACE_ADD).store_fast(1);
    f.load_fast(0).small_int(1).binop(ZO_BINARY_OP_INPLACE_ADD).store_fast(0).jump(ZO_BC_JUMP, 1);
    f.label(2).load_fast(1).op(ZO_BC_RETURN_VALUE);
    EXPECT_EQ(outcome(make(f)), "45");
}

TEST_F(Vm, SmallIntegerOperandsAndSixteenthLocal) {
    // locals 0..16, the 17th through load_fast_n; constants outside the one-byte range
    fun_t f = with_state(17 + 3);
    // -1073741824 is -2^30, which needs an operand of several bytes.
    f.small_int(-17).store_fast(16).small_int(64).store_fast(15).small_int(-1073741824).store_fast(0);
    // Local 16 plus local 15 is -17 + 64 = 47, the first element of the tuple; local 0 is the
    // second.
    f.load_fast(16).load_fast(15).binop(ZO_BINARY_OP_ADD).load_fast(0).op_uint(ZO_BC_BUILD_TUPLE, 2);
    f.op(ZO_BC_RETURN_VALUE);
    EXPECT_EQ(outcome(make(f)), "(47, -1073741824)");
}

TEST_F(Vm, ListComprehensionOverStackIterator) {
    // [x * 2 for x in (1, 2, 3)]
    fun_t f = with_state(1 + 7);
    // The iterator is kept on the stack itself and takes four words. With the list below it and x
    // and 2 above it, the peak is 1 + 4 + 2 = 7.
    f.op_uint(ZO_BC_BUILD_LIST, 0).op_uint(ZO_BC_LOAD_CONST_OBJ, C_TUPLE_123).op(ZO_BC_GET_ITER_STACK);
    f.label(1).jump(ZO_BC_FOR_ITER, 2).store_fast(0).load_fast(0).small_int(2).binop(ZO_BINARY_OP_MULTIPLY);
    // The operand holds the distance to the list above its two low bits: from the value down
    // across four iterator words is 5. When the iterator runs out, FOR_ITER drops its words, which
    // leaves the list on top for the return.
    f.op_uint(ZO_BC_STORE_COMP, 5 << 2).jump(ZO_BC_JUMP, 1);
    f.label(2).op(ZO_BC_RETURN_VALUE);
    EXPECT_EQ(outcome(make(f)), "[2, 4, 6]");
}

TEST_F(Vm, ArgumentsAndDefaults) {
    // def f(a, b=10): return a - b
    fun_t f = with_state(4);
    f.sig.n_pos = 2;
    f.sig.n_def = 1;
    // One name index per parameter; the calls are positional, so the repeated name does no harm.
    f.param_names = {1, 1};
    f.load_fast(0).load_fast(1).binop(ZO_BINARY_OP_SUBTRACT).op(ZO_BC_RETURN_VALUE);
    // The tuple covers the last parameters, here just b: 50 - 10 gives 40, and an explicit 8 gives
    // 42.
    zo_obj_t defaults = zo_obj_new_tuple(1, std::vector<zo_obj_t>{num(10)}.data());
    zo_obj_t fn = make(f, defaults);
    EXPECT_EQ(outcome(fn, {num(50)}), "40");
    EXPECT_EQ(outcome(fn, {num(50), num(8)}), "42");
    EXPECT_EQ(zo_pystack_usage(), 0u) << "every frame goes back to the Python stack";
}

TEST_F(Vm, UnboundLocalAndInvalidOpcode) {
    fun_t unbound = with_state(2);
    // Local 0 is never stored. The verifier accepts this, because an unbound local is found when
    // the code runs.
    unbound.load_fast(0).op(ZO_BC_RETURN_VALUE);
    EXPECT_EQ(outcome(make(unbound)), "NameError: local variable referenced before assignment");

    // the verifier would refuse this one, so it is built without it
    code_store.push_back({0x00, 0x02, 0x01, 0x00});
    // Goes round make(), whose check in raw() would fail the test, to show that the interpreter
    // itself raises on an opcode it does not know.
    zo_obj_t bad = zo_obj_new_fun_bc(nullptr, code_store.back().data(), ctx, nullptr);
    EXPECT_EQ(outcome(bad), "NotImplementedError: opcode");
}

// ---- Exceptions ----

// try: raise <const raised> except ValueError: return 1
fun_t try_except(size_t raised) {
    fun_t f = with_state(3, 1);
    f.jump(ZO_BC_SETUP_EXCEPT, 1);
    // Calling the class with no arguments makes the instance to raise.
    f.op_uint(ZO_BC_LOAD_CONST_OBJ, raised).op_uint(ZO_BC_CALL_FUNCTION, 0).op(ZO_BC_RAISE_OBJ);
    // The handler starts with the exception on the stack. The copy is used up by the match and the
    // original remains for either outcome; exception, copy and class are the three words of the
    // state.
    f.label(1).op(ZO_BC_DUP_TOP).op_uint(ZO_BC_LOAD_CONST_OBJ, Vm::C_VALUE_ERROR);
    f.binop(ZO_BINARY_OP_EXCEPTION_MATCH).jump(ZO_BC_POP_JUMP_IF_FALSE, 2);
    f.op(ZO_BC_POP_TOP).small_int(1).jump(ZO_BC_POP_EXCEPT_JUMP, 3);
    // With no match END_FINALLY raises the exception again. The 0 keeps the stack depth at label 3
    // equal on both paths, as the verifier demands.
    f.label(2).op(ZO_BC_END_FINALLY).small_int(0);
    f.label(3).op(ZO_BC_RETURN_VALUE);
    return f;
}

TEST_F(Vm, ExceptCatchesMatchingAndReraisesOthers) {
    EXPECT_EQ(outcome(make(try_except(C_VALUE_ERROR))), "1");
    EXPECT_EQ(outcome(make(try_except(C_TYPE_ERROR))), "TypeError: ");
}

TEST_F(Vm, ContextAndCauseLinks) {
    // try: raise ValueError except: raise TypeError
    fun_t ctx_fun = with_state(3, 1);
    ctx_fun.jump(ZO_BC_SETUP_EXCEPT, 1);
    ctx_fun.op_uint(ZO_BC_LOAD_CONST_OBJ, C_VALUE_ERROR).op(ZO_BC_RAISE_OBJ);
    // The block is not closed before the second raise, so ValueError is still being handled and
    // becomes the context of TypeError.
    ctx_fun.label(1).op(ZO_BC_POP_TOP).op_uint(ZO_BC_LOAD_CONST_OBJ, C_TYPE_ERROR).op(ZO_BC_RAISE_OBJ);
    zo_obj_t exc;
    call(make(ctx_fun), {}, &exc);
    ASSERT_TRUE(zo_obj_is_exception_instance(exc));
    EXPECT_EQ(zo_obj_get_type(exc), &zo_type_TypeError);
    zo_obj_exception_t *native = zo_obj_exception_get_native(exc);
    ASSERT_NE(native->context, ZO_OBJ_NULL);
    EXPECT_EQ(zo_obj_get_type(native->context), &zo_type_ValueError);

    // raise TypeError from ValueError (a class: instantiated)
    fun_t cause_fun = with_state(2);
    // The exception is pushed first and its cause on top.
    cause_fun.op_uint(ZO_BC_LOAD_CONST_OBJ, C_TYPE_ERROR).op_uint(ZO_BC_LOAD_CONST_OBJ, C_VALUE_ERROR);
    cause_fun.op(ZO_BC_RAISE_FROM);
    call(make(cause_fun), {}, &exc);
    native = zo_obj_exception_get_native(exc);
    ASSERT_NE(native->cause, ZO_OBJ_NULL);
    EXPECT_TRUE(zo_obj_is_exception_instance(native->cause));
    EXPECT_TRUE(native->suppress_context);

    fun_t bare = with_state(1);
    // No handler is active here, so there is nothing to raise again.
    bare.op(ZO_BC_RAISE_LAST);
    EXPECT_EQ(outcome(make(bare)), "RuntimeError: no active exception to reraise");
}

TEST_F(Vm, TracebackEntryHasFileLineAndName) {
    fun_t f = with_state(2);
    f.line_table = {4 | (3 << 5), 1 << 5}; // offset 4 is line 5
    f.op_uint(ZO_BC_LOAD_CONST_OBJ, C_VALUE_ERROR).op_uint(ZO_BC_CALL_FUNCTION, 0).op(ZO_BC_RAISE_OBJ);
    zo_obj_t exc;
    call(make(f), {}, &exc);
    size_t n, *values;
    zo_obj_exception_get_traceback(exc, &n, &values);
    // One frame gives one entry of three values: file, line and name.
    ASSERT_EQ(n, 3u);
    EXPECT_STREQ(qstr_str(values[0]), "test.py");
    EXPECT_EQ(values[1], 5u);
    EXPECT_STREQ(qstr_str(values[2]), "f");
}

TEST_F(Vm, GlobalsSwitchedForTheCallAndRestoredOnRaise) {
    fun_t f = with_state(2);
    // The store proves which dictionary is in force during the call, and the raise then leaves the
    // function without a normal return.
    f.small_int(1).op_uint(ZO_BC_STORE_GLOBAL, 2).op_uint(ZO_BC_LOAD_CONST_OBJ, C_VALUE_ERROR).op(ZO_BC_RAISE_OBJ);
    zo_obj_dict_t *caller = zo_globals_get();
    zo_obj_t exc;
    call(make(f), {}, &exc);
    EXPECT_NE(exc, ZO_OBJ_NULL);
    EXPECT_EQ(zo_globals_get(), caller);
    // Name 2 is "me": the store went to the function's own module.
    EXPECT_EQ(zo_obj_dict_get(ZO_OBJ_FROM_PTR(ctx->module.globals), ZO_OBJ_NEW_QSTR(qstr_from_str("me"))), num(1));
}

TEST_F(Vm, PendingExceptionRaisedAtBackwardJump) {
    fun_t f = with_state(1);
    f.label(1).jump(ZO_BC_JUMP, 1); // while True: pass
    zo_obj_t fn = make(f);
    // Set before the call, because the loop has no other way out: the backward jump has to notice
    // it.
    ZO_STATE_THREAD(zo_pending_exception) = ZO_OBJ_FROM_PTR(&ZO_STATE_VM(zo_kbd_exception));
    EXPECT_EQ(outcome(fn), "KeyboardInterrupt: ");
    // Raising must also clear the slot, or the same interrupt would strike again later.
    EXPECT_EQ(ZO_STATE_THREAD(zo_pending_exception), ZO_OBJ_NULL);
}

// ---- finally and with ----

TEST_F(Vm, ReturnRunsFinallyAndFinallyReturnReplacesIt) {
    for (bool inner_return : {false, true}) {
        // try: return 1 finally: mark(5) [; return 2]
        fun_t f = with_state(4, 1);
        // The return leaves 1 and a marker on the stack and runs the code at label 1. Calling mark
        // adds the function and its argument, which fills the four words.
        f.jump(ZO_BC_SETUP_FINALLY, 1).small_int(1).op(ZO_BC_RETURN_VALUE);
        f.label(1).op_uint(ZO_BC_LOAD_CONST_OBJ, C_MARK).small_int(5).op_uint(ZO_BC_CALL_FUNCTION, 1);
        f.op(ZO_BC_POP_TOP);
        if (inner_return) {
            // A return inside the finally body abandons the pending one, so 1 is discarded.
            f.small_int(2).op(ZO_BC_RETURN_VALUE);
        }
        // END_FINALLY completes the pending return of 1. The None return after it serves a normal
        // entry, which neither round makes.
        f.op(ZO_BC_END_FINALLY).op(ZO_BC_LOAD_CONST_NONE).op(ZO_BC_RETURN_VALUE);
        trace.clear();
        EXPECT_EQ(outcome(make(f)), inner_return ? "2" : "1");
        EXPECT_EQ(trace, "5");
    }
}

TEST_F(Vm, BreakFromForInsideWithInsideFinally) {
    // try:
    //     for x in (1, 2, 3):
    //         with cm: break
    // finally: mark(9)
    // return x
    fun_t f = with_state(1 + 10, 2);
    f.jump(ZO_BC_SETUP_FINALLY, 9);
    f.op_uint(ZO_BC_LOAD_CONST_OBJ, C_TUPLE_123).op(ZO_BC_GET_ITER_STACK);
    f.label(1).jump(ZO_BC_FOR_ITER, 2).store_fast(0);
    // The value from enter is popped, since the with statement has no target.
    f.op_uint(ZO_BC_LOAD_CONST_OBJ, C_CM).jump(ZO_BC_SETUP_WITH, 3).op(ZO_BC_POP_TOP);
    // The count of 1 leaves the with block but not the outer finally. The 0x80 bit also drops the
    // loop's iterator, because label 2 expects the stack as FOR_ITER leaves it on exhaustion.
    f.unwind_jump(2, 1 | 0x80);
    // After exit has run, END_FINALLY resumes the interrupted break; the jump back to label 1 is
    // for a body that ended normally.
    f.label(3).op(ZO_BC_WITH_CLEANUP).op(ZO_BC_END_FINALLY).jump(ZO_BC_JUMP, 1);
    // None tells the END_FINALLY of the outer block that nothing is pending.
    f.label(2).op(ZO_BC_LOAD_CONST_NONE);
    f.label(9).op_uint(ZO_BC_LOAD_CONST_OBJ, C_MARK).small_int(9).op_uint(ZO_BC_CALL_FUNCTION, 1).op(ZO_BC_POP_TOP);
    f.op(ZO_BC_END_FINALLY).load_fast(0).op(ZO_BC_RETURN_VALUE);
    EXPECT_EQ(outcome(make(f)), "1");
    // Enter, exit without an exception (a break is not one), then the finally body. The loop
    // stopped in its first round, so x is 1.
    EXPECT_EQ(trace, "EX9");
}

TEST_F(Vm, WithExitSeesTheExceptionAndMaySwallowIt) {
    for (bool swallow : {false, true}) {
        // The manager is shared through the constant table, so setting it here changes what the
        // next program sees.
        ZO_OBJ_TO_PTR<cm_t>(ctx->constants.obj_table[C_CM])->swallow = swallow;
        // with cm: raise ValueError
        // return 3
        fun_t f = with_state(5, 1);
        f.op_uint(ZO_BC_LOAD_CONST_OBJ, C_CM).jump(ZO_BC_SETUP_WITH, 1).op(ZO_BC_POP_TOP);
        f.op_uint(ZO_BC_LOAD_CONST_OBJ, C_VALUE_ERROR).op(ZO_BC_RAISE_OBJ);
        // If exit returned true, END_FINALLY falls through and 3 is returned; otherwise it raises
        // ValueError again. Exit sees the exception in both rounds, hence the same trace.
        f.label(1).op(ZO_BC_WITH_CLEANUP).op(ZO_BC_END_FINALLY).small_int(3).op(ZO_BC_RETURN_VALUE);
        trace.clear();
        EXPECT_EQ(outcome(make(f)), swallow ? "3" : "ValueError: ");
        EXPECT_EQ(trace, "Ex");
    }
}

// ---- Closures ----

TEST_F(Vm, ClosureReadsItsCellWithFewAndManyArguments) {
    // the cell is parameter 0; the sum of it and the n arguments
    for (size_t n_args : {1u, 5u}) {
        fun_t f = with_state(1 + n_args + 2);
        // The cell counts as a positional parameter, although the caller does not pass it: the
        // closure puts it before the arguments.
        f.sig.n_pos = 1 + n_args;
        f.param_names.assign(1 + n_args, 1);
        // Reads through the cell in local 0; LOAD_FAST would give the cell object instead of 100.
        f.op_uint(ZO_BC_LOAD_DEREF, 0);
        for (size_t i = 1; i <= n_args; ++i) {
            f.load_fast(i).binop(ZO_BINARY_OP_ADD);
        }
        f.op(ZO_BC_RETURN_VALUE);
        zo_obj_t cell = zo_obj_new_cell(num(100));
        zo_obj_t closure = zo_obj_new_closure(make(f), 1, &cell);
        std::vector<zo_obj_t> args;
        for (size_t i = 1; i <= n_args; ++i) {
            args.push_back(num(static_cast<zo_int_t>(i)));
        }
        // One argument gives 100 + 1 = 101, and five give 100 + 15 = 115.
        EXPECT_EQ(outcome(closure, args), std::to_string(100 + n_args * (n_args + 1) / 2));
    }
}

// ---- Generators ----

class Gen : public Vm {
protected:
    // yield 1; yield 2; return 5
    zo_obj_t counting_gen() {
        fun_t f = with_state(2);
        // With this flag, calling the function gives a generator object and runs none of the body
        // yet.
        f.sig.flags = ZO_SCOPE_FLAG_GENERATOR;
        // On resumption the sent value takes the place of the yielded one, and POP_TOP discards
        // it.
        f.small_int(1).op(ZO_BC_YIELD_VALUE).op(ZO_BC_POP_TOP).small_int(2).op(ZO_BC_YIELD_VALUE);
        f.op(ZO_BC_POP_TOP).small_int(5).op(ZO_BC_RETURN_VALUE);
        return make(f);
    }
    // drains it: the values, then "|" and the return value
    static std::string drain(zo_obj_t gen) {
        std::string out;
        for (zo_obj_t v; (v = zo_iternext(gen)) != ZO_OBJ_STOP_ITERATION;) {
            out += text(v) + " ";
        }
        // Exhaustion carries the return value in this per-thread slot, so it is read before
        // anything else is iterated.
        return out + "| " + text(ZO_STATE_THREAD(stop_iteration_arg));
    }
};

TEST_F(Gen, YieldsThenReturnValueTravelsWithExhaustion) {
    zo_obj_t exc;
    zo_obj_t gen = call(counting_gen(), {}, &exc);
    // The object's address follows, so only the beginning of the text is compared.
    EXPECT_EQ(text(gen, PRINT_STR).rfind("<generator object 'f' at ", 0), 0u);
    EXPECT_EQ(drain(gen), "1 2 | 5");
    zo_obj_t ret;
    EXPECT_EQ(zo_obj_gen_resume(gen, zo_const_none, ZO_OBJ_NULL, &ret), ZO_VM_RETURN_NORMAL) << "finished stays finished";
}

TEST_F(Gen, YieldFromDelegatesAndGivesTheReturnValue) {
    // def outer(it): return (yield from it)
    fun_t f = with_state(1 + 2);
    f.sig.flags = ZO_SCOPE_FLAG_GENERATOR;
    f.sig.n_pos = 1;
    f.param_names = {1};
    // The None is the first value sent to the inner iterator. YIELD_FROM passes on 1 and 2, then
    // leaves the inner return value 5 on the stack for the return.
    f.load_fast(0).op(ZO_BC_GET_ITER).op(ZO_BC_LOAD_CONST_NONE).op(ZO_BC_YIELD_FROM).op(ZO_BC_RETURN_VALUE);
    zo_obj_t exc;
    zo_obj_t inner = call(counting_gen(), {}, &exc);
    zo_obj_t outer = call(make(f), {inner}, &exc);
    EXPECT_EQ(drain(outer), "1 2 | 5");
}

TEST_F(Gen, ProtocolErrors) {
    zo_obj_t exc, ret;
    zo_obj_t gen = call(counting_gen(), {}, &exc);
    zo_obj_t fresh_send = ZO_OBJ_NULL;
    {
        // This error is raised into the caller rather than reported through the return code, so it
        // needs a handler here. The two cases below get ZO_VM_RETURN_EXCEPTION and find the
        // exception in ret.
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            zo_obj_gen_resume(gen, num(1), ZO_OBJ_NULL, &ret);
            nlr_pop();
        } else {
            fresh_send = ZO_OBJ_FROM_PTR(nlr.ret_val);
        }
    }
    EXPECT_EQ(text(fresh_send, PRINT_EXC), "TypeError: can't send non-None value to a just-started generator");

    // raise StopIteration inside the body
    fun_t f = with_state(2);
    f.sig.flags = ZO_SCOPE_FLAG_GENERATOR;
    f.op_uint(ZO_BC_LOAD_CONST_OBJ, C_STOP_ITERATION).op(ZO_BC_RAISE_OBJ);
    zo_obj_t bad = call(make(f), {}, &exc);
    EXPECT_EQ(zo_obj_gen_resume(bad, zo_const_none, ZO_OBJ_NULL, &ret), ZO_VM_RETURN_EXCEPTION);
    // Let through unchanged, the StopIteration would look like ordinary exhaustion to whoever
    // iterates.
    EXPECT_EQ(text(ret, PRINT_EXC), "RuntimeError: generator raised StopIteration");

    // the body resumes itself: me.send(None)
    fun_t self_f = with_state(4);
    self_f.sig.flags = ZO_SCOPE_FLAG_GENERATOR;
    self_f.op_uint(ZO_BC_LOAD_GLOBAL, 2).op_uint(ZO_BC_LOAD_METHOD, 3).op(ZO_BC_LOAD_CONST_NONE);
    self_f.op_uint(ZO_BC_CALL_METHOD, 1).op(ZO_BC_RETURN_VALUE);
    zo_obj_t me = call(make(self_f), {}, &exc);
    // The generator can be stored after it is made because the body looks up "me" when it first
    // runs. The inner send then raises inside the running body, and the outer resume reports it.
    zo_obj_dict_store(ZO_OBJ_FROM_PTR(ctx->module.globals), ZO_OBJ_NEW_QSTR(qstr_from_str("me")), me);
    EXPECT_EQ(zo_obj_gen_resume(me, zo_const_none, ZO_OBJ_NULL, &ret), ZO_VM_RETURN_EXCEPTION);
    EXPECT_EQ(text(ret, PRINT_EXC), "ValueError: generator already executing");
}

TEST_F(Gen, CloseRunsFinallyAndThrowReachesHandler) {
    // try: yield 1 finally: mark(4)
    fun_t f = with_state(4, 1);
    f.sig.flags = ZO_SCOPE_FLAG_GENERATOR;
    // The None at the end is for the body finishing normally; closing or throwing enters label 1
    // from the yield instead.
    f.jump(ZO_BC_SETUP_FINALLY, 1).small_int(1).op(ZO_BC_YIELD_VALUE).op(ZO_BC_POP_TOP).op(ZO_BC_LOAD_CONST_NONE);
    f.label(1).op_uint(ZO_BC_LOAD_CONST_OBJ, C_MARK).small_int(4).op_uint(ZO_BC_CALL_FUNCTION, 1).op(ZO_BC_POP_TOP);
    f.op(ZO_BC_END_FINALLY).op(ZO_BC_LOAD_CONST_NONE).op(ZO_BC_RETURN_VALUE);
    zo_obj_t fn = make(f), exc, ret;

    zo_obj_t gen = call(fn, {}, &exc);
    // The generator must be paused inside the try first: before its first step no block is open
    // and the finally body would not run.
    EXPECT_EQ(zo_iternext(gen), num(1));
    zo_obj_t close_fn = zo_load_attr(gen, ZO_QSTR_close);
    EXPECT_EQ(outcome(close_fn), "None");
    EXPECT_EQ(trace, "4");

    // The first generator is finished after close, so the throw needs a fresh one.
    gen = call(fn, {}, &exc);
    EXPECT_EQ(zo_iternext(gen), num(1));
    EXPECT_EQ(zo_obj_gen_resume(gen, ZO_OBJ_NULL, ZO_OBJ_FROM_PTR(&zo_type_ValueError), &ret), ZO_VM_RETURN_EXCEPTION);
    EXPECT_EQ(text(ret, PRINT_EXC), "ValueError: ");
    // The trace was not cleared in between: the second 4 shows that the finally body also ran for
    // the throw.
    EXPECT_EQ(trace, "44");
}

} // namespace
