// The bytecode verifier on broken functions: each is refused, with its reason, and never read
// out of bounds (the sanitizer builds see to that). Sound functions are the interpreter
// tests' programs, each of which must pass (tests/unit/test_vm.cpp).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bc_asm.h"
#include "py/bc.h"
#include "py/gc.h"
#include "py/runtime.h"
#include "vm_fixture.h"

using bc_asm::fun_t;
using namespace vm_fixture;

namespace {

// Calls the verifier directly on bytes from the assembler, so no function here is run.
class Verify : public vm_test<32 * 1024, 0, vm_start_t::QSTRS> {
protected:
    // Two names, one constant and one child: indexes 2, 1 and 1 are the first past the end of each
    // table, and the index cases below use exactly those.
    uint16_t qstrs[2] = {1, 1};
    zo_obj_t objs[1] = {zo_const_none};
    zo_module_constants_t constants{qstrs, objs, 2, 1};
    zo_raw_code_t child{};
    const zo_raw_code_t *children[1] = {&child};

    void SetUp() override {
        vm_test::SetUp();
        child.kind = ZO_CODE_BYTECODE;
    }

    // The verifier's answer for these bytes ("ok" when it accepts them).
    std::string verdict(const std::vector<byte> &data, uint8_t rc_flags = 0) {
        // an exact-size copy, so that a read past the end is a sanitizer error
        std::vector<byte> exact(data);
        // Zeroed first, so a field not set here reaches the verifier as zero or null.
        zo_raw_code_t rc{};
        rc.kind = ZO_CODE_BYTECODE;
        rc.flags = rc_flags;
        // The empty prefix in RefusesBrokenPreludes comes through here, with a null pointer and
        // length 0.
        rc.fun_data = exact.empty() ? nullptr : exact.data();
        rc.fun_data_len = exact.size();
        rc.children = children;
        rc.n_children = 1;
        const char *why = zo_bytecode_verify(&rc, &constants);
        // The verifier answers null for a sound function and a reason text otherwise; turning both
        // into a string lets the tests compare by content.
        return why == nullptr ? "ok" : why;
    }
};

fun_t state(size_t n_state, size_t n_exc = 0) {
    fun_t f;
    f.sig.n_state = n_state;
    f.sig.n_exc = n_exc;
    return f;
}

// Each build adds its fault to the same sound opening, so the reason must come from the fault. The
// state has four words and no exception-stack entry: local 4 is the first out of range, and one
// SETUP_EXCEPT is already too many.
TEST_F(Verify, RefusesBrokenFunctions) {
    struct case_t {
        const char *what;
        std::function<void(fun_t &)> build;
        const char *reason; // null: accepted
    } cases[] = {
        {"sound", [](fun_t &f) { f.small_int(1).op(ZO_BC_RETURN_VALUE); }, nullptr},
        {"invalid opcode", [](fun_t &f) { f.op(0x60); }, "invalid opcode"},
        {"code runs off its end", [](fun_t &f) { f.small_int(1); }, "code falls off its end"},
        {"name index", [](fun_t &f) { f.op_uint(ZO_BC_LOAD_GLOBAL, 2).op(ZO_BC_RETURN_VALUE); }, "name index out of range"},
        {"constant index", [](fun_t &f) { f.op_uint(ZO_BC_LOAD_CONST_OBJ, 1).op(ZO_BC_RETURN_VALUE); },
         "constant index out of range"},
        {"child index", [](fun_t &f) { f.op_uint(ZO_BC_MAKE_FUNCTION, 1).op(ZO_BC_RETURN_VALUE); },
         "child index out of range"},
        {"local index", [](fun_t &f) { f.op_uint(ZO_BC_LOAD_FAST_N, 4).op(ZO_BC_RETURN_VALUE); },
         "local index out of range"},
        {"underflow", [](fun_t &f) { f.op(ZO_BC_POP_TOP).op(ZO_BC_LOAD_CONST_NONE).op(ZO_BC_RETURN_VALUE); },
         "stack underflow"},
        {"stack meets the locals",
         [](fun_t &f) { f.load_fast(3).small_int(1).small_int(2).small_int(3).op(ZO_BC_RETURN_VALUE); },
         "stack grows into the locals"},
        {"jump into an operand",
         [](fun_t &f) { f.jump(ZO_BC_JUMP, 1).op(ZO_BC_LOAD_CONST_SMALL_INT).label(1).op(0x01).op(ZO_BC_RETURN_VALUE); },
         "jump target not on an instruction"},
        {"paths meet unequal",
         [](fun_t &f) {
             // The taken jump reaches label 1 with an empty stack, while the fall-through path has
             // pushed 1 and arrives with one word.
             f.op(ZO_BC_LOAD_CONST_TRUE).jump(ZO_BC_POP_JUMP_IF_FALSE, 1).small_int(1).label(1);
             f.op(ZO_BC_LOAD_CONST_NONE).op(ZO_BC_RETURN_VALUE);
         },
         "paths meet with different stacks or blocks"},
        {"a loop that grows the stack",
         [](fun_t &f) { f.label(1).small_int(1).jump(ZO_BC_JUMP, 1); }, "paths meet with different stacks or blocks"},
        {"block closed that is not open",
         [](fun_t &f) { f.jump(ZO_BC_POP_EXCEPT_JUMP, 1).label(1).op(ZO_BC_LOAD_CONST_NONE).op(ZO_BC_RETURN_VALUE); },
         "block closed that is not open"},
        {"more blocks than the exception stack",
         [](fun_t &f) {
             f.jump(ZO_BC_SETUP_EXCEPT, 1).op(ZO_BC_LOAD_CONST_NONE).op(ZO_BC_RETURN_VALUE);
             f.label(1).op(ZO_BC_RAISE_LAST);
         },
         "more open blocks than the exception stack holds"},
        {"unwind past the outermost block",
         [](fun_t &f) { f.unwind_jump(1, 1).label(1).op(ZO_BC_LOAD_CONST_NONE).op(ZO_BC_RETURN_VALUE); },
         "jump leaves more blocks than are open"},
        {"slice of four parts",
         [](fun_t &f) { f.small_int(1).small_int(2).op_uint(ZO_BC_BUILD_SLICE, 4).op(ZO_BC_RETURN_VALUE); },
         "slice of other than 2 or 3 parts"},
        {"truncated operand", [](fun_t &f) { f.op(ZO_BC_LOAD_CONST_OBJ).op(0x80); }, "truncated or oversized operand"},
        {"comprehension target outside the stack",
         [](fun_t &f) { f.op_uint(ZO_BC_BUILD_LIST, 0).small_int(1).op_uint(ZO_BC_STORE_COMP, 3 << 2); },
         "comprehension target outside the stack"},
        {"line table past the code",
         [](fun_t &f) {
             // With the offset step in the low five bits, as the traceback test in test_vm.cpp
             // packs it, each entry advances 31 bytes and no line. Together they cover 62 bytes,
             // far more than this short function has.
             f.line_table = {0x1F, 0x1F};
             f.small_int(1).op(ZO_BC_RETURN_VALUE);
         },
         "line table runs past the code"},
    };
    for (const case_t &c : cases) {
        fun_t f = state(4);
        f.load_fast(0).op(ZO_BC_POP_TOP); // one local, so the stack has three words
        c.build(f);
        // The reason text is compared too, so a case refused for some other fault fails.
        EXPECT_EQ(verdict(f.build()), c.reason ? c.reason : "ok") << c.what;
    }
}

TEST_F(Verify, FinallyRunByReturnNeedsItsExtraWord) {
    // try: return 1 finally: pass -- the handler holds (1, marker) where normal flow has one
    // word, so a state of exactly two stack words is one short
    for (size_t n_state : {2u, 3u}) {
        fun_t f = state(n_state, 1);
        // There are no locals, so the whole state is stack. The return happens inside the open
        // block and must pass through label 1 first.
        f.jump(ZO_BC_SETUP_FINALLY, 1).small_int(1).op(ZO_BC_RETURN_VALUE);
        // The load and pop stand for the finally body, and the load sets the peak: 1, the marker
        // and None make three words, which fits a state of 3 but not of 2.
        f.label(1).op(ZO_BC_LOAD_CONST_NONE).op(ZO_BC_POP_TOP).op(ZO_BC_END_FINALLY);
        f.op(ZO_BC_LOAD_CONST_NONE).op(ZO_BC_RETURN_VALUE);
        EXPECT_EQ(verdict(f.build()), n_state == 2 ? "stack grows into the locals while leaving a finally block" : "ok");
    }
}

TEST_F(Verify, RefusesBrokenPreludes) {
    fun_t f = state(2);
    f.small_int(1).op(ZO_BC_RETURN_VALUE);
    std::vector<byte> good = f.build();
    // The prefix and flag checks below mean something only if the whole function passes.
    ASSERT_EQ(verdict(good), "ok");
    // every proper prefix is refused without reading past it
    for (size_t n = 0; n < good.size(); ++n) {
        // Just the refusal is checked, because the reason depends on whether the cut falls in the
        // prelude or in the code.
        EXPECT_NE(verdict(std::vector<byte>(good.begin(), good.begin() + n)), "ok") << n << " bytes";
    }
    // The bytes are unchanged; the raw code claims a generator while the prelude's scope flags do
    // not.
    EXPECT_EQ(verdict(good, ZO_RAW_CODE_FLAG_GENERATOR), "generator flags disagree");
    // Every byte has its top bit set, so a variable-length number finds no last byte.
    EXPECT_EQ(verdict(std::vector<byte>(40, 0xFF)), "prelude truncated or oversized");

    fun_t params = state(2);
    // Three parameters need three local words, one more than the state has. The names are valid
    // indexes, so they are not what is refused.
    params.sig.n_pos = 3;
    params.param_names = {0, 0, 0};
    params.small_int(1).op(ZO_BC_RETURN_VALUE);
    EXPECT_EQ(verdict(params.build()), "parameters exceed the state size");

    fun_t cells = state(2);
    // A state of two words has locals 0 and 1 at most, so 5 cannot name one.
    cells.cells = {5};
    cells.small_int(1).op(ZO_BC_RETURN_VALUE);
    EXPECT_EQ(verdict(cells.build()), "cell local out of range");
}

} // namespace
